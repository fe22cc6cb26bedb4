/*
 * Turns plain test data into scripted answers for two routes of an OpenAI-compatible API, one a
 * JSON model list, the other an event stream whose whole body is built beforehand.
 */
#include "tests/support/pi/model_endpoint.hpp"

namespace test_support {

void ModelEndpoint::serve_models(const std::string& path, const nlohmann::json& models) {
  answer("GET", path, {.status = 200, .headers = {{"content-type", "application/json"}},
                       .body = nlohmann::json{{"data", models}}.dump(), .delay = {}});
}

void ModelEndpoint::stream_chat(const std::vector<std::string>& pieces) {
  answer("POST", kChatPath, {.status = 200, .headers = {{"content-type", "text/event-stream"}}, .body = chat_events(pieces), .delay = {}});
}

// For the single piece "Hi" the body is one event, data: {"choices":[{"delta":{"content":"Hi"}}]},
// a blank line and the closing [DONE]; with no pieces only [DONE] remains.
std::string chat_events(const std::vector<std::string>& pieces) {
  std::string body;
  for (const auto& piece : pieces) {
    nlohmann::json delta = {{"content", piece}};
    nlohmann::json choice = {{"delta", std::move(delta)}};
    body += "data: " + nlohmann::json{{"choices", nlohmann::json::array({std::move(choice)})}}.dump() + "\n\n";
  }
  return body + "data: [DONE]\n\n";
}

}  // namespace test_support
