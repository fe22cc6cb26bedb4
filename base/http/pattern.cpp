/*
 * Parses route patterns into typed segments and matches raw paths against them from left to right,
 * one segment per step. Captures leave match undecoded, and decode_capture turns them into text
 * afterwards, so an encoded slash cannot split a segment. The shape and specificity functions let
 * a caller detect equal patterns and choose between several that match.
 */
#include "base/http/pattern.hpp"

#include "base/text/hex.hpp"
#include "base/text/utf8.hpp"

namespace base::http {

namespace {

std::vector<std::string_view> split_segments(std::string_view path) {
  std::vector<std::string_view> segments;
  // Skips the leading slash, so the path must not be empty. "/a/" gives "a" and "", and "/" gives
  // one empty segment: a trailing slash counts.
  std::size_t start = 1;
  for (;;) {
    const auto slash = path.find('/', start);
    segments.push_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) return segments;
    start = slash + 1;
  }
}

int rank(PatternSegment::Kind kind) {
  switch (kind) {
    case PatternSegment::Kind::literal: return 2;
    case PatternSegment::Kind::capture: return 1;
    case PatternSegment::Kind::tail: return 0;
  }
  return 0;
}

}  // namespace

std::expected<Pattern, std::string> Pattern::parse(std::string_view text) {
  if (text.empty() || text.front() != '/') return std::unexpected("route pattern must start with \"/\": " + std::string(text));
  Pattern pattern;
  pattern.text_ = text;
  const auto parts = split_segments(text);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const auto part = parts[i];
    if (!part.starts_with('{')) {
      pattern.segments_.push_back({PatternSegment::Kind::literal, std::string(part)});
      continue;
    }
    if (!part.ends_with('}')) return std::unexpected("unclosed capture in route pattern: " + std::string(text));
    // Drops both braces: "{*rest}" becomes "*rest", and the star goes below.
    auto name = part.substr(1, part.size() - 2);
    const bool tail = name.starts_with('*');
    if (tail) name.remove_prefix(1);
    if (name.empty()) return std::unexpected("capture without a name in route pattern: " + std::string(text));
    if (tail && i + 1 != parts.size())
      return std::unexpected("tail capture before the end of route pattern: " + std::string(text));
    pattern.segments_.push_back({tail ? PatternSegment::Kind::tail : PatternSegment::Kind::capture, std::string(name)});
  }
  return pattern;
}

std::optional<std::vector<std::pair<std::string, std::string>>> Pattern::match(std::string_view path) const {
  if (path.empty() || path.front() != '/') return std::nullopt;
  std::vector<std::pair<std::string, std::string>> captures;
  std::size_t position = 1;  // start of the current segment
  for (std::size_t i = 0; i < segments_.size(); ++i) {
    const auto& segment = segments_[i];
    if (position > path.size()) return std::nullopt;
    if (segment.kind == PatternSegment::Kind::tail) {
      // A tail needs at least one byte: "/files/{*rest}" refuses "/files/" but takes "/files/a/b"
      // with rest = "a/b".
      if (position == path.size()) return std::nullopt;
      captures.emplace_back(segment.text, std::string(path.substr(position)));
      return captures;
    }
    const auto slash = path.find('/', position);
    const auto end = slash == std::string_view::npos ? path.size() : slash;
    const auto part = path.substr(position, end - position);
    if (segment.kind == PatternSegment::Kind::literal) {
      if (part != segment.text) return std::nullopt;
    } else {
      if (part.empty()) return std::nullopt;
      captures.emplace_back(segment.text, std::string(part));
    }
    const bool last = i + 1 == segments_.size();
    // The last segment must reach the end of the path, so "/users/{id}" refuses "/users/7/": the
    // segment "7" ends at 8 while the path has 9 bytes.
    if (last) return end == path.size() ? std::optional(std::move(captures)) : std::nullopt;
    if (end == path.size()) return std::nullopt;
    position = end + 1;
  }
  return std::nullopt;
}

std::string Pattern::shape() const {
  std::string shape;
  for (const auto& segment : segments_) {
    shape += '/';
    switch (segment.kind) {
      case PatternSegment::Kind::literal: shape += "=" + segment.text; break;
      // Capture names are left out: "/users/{id}" and "/users/{name}" both become "/=users/{}".
      case PatternSegment::Kind::capture: shape += "{}"; break;
      case PatternSegment::Kind::tail: shape += "{*}"; break;
    }
  }
  return shape;
}

bool Pattern::more_specific_than(const Pattern& other) const {
  const auto count = std::min(segments_.size(), other.segments_.size());
  for (std::size_t i = 0; i < count; ++i) {
    const int mine = rank(segments_[i].kind);
    const int theirs = rank(other.segments_[i].kind);
    // Only kinds are compared, not text, which suffices for patterns that match the same path.
    // "/a/{id}" beats "/a/{*rest}" because 1 > 0 at the second segment.
    if (mine != theirs) return mine > theirs;
  }
  return segments_.size() > other.segments_.size();
}

std::optional<std::string> decode_capture(std::string_view raw) {
  std::string decoded;
  decoded.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '%') {
      decoded += raw[i];
      continue;
    }
    // Near the end substr may return fewer than two characters; i + 1 is at most the size, so it
    // does not throw.
    auto byte = hex::decode(raw.substr(i + 1, 2));
    if (!byte || byte->size() != 1) return std::nullopt;
    decoded += *byte;
    i += 2;
  }
  // Checked on the whole result, because one character may span several escapes: "%C3%A9" gives
  // the two bytes of "é".
  if (!text::is_valid_utf8(decoded)) return std::nullopt;
  return decoded;
}

}  // namespace base::http
