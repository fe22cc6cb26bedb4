/*
 * Serves the page's file requests, with each kind of work on the thread that suits it. For the two
 * pickers a task asks the main thread for the dialog, and the disk checks before or after it run
 * through run_blocking, so neither holds up the coroutine's own thread. The drop command reads its
 * images in place and answers before it returns.
 */
#include "app/commands/files.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "app/commands/main_thread_answer.hpp"
#include "app/images/dropped_image.hpp"
#include "app/images/sort_chosen.hpp"
#include "base/async/blocking.hpp"
#include "base/json/write.hpp"
#include "base/text/utf8.hpp"
#include "base/text/white_space.hpp"
#include "store/directory.hpp"

namespace app::commands {
namespace {

std::optional<std::string> folder_candidate(std::string_view text) {
  text = base::text::trim_white_space(text);
  if (text.empty()) return std::nullopt;
  auto absolute = store::directory::absolute_clean(text);
  if (!absolute) return std::nullopt;
  struct stat info {};
  if (::stat(absolute->c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
  return std::move(*absolute);
}

// The answer's text must be UTF-8 while a path may hold other bytes, so the returned text of such
// a folder need not name it any more.
std::string path_text(const std::filesystem::path& path) { return base::text::decode_utf8_lossy(path.native()); }

}  // namespace

std::optional<std::string> starting_folder(std::string_view current) {
  if (auto folder = folder_candidate(current)) return folder;
  // getenv gives null when HOME is unset; the empty text put in its place is refused by
  // folder_candidate like any other blank one.
  const char* home = std::getenv("HOME");
  return folder_candidate(home != nullptr ? home : "");
}

std::string read_dropped_images_json(const std::vector<std::string>& paths) {
  nlohmann::ordered_json images = nlohmann::ordered_json::array();
  for (const auto& path : paths) {
    // Counts images read, not paths tried: of eight paths whose first two cannot be read, the
    // other six are all returned.
    if (images.size() == kDroppedImageLimit) break;
    if (auto image = images::read_image(path)) images.push_back(images::to_json(*image));
  }
  return base::json::dump(images);
}

Answer read_dropped_images(AtOnce& call) {
  return read_dropped_images_json(*call.arguments.read<std::vector<std::string>>("paths"));
}

boost::asio::awaitable<Answer> choose_directory(Task call) {
  const auto current = *call.arguments.read<std::string>("current");
  // Lambdas inside a co_await capture by reference: g++ 12 destroys a temporary's captured values twice.
  auto start = co_await base::async::run_blocking([&current] { return starting_folder(current); });
  std::optional<std::filesystem::path> start_path;
  // Two layers: the outer is empty when the blocking call itself failed, the inner when no folder
  // was found. Either way the dialog opens without a starting folder.
  if (start && *start) start_path = std::filesystem::path(**start);
  using Chosen = std::optional<std::filesystem::path>;
  auto show = [start_path](mac::gui::Application& shell, std::function<void(Chosen)> answer) {
    shell.dialogs().pick_folder(start_path, std::move(answer));
  };
  const auto chosen = co_await main_thread_answer<Chosen>(call.desktop.application, std::move(show));
  // The outer layer is empty when the application went away, the inner when the dialog was
  // cancelled; the page gets the same empty text for both.
  co_return json_answer(chosen && *chosen ? path_text(**chosen) : std::string());
}

boost::asio::awaitable<Answer> choose_attachments(Task call) {
  const auto room = *call.arguments.read<std::uint64_t>("room");
  const auto remaining = *call.arguments.read<std::uint64_t>("remaining");
  using Picked = std::vector<std::filesystem::path>;
  auto picked = co_await main_thread_answer<Picked>(
      call.desktop.application,
      [](mac::gui::Application& shell, std::function<void(Picked)> answer) { shell.dialogs().pick_files(std::move(answer)); });
  // The paths keep their bytes, so a name that is not UTF-8 still opens; names and the answer's texts
  // show U+FFFD in its place.
  std::vector<std::string> paths;
  // An application that went away counts as an empty pick, which still goes through the sorting.
  for (const auto& path : picked.value_or(Picked{})) paths.push_back(path.native());
  auto sorted = co_await base::async::run_blocking([&paths, room, remaining] {
    return images::to_text(images::sort_chosen(paths, room, remaining));
  });
  if (!sorted) co_return images::to_text({});
  co_return std::move(*sorted);
}

}  // namespace app::commands
