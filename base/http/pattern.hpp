#pragma once
// Route patterns: literal segments, a capture of one non-empty segment ("{id}"), and a capture of the
// rest of the path, slashes included, at least one byte long ("{*rest}", last only). Matching is
// exact and case-sensitive against the raw path; nothing is normalised.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace base::http {

struct PatternSegment {
  enum class Kind { literal, capture, tail };
  Kind kind;
  std::string text;  // the literal, or the capture's name
};

class Pattern {
 public:
  // Refuses a pattern that does not start with "/", an empty or unclosed capture name, or a tail
  // capture before the last segment.
  static std::expected<Pattern, std::string> parse(std::string_view text);

  // The raw (undecoded) captures by name, or nothing when the path does not match.
  std::optional<std::vector<std::pair<std::string, std::string>>> match(std::string_view path) const;

  // Two patterns with one shape match the same paths, whatever their captures are named.
  std::string shape() const;
  // Orders matching patterns: at the first segment where they differ, a literal beats a capture,
  // which beats a tail.
  bool more_specific_than(const Pattern& other) const;

  const std::string& text() const { return text_; }

 private:
  std::string text_;
  std::vector<PatternSegment> segments_;
};

// Strict percent-decoding of a capture: every "%" starts two hex digits, and the bytes decode to
// valid UTF-8; nothing otherwise.
std::optional<std::string> decode_capture(std::string_view raw);

}  // namespace base::http
