/*
 * Turns the text a user typed into a JSON server configuration, either a URL object or a command
 * with its arguments. custom_config trims the text and chooses by its prefix; text with neither
 * prefix goes through split_command, whose error is passed on unchanged. The splitter walks the
 * text once, one decoded character at a time, and carries two things between characters: the quote
 * that is open and whether a quote or backslash has begun a word.
 */
#include "relay/mcp/custom_server.hpp"

#include <optional>

#include <nlohmann/json.hpp>

#include "base/text/utf8.hpp"
#include "base/text/white_space.hpp"

namespace relay::mcp {

std::expected<std::vector<std::string>, ApiError> split_command(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  bool started = false;
  std::optional<char32_t> quote;
  for (std::size_t pos = 0; pos < text.size();) {
    const auto scalar = base::text::decode_next(text, pos);
    // Comes before the backslash test, so a backslash between single quotes is an ordinary
    // character.
    if (quote == U'\'') {
      if (scalar == U'\'') {
        quote.reset();
      } else {
        base::text::append_utf8(word, scalar);
      }
      continue;
    }
    // Comes before the double-quote branch, so \" between double quotes adds a quote mark instead
    // of closing them. The backslash is dropped before any character: \n gives the letter n, not a
    // line break.
    if (scalar == U'\\') {
      if (pos >= text.size()) return std::unexpected(ApiError::bad_request("the command ends in a backslash"));
      base::text::append_utf8(word, base::text::decode_next(text, pos));
      started = true;
      continue;
    }
    if (quote == U'"') {
      if (scalar == U'"') {
        quote.reset();
      } else {
        base::text::append_utf8(word, scalar);
      }
      continue;
    }
    if (base::text::is_white_space(scalar)) {
      // `started` keeps words that are empty on purpose: a "" b gives three words, while a run of
      // spaces adds none.
      if (!word.empty() || started) words.push_back(std::move(word));
      // A moved-from string has no specified content, so it is cleared before the next word.
      word.clear();
      started = false;
    } else if (scalar == U'"' || scalar == U'\'') {
      // A quote does not end the word: a"b c"d gives the one word ab cd.
      quote = scalar;
      started = true;
    } else {
      base::text::append_utf8(word, scalar);
    }
  }
  if (quote) return std::unexpected(ApiError::bad_request("the command has an unclosed quote"));
  if (!word.empty() || started) words.push_back(std::move(word));
  return words;
}

std::expected<nlohmann::json, ApiError> custom_config(std::string_view text) {
  const auto trimmed = base::text::trim_white_space(text);
  if (trimmed.starts_with("https://") || trimmed.starts_with("http://")) {
    if (base::text::contains_white_space(trimmed)) return std::unexpected(ApiError::bad_request("a server URL has no spaces"));
    return nlohmann::json{{"url", std::string(trimmed)}};
  }
  auto words = split_command(trimmed);
  if (!words) return std::unexpected(std::move(words.error()));
  if (words->empty()) {
    return std::unexpected(ApiError::bad_request("give the server's URL, or the command that starts it"));
  }
  nlohmann::json args = nlohmann::json::array();
  // begin() + 1 is valid because an empty list has returned above; a lone command gives an empty
  // "args" array.
  for (auto word = words->begin() + 1; word != words->end(); ++word) args.push_back(std::move(*word));
  return nlohmann::json{{"command", std::move(words->front())}, {"args", std::move(args)}};
}

}  // namespace relay::mcp
