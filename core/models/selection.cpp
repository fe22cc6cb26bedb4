/*
 * Decides which catalogue entries stand for a user's model choice: the preferred model, the
 * successor of a retired one, the backend, and the list for the picker. The rules are fixed tables
 * of provider and id pairs, compared exactly and with regard to case. Successors and preferred
 * models are returned only when the catalogue at hand offers them, so the same reference can give
 * different answers with different catalogues. picker_models combines the other rules into one
 * filter.
 */
#include <algorithm>
#include <string_view>

#include "core/models.hpp"

namespace core::models {
namespace {

// Holds views only; the tables here fill it from string literals, so the text outlives every use.
struct Pair {
  std::string_view provider;
  std::string_view id;
};

struct Replacement {
  Pair retired;
  std::vector<Pair> candidates;  // in order of preference
};

constexpr std::string_view kOpenrouterRetired[] = {"local-fast",   "local-glm53",   "local-qwen38",
                                                   "pelorin-auto", "local-quality", "local-deepseek"};

constexpr std::string_view kPelorinLocalRetired[] = {
    "local-fast",     "qwen3-coder",        "local-glm53",         "local-qwen38",
    "pelorin-auto",   "local-quality",      "glm-5.3-flash",       "local-deepseek",
    "deepseek-v4-vision", "deepseek-v4.1-flash", "qwen3.8-flash-next-nvfp4"};

// Entries are whole "provider/id" texts, unlike the two lists above, which hold bare ids for one
// provider each.
constexpr std::string_view kHiddenFromPicker[] = {"openrouter/local-glm53", "openrouter/local-deepseek",
                                                  "openrouter/local-qwen38"};

constexpr Pair kPreferred = {"caddo", "pelorin-max"};
constexpr Pair kPreferredFallback = {"pelorin-local", "local-quality"};

// Built on the first call and shared afterwards. Some second candidates are retired themselves,
// such as pelorin-pro/local-quality, but they are reached only when the first candidate is absent.
// That first candidate is also their own sole successor, so a replacement is never replaced again
// with the same catalogue.
const std::vector<Replacement>& replacements() {
  static const std::vector<Replacement> table = {
      {{"pelorin-pro", "local-quality"}, {{"fenn", "pelorin-lite"}}},
      {{"pelorin-pro", "gemma-4-31b"}, {{"fenn", "pelorin-lite"}, {"pelorin-pro", "local-quality"}}},
      {{"pelorin-local", "gemma-4-31b"}, {{"fenn", "pelorin-lite"}, {"pelorin-pro", "local-quality"}}},
      {{"pelorin-ultra", "local-quality"}, {{"vorl", "pelorin-fast"}}},
      {{"pelorin-ultra", "Qwen3.8-Flash-Next-Q8_0-00001-of-00006"},
       {{"vorl", "pelorin-fast"}, {"pelorin-ultra", "local-quality"}}},
      {{"pelorin-ultra", "Qwen3.8-Flash-Next-UD-IQ4_XS-00001-of-00003"},
       {{"vorl", "pelorin-fast"}, {"pelorin-ultra", "local-quality"}}},
  };
  return table;
}

bool same(const ModelRef& model, const Pair& pair) { return model.provider == pair.provider && model.id == pair.id; }
bool same(const ModelInfo& entry, const Pair& pair) { return entry.provider == pair.provider && entry.id == pair.id; }

bool offers(const Catalogue& catalogue, const Pair& pair) {
  return std::any_of(catalogue.begin(), catalogue.end(), [&](const ModelInfo& entry) { return same(entry, pair); });
}

ModelRef to_ref(const Pair& pair) { return {std::string(pair.provider), std::string(pair.id)}; }

template <std::size_t N>
bool listed(const std::string_view (&names)[N], std::string_view name) {
  return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

}  // namespace

std::string_view backend_for(const Catalogue& catalogue, const ModelRef& model) {
  const bool opencode = std::any_of(catalogue.begin(), catalogue.end(), [&](const ModelInfo& entry) {
    // A matching entry that is not free does not count, but one free entry among duplicates is
    // enough.
    return entry.provider == model.provider && entry.id == model.id && entry.free && entry.provider == "opencode";
  });
  return opencode ? "opencode" : "";
}

std::optional<ModelRef> preferred_selection(const Catalogue& catalogue) {
  if (offers(catalogue, kPreferred)) return to_ref(kPreferred);
  if (offers(catalogue, kPreferredFallback)) return to_ref(kPreferredFallback);
  return std::nullopt;
}

bool old_spark_selection(const ModelRef& model) {
  if (model.provider == "openrouter") return listed(kOpenrouterRetired, model.id);
  if (model.provider == "pelorin-local") return listed(kPelorinLocalRetired, model.id);
  return false;
}

bool model_visible_in_picker(const ModelRef& model) {
  return !listed(kHiddenFromPicker, model.provider + "/" + model.id);
}

std::optional<ModelRef> local_compatibility_replacement(const ModelRef& model, const Catalogue& catalogue) {
  for (const Replacement& replacement : replacements()) {
    if (!same(model, replacement.retired)) continue;
    for (const Pair& candidate : replacement.candidates) {
      if (offers(catalogue, candidate)) return to_ref(candidate);
    }
    // The first row for a retired pair settles the matter: when none of its candidates is offered,
    // the selection stays without a successor.
    return std::nullopt;
  }
  return std::nullopt;
}

// The pointers refer to the caller's catalogue and hold only while that vector lives and is not
// changed.
std::vector<const ModelInfo*> picker_models(const Catalogue& catalogue) {
  const std::optional<ModelRef> preferred = preferred_selection(catalogue);
  std::vector<const ModelInfo*> shown;
  for (const ModelInfo& entry : catalogue) {
    const ModelRef model{entry.provider, entry.id};
    // A retired entry is hidden only when its successor is offered, so the user is not left
    // without either.
    if (local_compatibility_replacement(model, catalogue)) continue;
    if (!model_visible_in_picker(model)) continue;
    // The fallback pelorin-local/local-quality is on the retired list too, so it needs the
    // exception for the preferred model. It is shown when caddo/pelorin-max is absent and hidden
    // when that is offered. With neither in the catalogue, this rule hides nothing.
    if (preferred && old_spark_selection(model) && model != *preferred) continue;
    shown.push_back(&entry);
  }
  return shown;
}

}  // namespace core::models
