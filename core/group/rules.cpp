// The rules for machine IDs, names, titles and access keys.
#include <string>

#include "base/text/control.hpp"
#include "base/text/utf8.hpp"
#include "base/text/white_space.hpp"
#include "base/try.hpp"
#include "core/group.hpp"

namespace core::group {
namespace {

// 32 hexadecimal digits, which is 128 bits.
constexpr std::size_t kMachineIdLength = 32;
// The title and name limits count Unicode scalars, while the key limits below count bytes.
constexpr std::size_t kTitleMaxCharacters = 64;
constexpr std::size_t kNameMaxCharacters = 120;
constexpr std::size_t kKeyMinBytes = 24;
constexpr std::size_t kKeyMaxBytes = 256;

// Refuses the space as well as control characters. Bytes from 0x80 up fail whether char is signed
// (negative, below 0x21) or unsigned (above 0x7E). Empty text passes, so the caller checks the
// length too.
bool visible_ascii(std::string_view text) {
  for (const char c : text) {
    if (c < 0x21 || c > 0x7E) return false;
  }
  return true;
}

}  // namespace

// Uppercase digits are refused, not folded, so one ID has one spelling and can be compared as
// plain text.
bool valid_machine_id(std::string_view text) {
  if (text.size() != kMachineIdLength) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Trims the title and turns each inner run of white space into one space: "  My   Mac " becomes
// "My Mac". A blank title comes back empty and is not an error.
std::expected<std::string, GroupError> clean_machine_title(std::string_view title) {
  // Pieces are copied byte for byte, so that a title comes back exactly as given apart from its spaces.
  std::string cleaned;
  std::size_t piece_start = 0;
  for (std::size_t pos = 0; pos < title.size();) {
    const std::size_t start = pos;
    // decode_next moves pos past the character, which is why the loop header has no step.
    const char32_t c = base::text::decode_next(title, pos);
    if (!base::text::is_white_space(c)) continue;
    // False at leading white space and at the second of two in a row, so neither adds a space.
    if (start > piece_start) {
      if (!cleaned.empty()) cleaned.push_back(' ');
      cleaned.append(title.substr(piece_start, start - piece_start));
    }
    piece_start = pos;
  }
  // The last piece has no white space after it to close it inside the loop.
  if (piece_start < title.size()) {
    if (!cleaned.empty()) cleaned.push_back(' ');
    cleaned.append(title.substr(piece_start));
  }
  // The checks run on the cleaned text, so removed spaces do not count towards the 64.
  if (base::text::count_scalars(cleaned) > kTitleMaxCharacters) return std::unexpected(GroupError::InvalidName);
  if (base::text::has_control_character(cleaned)) return std::unexpected(GroupError::InvalidName);
  return cleaned;
}

// Leaves its argument alone and returns a trimmed copy with `local` false, whatever the input
// said. The first failing field, in the order ID, name, key, address, decides the error.
std::expected<MachineConnection, GroupError> validate_machine_connection(const MachineConnection& connection) {
  const auto id = base::text::trim_white_space(connection.id);
  if (!valid_machine_id(id)) return std::unexpected(GroupError::InvalidId);
  const auto name = base::text::trim_white_space(connection.name);
  if (name.empty() || base::text::count_scalars(name) > kNameMaxCharacters || base::text::has_control_character(name)) {
    return std::unexpected(GroupError::InvalidName);
  }
  const auto token = base::text::trim_white_space(connection.token);
  if (token.size() < kKeyMinBytes || token.size() > kKeyMaxBytes || !visible_ascii(token)) {
    return std::unexpected(GroupError::InvalidKey);
  }
  auto url = TRY(normalize_machine_url(connection.url));
  return MachineConnection{std::string(id), std::string(name), std::move(url), std::string(token), false};
}

}  // namespace core::group
