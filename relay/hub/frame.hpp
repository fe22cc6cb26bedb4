#pragma once
// One message as the hub hands it to the connections: written out once, shared by every client it
// goes to, and numbered per client without being written again.
//
// Objects are written with their members in sorted order, so the place of the member that carries a
// client's number ("seq", or "streamSeq" for a stream message) is fixed: the shared text is cut there
// into a head and a tail, and a numbered client's text is head + its own few bytes + tail. A client
// that is not resumable gets the message as it came.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace relay {

class HubText {
 public:
  explicit HubText(const nlohmann::json& message);

  // "transcript_delta" and "sessions_delta": numbered as "streamSeq", never replayed.
  bool stream() const { return stream_; }

 private:
  friend class HubFrame;
  bool stream_ = false;
  bool numberable_ = false;   // only an object has a place for a number
  std::string head_;          // up to the number's member: "{" and the members before it
  std::string tail_;          // the members after it and "}"
  std::string plain_middle_;  // what stands between head and tail in the message as it came
};

class HubFrame {
 public:
  // The message as it came.
  explicit HubFrame(std::shared_ptr<const HubText> text);
  // The message with `number` in its numbering member (as it came, when it is not an object).
  HubFrame(std::shared_ptr<const HubText> text, std::uint64_t number);

  // Back to back, these are the message's text. They point into the frame: it must outlive them.
  std::array<std::string_view, 3> pieces() const;
  std::string text() const;
  // For tests and for callers that must look inside.
  nlohmann::json value() const;

 private:
  std::shared_ptr<const HubText> text_;
  // A numbered frame's own bytes: separators, the member's name and the number.
  std::array<char, 40> middle_{};
  std::uint8_t middle_size_ = 0;
  bool numbered_ = false;
};

}  // namespace relay
