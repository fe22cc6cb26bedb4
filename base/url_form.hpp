#pragma once
// The application/x-www-form-urlencoded format of HTML forms and URL queries, as browsers read and
// write it: "+" stands for a space, and every byte but ASCII letters, digits and "*-._" is escaped.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace base::url {

// Name and value pairs in the order they came, duplicates kept.
using FormPairs = std::vector<std::pair<std::string, std::string>>;

// "+" as a space, then every "%" with two hex digits as its byte (any other "%" stays), then invalid
// UTF-8 as U+FFFD.
std::string form_decode(std::string_view text);

// The pairs of a query or form body: split at "&", empty pieces skipped, each at its first "=" (a
// piece without one is a name with an empty value).
FormPairs form_pairs(std::string_view text);

// Appends one encoded name or value: ASCII letters, digits, "*", "-", "." and "_" unchanged, a space
// as "+", every other byte of the UTF-8 text as "%" and two upper-case hex digits.
void append_form_component(std::string& out, std::string_view text);

// The pairs written as "name=value" joined by "&".
std::string form_text(const FormPairs& pairs);

}  // namespace base::url
