/*
 * Serializes a message once, split around the place of its number, and lets each frame fill that
 * gap differently. HubText does the writing in its constructor; a HubFrame shares that text and
 * adds at most a short middle of its own. The commas beside the gap belong to the middle, never to
 * head_ or tail_, because whether they are needed depends on what fills it. pieces() picks the
 * middle, and text() and value() build on it.
 */
#include "relay/hub/frame.hpp"

#include <charconv>
#include <cstring>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/json/write.hpp"

namespace relay {

namespace {

bool is_stream_message(const nlohmann::json& message) {
  const auto type = message.find("type");
  return type != message.end() && type->is_string() &&
         (*type == "transcript_delta" || *type == "sessions_delta");
}

void append_member(std::string& out, const std::string& key, const nlohmann::json& value) {
  out += base::json::quote(key);
  out += ':';
  out += base::json::dump(value);
}

std::string_view slot_of(bool stream) { return stream ? "streamSeq" : "seq"; }

}  // namespace

HubText::HubText(const nlohmann::json& message) {
  if (!message.is_object()) {
    head_ = base::json::dump(message);
    return;
  }
  numberable_ = true;
  stream_ = is_stream_message(message);
  const std::string_view slot = slot_of(stream_);
  auto member = message.begin();
  head_ += '{';
  // Relies on nlohmann::json iterating an object in ascending key order. With slot "seq",
  // {"a":1,"type":"x"} leaves {"a":1 in head_ and "type":"x"} in tail_; number 7 then puts
  // ,"seq":7, between them.
  for (bool first = true; member != message.end() && member.key() < slot; ++member, first = false) {
    if (!first) head_ += ',';
    append_member(head_, member.key(), member.value());
  }
  const nlohmann::json* held = nullptr;  // a member of that name in the message as it came
  if (member != message.end() && member.key() == slot) held = &(member++).value();
  for (; member != message.end(); ++member) {
    append_member(tail_, member.key(), member.value());
    tail_ += ',';
  }
  if (!tail_.empty()) tail_.pop_back();
  const bool before = head_.size() > 1;
  // Must be read before the closing brace is added, since tail_ is never empty after that.
  const bool after = !tail_.empty();
  tail_ += '}';
  // A value already held under that name goes only into the plain middle, so a numbered frame
  // replaces it instead of writing the name twice.
  if (held) {
    if (before) plain_middle_ += ',';
    append_member(plain_middle_, std::string(slot), *held);
    if (after) plain_middle_ += ',';
  } else if (before && after) {
    plain_middle_ += ',';
  }
}

HubFrame::HubFrame(std::shared_ptr<const HubText> text) : text_(std::move(text)) {}

HubFrame::HubFrame(std::shared_ptr<const HubText> text, std::uint64_t number) : text_(std::move(text)) {
  if (!text_->numberable_) return;
  numbered_ = true;
  char* out = middle_.data();
  if (text_->head_.size() > 1) *out++ = ',';
  const std::string_view slot = slot_of(text_->stream_);
  *out++ = '"';
  out = std::copy(slot.begin(), slot.end(), out);
  *out++ = '"';
  *out++ = ':';
  // Cannot run out of room: the longest middle is two commas, "streamSeq" in quotes, a colon and
  // 20 digits, 34 of the 40 bytes.
  out = std::to_chars(out, middle_.data() + middle_.size(), number).ptr;
  if (text_->tail_.size() > 1) *out++ = ',';
  middle_size_ = static_cast<std::uint8_t>(out - middle_.data());
}

std::array<std::string_view, 3> HubFrame::pieces() const {
  // The view is made on each call, not stored, so a copied numbered frame points into its own
  // middle_.
  const std::string_view middle =
      numbered_ ? std::string_view(middle_.data(), middle_size_) : std::string_view(text_->plain_middle_);
  return {text_->head_, middle, text_->tail_};
}

std::string HubFrame::text() const {
  const auto [head, middle, tail] = pieces();
  std::string out;
  out.reserve(head.size() + middle.size() + tail.size());
  out.append(head).append(middle).append(tail);
  return out;
}

nlohmann::json HubFrame::value() const { return nlohmann::json::parse(text()); }

}  // namespace relay
