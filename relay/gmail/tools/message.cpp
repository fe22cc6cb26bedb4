/*
 * Pulls header values and readable text out of a parsed message. Each lookup checks that a field
 * exists and has the expected JSON type before reading it, so a malformed message leads to an
 * empty result or the next candidate, not a type error. For text, body_text has find_part walk the
 * part tree once per MIME type; find_part decodes what it settles on through decode_body, and only
 * HTML goes on to html_words.
 */
#include "relay/gmail/tools/message.hpp"

#include <nlohmann/json.hpp>

#include "base/text/base64.hpp"
#include "base/text/white_space.hpp"
#include "relay/gmail/tools/pieces.hpp"

namespace relay::gmail::tools {

namespace {

bool same_ascii_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Only what lies outside "<" … ">" is kept; character references stay as written.
std::string html_words(std::string_view html) {
  std::string kept;
  bool in_tag = false;
  for (const char c : html) {
    if (c == '<') in_tag = true;
    else if (c == '>') in_tag = false;
    else if (!in_tag) kept.push_back(c);
  }
  // Split only after the tags are gone, so layout between tags collapses too: "<p>Hi</p>\n
  // <p>you</p>" is kept as "Hi\n you" and comes out as "Hi you".
  return joined_pieces(kept, base::text::is_white_space);
}

}  // namespace

std::string header(const nlohmann::json& message, std::string_view name) {
  if (!message.is_object()) return {};
  const auto payload = message.find("payload");
  if (payload == message.end() || !payload->is_object()) return {};
  const auto headers = payload->find("headers");
  if (headers == payload->end() || !headers->is_array()) return {};
  for (const auto& field : *headers) {
    if (!field.is_object()) continue;
    const auto field_name = field.find("name");
    if (field_name == field.end() || !field_name->is_string()) continue;
    if (!same_ascii_name(field_name->get_ref<const std::string&>(), name)) continue;
    const auto value = field.find("value");
    // The first header of that name decides: when its value is no string, later ones are not
    // tried.
    if (value == field.end() || !value->is_string()) return {};
    return value->get<std::string>();
  }
  return {};
}

std::string body_text(const nlohmann::json& payload) {
  // Presence decides, not content: a plain part whose data decodes to nothing still keeps the HTML
  // from being used.
  if (auto plain = find_part(payload, "text/plain")) return std::move(*plain);
  if (const auto html = find_part(payload, "text/html")) return html_words(*html);
  return {};
}

std::optional<std::string> find_part(const nlohmann::json& part, std::string_view mime_type) {
  if (!part.is_object()) return std::nullopt;
  const auto type = part.find("mimeType");
  if (type != part.end() && type->is_string() && type->get_ref<const std::string&>() == mime_type) {
    const auto body = part.find("body");
    if (body != part.end() && body->is_object()) {
      const auto data = body->find("data");
      if (data != body->end() && data->is_string()) return decode_body(data->get_ref<const std::string&>());
    }
  }
  // Also reached by a part of the right type without string data, so its children still get their
  // turn.
  const auto children = part.find("parts");
  if (children == part.end() || !children->is_array()) return std::nullopt;
  for (const auto& child : *children) {
    if (auto found = find_part(child, mime_type)) return found;
  }
  return std::nullopt;
}

std::string decode_body(std::string_view data) {
  while (data.ends_with('=')) data.remove_suffix(1);
  // The decoder takes no padding, hence the loop: "SGk=" becomes "SGk", which decodes to "Hi".
  const auto bytes = base::base64::decode_url(data);
  return bytes ? base::text::decode_utf8_lossy(*bytes) : std::string();
}

}  // namespace relay::gmail::tools
