#pragma once
// The files a user picked for one message, sorted under the message's limits into images, documents,
// plain path references and refusals. Images and documents share six slots and one byte budget; a file
// that does not fit is refused or sent as a path, and the loop goes on, so a later, smaller file can
// still be taken.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/images/dropped_image.hpp"
#include "core/protocol.hpp"

namespace app::images {

inline constexpr std::uint64_t kSlotLimit = 6;
inline constexpr std::uint64_t kBudgetLimit = 40 * 1024 * 1024;  // 41,943,040 bytes: "40 MB"

inline constexpr std::string_view kNoSlot = "Attach up to six files per message.";
inline constexpr std::string_view kUnreadable = "The file could not be read.";
inline constexpr std::string_view kTooLarge = "Files must be at most 12 MB each and 40 MB total.";
inline constexpr std::string_view kImageOverBudget = "{}: Attachments must be at most 40 MB total.";

struct ChosenFiles {
  std::vector<DroppedImage> images;
  std::vector<core::protocol::RelayDocument> documents;
  std::vector<std::string> paths;   // sent as references, unchanged
  std::vector<std::string> errors;  // "name: reason"
};

// `room`: how many more attachments the message takes; `remaining`: how many more bytes.
ChosenFiles sort_chosen(const std::vector<std::string>& paths, std::uint64_t room, std::uint64_t remaining);

// Members images, documents, paths, errors in that order, each an array.
std::string to_text(const ChosenFiles& chosen);

}  // namespace app::images
