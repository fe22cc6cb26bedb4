/*
 * Serialises a value to text and wraps it in a response: free and ordered values share one
 * template for this, ready text skips the serialising, and all of them end in the helper that sets
 * status, content type and body.
 */
#include "relay/json_response.hpp"

#include <nlohmann/json.hpp>

#include "base/json/write.hpp"

namespace relay {

namespace {

base::http::Response json_answer(std::uint16_t status, std::string body) {
  base::http::Response response;
  response.status = status;
  response.headers.add("content-type", std::string(kJsonContentType));
  response.body = std::move(body);
  return response;
}

template <class Json>
base::http::Response json_answer_of(std::uint16_t status, const Json& value) {
  std::string body;
  try {
    body = value.dump();
  } catch (const nlohmann::json::exception& error) {
    // The serialiser's message goes through the writer too, so a quote in it cannot break the body.
    const nlohmann::json failure = {{"error", std::string("encode response: ") + error.what()}};
    // The caller's status is dropped here: a 200 whose value cannot be written goes out as 500.
    return json_answer(500, base::json::dump(failure) + "\n");
  }
  body.push_back('\n');
  return json_answer(status, std::move(body));
}

}  // namespace

base::http::Response json_response(std::uint16_t status, nlohmann::json value) { return json_answer_of(status, value); }

base::http::Response ordered_json_response(std::uint16_t status, const nlohmann::ordered_json& record) {
  return json_answer_of(status, record);
}

// The text is not parsed, and one that already ends in a line feed goes out with two.
base::http::Response json_text_response(std::uint16_t status, std::string compact) {
  compact.push_back('\n');
  return json_answer(status, std::move(compact));
}

}  // namespace relay
