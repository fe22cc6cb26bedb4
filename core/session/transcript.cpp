/*
 * Writes session messages in two forms, JSON text and JSON values, and holds the readers'
 * instantiations. Both writers take most optional texts from optional_texts, so they leave out the
 * same ones. They differ in the content: the text form inserts the stored JSON as it stands, while
 * the value form parses it again.
 */
#include "core/session/transcript.hpp"

#include <nlohmann/json.hpp>

#include "base/json/object_writer.hpp"
#include "base/json/write.hpp"

namespace core::session {
namespace {

// Calls `add(key, text)` for each text member that is written, in declaration order up to toolName.
template <class Add>
void optional_texts(const SessionMessage& message, Add&& add) {
  // Holds pointers into the message, so no text is copied; the message has to outlive the calls to
  // `add`.
  const std::pair<const char*, const std::string*> texts[] = {
      {"provider", &message.provider},     {"model", &message.model},
      {"stopReason", &message.stop_reason}, {"error", &message.error},
      {"toolCallId", &message.tool_call_id}, {"toolName", &message.tool_name},
  };
  for (const auto& [key, text] : texts) {
    if (!text->empty()) add(key, *text);
  }
}

}  // namespace

read::Result<std::string> read_content(read::Input& input) {
  // The value is parsed and written again, so the stored text does not depend on the spacing it
  // arrived with.
  const nlohmann::json value = TRY(input.read_any());
  return base::json::dump(value);
}

read::Result<SessionTranscript> SessionTranscript::deserialize(const nlohmann::json& value) {
  return read::from_value<SessionTranscript>(value);
}

std::string to_text(const SessionMessage& message) {
  base::json::ObjectWriter out;
  out.string("id", message.id).string("role", message.role).string("timestamp", message.timestamp);
  // Inserted as JSON, not as a quoted string, so content must already be one complete JSON text.
  out.raw("content", message.content);
  optional_texts(message, [&](const char* key, const std::string& text) { out.string(key, text); });
  if (message.is_error) out.boolean("isError", true);
  // Tests for presence, not for the number: a duration of 0 is still written.
  if (message.duration_ms) out.unsigned_integer("durationMs", *message.duration_ms);
  // Kept out of optional_texts because its place is after isError and durationMs.
  if (!message.custom_type.empty()) out.string("customType", message.custom_type);
  return std::move(out).finish();
}

std::string to_text(const std::vector<SessionMessage>& messages) {
  std::string text = "[";
  for (const SessionMessage& message : messages) {
    // A size of 1 means that only the bracket is there, so the first message gets no comma.
    if (text.size() > 1) text += ',';
    text += to_text(message);
  }
  return text + "]";
}

nlohmann::json to_value(const SessionMessage& message) {
  nlohmann::json out = {{"id", message.id}, {"role", message.role}, {"timestamp", message.timestamp}};
  // The content was written by us as JSON text, so it reads back; a hand-made record holding
  // something else gives null rather than a broken value.
  auto content = read::from_text<nlohmann::json>(message.content);
  out["content"] = content ? std::move(*content) : nlohmann::json(nullptr);
  optional_texts(message, [&](const char* key, const std::string& text) { out[key] = text; });
  if (message.is_error) out["isError"] = true;
  if (message.duration_ms) out["durationMs"] = *message.duration_ms;
  if (!message.custom_type.empty()) out["customType"] = message.custom_type;
  return out;
}

nlohmann::json to_value(const std::vector<SessionMessage>& messages) {
  // Starts as an array so that no messages give [] and not null.
  nlohmann::json out = nlohmann::json::array();
  for (const SessionMessage& message : messages) out.push_back(to_value(message));
  return out;
}

}  // namespace core::session

namespace core::read {

// These match the extern template declarations in the header; without them, code that uses the
// readers would not link.
template Result<session::SessionMessage> read_record<session::SessionMessage>(Input&);
template Result<session::SessionTranscript> read_record<session::SessionTranscript>(Input&);

}  // namespace core::read
