/*
 * Writes and reads the helper's one-line answer. The decoder walks the text once, in order, and
 * gives nothing as soon as a step does not fit.
 */
#include "mac/keychain/answer.hpp"

#include "core/read/input.hpp"
#include "mac/keychain/json_string.hpp"

namespace mac::keychain {

std::string encode(const Answer& answer) {
  if (!answer) return "{\"Err\":" + json_string(answer.error()) + "}";
  return "{\"Ok\":" + (*answer ? json_string(**answer) : std::string("null")) + "}";
}

std::optional<Answer> decode_answer(std::string_view text) {
  using core::read::Kind;
  auto input = core::read::make_text_input(text);
  if (auto kind = input->peek(); !kind || *kind != Kind::object || !input->begin_object()) return std::nullopt;
  const auto member = input->next_key();
  if (!member || !*member) return std::nullopt;
  const auto kind = input->peek();
  if (!kind) return std::nullopt;

  std::optional<Answer> answer;
  if (**member == "Ok" && *kind == Kind::null) {
    // The emplace makes a success without text inside the outer optional; assigning nullopt would
    // instead mean that the answer is unreadable. A null under "Err" matches neither branch.
    if (input->read_null()) answer.emplace(std::nullopt);
  } else if ((**member == "Ok" || **member == "Err") && *kind == Kind::string) {
    if (auto value = input->read_string()) {
      if (**member == "Ok") answer.emplace(std::move(*value));
      else answer.emplace(std::unexpected(std::move(*value)));
    }
  }
  if (!answer) return std::nullopt;
  // The next key must be read without error and be absent, which rules out a second member;
  // finish() then rules out trailing text.
  const auto end = input->next_key();
  if (!end || *end || !input->finish()) return std::nullopt;
  return answer;
}

}  // namespace mac::keychain
