#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "core/delta.hpp"

namespace core::delta {
namespace {

using nlohmann::json;

json operation(std::initializer_list<json> elements) { return json(json::array_t(elements)); }

class Walk {
 public:
  explicit Walk(Operations& out) : out_(out) {}

  void values(const json& old_value, const json& new_value) {
    if (equal(old_value, new_value)) return;
    if (old_value.is_array() && new_value.is_array()) {
      arrays(old_value.get_ref<const json::array_t&>(), new_value.get_ref<const json::array_t&>());
    } else if (old_value.is_object() && new_value.is_object()) {
      objects(old_value.get_ref<const json::object_t&>(), new_value.get_ref<const json::object_t&>(), new_value);
    } else {
      replace(new_value);
    }
  }

 private:
  void replace(const json& new_value) {
    if (path_.empty()) {
      out_.push_back(operation({"r", new_value}));
    } else {
      out_.push_back(operation({"s", path_, new_value}));
    }
  }

  json path_with(json segment) const {
    json::array_t path = path_;
    path.push_back(std::move(segment));
    return json(std::move(path));
  }

  void arrays(const json::array_t& old_items, const json::array_t& new_items) {
    if (old_items.size() != new_items.size()) {
      splice(old_items, new_items);
      return;
    }
    const auto order = reordering(old_items, new_items);
    for (std::size_t i = 0; i < new_items.size(); ++i) {
      path_.push_back(json(std::uint64_t(i)));
      values(order ? old_items[(*order)[i]] : old_items[i], new_items[i]);
      path_.pop_back();
    }
  }

  void splice(const json::array_t& old_items, const json::array_t& new_items) {
    const std::size_t shorter = std::min(old_items.size(), new_items.size());
    std::size_t prefix = 0;
    while (prefix < shorter && equal(old_items[prefix], new_items[prefix])) ++prefix;
    std::size_t suffix = 0;
    while (suffix < shorter - prefix &&
           equal(old_items[old_items.size() - 1 - suffix], new_items[new_items.size() - 1 - suffix])) {
      ++suffix;
    }
    json::array_t inserted(new_items.begin() + std::ptrdiff_t(prefix),
                           new_items.end() - std::ptrdiff_t(suffix));
    out_.push_back(operation({"p", path_, std::uint64_t(prefix), std::uint64_t(old_items.size() - prefix - suffix),
                              json(std::move(inserted))}));
  }

  // When both arrays hold the same objects by string "id" in another order, emits the "m" operation
  // and gives the permutation to walk with; otherwise nothing.
  std::optional<std::vector<std::size_t>> reordering(const json::array_t& old_items, const json::array_t& new_items) {
    std::unordered_map<std::string_view, std::size_t> position_of_id;
    position_of_id.reserve(old_items.size());
    for (std::size_t i = 0; i < old_items.size(); ++i) {
      const auto id = id_of(old_items[i]);
      if (!id || !position_of_id.emplace(*id, i).second) return std::nullopt;
    }
    std::vector<bool> matched(old_items.size(), false);
    std::vector<std::size_t> permutation;
    permutation.reserve(new_items.size());
    bool identity = true;
    for (std::size_t k = 0; k < new_items.size(); ++k) {
      const auto id = id_of(new_items[k]);
      if (!id) return std::nullopt;
      const auto found = position_of_id.find(*id);
      if (found == position_of_id.end() || matched[found->second]) return std::nullopt;
      matched[found->second] = true;
      permutation.push_back(found->second);
      identity = identity && found->second == k;
    }
    if (identity) return std::nullopt;
    json::array_t entries;
    for (const std::size_t position : permutation) entries.push_back(std::uint64_t(position));
    out_.push_back(operation({"m", path_, json(std::move(entries))}));
    return permutation;
  }

  static std::optional<std::string_view> id_of(const json& item) {
    if (!item.is_object()) return std::nullopt;
    const auto id = item.find("id");
    if (id == item.end() || !id->is_string()) return std::nullopt;
    return std::string_view(id->get_ref<const std::string&>());
  }

  void objects(const json::object_t& old_members, const json::object_t& new_members, const json& new_value) {
    if (unsafe_member_changed(old_members, new_members)) {
      replace(new_value);
      return;
    }
    for (const auto& [key, value] : new_members) {
      if (const auto found = old_members.find(key); found != old_members.end()) {
        path_.push_back(key);
        values(found->second, value);
        path_.pop_back();
      } else {
        out_.push_back(operation({"s", path_with(key), value}));
      }
    }
    for (const auto& [key, value] : old_members) {
      if (!new_members.contains(key)) out_.push_back(operation({"d", path_with(key)}));
    }
  }

  // A path through such a member would be refused by apply(), so the object above it is replaced whole.
  static bool unsafe_member_changed(const json::object_t& old_members, const json::object_t& new_members) {
    for (const std::string_view key : kUnsafeKeys) {
      const auto old_member = old_members.find(std::string(key));
      const auto new_member = new_members.find(std::string(key));
      const bool in_old = old_member != old_members.end();
      const bool in_new = new_member != new_members.end();
      if (in_old != in_new || (in_old && !equal(old_member->second, new_member->second))) return true;
    }
    return false;
  }

  Operations& out_;
  json::array_t path_;
};

}  // namespace

Operations diff(const json& old_value, const json& new_value) {
  Operations operations;
  Walk(operations).values(old_value, new_value);
  return operations;
}

}  // namespace core::delta
