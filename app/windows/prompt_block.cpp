/*
 * Builds a tagged block of lines from a stored window reference, leaving out the lines for which
 * the window has no value. Each inserted text passes through inline_text, which keeps it on its
 * own line and breaks up closing tags, so the block's structure comes from the literals here
 * alone. The lines are collected first and joined at the end.
 */
#include "app/windows/prompt_block.hpp"

#include <locale.h>
#include <wctype.h>

#include <string_view>
#include <vector>

#include "base/text/utf8.hpp"

namespace app::windows {
namespace {

// The final ">" is left out, so a tag with blanks before it is matched as well.
constexpr std::string_view kClosingTag = "</pelorin-window-reference";

bool line_break(char32_t scalar) {
  return scalar == U'\n' || scalar == U'\r' || scalar == U'\v' || scalar == U'\f' || scalar == U'\u0085' ||
         scalar == U'\u2028' || scalar == U'\u2029';
}

// `pos` must not exceed the text's size, or the subtraction would wrap around. Only ASCII letters
// are folded, which is enough because the tag is pure ASCII.
bool closing_tag_at(std::string_view text, std::size_t pos) {
  if (text.size() - pos < kClosingTag.size()) return false;
  for (std::size_t i = 0; i < kClosingTag.size(); ++i) {
    const char c = text[pos + i];
    const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != kClosingTag[i]) return false;
  }
  return true;
}

// The text on one line of the block: each line break (CR LF counted once) becomes a space, and a
// closing tag, in any letter case, gets a space after its "<" so it no longer closes anything.
std::string inline_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    // Only the "<" is consumed here; the rest of the tag follows as ordinary text.
    // "</Pelorin-window-reference>" becomes "< /Pelorin-window-reference>", with its letter case
    // kept.
    if (closing_tag_at(text, pos)) {
      out += "< ";
      ++pos;
      continue;
    }
    const std::size_t start = pos;
    const char32_t scalar = base::text::decode_next(text, pos);
    // "a\r\nb" gives "a b", while "a\n\nb" keeps two spaces.
    if (scalar == U'\r' && pos < text.size() && text[pos] == '\n') ++pos;
    if (line_break(scalar)) {
      out += ' ';
    } else {
      // Copies the source bytes that decode_next passed over instead of encoding the scalar again.
      out.append(text.substr(start, pos - start));
    }
  }
  return out;
}

// "exact" gives "Exact": the first character upper-cased by the Unicode case tables.
std::string capitalized(std::string_view word) {
  if (word.empty()) return {};
  // Created once and kept for the life of the process. Naming the locale makes the result
  // independent of the one the process has set; if it cannot be created, the word stays as it is.
  static const locale_t unicode = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
  std::size_t pos = 0;
  const char32_t first = base::text::decode_next(word, pos);
  std::string out;
  base::text::append_utf8(out, unicode == locale_t(0) ? first : char32_t(::towupper_l(wint_t(first), unicode)));
  out.append(word.substr(pos));
  return out;
}

std::string spaced(std::string kind) {
  for (auto& c : kind) {
    if (c == '_') c = ' ';
  }
  return kind;
}

}  // namespace

std::string prompt_block(const core::window::WindowReference& reference) {
  const auto& window = reference.window;
  std::vector<std::string> lines;
  lines.push_back("<pelorin-window-reference id=\"" + inline_text(reference.id) + "\" source-machine=\"" +
                  inline_text(reference.source_machine_id) + "\">");
  lines.push_back("App: " + inline_text(window.app_name));
  if (!window.title.empty()) lines.push_back("Window: " + inline_text(window.title));
  if (!window.app_bundle_path.empty()) lines.push_back("Exact app bundle: " + inline_text(window.app_bundle_path));
  if (!window.executable_path.empty()) lines.push_back("Exact executable: " + inline_text(window.executable_path));
  // The label is built from the document's own confidence and kind: "exact" and a kind such as
  // "some_file" give "Exact some file: " before the value. inline_text runs after the other
  // changes, so it sees the final text.
  if (const auto& document = window.document) {
    lines.push_back(inline_text(capitalized(document->confidence.text())) + " " +
                    inline_text(spaced(document->kind.text())) + ": " + inline_text(document->value));
  }
  if (const auto& workspace = window.workspace) lines.push_back("Exact workspace: " + inline_text(workspace->value));
  lines.push_back("The following image is the baseline screenshot saved when the user attached this reference.");
  lines.push_back(
      "Use pelorin_window_screenshot with this id for current pixels. Use pelorin_window_inspect or "
      "pelorin_window_resolve_code for metadata and paths. Do not infer a missing code path from the title.");
  lines.push_back("</pelorin-window-reference>");

  // Joined by hand so that no newline follows the closing tag.
  std::string block;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) block += '\n';
    block += lines[i];
  }
  return block;
}

}  // namespace app::windows
