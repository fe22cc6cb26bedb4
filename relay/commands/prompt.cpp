/*
 * Turns a client's prompt into one "session.prompt" call. The text grows in steps, from the
 * message through window context and names of saved files to the document service's addition,
 * while images from the client and from window references gather in one list. Checks that need no
 * disk or daemon come first; then documents are saved, and only then is the session opened and
 * called. A guard object owns the saved folder meanwhile, so an early return removes it unless the
 * daemon took, or may have taken, the prompt.
 */
#include "relay/commands/prompt.hpp"

#include <array>
#include <chrono>
#include <filesystem>
#include <optional>

#include "base/async/blocking.hpp"
#include "base/json/members.hpp"
#include "base/text/white_space.hpp"
#include "pi/commands.hpp"
#include "pi/documents/service.hpp"
#include "relay/attachments/decoded_size.hpp"
#include "relay/attachments/upload.hpp"
#include "relay/commands/open_session.hpp"
#include "relay/commands/run_control.hpp"
#include "relay/commands/windows.hpp"
#include "relay/state/session_list.hpp"
#include "relay/windows/service.hpp"

namespace relay::commands {

namespace {

constexpr std::chrono::seconds kPromptDeadline{30};
// Counted in bytes, and applied twice: to the message as received and to the text after everything
// has been added.
constexpr std::size_t kMessageBytes = 200'000;
constexpr std::size_t kWindowReferences = 4;
constexpr std::size_t kImages = 6;
constexpr std::uint64_t kImageBytes = 12 * 1024 * 1024;
// Binds before the other two limits do: three images of 12 MB make 36 MB and pass, while four make
// 48 MB and are refused although six are allowed.
constexpr std::uint64_t kImageTotalBytes = 40 * 1024 * 1024;
constexpr std::array kImageTypes = {"image/jpeg", "image/webp", "image/png", "image/gif"};

// Estimates from the encoded text without decoding it; an image without a "data" text counts as 0.
std::uint64_t image_size(const nlohmann::json& image) {
  const auto* data = base::json::text_member(image, "data");
  return data == nullptr ? 0 : attachments::estimated_decoded_size(*data);
}

// The four ranges are the printable ASCII characters other than space, digits and letters. Bytes
// of multi-byte UTF-8 characters lie outside them whether char is signed or not, so escaping
// cannot split such a character.
bool ascii_punctuation(char c) {
  return (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126);
}

// The saved folder of a prompt that the daemon did not take: removed when the prompt fails, unless
// the daemon may hold it already (a lost answer), since the agent reads the files by path.
class AttachmentFolder {
 public:
  // Uses the overload with an error code, since an exception must not leave a destructor; a folder
  // that cannot be removed stays behind.
  ~AttachmentFolder() {
    if (!folder_) return;
    std::error_code ignored;
    std::filesystem::remove_all(*folder_, ignored);
  }
  void hold(std::filesystem::path folder) { folder_ = std::move(folder); }
  // Gives up ownership without touching the disk, so the destructor then does nothing.
  void keep() { folder_.reset(); }

 private:
  std::optional<std::filesystem::path> folder_;
};

// Whether the daemon may hold the prompt although the call failed: every failure but its own refusal
// (a deadline, a lost connection) leaves that open.
bool maybe_delivered(const pi::error::Error& error) { return error.kind == pi::error::Kind::general; }

}  // namespace

// Stops at the first image that breaks a rule. A size equal to a limit passes, as the comparisons
// are strict. The sum cannot overflow: at most six images of at most 12 MB each reach it.
std::expected<void, ApiError> validate_images(const std::vector<nlohmann::json>& images) {
  if (images.size() > kImages) return std::unexpected(ApiError::bad_request("attach up to six images at a time"));
  std::uint64_t total = 0;
  for (const auto& image : images) {
    const auto* mime_type = base::json::text_member(image, "mimeType");
    // The match is exact, so "image/PNG" is refused.
    if (mime_type == nullptr || std::find(kImageTypes.begin(), kImageTypes.end(), *mime_type) == kImageTypes.end()) {
      return std::unexpected(ApiError::bad_request("unsupported image type"));
    }
    const auto* type = base::json::text_member(image, "type");
    if (type == nullptr || *type != "image") return std::unexpected(ApiError::bad_request("invalid image payload"));
    const auto size = image_size(image);
    if (size > kImageBytes) return std::unexpected(ApiError::bad_request("each image must be under 12 MB"));
    total += size;
  }
  if (total > kImageTotalBytes) return std::unexpected(ApiError::bad_request("attachments must be under 40 MB total"));
  return {};
}

std::uint64_t decoded_image_bytes(const std::vector<nlohmann::json>& images) {
  std::uint64_t total = 0;
  for (const auto& image : images) total += image_size(image);
  return total;
}

// Puts a backslash before each punctuation character: "my_plan.pdf" becomes "my\_plan\.pdf".
// Entries that are not objects or have no text name are skipped, so the result can be shorter than
// the input.
std::vector<std::string> attached_file_names(const std::vector<nlohmann::json>& entries) {
  std::vector<std::string> names;
  for (const auto& entry : entries) {
    if (!entry.is_object()) continue;
    const auto name = entry.find("name");
    if (name == entry.end() || !name->is_string()) continue;
    std::string escaped;
    for (const char c : name->get_ref<const std::string&>()) {
      if (ascii_punctuation(c)) escaped += '\\';
      escaped += c;
    }
    names.push_back(std::move(escaped));
  }
  return names;
}

boost::asio::awaitable<Outcome> prompt(const state::Sessions& sessions, state::Capabilities& capabilities,
                                       const state::Features& features, const std::filesystem::path& support,
                                       ClientCommand command) {
  const auto trimmed = base::text::trim_white_space(command.message);
  // Blank text is accepted as long as a document, an image or a window reference comes with it.
  if (trimmed.empty() && command.documents.empty() && command.images.empty() && command.window_references.empty()) {
    co_return std::unexpected(ApiError::bad_request("write a message or attach an image"));
  }
  if (command.message.size() > kMessageBytes) co_return std::unexpected(ApiError::bad_request("message is too large"));
  if (command.window_references.size() > kWindowReferences) {
    co_return std::unexpected(ApiError::bad_request("attach up to 4 window references at a time"));
  }
  // Starts from the message as written; the trimmed form is used only for the blank test and in
  // front of window context.
  auto text = command.message;
  std::vector<nlohmann::json> images;
  for (const auto& image : command.images) {
    images.push_back({{"type", image.type}, {"data", image.data}, {"mimeType", image.mime_type}});
  }
  if (!command.window_references.empty()) {
    if (!features.windows) {
      co_return std::unexpected(unavailable_windows());
    }
    auto context = features.windows->prompt_context(command.session_id, command.window_references);
    if (!context) co_return std::unexpected(std::move(context.error()));
    images.insert(images.end(), context->images.begin(), context->images.end());
    // A reference sent without words still needs an instruction for the agent, so a fixed sentence
    // stands in for the blank message.
    text = (trimmed.empty() ? std::string("Inspect the attached window reference.") : std::string(trimmed)) + "\n\n" +
           context->text;
  }
  auto chat = sessions.list->document_session(command.session_id);
  if (!chat) co_return std::unexpected(std::move(chat.error()));
  // Runs on the merged list, so images from window references count towards the same limits: five
  // from the client and two from the context make seven and are refused.
  if (auto valid = validate_images(images); !valid) co_return std::unexpected(std::move(valid.error()));

  // Declared outside the block below so that it lives until the coroutine ends and covers each
  // return after the save.
  AttachmentFolder folder;
  std::vector<nlohmann::json> attached;
  if (!command.documents.empty()) {
    // Named rather than a temporary inside co_await: g++ 12 destroys such temporaries twice.
    auto save = [&, count = images.size(), bytes = decoded_image_bytes(images)] {
      return attachments::Upload::save(support, command.documents, count, bytes);
    };
    auto saved = co_await base::async::run_blocking(std::move(save));
    // Two layers can fail: the outer one is the blocking job itself and answers 500, the inner one
    // is the save's own refusal and is passed on unchanged.
    if (!saved) co_return std::unexpected(ApiError{500, saved.error().message});
    if (!*saved) co_return std::unexpected(std::move(saved->error()));
    folder.hold((*saved)->folder);
    attached = std::move((*saved)->entries);
    // With two files the text ends in "Attached files: a\.txt, b\.txt"; the blank line before it
    // is left out when there is no text yet.
    if (const auto names = attached_file_names(attached); !names.empty()) {
      if (!text.empty()) text += "\n\n";
      text += "Attached files: ";
      for (std::size_t i = 0; i < names.size(); ++i) text += (i == 0 ? "" : ", ") + names[i];
    }
  }
  auto documents =
      features.documents->prompt_with_attachments(command.session_id, chat->cwd, command.document_viewing, attached);
  if (!documents) co_return std::unexpected(ApiError::from(documents.error()));
  text += *documents;
  // The first check saw only the message. Refusing here, before the session is opened, also
  // removes the saved folder.
  if (text.size() > kMessageBytes) {
    co_return std::unexpected(ApiError::bad_request("message is too large after adding attachment metadata"));
  }
  auto session = co_await open_session(sessions, capabilities, command.session_id);
  if (!session) co_return std::unexpected(std::move(session.error()));
  // Calls the session directly and not through call_session, which would turn the error into an
  // ApiError before its kind could decide the fate of the folder.
  auto reply = co_await (*session)->call(
      "session.prompt", with_request_id(pi::commands::prompt(text, images, command.streaming_behavior), command.request_id),
      kPromptDeadline);
  if (!reply) {
    // After a refusal by the daemon the folder is removed; after a deadline it stays, because the
    // agent may already be reading from it.
    if (maybe_delivered(reply.error())) folder.keep();
    co_return std::unexpected(ApiError::from(reply.error()));
  }
  folder.keep();
  co_return std::move(*reply);
}

}  // namespace relay::commands
