/*
 * Checks the framing that carries JSON messages as length-prefixed fragments: four header bytes,
 * big-endian, whose top bit says that more fragments follow, then the payload. The helpers build
 * byte streams from fragments and push them through a decoder, either by filling the space it asks
 * for and telling it how much arrived, or by feeding a whole buffer at once. The encoder tests go
 * the other way and compare header and body bytes with literals, and the last test joins both
 * directions in a round trip.
 */
#include "pi/agentd/frame.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using pi::agentd::FrameDecoder;
using pi::agentd::FrameLimits;
using pi::agentd::FrameReadError;
using Bytes = std::vector<std::uint8_t>;

// An empty payload gives the four header bytes alone, which is a legal fragment; with `more` false
// it still ends the message.
Bytes fragment(std::string_view payload, bool more = false) {
  const auto header = pi::agentd::frame_header(static_cast<std::uint32_t>(payload.size()), more);
  Bytes bytes(header.begin(), header.end());
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  return bytes;
}

Bytes joined(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Reads like a socket reader does: asks the decoder what it wants and hands over at most `chunk` bytes
// of it at a time. Gives the first message and how many bytes of the stream it took.
struct ReadOutcome {
  std::expected<nlohmann::json, FrameReadError> message;
  std::size_t consumed = 0;
};
// Each call starts a new decoder, so no state leaks between cases. `chunk` must be at least 1:
// with 0 nothing is copied, `at` stays put and the loop has no end.
ReadOutcome read_one(const Bytes& stream, std::size_t chunk, FrameLimits limits = {}) {
  FrameDecoder decoder(limits);
  std::size_t at = 0;
  while (at < stream.size()) {
    auto into = decoder.wanted();
    // The smallest of the three bounds keeps the copy inside both buffers. With a chunk of 3, a
    // four-byte header arrives as 3 bytes and then 1.
    const std::size_t count = std::min({into.size(), chunk, stream.size() - at});
    std::memcpy(into.data(), stream.data() + at, count);
    at += count;
    auto message = decoder.received(count);
    if (!message) return {std::unexpected(message.error()), at};
    // Success has two forms: an empty optional means the message needs more bytes, a filled one
    // ends the read. Stopping here leaves `at` on the first byte of whatever follows.
    if (*message) return {std::move(**message), at};
  }
  // A stream that ends inside a message is an error, so a truncated test stream cannot pass as a
  // success.
  return {std::unexpected(FrameDecoder::early_eof()), at};
}

const FrameReadError kTooLarge{FrameReadError::Kind::invalid_data, "agentd frame too large"};

TEST(FrameDecoder, JoinsFragmentsWhereverTheyAreCut) {
  struct Case {
    const char* name;
    Bytes stream;
    nlohmann::json expected;
  };
  // The UTF-8 case cuts é (C3 A9) after its first byte and € (E2 82 AC) after its second, so text
  // can only be checked once the fragments are joined. In the empty-fragment case the last
  // fragment adds no bytes but is the one that completes [1,2].
  const Case cases[] = {
      {"one fragment", fragment(R"({"t":"hello","n":1})"), {{"t", "hello"}, {"n", 1}}},
      {"cut inside a token", joined({fragment(R"({"t":"he)", true), fragment(R"(llo","n")", true), fragment(":1}")}),
       {{"t", "hello"}, {"n", 1}}},
      {"cut inside a UTF-8 character",
       joined({fragment("\"\xC3", true), fragment("\xA9\xE2\x82", true), fragment("\xAC\"")}), "\u00e9\u20ac"},
      {"empty fragments anywhere", joined({fragment("", true), fragment("[1,", true), fragment("", true), fragment("2]", true), fragment("")}),
       {1, 2}},
      {"trailing JSON white space", fragment("{} \t\r\n"), nlohmann::json::object()},
      {"a bare number", fragment("42"), 42},
  };
  for (const auto& c : cases) {
    // One byte at a time splits headers as well as payloads, three bytes split a header 3 and 1,
    // and the full size leaves only the decoder's own request to bound a read.
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{3}, c.stream.size()}) {
      SCOPED_TRACE(std::string(c.name) + ", read " + std::to_string(chunk) + " bytes at a time");
      const auto outcome = read_one(c.stream, chunk);
      ASSERT_TRUE(outcome.message.has_value()) << outcome.message.error().message;
      EXPECT_EQ(*outcome.message, c.expected);
      EXPECT_EQ(outcome.consumed, c.stream.size());
    }
  }
}

TEST(FrameDecoder, RefusesBodiesThatAreNotOneJsonText) {
  struct Case {
    const char* name;
    Bytes stream;
  };
  // A message of zero bytes is complete as far as framing goes but holds no JSON value, so it has
  // to fail too. White space after a value is accepted by the test above; a letter or a second
  // value in the same body is not.
  const Case cases[] = {
      {"only empty fragments", joined({fragment("", true), fragment("")})},
      {"a letter after the value", fragment("{}x")},
      {"two values", fragment("{}{}")},
      {"malformed", fragment(R"({"t":)")},
      {"not UTF-8", fragment("\"\xFF\"")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto outcome = read_one(c.stream, c.stream.size());
    ASSERT_FALSE(outcome.message.has_value());
    EXPECT_EQ(outcome.message.error().kind, FrameReadError::Kind::invalid_data);
    EXPECT_FALSE(outcome.message.error().message.empty());
  }
}

TEST(FrameDecoder, AsksForExactlyTheMissingBytesSoTheNextMessageStaysUnread) {
  const Bytes first = fragment(R"({"a":1})");
  const Bytes stream = joined({first, fragment(R"({"b":2})")});
  // The chunk covers the whole stream, so only the size of the requested space can stop the read.
  // The first frame is 4 header bytes plus 7 of payload, so 11 of the 22 bytes are taken.
  const auto outcome = read_one(stream, stream.size());
  ASSERT_TRUE(outcome.message.has_value());
  EXPECT_EQ(*outcome.message, (nlohmann::json{{"a", 1}}));
  EXPECT_EQ(outcome.consumed, first.size());

  // The request shrinks as bytes arrive: 4 for a header, 2 after half of it, then 5 once the
  // header has announced that payload. The space has to be asked for again after each receive,
  // because the old one no longer describes what is missing.
  FrameDecoder decoder;
  EXPECT_EQ(decoder.wanted().size(), 4u);
  const auto header = pi::agentd::frame_header(5);
  std::memcpy(decoder.wanted().data(), header.data(), 2);
  ASSERT_TRUE(decoder.received(2).has_value());
  EXPECT_EQ(decoder.wanted().size(), 2u);
  std::memcpy(decoder.wanted().data(), header.data() + 2, 2);
  ASSERT_TRUE(decoder.received(2).has_value());
  EXPECT_EQ(decoder.wanted().size(), 5u);
}

// Feeds a header alone and reports what the decoder made of it, before any payload byte.
std::expected<std::size_t, FrameReadError> after_header(FrameDecoder& decoder, std::uint32_t header) {
  // The bytes are split by hand, highest first, so a case can pass any raw header value, flag bit
  // included. The decoder must be between fragments, where it wants exactly four bytes, since four
  // are copied without a check.
  const std::uint8_t bytes[4] = {std::uint8_t(header >> 24), std::uint8_t(header >> 16), std::uint8_t(header >> 8),
                                 std::uint8_t(header)};
  std::memcpy(decoder.wanted().data(), bytes, 4);
  auto message = decoder.received(4);
  if (!message) return std::unexpected(message.error());
  return decoder.wanted().size();
}

TEST(FrameDecoder, RefusesAnOversizedFragmentAsSoonAsItsHeaderArrives) {
  struct Case {
    std::uint32_t header;
    std::expected<std::size_t, FrameReadError> expected;
  };
  // The limit is inclusive: 0x04000000, which is 64 MiB, passes and one more is refused. The top
  // bit is not part of the length, so 0x84000000 asks for the same 0x04000000 bytes, and
  // 0x7FFFFFFF is the largest length a header can state.
  const Case cases[] = {
      {0x04000000, std::size_t{0x04000000}},
      {0x84000000, std::size_t{0x04000000}},
      {0x04000001, std::unexpected(kTooLarge)},
      {0x84000001, std::unexpected(kTooLarge)},
      {0x7FFFFFFF, std::unexpected(kTooLarge)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    FrameDecoder decoder;
    EXPECT_EQ(after_header(decoder, c.header), c.expected);
  }
}

TEST(FrameDecoder, RefusesAMessageThatWouldGrowOverItsLimit) {
  // Both fragments are 8 bytes, exactly the fragment limit, and together 16, exactly the message
  // limit. The seven digits on each side of the cut join into one number.
  const FrameLimits small{.fragment = 8, .message = 16};
  const auto accepted = read_one(joined({fragment("[1111111", true), fragment("1111111]")}), 1, small);
  ASSERT_TRUE(accepted.message.has_value()) << accepted.message.error().message;
  EXPECT_EQ(*accepted.message, nlohmann::json::array({11111111111111ull}));

  FrameDecoder decoder(small);
  // These two fill the 16 bytes but leave the message open. One more byte would be well within the
  // fragment limit, so only the running total, 17, can cause the refusal, and it comes before that
  // byte is read.
  ASSERT_TRUE(decoder.feed(fragment("[1111111", true)).has_value());
  ASSERT_TRUE(decoder.feed(fragment("1111111,", true)).has_value());
  EXPECT_EQ(after_header(decoder, pi::agentd::kMoreFragments | 1u), std::unexpected(kTooLarge));
}

TEST(FrameDecoder, FeedGivesEveryMessageItCompleted) {
  FrameDecoder decoder;
  // The stream holds two complete messages, the second in two fragments, and the start of a third.
  // The unfinished part must survive inside the decoder until the next feed supplies its end.
  const Bytes stream = joined({fragment("1"), fragment("[", true), fragment("2]"), fragment("{\"x\"", true)});
  const auto messages = decoder.feed(stream);
  ASSERT_TRUE(messages.has_value());
  EXPECT_EQ(*messages, (std::vector<nlohmann::json>{1, {2}}));
  const auto rest = decoder.feed(fragment(":3}"));
  ASSERT_TRUE(rest.has_value());
  EXPECT_EQ(*rest, (std::vector<nlohmann::json>{{{"x", 3}}}));
}

TEST(EncodeFrame, WritesCompactJsonWithSortedMembersInOneFragment) {
  struct Case {
    nlohmann::json value;
    std::string body;
  };
  // Members are given out of order on purpose, as the output must be sorted at every depth. The
  // byte FF can't occur in UTF-8, and it is written as the replacement character EF BF BD instead
  // of making the encoding fail.
  const Case cases[] = {
      {{{"t", "call"}, {"id", 1}, {"method", "m"}, {"params", {{"value", nullptr}}}},
       R"({"id":1,"method":"m","params":{"value":null},"t":"call"})"},
      {{{"secret", "ab"}, {"t", "auth"}}, R"({"secret":"ab","t":"auth"})"},
      {{{"b", {{"z", 1}, {"a", 2.5}}}, {"a", "\u00e9\n"}}, "{\"a\":\"\u00e9\\n\",\"b\":{\"a\":2.5,\"z\":1}}"},
      {std::string("bad \xFF byte"), "\"bad \xEF\xBF\xBD byte\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto frame = pi::agentd::encode_frame(c.value);
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->body, c.body);
    EXPECT_EQ(frame->header, pi::agentd::frame_header(static_cast<std::uint32_t>(c.body.size())));
  }
  // The loop compares headers with frame_header, which would agree with itself even if its byte
  // order were wrong. Literal bytes settle it: the body is 56 bytes long, 0x38, in the last place.
  const auto call = pi::agentd::encode_frame(cases[0].value);
  EXPECT_EQ(call->header, (std::array<std::uint8_t, 4>{0x00, 0x00, 0x00, 0x38}));
}

TEST(EncodeFrame, SendsABodyOfExactlyTheLimitAndRefusesOneByteMore) {
  // This equals the largest fragment the default decoder accepts. Raising it alone would let the
  // encoder write frames that such a reader refuses.
  EXPECT_EQ(pi::agentd::kMaxWrittenMessage, 0x4000000u);
  const auto at_limit = pi::agentd::encode_frame(std::string(8, 'x'), 10);  // the quotes make it 10
  ASSERT_TRUE(at_limit.has_value());
  EXPECT_EQ(at_limit->header, (std::array<std::uint8_t, 4>{0x00, 0x00, 0x00, 0x0A}));
  // Nine letters and two quotes make 11 bytes, so the limit applies to the encoded body and not to
  // the text inside it.
  EXPECT_FALSE(pi::agentd::encode_frame(std::string(9, 'x'), 10).has_value());
  EXPECT_EQ(pi::agentd::frame_header(0x4000000), (std::array<std::uint8_t, 4>{0x04, 0x00, 0x00, 0x00}));
  EXPECT_EQ(pi::agentd::FrameTooLarge::message, "agentd frame is too large");
}

TEST(EncodeFrame, WhatItWritesReadsBackWithNumberKindsKept) {
  // The large number is the highest unsigned 64-bit value and would not fit a signed one.
  const nlohmann::json value = {{"i", 1}, {"f", 1.0}, {"n", -3}, {"big", 18446744073709551615ull}, {"s", "\u20ac"}};
  const auto frame = pi::agentd::encode_frame(value);
  ASSERT_TRUE(frame.has_value());
  Bytes stream(frame->header.begin(), frame->header.end());
  stream.insert(stream.end(), frame->body.begin(), frame->body.end());
  const auto outcome = read_one(stream, 7);
  ASSERT_TRUE(outcome.message.has_value());
  EXPECT_EQ(*outcome.message, value);
  // The JSON library treats 1 and 1.0 as equal, so the comparison above would miss a float that
  // came back as an integer; the kinds need their own checks.
  EXPECT_TRUE(outcome.message->at("i").is_number_integer());
  EXPECT_TRUE(outcome.message->at("f").is_number_float());
}

}  // namespace
