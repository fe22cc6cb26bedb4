#pragma once
// Files that hold a map of entries (saved browser pages, sandbox bindings) are read strictly first.
// When that fails, the entries are taken one by one so that a single damaged entry costs only itself:
// the owner keeps every readable entry, learns what was dropped, and sets the damaged file aside before
// it writes the file again.
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/read.hpp"

namespace core::read {

template <class Entry>
struct ReadableEntries {
  std::map<std::string, Entry> entries;
  std::vector<std::string> problems;  // one per dropped entry: "entry `KEY`: ERROR"
};

// `raw` is the map as generic values, `strict_error` what the strict reading of the whole file said.
template <class Entry>
ReadableEntries<Entry> readable_entries(const std::map<std::string, nlohmann::json>& raw,
                                        const ReadError& strict_error) {
  ReadableEntries<Entry> readable;
  for (const auto& [key, value] : raw) {
    auto entry = from_value<Entry>(value);
    if (entry) {
      readable.entries.emplace(key, std::move(*entry));
    } else {
      readable.problems.push_back("entry `" + key + "`: " + entry.error().message);
    }
  }
  // Every entry read on its own, so the strict reading failed on something the generic values forget
  // (a member given twice inside an entry): the file still counts as damaged.
  if (readable.problems.empty()) readable.problems.push_back(strict_error.message);
  return readable;
}

}  // namespace core::read
