// apply(old, diff(old, new)) must give new for any pair of documents. The pairs come from a seeded
// generator that favours what the format cares about: arrays of objects keyed by "id" (reordered,
// grown, shrunk), nested objects, integers beside equal floats, strings beyond the BMP, and members
// with the names that paths refuse.
#include "core/delta.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <random>
#include <string>

namespace {

using nlohmann::json;

class Generator {
 public:
  explicit Generator(unsigned seed) : random_(seed) {}

  json value(int depth) {
    switch (pick(depth > 0 ? 9 : 6)) {
      case 0:
        return nullptr;
      case 1:
        return pick(2) == 0;
      case 2:
        return pick(2) == 0 ? json(std::int64_t(pick(5)) - 2) : json(std::uint64_t(pick(3)));
      case 3:
        return double(pick(3));  // 0.0, 1.0, 2.0: equal in value to the integers above
      case 4:
      case 5:
        return text();
      case 6:
        return object(depth - 1);
      case 7:
        return array(depth - 1);
      default:
        return keyed_array(depth - 1);
    }
  }

  // An object or an array, as the documents that travel as deltas are.
  json document(int depth) {
    switch (pick(3)) {
      case 0:
        return object(depth);
      case 1:
        return array(depth);
      default:
        return keyed_array(depth);
    }
  }

  // A changed copy: the kinds of change that a session directory goes through.
  json mutate(const json& original, int depth) {
    if (!original.is_structured() || pick(8) == 0) return value(depth);
    json result = original;
    if (result.is_object()) {
      for (int edits = 1 + pick(3); edits > 0; --edits) {
        const std::string name = key();
        switch (pick(3)) {
          case 0:
            result.erase(name);
            break;
          case 1:
            result[name] = value(depth - 1);
            break;
          default:
            if (result.contains(name)) result[name] = mutate(result[name], depth - 1);
        }
      }
    } else if (result.is_array() && !result.empty()) {
      auto& items = result.get_ref<json::array_t&>();
      switch (pick(5)) {
        case 0:
          std::shuffle(items.begin(), items.end(), random_);
          break;
        case 4: {
          std::shuffle(items.begin(), items.end(), random_);
          auto& item = items[std::size_t(pick(int(items.size())))];
          item = mutate(item, depth - 1);
          break;
        }
        case 1:
          items.erase(items.begin() + pick(int(items.size())));
          break;
        case 2:
          items.insert(items.begin() + pick(int(items.size()) + 1), keyed(depth - 1));
          break;
        default: {
          auto& item = items[std::size_t(pick(int(items.size())))];
          item = mutate(item, depth - 1);
        }
      }
    }
    return result;
  }

 private:
  int pick(int bound) { return int(random_() % unsigned(bound)); }

  std::string text() {
    static const char* const pieces[] = {"", "a", "b", "\xF0\x9F\x98\x80", "\xC3\xA9", "\xE2\x82\xAC", "id"};
    std::string result;
    for (int n = pick(3); n > 0; --n) result += pieces[pick(7)];
    return result;
  }

  std::string key() {
    static const char* const keys[] = {"a", "b", "ab", "id", "", "v", "__proto__", "prototype", "constructor"};
    // Refused names are rare, as in real documents, but they do occur.
    return keys[pick(20) == 0 ? 6 + pick(3) : pick(6)];
  }

  json object(int depth) {
    json result = json::object();
    for (int n = pick(4); n > 0; --n) result[key()] = value(depth);
    return result;
  }

  json array(int depth) {
    json result = json::array();
    for (int n = pick(4); n > 0; --n) result.push_back(value(depth));
    return result;
  }

  json keyed(int depth, char id) {
    json item = object(depth);
    item["id"] = std::string(1, id);
    return item;
  }

  // An id that may repeat one already in the array, which turns the reorder detection off.
  json keyed(int depth) { return keyed(depth, char('a' + pick(8))); }

  json keyed_array(int depth) {
    std::string ids = "abcdef";
    std::shuffle(ids.begin(), ids.end(), random_);
    json result = json::array();
    for (int n = pick(6); n > 0; --n) result.push_back(keyed(depth, ids[std::size_t(n - 1)]));
    return result;
  }

  std::mt19937 random_;
};

TEST(DeltaRoundTrip, ApplyingTheDiffGivesTheNewDocument) {
  Generator generate(20260102);
  int reorders = 0;
  for (int round = 0; round < 4000; ++round) {
    const json old_value = generate.document(4);
    const json new_value = generate.mutate(old_value, 4);
    const auto operations = core::delta::diff(old_value, new_value);
    SCOPED_TRACE(old_value.dump() + " -> " + new_value.dump() + " by " + json(operations).dump());
    for (const auto& op : operations) reorders += op[0] == "m";
    // The operations travel as JSON text.
    const auto received = json::parse(json(operations).dump()).get<core::delta::Operations>();
    const auto applied = core::delta::apply(old_value, received);
    ASSERT_TRUE(applied.has_value()) << applied.error().message();
    ASSERT_TRUE(core::delta::equal(*applied, new_value));
    ASSERT_EQ(operations.empty(), core::delta::equal(old_value, new_value));
  }
  EXPECT_GT(reorders, 0);  // the generator did reach the reorder detection
}

}  // namespace
