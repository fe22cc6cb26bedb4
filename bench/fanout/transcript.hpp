#pragma once
// The chat the benchmark streams: a transcript of some earlier turns as the first document, then
// the deltas of an answer being written, a few words at a time, with a new assistant message every
// so often, in the operations the agent daemon sends.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace bench::fanout {

inline constexpr const char* kChat = "3f0c2a9e-5b7d-4e21-9a64-0d8f1c2b7e55";
inline constexpr int kEarlierMessages = 20;
inline constexpr int kDeltasPerMessage = 50;

inline nlohmann::json text_message(const std::string& role, std::string text) {
  return {{"role", role}, {"content", nlohmann::json::array({{{"type", "text"}, {"text", std::move(text)}}})}};
}

inline nlohmann::json first_document() {
  nlohmann::json messages = nlohmann::json::array();
  for (int n = 0; n < kEarlierMessages; ++n) {
    std::string text;
    for (int word = 0; word < 60; ++word) text += "word" + std::to_string(n * 60 + word) + " ";
    messages.push_back(text_message(n % 2 == 0 ? "user" : "assistant", std::move(text)));
  }
  return {{"messages", std::move(messages)}};
}

// The operations of delta `n` (1, 2, …) after the first document: the first of every
// kDeltasPerMessage opens a new assistant message, the others append a few words to it.
inline nlohmann::json delta_operations(std::uint64_t n) {
  const auto opened = static_cast<int>((n - 1) / kDeltasPerMessage);
  const int index = kEarlierMessages + opened;
  if ((n - 1) % kDeltasPerMessage == 0) {
    const auto splice = nlohmann::json::array({"p", nlohmann::json::array({"messages"}), index, 0,
                                               nlohmann::json::array({text_message("assistant", "")})});
    return nlohmann::json::array({splice});
  }
  const auto path = nlohmann::json::array({"messages", index, "content", 0, "text"});
  return nlohmann::json::array({nlohmann::json::array({"a", path, "token" + std::to_string(n) + " and more "})});
}

}  // namespace bench::fanout
