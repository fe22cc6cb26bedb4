// Reading a JSON value that was already parsed, or an object given as its members in order. There is
// no text, so errors carry no position.
#include <nlohmann/json.hpp>

#include "base/try.hpp"
#include "core/read/any_value.hpp"
#include "core/read/input.hpp"

namespace core::read {
namespace {

using nlohmann::json;
using Members = std::vector<std::pair<std::string, json>>;

// Walks an existing value through pointers instead of copying it. One pointer marks the value due
// next, and a stack of frames remembers the place in each open container. A typed read checks the
// kind with peek, then takes the value, which clears the pointer.
class ValueInput final : public Input {
 public:
  explicit ValueInput(const json& value) : next_(&value) {}
  explicit ValueInput(const Members& members) : root_members_(&members) {}

  bool is_text() const override { return false; }

  Result<Kind> peek() override {
    // Root members have no json value behind them, so this test comes before next_ is looked at.
    if (root_members_ != nullptr) return Kind::object;
    // Null here means the value was already consumed, or no key or element has been asked for
    // since.
    if (next_ == nullptr) return std::unexpected(error("expected value"));
    switch (next_->type()) {
      case json::value_t::null: return Kind::null;
      case json::value_t::boolean: return Kind::boolean;
      case json::value_t::number_integer:
      case json::value_t::number_unsigned:
      case json::value_t::number_float: return Kind::number;
      case json::value_t::string: return Kind::string;
      case json::value_t::array: return Kind::array;
      case json::value_t::object: return Kind::object;
      // Binary and discarded values exist in the library's type but have no JSON form.
      default: return std::unexpected(error("invalid type: " + describe(*next_) + ", expected a JSON value"));
    }
  }

  Result<void> read_null() override {
    if (TRY(peek()) != Kind::null) return std::unexpected(invalid_type("null"));
    next_ = nullptr;
    return {};
  }

  Result<bool> read_bool() override {
    if (TRY(peek()) != Kind::boolean) return std::unexpected(invalid_type("a boolean"));
    return take().get<bool>();
  }

  Result<Number> read_number() override {
    if (TRY(peek()) != Kind::number) return std::unexpected(invalid_type("a number"));
    const json& value = take();
    Number number;
    if (value.is_number_float()) {
      number.type = Number::Type::floating;
      number.f = value.get<double>();
    } else if (value.is_number_unsigned() || value.get<std::int64_t>() >= 0) {
      // Built values may hold a non-negative integer as signed; text never does, and neither do we.
      number.type = Number::Type::unsigned_integer;
      number.u = value.is_number_unsigned() ? value.get<std::uint64_t>() : std::uint64_t(value.get<std::int64_t>());
    } else {
      number.type = Number::Type::signed_integer;
      number.i = value.get<std::int64_t>();
    }
    return number;
  }

  Result<std::string> read_string() override {
    if (TRY(peek()) != Kind::string) return std::unexpected(invalid_type("a string"));
    return take().get<std::string>();
  }

  Result<void> begin_object() override {
    // Handled before peek and take, since peek would report an object while next_ is still null.
    // This is the outermost container, so no depth check is needed.
    if (root_members_ != nullptr) {
      frames_.push_back(Frame{.members = root_members_});
      root_members_ = nullptr;
      return {};
    }
    if (TRY(peek()) != Kind::object) return std::unexpected(invalid_type("a map"));
    TRY(check_depth());
    // The reference points into the caller's value, so the frame may keep its address and iterator
    // after take has cleared next_.
    const auto& object = take().get_ref<const json::object_t&>();
    frames_.push_back(Frame{.object = &object, .member = object.begin()});
    return {};
  }

  // Members given as pairs come in their own order with repeats kept; those of a json object come
  // in the order of its map, sorted by key. An unread value is simply passed over, because next_
  // is set anew. A container must be open.
  Result<std::optional<std::string>> next_key() override {
    Frame& frame = frames_.back();
    if (frame.members != nullptr && frame.index < frame.members->size()) {
      const auto& [key, value] = (*frame.members)[frame.index++];
      next_ = &value;
      return key;
    }
    if (frame.object != nullptr && frame.member != frame.object->end()) {
      // The iterator moves on at once, yet the bindings still name the old member, whose address
      // stays valid.
      const auto& [key, value] = *frame.member++;
      next_ = &value;
      return key;
    }
    frames_.pop_back();
    return std::nullopt;
  }

  Result<void> begin_array() override {
    if (TRY(peek()) != Kind::array) return std::unexpected(invalid_type("a sequence"));
    TRY(check_depth());
    frames_.push_back(Frame{.array = &take().get_ref<const json::array_t&>()});
    return {};
  }

  // The innermost frame must be an array, since its pointer is used unchecked.
  Result<bool> next_element() override {
    Frame& frame = frames_.back();
    if (frame.index < frame.array->size()) {
      next_ = &(*frame.array)[frame.index++];
      return true;
    }
    frames_.pop_back();
    return false;
  }

  Result<void> end_array() override {
    // Unlike the text reader, this knows the full size: after two of three elements the message
    // gives length 3. On that error the frame stays open.
    const Frame& frame = frames_.back();
    if (frame.index < frame.array->size()) {
      return std::unexpected(
          error("invalid length " + std::to_string(frame.array->size()) + ", expected fewer elements in array"));
    }
    frames_.pop_back();
    return {};
  }

  Result<void> skip() override {
    // Fails when no value is due. Otherwise clearing the pointers passes the whole value, however
    // deep, without visiting it.
    TRY(peek());
    root_members_ = nullptr;
    next_ = nullptr;
    return {};
  }

  Result<json> read_any() override { return detail::read_any_value(*this); }

  ReadError invalid_type(std::string_view what) override {
    // Described before the pointers are cleared, because the text depends on them. The value then
    // counts as consumed, as with text input.
    std::string found = root_members_ != nullptr ? "map" : next_ != nullptr ? describe(*next_) : "nothing";
    root_members_ = nullptr;
    next_ = nullptr;
    return error("invalid type: " + found + ", expected " + std::string(what));
  }

  ReadError error(std::string message) const override { return ReadError{std::move(message)}; }

  // One value was given, so nothing can trail it.
  Result<void> finish() override { return {}; }

 private:
  // One of the three pointers is set and tells what is open. The index serves arrays and pairs,
  // the iterator serves json objects.
  struct Frame {
    const json::array_t* array = nullptr;
    const json::object_t* object = nullptr;
    const Members* members = nullptr;
    json::object_t::const_iterator member{};
    std::size_t index = 0;
  };

  // Call only after peek has confirmed a kind other than root members, since next_ is dereferenced
  // unchecked. The reference stays good because the value belongs to the caller.
  const json& take() {
    const json& value = *next_;
    next_ = nullptr;
    return value;
  }

  Result<void> check_depth() const {
    if (frames_.size() >= kDepthLimit) return std::unexpected(error("recursion limit exceeded"));
    return {};
  }

  // Set by the constructor, next_key or next_element, and null once the value is consumed.
  const json* next_ = nullptr;
  const Members* root_members_ = nullptr;  // until begin_object opens them
  std::vector<Frame> frames_;
};

}  // namespace

// Only the address is kept, so the value must outlive the input; the same holds for the members
// below.
std::unique_ptr<Input> make_value_input(const json& value) { return std::make_unique<ValueInput>(value); }

std::unique_ptr<Input> make_pairs_input(const Members& members) { return std::make_unique<ValueInput>(members); }

}  // namespace core::read
