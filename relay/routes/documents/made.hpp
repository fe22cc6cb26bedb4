#pragma once
// What a chat has made, for the listing of its working directory's root: the files changed since the
// chat began, then the files its agent edited or wrote, latest first.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/document_entry.hpp"

namespace pi {
class RpcManager;
}
namespace pi::documents {
class DocumentService;
}

namespace relay::routes::documents {

inline constexpr std::size_t kMadeLimit = 40;
inline constexpr std::size_t kWrittenPathLimit = 1024;  // bytes

// When the chat began: the time stamp of a version-7 UUID, dashes or not; none for any other id.
std::optional<std::chrono::system_clock::time_point> began(std::string_view session_id);

// The value of the first of `names` whose member of `object` is text.
std::optional<std::string> first_string_field(const nlohmann::json& object, std::initializer_list<std::string_view> names);

// The paths of the "edit" and "write" tool calls in a transcript, in the order they are met: depth
// first, an object's members in the order of their names.
std::vector<std::string> written_paths(const nlohmann::json& transcript);

// At most kMadeLimit entries, newest first; the transcript is fetched only when the changed files
// leave room, and a failure to fetch it leaves what the changed files gave.
boost::asio::awaitable<std::vector<core::protocol::DocumentEntry>> made(
    std::shared_ptr<pi::documents::DocumentService> documents, pi::RpcManager& rpc, std::string session_id,
    std::string cwd);

}  // namespace relay::routes::documents
