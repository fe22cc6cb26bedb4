#include <algorithm>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/delta.hpp"

// One walk over both documents, which visits each value once: there is no equality pass before a
// container is walked, since walking two equal containers emits nothing anyway. The path is kept as
// pointers to the member names and positions, and becomes JSON only in an operation.
namespace core::delta {
namespace {

using nlohmann::json;

template <class... Elements>
json operation(Elements&&... elements) {
  json::array_t op;
  op.reserve(sizeof...(Elements));
  (op.emplace_back(std::forward<Elements>(elements)), ...);
  return json(std::move(op));
}

class Walk {
 public:
  explicit Walk(Operations& out) : out_(out) {}

  void values(const json& old_value, const json& new_value) {
    if (old_value.is_array() && new_value.is_array()) {
      arrays(old_value.get_ref<const json::array_t&>(), new_value.get_ref<const json::array_t&>());
    } else if (old_value.is_object() && new_value.is_object()) {
      objects(old_value.get_ref<const json::object_t&>(), new_value.get_ref<const json::object_t&>(), new_value);
    } else if (!equal(old_value, new_value)) {
      replace(new_value);
    }
  }

 private:
  // A member name, or an array position when `key` is null.
  struct Segment {
    const std::string* key;
    std::size_t position;
  };

  void replace(const json& new_value) {
    if (path_.empty()) {
      out_.push_back(operation("r", new_value));
    } else {
      out_.push_back(operation("s", path(), new_value));
    }
  }

  json path(const std::string* last = nullptr) const {
    json::array_t segments;
    segments.reserve(path_.size() + 1);
    for (const Segment& segment : path_) {
      if (segment.key) {
        segments.emplace_back(*segment.key);
      } else {
        segments.emplace_back(std::uint64_t(segment.position));
      }
    }
    if (last) segments.emplace_back(*last);
    return json(std::move(segments));
  }

  void arrays(const json::array_t& old_items, const json::array_t& new_items) {
    if (old_items.size() != new_items.size()) {
      splice(old_items, new_items);
      return;
    }
    // Usually each pair of items at one position has one string id, and then no reordering is found
    // (whether or not ids repeat): such arrays are walked at once, without hashing the ids. At the
    // first pair that differs, what the walk emitted is dropped and the ids are looked up.
    const bool in_place = walk_items(new_items.size(), [&](std::size_t i) {
      if (!same_id(old_items[i], new_items[i])) return false;
      values(old_items[i], new_items[i]);
      return true;
    });
    if (in_place) return;
    const auto order = reordering(old_items, new_items);
    walk_items(new_items.size(), [&](std::size_t i) {
      values(order ? old_items[(*order)[i]] : old_items[i], new_items[i]);
      return true;
    });
  }

  // Walks the items of the arrays at the path. `step` walks one item and may stop the walk by returning
  // false; then nothing is emitted.
  template <class Step>
  bool walk_items(std::size_t count, const Step& step) {
    const std::size_t first_operation = out_.size();
    for (std::size_t i = 0; i < count; ++i) {
      path_.push_back({nullptr, i});
      const bool going_on = step(i);
      path_.pop_back();
      if (!going_on) {
        out_.resize(first_operation);
        return false;
      }
    }
    return true;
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
    out_.push_back(operation("p", path(), std::uint64_t(prefix), std::uint64_t(old_items.size() - prefix - suffix),
                             json(std::move(inserted))));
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
    entries.reserve(permutation.size());
    for (const std::size_t position : permutation) entries.emplace_back(std::uint64_t(position));
    out_.push_back(operation("m", path(), json(std::move(entries))));
    return permutation;
  }

  // Both items are objects with one string "id".
  static bool same_id(const json& old_item, const json& new_item) {
    const auto old_id = id_of(old_item);
    const auto new_id = id_of(new_item);
    return old_id && new_id && *old_id == *new_id;
  }

  static std::optional<std::string_view> id_of(const json& item) {
    if (!item.is_object()) return std::nullopt;
    const auto& members = item.get_ref<const json::object_t&>();
    const auto id = members.find(std::string_view("id"));
    if (id == members.end() || !id->second.is_string()) return std::nullopt;
    return std::string_view(id->second.get_ref<const std::string&>());
  }

  // Both member lists are sorted, so one pass over them pairs the names. A change to a member whose
  // name paths refuse replaces the whole object instead, dropping what the walk emitted for it so far.
  void objects(const json::object_t& old_members, const json::object_t& new_members, const json& new_value) {
    const std::size_t first_operation = out_.size();
    const auto replace_whole = [&] {
      out_.resize(first_operation);
      replace(new_value);
    };
    auto old_member = old_members.begin();
    std::size_t paired = 0;
    for (const auto& [key, value] : new_members) {
      int order = 1;
      while (old_member != old_members.end() && (order = old_member->first.compare(key)) < 0) ++old_member;
      const bool in_old = old_member != old_members.end() && order == 0;
      if (unsafe_key(key)) {
        if (!in_old || !equal(old_member->second, value)) return replace_whole();
      } else if (in_old) {
        path_.push_back({&key, 0});
        values(old_member->second, value);
        path_.pop_back();
      } else {
        out_.push_back(operation("s", path(&key), value));
      }
      if (in_old) {
        ++paired;
        ++old_member;
      }
    }
    if (paired == old_members.size()) return;
    for (const auto& [key, value] : old_members) {
      if (unsafe_key(key) && !new_members.contains(key)) return replace_whole();
    }
    for (const auto& [key, value] : old_members) {
      if (!new_members.contains(key)) out_.push_back(operation("d", path(&key)));
    }
  }

  Operations& out_;
  std::vector<Segment> path_;
};

}  // namespace

Operations diff(const json& old_value, const json& new_value) {
  Operations operations;
  Walk(operations).values(old_value, new_value);
  return operations;
}

}  // namespace core::delta
