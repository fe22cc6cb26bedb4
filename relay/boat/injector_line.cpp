/*
 * Turns an input event into the text line that the injector reads. injector_line visits the
 * event's variant with LineOf, whose overload for the held kind fills an ObjectWriter field by
 * field, then finishes the object and appends the line feed. The order of the writer calls sets
 * the order of the members, so moving a call changes the line.
 */
#include "relay/boat/injector_line.hpp"

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/json/object_writer.hpp"

namespace relay::boat {

namespace {

// The shortest number text that reads back as the same double.
void write_f64_field(base::json::ObjectWriter& out, std::string_view key, double value) {
  out.value(key, nlohmann::json(value));
}

// An absent button is written as null, so down and up lines have the same members either way.
void write_button_field(base::json::ObjectWriter& out, const std::optional<std::string>& button) {
  if (button) {
    out.string("button", *button);
  } else {
    out.value("button", nullptr);
  }
}

void write_i32_field(base::json::ObjectWriter& out, std::string_view key, std::int32_t value) { out.integer(key, value); }

// Starts the object for the kinds that carry a position; the caller appends its own fields after
// y.
template <class Pointer>
base::json::ObjectWriter pointer(std::string_view type, const Pointer& event) {
  base::json::ObjectWriter out;
  out.string("type", type);
  write_f64_field(out, "x", event.x);
  write_f64_field(out, "y", event.y);
  return out;
}

struct LineOf {
  base::json::ObjectWriter operator()(const InputEvent::Move& move) const { return pointer("move", move); }
  base::json::ObjectWriter operator()(const InputEvent::Down& down) const {
    auto out = pointer("down", down);
    write_button_field(out, down.button);
    return out;
  }
  base::json::ObjectWriter operator()(const InputEvent::Up& up) const {
    auto out = pointer("up", up);
    write_button_field(out, up.button);
    return out;
  }
  base::json::ObjectWriter operator()(const InputEvent::Scroll& scroll) const {
    auto out = pointer("scroll", scroll);
    write_i32_field(out, "dx", scroll.dx);
    write_i32_field(out, "dy", scroll.dy);
    return out;
  }
  base::json::ObjectWriter operator()(const InputEvent::Key& key) const {
    base::json::ObjectWriter out;
    out.string("type", "key").string("key", key.key);
    return out;
  }
  base::json::ObjectWriter operator()(const InputEvent::Text& text) const {
    base::json::ObjectWriter out;
    out.string("type", "text").string("text", text.text);
    return out;
  }
};

}  // namespace

// A down at x 0.5, y 0.25 without a button gives {"type":"down","x":0.5,"y":0.25,"button":null}
// and a line feed.
std::string injector_line(const InputEvent& event) { return std::visit(LineOf{}, event.action).finish() + "\n"; }

}  // namespace relay::boat
