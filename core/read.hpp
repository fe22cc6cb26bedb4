#pragma once
// The one set of rules by which every record arrives from JSON. A record declares its members once, in
// declaration order, by specialising RecordTraits; enumerations without data specialise EnumTraits; any
// other type can bring a reader of its own by specialising Reader. Everything is read from JSON text
// (from_text) or from a parsed value (from_value) with the same code.
//
//   struct KeyUpdate { std::string token; };
//   template <> struct core::read::RecordTraits<KeyUpdate> {
//     static constexpr std::string_view name = "KeyUpdate";
//     static constexpr bool strict = true;                       // refuses unknown members
//     static constexpr auto members = std::tuple{required("token", &KeyUpdate::token)};
//   };
//
// A defaulted member that is missing keeps the value the record's default constructor gave it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/text/concat.hpp"
#include "base/try.hpp"
#include "core/read/input.hpp"

namespace core::read {

template <class T, class Enable = void>
struct Reader;

template <class T>
struct RecordTraits;

template <class E>
struct EnumTraits;  // static constexpr std::array<std::pair<std::string_view, E>, N> variants;

enum class Presence { required, optional, defaulted };

// One declared member. `own_reader` replaces the reader of the member's type when it is set.
template <class R, class M>
struct Member {
  using Record = R;
  using Value = M;
  std::string_view key;
  M R::*field;
  Presence presence;
  Result<M> (*own_reader)(Input&) = nullptr;
};

template <class R, class M>
struct OptionalMember {
  using Record = R;
  using Value = M;
  std::string_view key;
  std::optional<M> R::*field;
  Result<M> (*own_reader)(Input&) = nullptr;
};

template <class R, class M>
constexpr Member<R, M> required(std::string_view key, M R::*field, Result<M> (*own_reader)(Input&) = nullptr) {
  return {key, field, Presence::required, own_reader};
}
template <class R, class M>
constexpr Member<R, M> defaulted(std::string_view key, M R::*field, Result<M> (*own_reader)(Input&) = nullptr) {
  return {key, field, Presence::defaulted, own_reader};
}
template <class R, class M>
constexpr OptionalMember<R, M> optional(std::string_view key, std::optional<M> R::*field,
                                        Result<M> (*own_reader)(Input&) = nullptr) {
  return {key, field, own_reader};
}

template <class T>
Result<T> read_value(Input& input) {
  return Reader<T>::read(input);
}

template <class T>
Result<T> from_text(std::string_view text) {
  auto input = make_text_input(text);
  auto value = Reader<T>::read(*input);
  if (!value) return value;
  TRY(input->finish());
  return value;
}

template <class T>
Result<T> from_value(const nlohmann::json& value) {
  auto input = make_value_input(value);
  return Reader<T>::read(*input);
}

namespace detail {

template <class T>
concept Declared = requires { RecordTraits<T>::members; };

template <class T>
constexpr bool strict_record() {
  if constexpr (requires { RecordTraits<T>::strict; }) {
    return RecordTraits<T>::strict;
  } else {
    return false;
  }
}

template <class T>
constexpr std::size_t member_count() {
  return std::tuple_size_v<std::remove_cvref_t<decltype(RecordTraits<T>::members)>>;
}

template <class M>
constexpr bool is_optional_member = false;
template <class R, class V>
constexpr bool is_optional_member<OptionalMember<R, V>> = true;

template <class T>
std::string positional_description() {
  constexpr std::size_t n = member_count<T>();
  return base::text::concat(
      {"struct ", RecordTraits<T>::name, " with ", std::to_string(n), n == 1 ? " element" : " elements"});
}

template <class T>
std::vector<std::string_view> member_keys() {
  std::vector<std::string_view> keys;
  std::apply([&](const auto&... member) { (keys.push_back(member.key), ...); }, RecordTraits<T>::members);
  return keys;
}

template <class MemberDecl>
Result<typename MemberDecl::Value> read_member_value(const MemberDecl& member, Input& input) {
  if (member.own_reader != nullptr) return member.own_reader(input);
  return Reader<typename MemberDecl::Value>::read(input);
}

// Reads one member's value into the record; an optional member given null is absent.
template <class T, class MemberDecl>
Result<void> read_member(T& record, const MemberDecl& member, Input& input) {
  if constexpr (is_optional_member<MemberDecl>) {
    if (TRY(input.peek()) == Kind::null) {
      TRY(input.read_null());
      (record.*member.field).reset();
      return {};
    }
    record.*member.field = TRY(read_member_value(member, input));
  } else {
    record.*member.field = TRY(read_member_value(member, input));
  }
  return {};
}

template <class MemberDecl>
constexpr bool is_required(const MemberDecl& member) {
  if constexpr (is_optional_member<MemberDecl>) {
    return false;
  } else {
    return member.presence == Presence::required;
  }
}

template <class T, std::size_t I = 0>
Result<void> read_member_at(std::size_t index, T& record, Input& input) {
  if constexpr (I < member_count<T>()) {
    if (index == I) return read_member(record, std::get<I>(RecordTraits<T>::members), input);
    return read_member_at<T, I + 1>(index, record, input);
  } else {
    return {};
  }
}

template <class T>
std::optional<std::size_t> member_index(std::string_view key) {
  std::optional<std::size_t> found;
  std::size_t index = 0;
  std::apply([&](const auto&... member) { ((member.key == key && !found ? void(found = index) : void(), ++index), ...); },
             RecordTraits<T>::members);
  return found;
}

template <class T>
Result<T> read_object_form(Input& input) {
  constexpr std::size_t n = member_count<T>();
  TRY(input.begin_object());
  T record{};
  std::array<bool, n> seen{};
  while (auto key = TRY(input.next_key())) {
    const auto index = member_index<T>(*key);
    if (!index) {
      if constexpr (strict_record<T>()) {
        return std::unexpected(input.error("unknown field `" + *key + "`, expected " + name_list(member_keys<T>())));
      }
      TRY(input.skip());
      continue;
    }
    if (seen[*index]) return std::unexpected(input.error("duplicate field `" + *key + "`"));
    seen[*index] = true;
    TRY(read_member_at<T>(*index, record, input));
  }
  std::optional<std::string_view> missing;
  std::size_t index = 0;
  std::apply([&](const auto&... member) {
    ((!missing && !seen[index] && is_required(member) ? void(missing = member.key) : void(), ++index), ...);
  }, RecordTraits<T>::members);
  if (missing) return std::unexpected(input.error("missing field `" + std::string(*missing) + "`"));
  return record;
}

template <class T>
Result<T> read_positional_form(Input& input) {
  TRY(input.begin_array());
  T record{};
  std::size_t given = 0;
  bool ended = false;
  std::optional<ReadError> failure;
  auto step = [&](const auto& member) {
    if (failure) return;
    if (!ended) {
      auto more = input.next_element();
      if (!more) {
        failure = more.error();
        return;
      }
      ended = !*more;
    }
    if (ended) {
      if (is_required(member)) {
        failure = input.error("invalid length " + std::to_string(given) + ", expected " + positional_description<T>());
      }
      return;
    }
    ++given;
    if (auto read = read_member(record, member, input); !read) failure = read.error();
  };
  std::apply([&](const auto&... member) { (step(member), ...); }, RecordTraits<T>::members);
  if (failure) return std::unexpected(*failure);
  if (!ended) TRY(input.end_array());
  return record;
}

}  // namespace detail

// Reads a declared record in its object form or its positional (array) form.
template <class T>
Result<T> read_record(Input& input) {
  switch (TRY(input.peek())) {
    case Kind::object:
      return detail::read_object_form<T>(input);
    case Kind::array:
      return detail::read_positional_form<T>(input);
    default:
      return std::unexpected(input.invalid_type("struct " + std::string(RecordTraits<T>::name)));
  }
}

template <class T>
struct Reader<T, std::enable_if_t<detail::Declared<T>>> {
  static Result<T> read(Input& input) { return read_record<T>(input); }
};

// Enumerations without data: a variant's name, or an object with that one key and a null value.
template <class E>
Result<E> read_enum(Input& input);

template <class E>
struct Reader<E, std::enable_if_t<std::is_enum_v<E> && requires { EnumTraits<E>::variants; }>> {
  static Result<E> read(Input& input) { return read_enum<E>(input); }
};

Result<bool> read_bool(Input& input);
Result<std::string> read_string(Input& input);
Result<double> read_f64(Input& input);
Result<std::uint64_t> read_unsigned(Input& input, std::uint64_t max, std::string_view what);
Result<std::int64_t> read_signed(Input& input, std::int64_t min, std::int64_t max, std::string_view what);
Result<nlohmann::json> read_any(Input& input);
// Reads the name of an enumeration variant (either form) and gives the index of the name in `names`.
Result<std::size_t> read_variant(Input& input, const std::vector<std::string_view>& names);

template <class E>
Result<E> read_enum(Input& input) {
  std::vector<std::string_view> names;
  for (const auto& [name, value] : EnumTraits<E>::variants) names.push_back(name);
  const std::size_t index = TRY(read_variant(input, names));
  return EnumTraits<E>::variants[index].second;
}

template <>
struct Reader<bool> {
  static Result<bool> read(Input& input) { return read_bool(input); }
};
template <>
struct Reader<std::string> {
  static Result<std::string> read(Input& input) { return read_string(input); }
};
template <>
struct Reader<double> {
  static Result<double> read(Input& input) { return read_f64(input); }
};

namespace detail {
template <class I>
constexpr std::string_view integer_name() {
  // By width and signedness, so that `long long` and `unsigned long long` are named like their twins.
  constexpr std::array<std::string_view, 4> unsigned_names = {"u8", "u16", "u32", "u64"};
  constexpr std::array<std::string_view, 4> signed_names = {"i8", "i16", "i32", "i64"};
  constexpr std::size_t index = sizeof(I) == 1 ? 0 : sizeof(I) == 2 ? 1 : sizeof(I) == 4 ? 2 : 3;
  return std::is_unsigned_v<I> ? unsigned_names[index] : signed_names[index];
}
}  // namespace detail

// Integers: a float is refused ("invalid type: floating point ..."), an integer out of the type's range
// is refused ("invalid value: integer ..."), both naming the type as u8, u16, u32, u64, i8, i16, i32, i64.
template <class I>
struct Reader<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>>> {
  static Result<I> read(Input& input) {
    constexpr std::string_view what = detail::integer_name<I>();
    if constexpr (std::is_unsigned_v<I>) {
      return I(TRY(read_unsigned(input, std::numeric_limits<I>::max(), what)));
    } else {
      return I(TRY(read_signed(input, std::numeric_limits<I>::min(), std::numeric_limits<I>::max(), what)));
    }
  }
};

template <>
struct Reader<nlohmann::json> {
  static Result<nlohmann::json> read(Input& input);  // any value, through Input::read_any
};

template <class T>
struct Reader<std::optional<T>> {
  static Result<std::optional<T>> read(Input& input) {
    if (TRY(input.peek()) == Kind::null) {
      TRY(input.read_null());
      return std::optional<T>();
    }
    return std::optional<T>(TRY(Reader<T>::read(input)));
  }
};

template <class T>
struct Reader<std::vector<T>> {
  static Result<std::vector<T>> read(Input& input) {
    if (TRY(input.peek()) != Kind::array) return std::unexpected(input.invalid_type("a sequence"));
    TRY(input.begin_array());
    std::vector<T> items;
    while (TRY(input.next_element())) items.push_back(TRY(Reader<T>::read(input)));
    return items;
  }
};

// Maps from text: a repeated key keeps the later value.
template <class T>
struct Reader<std::map<std::string, T>> {
  static Result<std::map<std::string, T>> read(Input& input) {
    if (TRY(input.peek()) != Kind::object) return std::unexpected(input.invalid_type("a map"));
    TRY(input.begin_object());
    std::map<std::string, T> entries;
    while (auto key = TRY(input.next_key())) entries.insert_or_assign(std::move(*key), TRY(Reader<T>::read(input)));
    return entries;
  }
};

}  // namespace core::read
