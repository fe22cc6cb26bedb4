#pragma once
// The commands that read the user's files for the page: the folder picker, the attachment picker and the
// images dropped on the page. None fails once its arguments are read: a cancelled picker answers "" or
// four empty lists, and each file's problem is a line of the answer or a silent fallback.
#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands/command.hpp"

namespace app::commands {

// At most this many dropped images are read, the first readable ones.
inline constexpr std::size_t kDroppedImageLimit = 6;

// The picker's starting folder for `current`: it, else $HOME, each trimmed, made absolute and clean and
// taken only when it is a folder (links followed); nothing when neither is.
std::optional<std::string> starting_folder(std::string_view current);

std::string read_dropped_images_json(const std::vector<std::string>& paths);

Answer read_dropped_images(AtOnce& call);
boost::asio::awaitable<Answer> choose_directory(Task call);
boost::asio::awaitable<Answer> choose_attachments(Task call);

}  // namespace app::commands
