#pragma once
// A fake OpenAI-compatible model server on 127.0.0.1: model lists and a chat-completions route that
// streams its answer as server-sent events, beside whatever else a test scripts.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/base/http/scripted_service.hpp"

namespace test_support {

class ModelEndpoint : public http::ScriptedService {
 public:
  static constexpr const char* kChatPath = "/v1/chat/completions";

  // GET `path` answers {"data": models}.
  void serve_models(const std::string& path, const nlohmann::json& models);
  // POST to kChatPath streams one event per piece, then "data: [DONE]".
  void stream_chat(const std::vector<std::string>& pieces);
};

// The body of an OpenAI-compatible streamed answer made of these pieces.
std::string chat_events(const std::vector<std::string>& pieces);

}  // namespace test_support
