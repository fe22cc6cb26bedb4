#pragma once
// The wire format of the agent daemon's socket. Every message is one JSON text cut into one or more
// fragments; a fragment is a 4-byte big-endian header (bit 31: another fragment of the same message
// follows; bits 0-30: the payload length) followed by that many payload bytes.
//
// The decoder and encoder here touch no socket: the connection code asks the decoder which bytes it
// needs next, reads exactly those, and hands them back, so nothing of a following message is read early.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace pi::agentd {

inline constexpr std::uint32_t kMoreFragments = 0x80000000u;
inline constexpr std::uint32_t kFragmentLengthMask = 0x7FFFFFFFu;

// What the reading side accepts: one fragment of at most 64 MiB, a whole message of at most 512 MiB.
struct FrameLimits {
  std::size_t fragment = 0x4000000;
  std::size_t message = 0x20000000;
};

// The writing side sends every message as one fragment of at most 64 MiB.
inline constexpr std::size_t kMaxWrittenMessage = 0x4000000;

// Why no message could be read. The decoder gives the first two kinds; reading a socket adds the
// system's failures, with the system's text.
struct FrameReadError {
  enum class Kind { early_eof, invalid_data, system };
  Kind kind;
  std::string message;  // "early eof", "agentd frame too large", the JSON reader's description, or the system's
  bool operator==(const FrameReadError&) const = default;
};

// Reads messages off a byte stream. After an error the stream is out of step and the decoder must not
// be used again.
class FrameDecoder {
 public:
  explicit FrameDecoder(FrameLimits limits = {});

  // Where the next bytes go: exactly the bytes still missing of the current header or payload, never
  // empty. The span stays valid until the next call of `received`.
  std::span<std::uint8_t> wanted();

  // Reports that `count` bytes (1 to wanted().size()) were put into the span of `wanted`. Gives the
  // message when this completed one; size limits are checked as soon as a header is complete.
  std::expected<std::optional<nlohmann::json>, FrameReadError> received(std::size_t count);

  // For a peer that may read ahead (a test or an in-process daemon): takes any bytes and gives every
  // message they completed.
  std::expected<std::vector<nlohmann::json>, FrameReadError> feed(std::span<const std::uint8_t> bytes);

  // What a stream that ended now means: always the "early eof" error, also between two messages.
  static FrameReadError early_eof();

 private:
  std::expected<std::optional<nlohmann::json>, FrameReadError> fragment_done();

  FrameLimits limits_;
  std::array<std::uint8_t, 4> header_{};
  std::size_t header_filled_ = 0;
  bool in_payload_ = false;
  bool more_ = false;
  std::vector<std::uint8_t> message_;  // the joined payloads, sized to include the fragment being read
  std::size_t message_filled_ = 0;
};

// "agentd frame is too large": the body is over kMaxWrittenMessage; nothing may be written.
struct FrameTooLarge {
  static constexpr std::string_view message = "agentd frame is too large";
};

// One message ready for the socket: the header, then the body, each written completely.
struct EncodedFrame {
  std::array<std::uint8_t, 4> header{};
  std::string body;
};

// Encodes a value as this application writes it: compact JSON, object members in ascending byte order
// of their keys, text as UTF-8 (invalid bytes replaced), in one fragment of at most `limit` bytes.
std::expected<EncodedFrame, FrameTooLarge> encode_frame(const nlohmann::json& value,
                                                        std::size_t limit = kMaxWrittenMessage);

// The header of a last fragment whose payload is `length` bytes.
std::array<std::uint8_t, 4> frame_header(std::uint32_t length, bool more = false);

}  // namespace pi::agentd
