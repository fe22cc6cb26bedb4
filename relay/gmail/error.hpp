#pragma once
// The failure of a Gmail call and of a Gmail tool: Gmail refused the access token (the MCP endpoint
// then asks the client to sign in again), or a text meant for the model.
#include <string>
#include <utility>
#include <variant>

namespace relay::gmail {

struct GmailError {
  struct Unauthorized {
    bool operator==(const Unauthorized&) const = default;
  };
  struct Message {
    std::string text;
    bool operator==(const Message&) const = default;
  };
  std::variant<Unauthorized, Message> value;
  bool operator==(const GmailError&) const = default;

  static GmailError unauthorized() { return {Unauthorized{}}; }
  static GmailError message(std::string text) { return {Message{std::move(text)}}; }

  bool is_unauthorized() const { return std::holds_alternative<Unauthorized>(value); }
  // The text of a Message; empty for Unauthorized.
  const std::string& text() const;
};

}  // namespace relay::gmail
