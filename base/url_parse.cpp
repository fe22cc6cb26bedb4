// The basic URL parser as a state machine over the bytes of the text. Working on bytes rather than code
// points gives the same result: every byte of a multi-byte character is percent-encoded alike, and hosts
// holding such bytes are refused.
#include "base/url.hpp"

#include <utility>

#include "base/text/utf8.hpp"
#include "base/try.hpp"
#include "base/url_host.hpp"
#include "base/url_percent.hpp"

namespace base::url {
namespace {

// Lies outside 0 to 255. run() widens bytes through unsigned char, so a 0xFF byte in the text
// arrives as 255 and can't be taken for the end.
constexpr int kEof = -1;

enum class State {
  scheme_start,
  scheme,
  special_authority_slashes,
  special_authority_ignore_slashes,
  path_or_authority,
  authority,
  host,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
char lower(int c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c); }

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The encoded spelling counts as a dot too. '%' is in no encode set, so a "%2e" written in the
// text reaches the path buffer unchanged and is matched here.
bool single_dot(std::string_view segment) { return segment == "." || ascii_iequals(segment, "%2e"); }

bool double_dot(std::string_view segment) {
  return segment == ".." || ascii_iequals(segment, ".%2e") || ascii_iequals(segment, "%2e.") ||
         ascii_iequals(segment, "%2e%2e");
}

// "C|" is accepted beside "C:". path() rewrites the bar to a colon when such a segment comes first
// in a file URL.
bool windows_drive_letter(std::string_view text) {
  return text.size() == 2 && is_alpha(text[0]) && (text[1] == ':' || text[1] == '|');
}

bool normalized_windows_drive_letter(std::string_view text) { return windows_drive_letter(text) && text[1] == ':'; }

// Leading and trailing C0 controls and spaces go, and so do tabs and line breaks anywhere.
std::string clean_input(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  }
  return out;
}

// Parses one text once. run() moves the pointer on by one after each step, so a state that wants
// the next state to read the same byte again first subtracts one. buffer_ is shared by most states
// and has to be empty when the next one starts filling it; the exception is a drive letter that
// file_host() leaves for path().
class Parser {
 public:
  explicit Parser(std::string input) : input_(std::move(input)) {}

  std::expected<Url, UrlError> run() {
    const auto end = std::ptrdiff_t(input_.size());
    for (;; ++pointer_) {
      const int c = pointer_ < end ? static_cast<unsigned char>(input_[pointer_]) : kEof;
      if (auto step = handle(c); !step) return std::unexpected(step.error());
      // A state may step back from the end to hand the end on to the next state.
      if (pointer_ >= end) return url_;
    }
  }

 private:
  // Starts after the current byte, and is empty at or near the end, so callers can look ahead
  // without a bounds check.
  std::string_view remaining() const {
    const auto next = std::size_t(pointer_ + 1);
    return next < input_.size() ? std::string_view(input_).substr(next) : std::string_view();
  }

  bool special_slash(int c) const { return c == '/' || (url_.special() && c == '\\'); }

  // Moves on to `next` past the current character, or lets the path state read it.
  void go_to_or_path(bool matched, State next) {
    if (matched) {
      state_ = next;
    } else {
      state_ = State::path;
      // Cancels the loop's increment, so the path state sees this same byte.
      --pointer_;
    }
  }

  std::expected<void, UrlError> handle(int c) {
    switch (state_) {
      case State::scheme_start:
        if (!is_alpha(c)) return std::unexpected(UrlError::missing_scheme);
        buffer_.push_back(lower(c));
        state_ = State::scheme;
        return {};
      case State::scheme:
        return scheme(c);
      case State::special_authority_slashes:
        state_ = State::special_authority_ignore_slashes;
        if (c == '/' && remaining().starts_with('/')) {
          ++pointer_;
        } else {
          --pointer_;
        }
        return {};
      case State::special_authority_ignore_slashes:
        if (c != '/' && c != '\\') {
          state_ = State::authority;
          --pointer_;
        }
        return {};
      case State::path_or_authority:
        go_to_or_path(c == '/', State::authority);
        return {};
      case State::authority:
        return authority(c);
      case State::host:
        return host(c);
      case State::port:
        return port(c);
      case State::file:
        // Set before anything else is read, so a file URL has a host, if an empty one, even when
        // the text names none.
        url_.host = "";
        go_to_or_path(c == '/' || c == '\\', State::file_slash);
        return {};
      case State::file_slash:
        go_to_or_path(c == '/' || c == '\\', State::file_host);
        return {};
      case State::file_host:
        return file_host(c);
      case State::path_start:
        path_start(c);
        return {};
      case State::path:
        path(c);
        return {};
      case State::opaque_path:
        opaque_path(c);
        return {};
      case State::query:
        query(c);
        return {};
      case State::fragment:
        if (c != kEof) append_encoded(*url_.fragment, static_cast<unsigned char>(c), EncodeSet::fragment);
        return {};
    }
    return {};
  }

  std::expected<void, UrlError> scheme(int c) {
    if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
      buffer_.push_back(lower(c));
      return {};
    }
    // Without a base URL there is nothing a text without a scheme could be relative to.
    if (c != ':') return std::unexpected(UrlError::missing_scheme);
    // The exchange also empties the buffer for the state that follows.
    url_.scheme = std::exchange(buffer_, {});
    if (url_.scheme == "file") {
      state_ = State::file;
    } else if (url_.special()) {
      state_ = State::special_authority_slashes;
    } else if (remaining().starts_with('/')) {
      state_ = State::path_or_authority;
      ++pointer_;
    } else {
      url_.opaque_path = "";
      state_ = State::opaque_path;
    }
    return {};
  }

  std::expected<void, UrlError> authority(int c) {
    if (c == '@') {
      // A further '@' shows that the previous one belonged to the credentials. For "a@b@h" the
      // username becomes "a", then "a%40b"; the '%' isn't encoded again because the userinfo set
      // lacks it.
      if (at_sign_seen_) buffer_ = "%40" + buffer_;
      at_sign_seen_ = true;
      for (const char b : buffer_) {
        // Only the first colon separates name from password; later ones are encoded as data. The
        // flag is a member because the credentials can arrive in several pieces, one for each '@'.
        if (b == ':' && !password_token_seen_) {
          password_token_seen_ = true;
          continue;
        }
        append_encoded(password_token_seen_ ? url_.password : url_.username, static_cast<unsigned char>(b),
                       EncodeSet::userinfo);
      }
      buffer_.clear();
    } else if (c == kEof || special_slash(c) || c == '?' || c == '#') {
      if (at_sign_seen_ && buffer_.empty()) return std::unexpected(UrlError::missing_host);
      pointer_ -= std::ptrdiff_t(buffer_.size()) + 1;
      buffer_.clear();
      state_ = State::host;
    } else {
      buffer_.push_back(char(c));
    }
    return {};
  }

  std::expected<void, UrlError> host(int c) {
    // Colons within brackets belong to an IPv6 address and don't start a port.
    if (c == ':' && !inside_brackets_) {
      if (buffer_.empty()) return std::unexpected(UrlError::missing_host);
      url_.host = TRY(parse_host(buffer_, !url_.special()));
      buffer_.clear();
      state_ = State::port;
    } else if (c == kEof || special_slash(c) || c == '?' || c == '#') {
      --pointer_;
      if (url_.special() && buffer_.empty()) return std::unexpected(UrlError::missing_host);
      url_.host = TRY(parse_host(buffer_, !url_.special()));
      buffer_.clear();
      state_ = State::path_start;
    } else {
      if (c == '[') inside_brackets_ = true;
      if (c == ']') inside_brackets_ = false;
      buffer_.push_back(char(c));
    }
    return {};
  }

  std::expected<void, UrlError> port(int c) {
    if (is_digit(c)) {
      buffer_.push_back(char(c));
      return {};
    }
    if (c != kEof && !special_slash(c) && c != '?' && c != '#') return std::unexpected(UrlError::invalid_port);
    if (!buffer_.empty()) {
      unsigned long value = 0;
      for (const char digit : buffer_) {
        value = value * 10 + unsigned(digit - '0');
        // Checked after each digit, so the value is at most 655359 before it is refused and can't
        // overflow however long the text is. Leading zeros are harmless: "00080" is 80.
        if (value > 65535) return std::unexpected(UrlError::invalid_port);
      }
      url_.port = std::uint16_t(value);
      // A default port written out leaves the same result as no port at all. An empty one, as in
      // "h:/", never gets here and leaves the port unset.
      if (url_.port == default_port(url_.scheme)) url_.port.reset();
      buffer_.clear();
    }
    state_ = State::path_start;
    --pointer_;
    return {};
  }

  std::expected<void, UrlError> file_host(int c) {
    if (c != kEof && c != '/' && c != '\\' && c != '?' && c != '#') {
      buffer_.push_back(char(c));
      return {};
    }
    --pointer_;
    if (windows_drive_letter(buffer_)) {
      // "file://C:/x" names a drive, not a host; the path state takes the buffer as its first segment.
      state_ = State::path;
      return {};
    }
    if (!buffer_.empty()) {
      auto parsed = TRY(parse_host(buffer_, false));
      // Compared after parsing, which lowercases domains, so "LOCALHOST" is turned into the empty
      // host as well.
      url_.host = parsed == "localhost" ? "" : parsed;
      buffer_.clear();
    }
    state_ = State::path_start;
    return {};
  }

  void path_start(int c) {
    if (url_.special()) {
      state_ = State::path;
      if (c != '/' && c != '\\') --pointer_;
    } else if (c == '?') {
      url_.query = "";
      state_ = State::query;
    } else if (c == '#') {
      url_.fragment = "";
      state_ = State::fragment;
    } else if (c != kEof) {
      state_ = State::path;
      if (c != '/') --pointer_;
    }
  }

  void shorten_path() {
    if (url_.scheme == "file" && url_.path.size() == 1 && normalized_windows_drive_letter(url_.path[0])) return;
    if (!url_.path.empty()) url_.path.pop_back();
  }

  void path(int c) {
    if (c != kEof && !special_slash(c) && c != '?' && c != '#') {
      append_encoded(buffer_, static_cast<unsigned char>(c), EncodeSet::path);
      return;
    }
    // Dot segments are resolved as soon as they end. One that ends the path leaves an empty
    // segment, which keeps the trailing slash: "/a/b/.." drops "b" and becomes "a" and "".
    if (double_dot(buffer_)) {
      shorten_path();
      if (!special_slash(c)) url_.path.emplace_back();
    } else if (single_dot(buffer_)) {
      if (!special_slash(c)) url_.path.emplace_back();
    } else {
      if (url_.scheme == "file" && url_.path.empty() && windows_drive_letter(buffer_)) buffer_[1] = ':';
      url_.path.push_back(buffer_);
    }
    buffer_.clear();
    if (c == '?') {
      url_.query = "";
      state_ = State::query;
    } else if (c == '#') {
      url_.fragment = "";
      state_ = State::fragment;
    }
  }

  void opaque_path(int c) {
    if (c == '?') {
      url_.query = "";
      state_ = State::query;
    } else if (c == '#') {
      url_.fragment = "";
      state_ = State::fragment;
    } else if (c != kEof) {
      // The weakest set: spaces and quotes stay as written, and only controls and non-ASCII bytes
      // are encoded.
      append_encoded(*url_.opaque_path, static_cast<unsigned char>(c), EncodeSet::c0_control);
    }
  }

  void query(int c) {
    if (c == '#') {
      url_.fragment = "";
      state_ = State::fragment;
    } else if (c != kEof) {
      append_encoded(*url_.query, static_cast<unsigned char>(c),
                     url_.special() ? EncodeSet::special_query : EncodeSet::query);
    }
  }

  std::string input_;
  std::ptrdiff_t pointer_ = 0;
  State state_ = State::scheme_start;
  Url url_;
  std::string buffer_;
  bool at_sign_seen_ = false;
  bool password_token_seen_ = false;
  bool inside_brackets_ = false;
};

}  // namespace

std::expected<Url, UrlError> parse(std::string_view text) {
  // Tested on the raw text. Cleaning removes only ASCII bytes, so it can't break a valid sequence
  // afterwards.
  if (!base::text::is_valid_utf8(text)) return std::unexpected(UrlError::invalid_utf8);
  return Parser(clean_input(text)).run();
}

}  // namespace base::url
