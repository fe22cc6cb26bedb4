/*
 * Turns the JSON arguments of a tool call into checked values. Optional text and the limit fall
 * back quietly when the type is wrong, while required text, thread IDs and label lists answer an
 * error that names the argument. Lookups go through member, so a missing key and arguments that
 * are not an object look alike to the readers.
 */
#include "relay/gmail/tools/arguments.hpp"

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/text/white_space.hpp"

namespace relay::gmail::tools {

namespace {

constexpr std::size_t kLongestThreadId = 128;
constexpr std::int64_t kDefaultLimit = 10;
constexpr std::int64_t kMostResults = 25;

// The pointer refers into arguments and is good only while that value lives unchanged.
const nlohmann::json* member(const nlohmann::json& arguments, std::string_view key) {
  if (!arguments.is_object()) return nullptr;
  const auto found = arguments.find(key);
  return found == arguments.end() ? nullptr : &*found;
}

// Neither '/' nor '?' is accepted, so an ID stays a single segment of the request path.
bool thread_id_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

std::optional<std::string> text(const nlohmann::json& arguments, std::string_view key) {
  const auto* value = member(arguments, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  const auto& given = value->get_ref<const std::string&>();
  if (base::text::trim_white_space(given).empty()) return std::nullopt;
  return given;
}

std::expected<std::string, GmailError> required_text(const nlohmann::json& arguments, std::string_view key) {
  auto given = text(arguments, key);
  if (!given) return std::unexpected(GmailError::message(fmt::format("'{}' is required", key)));
  return std::move(*given);
}

std::string limit(const nlohmann::json& arguments) {
  const auto* value = member(arguments, "limit");
  std::int64_t chosen = kDefaultLimit;
  // Clamped while still unsigned, since a value above the int64 range would turn negative in the
  // cast; the branch below takes integers held as signed. So 0 gives "1" and 100 gives "25", while
  // -3, 7.5 and a number written as a string keep the default "10".
  if (value != nullptr && value->is_number_unsigned()) {
    chosen = static_cast<std::int64_t>(std::clamp<std::uint64_t>(value->get<std::uint64_t>(), 1, kMostResults));
  } else if (value != nullptr && value->is_number_integer() && value->get<std::int64_t>() >= 0) {
    chosen = std::clamp<std::int64_t>(value->get<std::int64_t>(), 1, kMostResults);
  }
  return std::to_string(chosen);
}

base::url::FormPairs paged(base::url::FormPairs pairs, const nlohmann::json& arguments) {
  if (auto token = text(arguments, "page_token")) pairs.emplace_back("pageToken", std::move(*token));
  return pairs;
}

// Expects text that is not blank: all_of holds for no characters, so a blank one would pass as an
// empty ID. Both callers get their text through text(), which turns blank into none.
std::expected<std::string, GmailError> checked_thread_id(std::string_view given) {
  const auto id = base::text::trim_white_space(given);
  if (id.size() > kLongestThreadId || !std::ranges::all_of(id, thread_id_character)) {
    return std::unexpected(
        GmailError::message("'thread_id' is not a Gmail thread ID. Use a thread_id from search_threads."));
  }
  return std::string(id);
}

std::expected<std::string, GmailError> thread_id(const nlohmann::json& arguments) {
  const auto given = required_text(arguments, "thread_id");
  if (!given) return std::unexpected(given.error());
  return checked_thread_id(*given);
}

std::expected<std::vector<std::string>, GmailError> label_ids(const nlohmann::json& arguments, std::string_view key) {
  const auto* value = member(arguments, key);
  if (value == nullptr || value->is_null()) return std::vector<std::string>{};
  const auto refused = [key] { return GmailError::message(fmt::format("'{}' must be a list of label IDs", key)); };
  if (!value->is_array()) return std::unexpected(refused());
  std::vector<std::string> ids;
  for (const auto& element : *value) {
    // One element that is not a string refuses the whole list, so a change is not carried out with
    // fewer labels than were asked for.
    if (!element.is_string()) return std::unexpected(refused());
    ids.push_back(element.get<std::string>());
  }
  return ids;
}

}  // namespace relay::gmail::tools
