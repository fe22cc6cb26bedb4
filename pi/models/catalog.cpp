/*
 * Turns a server's model list into a catalog sorted by name and free of repeated ids, and writes a
 * catalog out as JSON. parse_model_catalog settles each entry's id and passes the entry to
 * read_model, which looks for each detail under several member names. The helpers are lenient: a
 * detail of the wrong type or size falls back to a default instead of rejecting its entry. The
 * whole parse fails only when data is no array or no entry is usable.
 */
#include "pi/models/catalog.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "base/json/members.hpp"
#include "base/text/lowercase.hpp"
#include "base/text/utf8.hpp"
#include "base/text/white_space.hpp"

namespace pi::models {

namespace {

using base::json::member;
using nlohmann::json;
constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();

const json* nested(const json& object, const char* outer, const char* inner) {
  const json* outside = member(object, outer);
  return outside == nullptr ? nullptr : member(*outside, inner);
}

// A decimal integer with an optional sign and nothing else; anything else, an overflow included, is 0.
std::int64_t integer_text(std::string_view text) {
  const bool sign = text.starts_with('+') || text.starts_with('-');
  const std::string_view digits = text.substr(sign ? 1 : 0);
  // The digits are checked before from_chars runs, because it would stop at the first odd
  // character and read "8k" as 8. The check also refuses a second sign, as in "+-5".
  if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) return 0;
  // from_chars accepts a leading minus but not a plus.
  if (text.starts_with('+')) text.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc{} ? value : 0;
}

std::int64_t integer_value(const json& value) {
  // The unsigned test comes first because is_number_integer is true for unsigned values as well.
  // Without the clamp, a value above the signed range, such as 2^64 - 1, would turn into -1.
  if (value.is_number_unsigned()) return static_cast<std::int64_t>(std::min<std::uint64_t>(value.get<std::uint64_t>(), kLargest));
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    const double number = value.get<double>();
    // NaN fails both range comparisons below and would reach the cast. Casting NaN or an
    // out-of-range double to an integer is undefined, so these cases return early.
    if (std::isnan(number)) return 0;
    // 2^63 is the first double above the largest signed 64-bit value.
    if (number >= 9223372036854775808.0) return kLargest;
    if (number <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(std::trunc(number));
  }
  if (value.is_string()) return integer_text(value.get_ref<const std::string&>());
  return 0;
}

// The first candidate that gives a value above 0.
std::optional<std::int64_t> positive_integer(std::initializer_list<const json*> candidates) {
  for (const json* candidate : candidates) {
    if (candidate == nullptr) continue;
    // A zero, negative or unreadable value does not end the search: a context_length of 0 beside a
    // top_provider context_length of 8192 gives 8192.
    if (const auto value = integer_value(*candidate); value > 0) return value;
  }
  return std::nullopt;
}

// get_ref throws on a value that is not a string, so callers test is_string first.
std::string trimmed(const json& value) { return std::string(base::text::trim_white_space(value.get_ref<const std::string&>())); }

void add_lower_case_set(const json* array, std::set<std::string>& into) {
  if (array == nullptr || !array->is_array()) return;
  for (const auto& element : *array)
    if (element.is_string()) into.insert(base::text::lowercase(trimmed(element)));
}

// A trimmed text member of at most `limit` characters; empty when missing, of another type or too long.
std::string bounded_text(const json& element, const char* name, std::size_t limit) {
  const json* value = member(element, name);
  if (value == nullptr || !value->is_string()) return {};
  std::string text = trimmed(*value);
  // The limit applies after trimming, and a longer text is dropped whole, not cut.
  return base::text::count_scalars(text) <= limit ? text : std::string();
}

core::models::DiscoveredModel read_model(const json& element, std::string id) {
  core::models::DiscoveredModel model;
  model.name = bounded_text(element, "name", kModelTextMaxCharacters);
  // The id is copied here before the next line moves it away; swapping the two would leave the
  // name without its fallback.
  if (model.name.empty()) model.name = id;
  model.id = std::move(id);
  // The order is the precedence: the entry's own value wins over the one nested in top_provider,
  // and max_model_len comes last.
  model.context_window = positive_integer({member(element, "context_length"),
                                           nested(element, "top_provider", "context_length"),
                                           member(element, "max_model_len")});
  model.max_tokens = positive_integer({member(element, "max_completion_tokens"),
                                       nested(element, "top_provider", "max_completion_tokens"),
                                       member(element, "max_tokens")});
  std::set<std::string> parameters;
  add_lower_case_set(member(element, "supported_parameters"), parameters);
  model.owned_by = bounded_text(element, "owned_by", kOwnerMaxCharacters);
  model.reasoning = parameters.contains("reasoning_effort") || base::json::flag_or(element, "reasoning", false);
  std::set<std::string> modalities;
  add_lower_case_set(member(element, "input_modalities"), modalities);
  // Both places feed one set, so a modality named in either counts.
  add_lower_case_set(nested(element, "architecture", "input_modalities"), modalities);
  // Text input is assumed even when the server does not list it, and "vision" is another word for
  // "image": ["Vision"] gives {"text", "image"}.
  model.input = {"text"};
  if (modalities.contains("image") || modalities.contains("vision")) model.input.push_back("image");
  return model;
}

}  // namespace

std::expected<EndpointCatalog, std::string> parse_model_catalog(const json& answer, std::string_view base_url) {
  const json* data = member(answer, "data");
  if (data == nullptr || !data->is_array()) return std::unexpected(std::string("validated model list"));
  EndpointCatalog catalog{.base_url = std::string(base_url), .suggested_provider = {}, .models = {}};
  std::unordered_set<std::string> seen;
  for (const auto& element : *data) {
    const json* id_value = member(element, "id");
    std::string id = id_value != nullptr && id_value->is_string() ? trimmed(*id_value) : std::string();
    // An unusable id skips just its entry. An id that is too long is not shortened, since a cut id
    // would no longer name the server's model.
    if (id.empty() || base::text::count_scalars(id) > kModelTextMaxCharacters) continue;
    // Ids are compared exactly, so "A" and "a" are two models; of equal ids the first entry stays.
    if (!seen.insert(id).second) continue;
    catalog.models.push_back(read_model(element, std::move(id)));
  }
  if (catalog.models.empty()) return std::unexpected(std::string("the endpoint returned no usable models"));
  std::vector<std::pair<std::string, core::models::DiscoveredModel>> keyed;
  keyed.reserve(catalog.models.size());
  // The sort key is made once per model, not at each comparison. Its lower-cased name is computed
  // before emplace_back moves the model, so the name is still intact.
  for (auto& model : catalog.models) keyed.emplace_back(base::text::lowercase(model.name), std::move(model));
  // Only the keys are compared, which leaves models of equal name in the server's order.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  catalog.models.clear();
  for (auto& [key, model] : keyed) catalog.models.push_back(std::move(model));
  return catalog;
}

json to_value(const EndpointCatalog& catalog) {
  // An explicit array makes an empty catalog give [] instead of null.
  json models = json::array();
  for (const auto& model : catalog.models) models.push_back(core::models::to_value(model));
  return {{"baseUrl", catalog.base_url}, {"suggestedProvider", catalog.suggested_provider}, {"models", std::move(models)}};
}

}  // namespace pi::models
