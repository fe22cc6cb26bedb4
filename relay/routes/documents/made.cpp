/*
 * Works out which files a chat has produced by joining two sources. The chat's start, read from
 * its id, selects the files changed since then; if they leave room, the transcript is searched for
 * the paths of edit and write calls, and those not already listed are appended. The helpers do the
 * parsing, while made() does the waiting and keeps the size limit.
 */
#include "relay/routes/documents/made.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "base/async/blocking.hpp"
#include "pi/documents/service.hpp"
#include "pi/manager/rpc_manager.hpp"

namespace relay::routes::documents {

namespace {

using core::protocol::DocumentEntry;

constexpr std::size_t kUuidDigits = 32;
constexpr std::size_t kTimestampDigits = 12;
// An index into the id without its dashes, not a count: digits 0 to 11 are the time stamp, so
// digit 12 comes right after it.
constexpr std::size_t kVersionDigit = 12;

bool is_written_call(const nlohmann::json& object) {
  const auto type = object.find("type");
  const auto name = object.find("name");
  return type != object.end() && *type == "toolCall" && name != object.end() &&
         (*name == "edit" || *name == "write");
}

void collect_written(const nlohmann::json& value, std::vector<std::string>& paths) {
  if (value.is_array()) {
    for (const auto& element : value) collect_written(element, paths);
    return;
  }
  if (!value.is_object()) return;
  if (is_written_call(value)) {
    const auto arguments = value.find("arguments");
    // A call is a leaf: nothing inside it is searched for further calls.
    if (arguments == value.end()) return;
    auto path = first_string_field(*arguments, {"path", "file_path"});
    if (path && path->size() <= kWrittenPathLimit) paths.push_back(std::move(*path));
    return;
  }
  // nlohmann's objects iterate in the order of their member names.
  for (const auto& [_, member] : value.items()) collect_written(member, paths);
}

bool covered(const std::vector<DocumentEntry>& list, const std::string& path) {
  return std::any_of(list.begin(), list.end(), [&](const DocumentEntry& held) {
    // The added slash keeps whole names apart: a listed directory src covers src/a.cpp but not
    // srcs/a.cpp.
    return held.path == path || (held.directory && path.starts_with(held.path + "/"));
  });
}

}  // namespace

std::optional<std::chrono::system_clock::time_point> began(std::string_view session_id) {
  std::string digits;
  std::copy_if(session_id.begin(), session_id.end(), std::back_inserter(digits), [](char c) { return c != '-'; });
  if (digits.size() != kUuidDigits || digits[kVersionDigit] != '7') return std::nullopt;
  std::uint64_t millis = 0;
  const char* end = digits.data() + kTimestampDigits;
  const auto [stop, failure] = std::from_chars(digits.data(), end, millis, 16);
  // Twelve hex digits are 48 bits, so millis cannot overflow; the stop check refuses a stray
  // character in the middle. For example, 0000000003e8 gives 1000 ms after the epoch.
  if (failure != std::errc{} || stop != end) return std::nullopt;
  return std::chrono::system_clock::time_point(std::chrono::milliseconds(millis));
}

std::optional<std::string> first_string_field(const nlohmann::json& object,
                                              std::initializer_list<std::string_view> names) {
  if (!object.is_object()) return std::nullopt;
  for (const auto name : names) {
    const auto found = object.find(name);
    // A member of another type is passed over: {"path": 3, "file_path": "a"} gives a.
    if (found != object.end() && found->is_string()) return found->get<std::string>();
  }
  return std::nullopt;
}

std::vector<std::string> written_paths(const nlohmann::json& transcript) {
  std::vector<std::string> paths;
  collect_written(transcript, paths);
  return paths;
}

boost::asio::awaitable<std::vector<DocumentEntry>> made(std::shared_ptr<pi::documents::DocumentService> documents,
                                                        pi::RpcManager& rpc, std::string session_id, std::string cwd) {
  std::vector<DocumentEntry> list;
  if (const auto since = began(session_id)) {
    // Named: g++ 12 destroys a temporary inside co_await twice.
    auto job = [documents, cwd, since = *since] { return documents->changed_since(cwd, since, kMadeLimit); };
    auto changed = co_await base::async::run_blocking(std::move(job));
    // A failed job leaves the list empty, and the transcript is still tried.
    if (changed) list = std::move(*changed);
  }
  if (list.size() >= kMadeLimit) co_return list;

  const auto transcript = co_await rpc.transcript(session_id);
  if (!transcript) co_return list;
  auto paths = written_paths(*transcript);
  std::reverse(paths.begin(), paths.end());
  for (auto& entry : documents->viewable_entries(cwd, paths, kMadeLimit)) {
    if (list.size() >= kMadeLimit) break;
    // Checked against the growing list, so a path that comes up twice enters once, and one under a
    // listed directory not at all.
    if (!covered(list, entry.path)) list.push_back(std::move(entry));
  }
  co_return list;
}

}  // namespace relay::routes::documents
