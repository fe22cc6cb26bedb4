/*
 * Takes the picked paths in order: a name with a document type becomes a document or a refusal,
 * and other files are tried as images, with a plain path for what cannot be read as one. Both
 * kinds draw on the same slots and the same budget, counted in decoded bytes and not in Base64
 * characters, so earlier picks decide what is left for later ones. The sorted result can then be
 * written as JSON text.
 */
#include "app/images/sort_chosen.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <expected>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "base/fs/read_file.hpp"
#include "base/text/base64.hpp"
#include "core/attachments.hpp"

namespace app::images {
namespace {

// The document's bytes, or the refusal. Its size is checked from its metadata before it is read, and
// the read stops one byte over the limit, so no oversized file is ever held whole.
std::expected<std::string, std::string_view> read_document(const std::string& path, std::uint64_t budget) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::unexpected(kUnreadable);
  const auto size = static_cast<std::uint64_t>(info.st_size);
  // Equality passes: a file of exactly kFileLimit bytes is read when the budget covers it too.
  if (size > kFileLimit || size > budget) return std::unexpected(kTooLarge);
  auto bytes = base::fs::read_file_prefix(path, kFileLimit + 1);
  if (!bytes) return std::unexpected(kUnreadable);
  // Tested again on the bytes read, since the file may have grown after stat. The caller subtracts
  // this size from an unsigned budget, which would wrap around if the size were larger.
  if (bytes->size() > kFileLimit || bytes->size() > budget) return std::unexpected(kTooLarge);
  return std::move(*bytes);
}

}  // namespace

ChosenFiles sort_chosen(const std::vector<std::string>& paths, std::uint64_t room, std::uint64_t remaining) {
  // The caller can only lower the limit: a room of 9 gives 6 slots, a room of 2 gives 2.
  const std::uint64_t slots = std::min(room, kSlotLimit);
  std::uint64_t budget = std::min(remaining, kBudgetLimit);
  ChosenFiles chosen;
  for (const auto& path : paths) {
    const std::string name = file_name(path).value_or("");
    const std::uint64_t used = chosen.images.size() + chosen.documents.size();
    if (core::attachments::document_type(name)) {
      const auto refuse = [&](std::string_view reason) { chosen.errors.push_back(fmt::format("{}: {}", name, reason)); };
      // Tested before the read, so a document without a slot costs no file access.
      if (used >= slots) {
        refuse(kNoSlot);
        continue;
      }
      auto bytes = read_document(path, budget);
      if (!bytes) {
        refuse(bytes.error());
        continue;
      }
      if (auto valid = core::attachments::validate_document(name, *bytes); !valid) {
        refuse(valid.error());
        continue;
      }
      // Charged only after validation, so a refused document uses neither budget nor slot.
      budget -= bytes->size();
      chosen.documents.push_back({.name = name, .data = base::base64::encode(*bytes)});
      continue;
    }
    // With the slots full, a file that is not a document goes out as a path without an error, and
    // is not opened to see whether it is an image.
    if (used >= slots) {
      chosen.paths.push_back(path);
      continue;
    }
    auto image = read_image(path);
    if (!image) {
      chosen.paths.push_back(path);
      continue;
    }
    // With 10 MB left, a 12 MB image becomes an error and leaves the budget alone, so an 8 MB
    // image after it still fits.
    if (image->size() > budget) {
      chosen.errors.push_back(fmt::format(fmt::runtime(kImageOverBudget), name));
      continue;
    }
    budget -= image->size();
    chosen.images.push_back(std::move(*image));
  }
  return chosen;
}

std::string to_text(const ChosenFiles& chosen) {
  nlohmann::ordered_json images = nlohmann::ordered_json::array();
  for (const auto& image : chosen.images) images.push_back(to_json(image));
  nlohmann::ordered_json documents = nlohmann::ordered_json::array();
  for (const auto& document : chosen.documents) documents.push_back({{"name", document.name}, {"data", document.data}});
  const nlohmann::ordered_json answer = {
      {"images", std::move(images)}, {"documents", std::move(documents)}, {"paths", chosen.paths}, {"errors", chosen.errors}};
  // Paths keep their raw bytes, which need not be UTF-8. The replace handler writes U+FFFD for
  // invalid ones, where the default handler would throw.
  return answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace app::images
