/*
 * Compares two JSON documents recursively, keeping integers and floating-point numbers apart at
 * every depth. Integers are settled before the types are compared, since nlohmann gives signed and
 * unsigned ones different types. Arrays and objects are walked here rather than handed to
 * nlohmann's operator==, which would let [1] equal [1.0].
 */
#include <nlohmann/json.hpp>

#include "core/delta.hpp"

namespace core::delta {
namespace {

using nlohmann::json;

bool integer(const json& value) { return value.is_number_integer(); }  // signed or unsigned

bool equal_integers(const json& a, const json& b) {
  if (a.is_number_unsigned() && b.is_number_unsigned()) return a.get<std::uint64_t>() == b.get<std::uint64_t>();
  if (!a.is_number_unsigned() && !b.is_number_unsigned()) return a.get<std::int64_t>() == b.get<std::int64_t>();
  const json& signed_one = a.is_number_unsigned() ? b : a;
  const json& unsigned_one = a.is_number_unsigned() ? a : b;
  const auto value = signed_one.get<std::int64_t>();
  // The sign is tested before the cast, which would turn -1 into 2^64 - 1 and make it equal to
  // that unsigned value.
  return value >= 0 && std::uint64_t(value) == unsigned_one.get<std::uint64_t>();
}

}  // namespace

bool equal(const json& a, const json& b) {
  if (integer(a) && integer(b)) return equal_integers(a, b);
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case json::value_t::array: {
      const auto& left = a.get_ref<const json::array_t&>();
      const auto& right = b.get_ref<const json::array_t&>();
      if (left.size() != right.size()) return false;
      for (std::size_t i = 0; i < left.size(); ++i) {
        if (!equal(left[i], right[i])) return false;
      }
      return true;
    }
    case json::value_t::object: {
      const auto& left = a.get_ref<const json::object_t&>();
      const auto& right = b.get_ref<const json::object_t&>();
      if (left.size() != right.size()) return false;
      // object_t keeps its members sorted by name, so equal objects line up pair by pair; the size
      // check keeps `r` from running past its end.
      for (auto l = left.begin(), r = right.begin(); l != left.end(); ++l, ++r) {
        if (l->first != r->first || !equal(l->second, r->second)) return false;
      }
      return true;
    }
    default:
      return a == b;  // same type: null, boolean, float, string, binary
  }
}

}  // namespace core::delta
