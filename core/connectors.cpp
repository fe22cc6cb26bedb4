/*
 * Turns a name typed by a user into a server name that clashes with none in use. server_name
 * reduces the name with slug, adds the prefix where it is lacking, then tries numbered variants
 * until taken reports no clash.
 */
#include "core/connectors.hpp"

#include <algorithm>
#include <cstddef>

#include "base/text/white_space.hpp"

namespace core::connectors {
namespace {

constexpr std::size_t kSlugLength = 40;

// "My-App" and "my_app" both fold to "my_app", so they clash.
char folded(char c) {
  if (c == '-') return '_';
  if (c >= 'A' && c <= 'Z') return char(c - 'A' + 'a');
  return c;
}

bool clash(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return folded(x) == folded(y);
         });
}

bool taken(std::string_view candidate, const std::vector<std::string>& existing) {
  return std::any_of(existing.begin(), existing.end(), [&](const std::string& name) { return clash(candidate, name); });
}

}  // namespace

std::string slug(std::string_view name) {
  std::string result;
  // Bytes of non-ASCII characters all fall to the separator branch, where runs collapse, so going
  // by bytes treats each such character as one separator.
  for (const char c : base::text::trim_white_space(name)) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      result += c;
    } else if (c >= 'A' && c <= 'Z') {
      result += char(c - 'A' + 'a');
    } else if (!result.empty() && result.back() != '_') {
      // "GitHub (Work)!" gives "github_work_" here, and the loop below drops the last "_".
      result += '_';
    }
  }
  while (!result.empty() && result.back() == '_') result.pop_back();
  // The slug is pure ASCII by now, so a cut between bytes splits no character.
  if (result.size() > kSlugLength) result.resize(kSlugLength);
  return result;
}

std::string server_name(std::string_view prefix, std::string_view name, const std::vector<std::string>& existing) {
  const std::string slugged = slug(name);
  std::string candidate;
  // The "_" matters: with prefix "git", "git_hub" stays as it is but "github" becomes
  // "git_github".
  if (slugged.empty()) {
    candidate = prefix;
  } else if (slugged == prefix || slugged.starts_with(std::string(prefix) + "_")) {
    candidate = slugged;
  } else {
    candidate = std::string(prefix) + "_" + slugged;
  }
  if (!taken(candidate, existing)) return candidate;
  // Ends because `existing` is finite. The length limit covers the slug alone, so prefix and
  // counter come on top of it.
  for (std::size_t counter = 2;; ++counter) {
    std::string numbered = candidate + "_" + std::to_string(counter);
    if (!taken(numbered, existing)) return numbered;
  }
}

}  // namespace core::connectors
