/*
 * Turns a byte stream into JSON messages and JSON values into frames. The decoder alternates
 * between filling the 4 header bytes and filling a payload, and received moves it on once the
 * current part is full. The payloads of one message gather in message_ until a fragment without
 * the more bit ends it; fragment_done then empties the buffer and parses the bytes. feed runs the
 * same cycle of wanted and received over bytes already in memory.
 */
#include "pi/agentd/frame.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/json/write.hpp"
#include "core/read.hpp"

namespace pi::agentd {

namespace {

constexpr std::string_view kTooLarge = "agentd frame too large";

FrameReadError invalid(std::string message) {
  return {FrameReadError::Kind::invalid_data, std::move(message)};
}

// The body must be one JSON text followed by nothing but JSON white space.
std::expected<nlohmann::json, FrameReadError> decode_body(const std::vector<std::uint8_t>& body) {
  const std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
  auto value = core::read::from_text<nlohmann::json>(text);
  if (!value) return std::unexpected(invalid(std::move(value.error().message)));
  return std::move(*value);
}

}  // namespace

FrameDecoder::FrameDecoder(FrameLimits limits) : limits_(limits) {}

FrameReadError FrameDecoder::early_eof() {
  return {FrameReadError::Kind::early_eof, "early eof"};
}

std::span<std::uint8_t> FrameDecoder::wanted() {
  if (!in_payload_) return std::span(header_).subspan(header_filled_);
  return std::span(message_).subspan(message_filled_);
}

std::expected<std::optional<nlohmann::json>, FrameReadError> FrameDecoder::received(std::size_t count) {
  if (in_payload_) {
    message_filled_ += count;
    if (message_filled_ < message_.size()) return std::nullopt;
    in_payload_ = false;
    return fragment_done();
  }
  header_filled_ += count;
  if (header_filled_ < header_.size()) return std::nullopt;
  header_filled_ = 0;
  // The bytes 80 00 00 05 give more_ true and length 5, while 00 00 01 00 gives a last fragment of
  // 256 bytes.
  const std::uint32_t header = (std::uint32_t(header_[0]) << 24) | (std::uint32_t(header_[1]) << 16) |
                               (std::uint32_t(header_[2]) << 8) | std::uint32_t(header_[3]);
  more_ = (header & kMoreFragments) != 0;
  const std::size_t length = header & kFragmentLengthMask;
  // Both limits are tested before message_ grows, so an oversized length in a header never leads
  // to an allocation.
  if (length > limits_.fragment) return std::unexpected(invalid(std::string(kTooLarge)));
  if (message_filled_ + length > limits_.message) return std::unexpected(invalid(std::string(kTooLarge)));
  // An empty fragment has no payload to wait for; entering the payload state would make wanted()
  // return an empty span.
  if (length == 0) return fragment_done();
  message_.resize(message_filled_ + length);
  in_payload_ = true;
  return std::nullopt;
}

std::expected<std::optional<nlohmann::json>, FrameReadError> FrameDecoder::fragment_done() {
  // The joined bytes stay in message_, and message_filled_ marks where the next payload goes.
  if (more_) return std::nullopt;
  const auto body = std::exchange(message_, {});
  message_filled_ = 0;
  auto value = decode_body(body);
  if (!value) return std::unexpected(std::move(value.error()));
  return std::optional<nlohmann::json>(std::move(*value));
}

std::expected<std::vector<nlohmann::json>, FrameReadError> FrameDecoder::feed(std::span<const std::uint8_t> bytes) {
  std::vector<nlohmann::json> messages;
  while (!bytes.empty()) {
    auto into = wanted();
    const std::size_t count = std::min(into.size(), bytes.size());
    std::memcpy(into.data(), bytes.data(), count);
    bytes = bytes.subspan(count);
    auto message = received(count);
    // Messages completed earlier in this call are dropped with the error.
    if (!message) return std::unexpected(std::move(message.error()));
    if (*message) messages.push_back(std::move(**message));
  }
  return messages;
}

std::array<std::uint8_t, 4> frame_header(std::uint32_t length, bool more) {
  const std::uint32_t header = (length & kFragmentLengthMask) | (more ? kMoreFragments : 0u);
  return {std::uint8_t(header >> 24), std::uint8_t(header >> 16), std::uint8_t(header >> 8), std::uint8_t(header)};
}

std::expected<EncodedFrame, FrameTooLarge> encode_frame(const nlohmann::json& value, std::size_t limit) {
  EncodedFrame frame;
  frame.body = base::json::dump(value);
  // The limit covers the body without its 4 header bytes, and a body of exactly limit bytes
  // passes. A limit above kFragmentLengthMask would let frame_header cut off the length.
  if (frame.body.size() > limit) return std::unexpected(FrameTooLarge{});
  frame.header = frame_header(static_cast<std::uint32_t>(frame.body.size()));
  return frame;
}

}  // namespace pi::agentd
