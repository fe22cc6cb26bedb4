// Reading JSON text as a stream of tokens, so that a record sees every key as it comes (a repeated
// key included) and numbers keep the kind they were written in.
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json/parse.hpp"
#include "base/try.hpp"
#include "core/read/any_value.hpp"
#include "core/read/input.hpp"
#include "core/read/text_cursor.hpp"

namespace core::read {

// Records from outside nest no deeper than any other JSON from outside.
static_assert(kDepthLimit == base::json::kDepthLimit);

namespace {

// Joins the cursor to a stack of open containers. The begin methods push a frame, next_key and
// next_element move within the innermost one and pop it at its closing bracket, and the colon
// after a key waits until its value is asked for.
class TextInput final : public Input {
 public:
  explicit TextInput(std::string_view text) : cursor_(text) {}

  bool is_text() const override { return true; }

  // Decides by the first byte alone, so a lone minus sign counts as a number and fails only when
  // read. The value is not consumed, but a pending colon and white space are, which makes a second
  // peek give the same kind.
  Result<Kind> peek() override {
    switch (TRY(value_start())) {
      case 'n': return Kind::null;
      case 't': case 'f': return Kind::boolean;
      case '"': return Kind::string;
      case '[': return Kind::array;
      case '{': return Kind::object;
      case '-': case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
        return Kind::number;
      default:
        return std::unexpected(cursor_.error_at_next("expected value"));
    }
  }

  Result<void> read_null() override {
    if (TRY(value_start()) != 'n') return std::unexpected(invalid_type("null"));
    return cursor_.literal("null");
  }

  Result<bool> read_bool() override {
    const char first = TRY(value_start());
    if (first == 't') {
      TRY(cursor_.literal("true"));
      return true;
    }
    if (first == 'f') {
      TRY(cursor_.literal("false"));
      return false;
    }
    return std::unexpected(invalid_type("a boolean"));
  }

  Result<Number> read_number() override {
    if (TRY(peek()) != Kind::number) return std::unexpected(invalid_type("a number"));
    Number number;
    TRY(cursor_.number(&number));
    return number;
  }

  Result<std::string> read_string() override {
    if (TRY(value_start()) != '"') return std::unexpected(invalid_type("a string"));
    std::string text;
    TRY(cursor_.string(&text));
    return text;
  }

  Result<void> begin_object() override { return open('{', Container::object, "a map"); }

  // A container must be open, since the top frame is taken unchecked. Keys are returned as they
  // are met, repeated ones too.
  Result<std::optional<std::string>> next_key() override {
    Frame& frame = frames_.back();
    const bool more = TRY(cursor_.object_continues(frame.first));
    // Must come before the pop below, which ends the life of the frame this reference names.
    frame.first = false;
    if (!more) {
      frames_.pop_back();
      return std::nullopt;
    }
    std::string key;
    TRY(cursor_.string(&key));
    // The value has to be read or skipped before the next key. Otherwise object_continues would
    // meet the colon where it expects a comma or a brace.
    colon_pending_ = true;
    return key;
  }

  Result<void> begin_array() override { return open('[', Container::array, "a sequence"); }

  Result<bool> next_element() override {
    Frame& frame = frames_.back();
    const bool more = TRY(cursor_.array_continues(frame.first));
    frame.first = false;
    if (!more) frames_.pop_back();
    return more;
  }

  Result<void> end_array() override {
    // If another element follows, the cursor is already past the comma, so the error points at
    // that element's first byte. If not, next_element has consumed the bracket and popped the
    // frame.
    if (TRY(next_element())) return std::unexpected(cursor_.error_at_next("trailing characters"));
    return {};
  }

  // Iterative, with a stack of open containers, so that no nesting can exhaust the call stack.
  Result<void> skip() override {
    // Consumes a pending colon first, because the loop below asks the cursor directly and would
    // take the colon for a value.
    TRY(value_start());
    // Holds only the containers inside the value being skipped. They never enter frames_, and
    // kDepthLimit is not applied to them.
    std::vector<Container> open;
    for (;;) {
      const auto first = cursor_.next_byte();
      if (!first) return std::unexpected(cursor_.error_here("EOF while parsing a value"));
      if (*first == '[') {
        cursor_.advance();
        // An empty container is consumed whole by this call, so it is not pushed and counts as a
        // complete value below.
        if (TRY(cursor_.array_continues(true))) {
          open.push_back(Container::array);
          continue;
        }
      } else if (*first == '{') {
        cursor_.advance();
        if (TRY(cursor_.object_continues(true))) {
          TRY(skip_key());
          open.push_back(Container::object);
          continue;
        }
      } else {
        TRY(skip_scalar(*first));
      }
      // A value is complete: close the containers that end here, then go on with the next value.
      for (;;) {
        // For [1,{"a":2}] the 1 ends, the comma leads back to the outer loop, and the object is
        // pushed after its key. After the 2 the brace pops the object, the bracket pops the array,
        // and the empty stack ends the skip.
        if (open.empty()) return {};
        if (open.back() == Container::array) {
          if (TRY(cursor_.array_continues(false))) break;
        } else if (TRY(cursor_.object_continues(false))) {
          TRY(skip_key());
          break;
        }
        open.pop_back();
      }
    }
  }

  Result<nlohmann::json> read_any() override { return detail::read_any_value(*this); }

  ReadError invalid_type(std::string_view what) override {
    auto found = describe_next();
    if (!found) return found.error();
    return cursor_.error_here("invalid type: " + *found + ", expected " + std::string(what));
  }

  ReadError error(std::string message) const override { return cursor_.error_here(std::move(message)); }

  ReadError error_at_value(std::string message) override {
    // Passing the colon and white space first makes the position count the value's first byte
    // rather than the end of the key.
    if (auto start = value_start(); !start) return start.error();
    return cursor_.error_at_next(std::move(message));
  }

  // White space may follow the outermost value, but no other byte.
  Result<void> finish() override {
    if (cursor_.next_byte()) return std::unexpected(cursor_.error_at_next("trailing characters"));
    return {};
  }

 private:
  enum class Container { array, object };
  struct Frame {
    Container container;
    bool first = true;  // nothing read inside yet
  };

  // Moves to the first byte of the next value: past the colon after a key that was read, and past
  // white space.
  Result<char> value_start() {
    if (colon_pending_) {
      TRY(cursor_.colon());
      // Cleared only once the colon was found, and then at once, so that later calls for the same
      // value do not ask for a second one.
      colon_pending_ = false;
    }
    const auto first = cursor_.next_byte();
    if (!first) return std::unexpected(cursor_.error_here("EOF while parsing a value"));
    return *first;
  }

  Result<void> open(char bracket, Container container, std::string_view what) {
    if (TRY(value_start()) != bracket) return std::unexpected(invalid_type(what));
    // The size is the number of containers already open, so the limit itself can be reached and
    // one more is refused. The test comes before the bracket is consumed, and the error points at
    // it.
    if (frames_.size() >= kDepthLimit) return std::unexpected(cursor_.error_at_next("recursion limit exceeded"));
    cursor_.advance();
    frames_.push_back(Frame{container});
    return {};
  }

  // Needs the cursor at the key's quote, where object_continues leaves it. The colon is taken
  // right away, without colon_pending_.
  Result<void> skip_key() {
    TRY(cursor_.string(nullptr));
    return cursor_.colon();
  }

  Result<void> skip_scalar(char first) {
    switch (first) {
      case '"': return cursor_.string(nullptr);
      case 'n': return cursor_.literal("null");
      case 't': return cursor_.literal("true");
      case 'f': return cursor_.literal("false");
      default:
        if (first == '-' || (first >= '0' && first <= '9')) return cursor_.number(nullptr);
        return std::unexpected(cursor_.error_at_next("expected value"));
    }
  }

  // The FOUND text of the next value, consuming it (a container only up to its opening bracket).
  Result<std::string> describe_next() {
    switch (TRY(peek())) {
      case Kind::null:
        TRY(cursor_.literal("null"));
        return std::string("null");
      case Kind::boolean:
        // The peek above has seen a t or an f, so read_bool cannot end in invalid_type and call
        // back into this method.
        return std::string(TRY(read_bool()) ? "boolean `true`" : "boolean `false`");
      case Kind::number: {
        Number number;
        TRY(cursor_.number(&number));
        return describe_number(number);
      }
      case Kind::string: {
        std::string text;
        TRY(cursor_.string(&text));
        return describe_string(text);
      }
      case Kind::array:
        cursor_.advance();
        return std::string("sequence");
      case Kind::object:
        cursor_.advance();
        return std::string("map");
    }
    return std::string("value");
  }

  detail::TextCursor cursor_;
  // Innermost container last; its size is also the depth checked in open.
  std::vector<Frame> frames_;
  bool colon_pending_ = false;
};

}  // namespace

// The cursor keeps a view, so the text must outlive the input.
std::unique_ptr<Input> make_text_input(std::string_view text) { return std::make_unique<TextInput>(text); }

}  // namespace core::read
