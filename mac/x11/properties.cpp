/*
 * Reads one window property per request and turns it into a process id, UTF-8 text, a list of
 * atoms or a yes or no. The public functions all go through read_property, which copies the value
 * out of Xlib's buffer and frees that buffer, so no result points into Xlib's memory. None of them
 * asks for held.errors(); that is left to the callers that hold the connection.
 */
#include "mac/x11/properties.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "base/text/utf8.hpp"
#include "mac/x11/xlib.hpp"

namespace mac::x11 {
namespace {

// The format decides which vector is filled. A property of format 16 is still returned as present,
// with both vectors empty.
struct Property {
  Atom type = None;
  int format = 0;
  std::vector<unsigned char> bytes;  // format 8
  std::vector<unsigned long> items;  // format 32: Xlib hands them over as longs
};

// 1 << 20 units of four bytes let one read return up to 4 MiB.
constexpr long kLongestProperty = 1 << 20;  // in 32-bit units

// Gives nothing both when the request fails and when the window lacks the property: Xlib reports
// Success for the latter, with the type left as None.
std::optional<Property> read_property(Connection::Held& held, Window window, Atom name) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, left = 0;
  unsigned char* data = nullptr;
  if (xlib().XGetWindowProperty(held.display(), window, name, 0, kLongestProperty, False, AnyPropertyType, &type, &format,
                         &count, &left, &data) != Success) {
    return std::nullopt;
  }
  Property property{.type = type, .format = format, .bytes = {}, .items = {}};
  if (data != nullptr && type != None) {
    if (format == 8) property.bytes.assign(data, data + count);
    if (format == 32) {
      // Where long is 64 bits, three items take 24 bytes here, not 12, so stepping by 32-bit
      // integers would misread them.
      const auto* longs = reinterpret_cast<const unsigned long*>(data);
      property.items.assign(longs, longs + count);
    }
  }
  if (data != nullptr) xlib().XFree(data);
  if (type == None) return std::nullopt;
  return property;
}

// Latin-1 byte values are Unicode code points, so each byte is appended as one: 0xE9 becomes C3
// A9.
std::string latin1_to_utf8(const std::vector<unsigned char>& bytes, std::size_t begin, std::size_t end) {
  std::string text;
  for (std::size_t i = begin; i < end; ++i) base::text::append_utf8(text, bytes[i]);
  return text;
}

// A text property in the encoding its type names: UTF-8 as it is (repaired where broken), Latin-1
// (STRING) converted; anything else read as UTF-8.
std::string text_of(const Property& property) {
  if (property.format != 8) return {};
  if (property.type == XA_STRING) return latin1_to_utf8(property.bytes, 0, property.bytes.size());
  return base::text::decode_utf8_lossy(
      std::string_view(reinterpret_cast<const char*>(property.bytes.data()), property.bytes.size()));
}

}  // namespace

std::optional<std::int32_t> window_pid(Connection::Held& held, unsigned long window) {
  const auto property = read_property(held, window, held.atom("_NET_WM_PID"));
  if (!property || property->type != XA_CARDINAL || property->items.empty()) return std::nullopt;
  // The value occupies the low 32 bits; the mask drops whatever a wider long holds above them.
  return static_cast<std::int32_t>(property->items.front() & 0xffffffffu);
}

std::string window_class(Connection::Held& held, unsigned long window) {
  const auto property = read_property(held, window, XA_WM_CLASS);
  if (!property || property->format != 8) return {};
  // "instance\0class\0"
  const auto& bytes = property->bytes;
  // For "xterm\0XTerm\0", start stops at 5 and steps to 6, then end stops at 11, which yields
  // "XTerm". A missing final zero is tolerated, since end also stops at the size.
  std::size_t start = 0;
  while (start < bytes.size() && bytes[start] != 0) ++start;
  if (start >= bytes.size()) return {};
  std::size_t end = ++start;
  while (end < bytes.size() && bytes[end] != 0) ++end;
  return latin1_to_utf8(bytes, start, end);
}

std::string window_title(Connection::Held& held, unsigned long window) {
  if (const auto name = read_property(held, window, held.atom("_NET_WM_NAME"))) return text_of(*name);
  if (const auto name = read_property(held, window, XA_WM_NAME)) return text_of(*name);
  return {};
}

std::vector<unsigned long> atom_list(Connection::Held& held, unsigned long window, const std::string& property) {
  const auto value = read_property(held, window, held.atom(property));
  if (!value || value->type != XA_ATOM) return {};
  return value->items;
}

bool has_property(Connection::Held& held, unsigned long window, const std::string& property) {
  return read_property(held, window, held.atom(property)).has_value();
}

}  // namespace mac::x11
