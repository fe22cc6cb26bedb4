/*
 * Turns the bytes of state.json into a Saved and back. Reading is strict first; when that fails, a
 * second pass leaves each page as raw JSON, so one bad entry does not cost the others. Writing
 * builds the JSON by hand, so the member names in the record descriptions and in the writer have
 * to stay the same.
 */
#include "relay/browser/saved.hpp"

#include <tuple>

#include <nlohmann/json.hpp>

#include "core/read.hpp"
#include "base/json/write.hpp"
#include "core/read/readable_entries.hpp"

namespace {

// Saved with its pages left unread, for taking the pages one by one.
struct RawSaved {
  std::uint32_t pid = 0;
  std::map<std::string, nlohmann::json> pages;
};

}  // namespace

namespace core::read {

using relay::browser::Saved;
using relay::browser::SavedPage;

template <>
struct RecordTraits<SavedPage> {
  static constexpr std::string_view name = "SavedPage";
  // The two ids are required, since an entry without them names no page; preset and downloads fall
  // back to the struct's defaults.
  static constexpr auto members =
      std::tuple{required("contextId", &SavedPage::context_id), required("targetId", &SavedPage::target_id),
                 defaulted("preset", &SavedPage::preset), defaulted("downloads", &SavedPage::downloads)};
};
template <>
struct RecordTraits<Saved> {
  static constexpr std::string_view name = "Saved";
  static constexpr auto members = std::tuple{defaulted("pid", &Saved::pid), defaulted("pages", &Saved::pages)};
};
template <>
struct RecordTraits<RawSaved> {
  static constexpr std::string_view name = "Saved";
  // Must list the same members as the description of Saved, or the second pass would read a
  // different file.
  static constexpr auto members = std::tuple{defaulted("pid", &RawSaved::pid), defaulted("pages", &RawSaved::pages)};
};

}  // namespace core::read

namespace relay::browser {

core::read::Result<std::map<std::string, SavedPage>> SavedPage::deserialize_map(core::read::Input& input) {
  return core::read::read_value<std::map<std::string, SavedPage>>(input);
}

SavedReading read_saved(std::string_view bytes) {
  auto strict = core::read::from_text<Saved>(bytes);
  if (strict) return {std::move(*strict), {}};
  auto raw = core::read::from_text<RawSaved>(bytes);
  // A bad pid ends here as well, as both passes read it alike; the pages are then given up with
  // it.
  if (!raw) return {Saved{}, {strict.error().message}};
  auto readable = core::read::readable_entries<SavedPage>(raw->pages, strict.error());
  return {Saved{raw->pid, std::move(readable.entries)}, std::move(readable.problems)};
}

std::string write_saved(const Saved& saved) {
  // The ordered type keeps insertion order, which puts pid before pages in the text.
  auto pages = nlohmann::ordered_json::object();
  for (const auto& [chat, page] : saved.pages) {
    pages[chat] = {{"contextId", page.context_id},
                   {"targetId", page.target_id},
                   {"preset", preset_name(page.preset)},
                   {"downloads", page.downloads}};
  }
  nlohmann::ordered_json file = nlohmann::ordered_json::object();
  file["pid"] = saved.pid;
  file["pages"] = std::move(pages);
  return base::json::dump_indented(file);
}

}  // namespace relay::browser
