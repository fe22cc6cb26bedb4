/*
 * Checks the form of an OpenCode API key and looks one up in the app's own file. app_key reads the
 * file once and asks read_entry about the provider's entry and then the "opencode" entry; the
 * Found value says whether to take the key, go on or give up. Stored keys pass through
 * validate_key as well, after trimming.
 */
#include "pi/opencode/key.hpp"

#include <cstdlib>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "base/env/home.hpp"
#include "base/fs/read_file.hpp"
#include "base/json/parse.hpp"
#include "base/text/utf8.hpp"
#include "base/text/white_space.hpp"

namespace pi::opencode {

namespace {

// Covers the control characters up to 31, the space, 127 to 159, and the remaining Unicode white
// space.
bool control_or_space(char32_t c) { return c <= 32 || (c >= 127 && c <= 159) || base::text::is_white_space(c); }

std::filesystem::path data_folder() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr) {
    const std::string_view value = xdg;
    // A blank or malformed value counts as unset; a usable one is returned untrimmed.
    if (base::text::is_valid_utf8(value) && !base::text::trim_white_space(value).empty()) return value;
  }
  // Without a usable home the root stands in, so a relative HOME never points into the working folder.
  return base::env::home_directory().value_or("/") / ".local" / "share";
}

enum class Found { key, try_next, stop };

// One entry of the app's file: an "api" entry decides, unless its key fails the key rule.
Found read_entry(const nlohmann::json& file, std::string_view name, std::string& key) {
  const auto entry = file.find(name);
  if (entry == file.end() || !entry->is_object()) return Found::try_next;
  const auto type = entry->find("type");
  if (type == entry->end() || *type != "api") return Found::try_next;
  const auto stored = entry->find("key");
  // An "api" entry without a string key ends the search, so the "opencode" entry is not used in
  // its place.
  if (stored == entry->end() || !stored->is_string()) return Found::stop;
  key = std::string(base::text::trim_white_space(stored->get_ref<const std::string&>()));
  // The key may hold rejected text after try_next, so it is meaningful only with Found::key.
  return validate_key(key) ? Found::key : Found::try_next;
}

}  // namespace

std::expected<void, std::string> validate_key(std::string_view key) {
  if (key.empty()) return std::unexpected(std::string("enter an OpenCode API key"));
  // The limit counts bytes, so characters outside ASCII use up more than one each.
  bool odd = key.size() > kKeyMaxBytes;
  // Every character is visited, and the flag stays set once one of them fails.
  base::text::for_each_scalar(key, [&odd](char32_t c) { odd = odd || control_or_space(c); });
  if (odd) return std::unexpected(std::string("that does not look like an OpenCode API key"));
  if (key.front() == '!') return std::unexpected(std::string("an OpenCode API key cannot start with !"));
  return {};
}

std::optional<std::string> app_key(std::string_view provider) {
  auto bytes = base::fs::read_file(data_folder() / "opencode" / "auth.json");
  if (!bytes || !base::text::is_valid_utf8(*bytes)) return std::nullopt;
  // A parse failure becomes JSON null, which the object test below turns into no key.
  const auto file = base::json::parse(*bytes).value_or(nullptr);
  if (!file.is_object()) return std::nullopt;
  for (const std::string_view name : {provider, std::string_view("opencode")}) {
    // A fresh string for each name keeps a rejected key from carrying over.
    std::string key;
    switch (read_entry(file, name, key)) {
      case Found::key:
        return key;
      case Found::stop:
        return std::nullopt;
      case Found::try_next:
        break;
    }
  }
  return std::nullopt;
}

}  // namespace pi::opencode
