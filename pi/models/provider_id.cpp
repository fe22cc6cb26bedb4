/*
 * Derives a provider id from the host of a base URL by removing a tailnet suffix, turning other
 * characters into dashes and then repairing the ends, the first character and the length. The
 * order of these steps matters, and a URL without a host ends in the fallback id.
 */
#include "pi/models/provider_id.hpp"

#include <re2/re2.h>

#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>

#include "base/text/lowercase.hpp"
#include "base/url.hpp"

namespace pi::models {

namespace {

// The patterns are fixed, so a failure to compile one is a fault of this program.
const RE2& compiled(const char* pattern, const char* what) {
  // The expression is never deleted: each caller keeps the reference in a function-local static,
  // so it is compiled once and stays valid until exit.
  auto* expression = new RE2(pattern);
  if (!expression->ok()) {
    std::fprintf(stderr, "internal error: %s: %s\n", what, expression->error().c_str());
    std::abort();
  }
  return *expression;
}

const RE2& tailnet_suffix() {
  static const RE2& expression = compiled(R"((?i)\.tail[0-9a-f]+\.ts\.net$)", "tailnet suffix");
  return expression;
}

const RE2& provider_filler() {
  static const RE2& expression = compiled("[^a-z0-9]+", "provider characters");
  return expression;
}

void trim_dashes(std::string& text) {
  const auto first = text.find_first_not_of('-');
  if (first == std::string::npos) {
    text.clear();
    return;
  }
  text.erase(text.find_last_not_of('-') + 1);
  text.erase(0, first);
}

}  // namespace

std::string suggested_provider_id(std::string_view base_url) {
  std::string id;
  if (auto url = base::url::parse(base_url); url && url->host) id = base::text::lowercase(*url->host);
  // This must run while the dots are still there: "box.tail12ab.ts.net" becomes "box".
  RE2::Replace(&id, tailnet_suffix(), "");
  RE2::GlobalReplace(&id, provider_filler(), "-");
  trim_dashes(id);
  if (id.empty()) id = "local-model";
  if (id.front() >= '0' && id.front() <= '9') id = fmt::format("model-{}", id);
  // The length is cut after the prefix is added, so the prefix counts too. The cut can leave a
  // dash at the end, hence the second trim.
  if (id.size() > kProviderIdMaxLength) {
    id.resize(kProviderIdMaxLength);
    trim_dashes(id);
  }
  return id;
}

}  // namespace pi::models
