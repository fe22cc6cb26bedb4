/*
 * Feeds damaged versions of sample documents to the readers of client commands, input events,
 * settings, tool listings and saved pages. Each table row joins a name, a reader reduced to a yes
 * or no answer, and a sample text, and the shared helper does the damaging. Either answer is
 * acceptable for a damaged text; what must not happen is a crash or an escaping exception.
 */
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "relay/browser/input_event.hpp"
#include "relay/browser/saved.hpp"
#include "relay/protocol/client_command.hpp"
#include "relay/remote_access/setting.hpp"
#include "relay/boat/input_event.hpp"
#include "relay/simulator/devices.hpp"
#include "relay/simulator/device_frame.hpp"
#include "tests/support/core/damaged_text.hpp"

namespace {

using Reader = std::function<bool(std::string_view)>;

// Turns a function whose result has has_value() into a Reader. The value itself is dropped, since
// the table's readers return unrelated types.
template <class Read>
Reader reader(Read read) {
  // The function is captured by value, so the Reader stays usable after this call has returned.
  return [read](std::string_view text) { return read(text).has_value(); };
}

// Every cut of a readable document and every change of one of its bytes into a byte that matters to JSON
// gives a value or an error: what arrives from clients, tools and files on disk is never trusted.
TEST(DamagedInput, EveryReaderGivesAValueOrAnError) {
  // The samples nest objects, arrays, nulls and numbers so that damage lands at different depths.
  // Client commands appear both as an object and as a positional array. The saved pages need their
  // own lambda because read_saved reports through intact() and not through has_value().
  test_support::expect_readers_survive_damage({
      {"client command", reader(relay::read_client_command),
       R"({"type":"mcp_set_access","requestId":"r","images":[{"type":"image","data":"AA==","mimeType":"image/png"}],)"
       R"("tools":{"a":true,"b":null},"access":{"a":"ask"},"newToolsAccess":{"ask_writes":null},"windowId":7,)"
       R"("documentViewing":{"path":"/d.md"},"sidebarState":{"layout":[1],"unread":{"s":2}},"extra":[{}]})"},
      {"client command, positional", reader(relay::read_client_command), R"(["prompt","r","s","hello"])"},
      {"browser input event", reader(relay::browser::InputEvent::deserialize),
       R"({"type":"down","x":0.5,"y":0.25,"button":"left","clicks":2})"},
      {"browser scroll event", reader(relay::browser::InputEvent::deserialize),
       R"({"type":"scroll","x":0.5,"y":0.25,"dx":1,"dy":-2})"},
      {"sandbox input event", reader(relay::boat::InputEvent::deserialize),
       R"({"type":"key","key":"a"})"},
      {"remote access", reader(relay::remote_access::read_stored), R"({"allowLan":true,"keptFor":"Studio"})"},
      {"simulator listing", reader(relay::simulator::read_listing),
       R"({"devices":{"r":[{"udid":"A","name":"n","state":"Booted","isAvailable":true}]}})"},
      {"device frame", reader(relay::simulator::read_device_frame),
       R"({"identifier":"p","images":{"composite":"c","sizing":{"leftWidth":1},"devicePadding":{"top":1}},)"
       R"("paths":{"simpleOutsideBorder":{"cornerRadiusX":2}},"inputs":[{"name":"A","offsets":{"normal":{"x":1,"y":2}}}]})"},
      {"saved browser pages", [](std::string_view text) { return relay::browser::read_saved(text).intact(); },
       R"({"pid":1,"pages":{"c":{"contextId":"x","targetId":"y","preset":"phone"},"d":["x","y",{"tablet":null}]}})"},
  });
}

}  // namespace
