/*
 * Turns the raw text of an open request into checked values and derives the strings a panel is
 * known by. validate_open_request trims first and measures afterwards, so surrounding white space
 * never counts towards a limit. panel_key trims its parts in the same way, so raw and validated
 * IDs give the same key, and autosave_name makes a name for the saved frame from such a key.
 */
#include "mac/hud/open_request.hpp"

#include <cctype>

#include "base/text/utf8.hpp"
#include "base/text/white_space.hpp"
#include "mac/hud/glib_unicode.hpp"

namespace mac::hud {
namespace {

std::string trimmed(std::string_view text) { return std::string(base::text::trim_white_space(text)); }

// Without GLib (never the case where panels exist, since GTK needs it) only ASCII letters and digits
// count, so a name is still made.
bool letter_or_number(char32_t scalar) {
  const auto& glib = load_glib_unicode();
  // The range test must come first: the cast would cut U+0141 down to 0x41, the letter A.
  if (!glib) return scalar < 0x80 && std::isalnum(static_cast<unsigned char>(scalar));
  const auto c = static_cast<gunichar>(scalar);
  if (glib->g_unichar_isalpha(c)) return true;
  // g_unichar_isalpha covers letters only, so the three number classes are added here; they take
  // in characters such as a superscript two or a Roman numeral sign.
  switch (glib->g_unichar_type(c)) {
    case G_UNICODE_DECIMAL_NUMBER:
    case G_UNICODE_LETTER_NUMBER:
    case G_UNICODE_OTHER_NUMBER: return true;
    default: return false;
  }
}

}  // namespace

std::expected<HudOpenRequest, MacError> validate_open_request(const HudOpenRequest& request) {
  HudOpenRequest valid{.session_id = trimmed(request.session_id),
                       .machine_id = trimmed(request.machine_id),
                       .title = trimmed(request.title),
                       .url = trimmed(request.url)};
  if (valid.session_id.empty() || valid.session_id.size() > kMaxSessionIdBytes) {
    return std::unexpected(MacError::Failed{"chat ID is invalid"});
  }
  if (valid.machine_id.empty() || valid.machine_id.size() > kMaxMachineIdBytes) {
    return std::unexpected(MacError::Failed{"machine ID is invalid"});
  }
  // Titles are counted in Unicode scalars but IDs in UTF-8 bytes: an "é" stored as one scalar is 1
  // here and 2 in an ID.
  if (base::text::count_scalars(valid.title) > kMaxTitleCharacters) {
    return std::unexpected(MacError::Failed{"chat title is invalid"});
  }
  // Only an empty address is refused; its form is not checked here.
  if (valid.url.empty()) return std::unexpected(MacError::Failed{"machine address is invalid"});
  if (valid.title.empty()) valid.title = kDefaultTitle;
  return valid;
}

std::string panel_key(std::string_view machine_id, std::string_view session_id) {
  return trimmed(machine_id) + ":" + trimmed(session_id);
}

std::string autosave_name(std::string_view key) {
  std::string name(kAutosavePrefix);
  // The key "m1:ab c" ends as "m1-ab-c" after the prefix. Replaced characters cannot be told apart
  // afterwards, so the name does not lead back to the key.
  base::text::for_each_scalar(key, [&](char32_t scalar) {
    if (letter_or_number(scalar)) {
      base::text::append_utf8(name, scalar);
    } else {
      name += '-';
    }
  });
  return name;
}

std::string window_title(std::string_view title) { return std::string(title) + std::string(kWindowTitleSuffix); }

}  // namespace mac::hud
