#pragma once
// The receipt of a coding command: what the client is answered when it sends the command, and again
// whenever it asks. The store keeps it beside the command and fills in the event cursor at the end.
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include <nlohmann/json.hpp>

#include "core/read.hpp"

namespace store::code {

struct CommandReceipt {
  std::string command_id;
  std::string session_id;
  std::string delegation_id;
  std::string run_id;
  std::string status;
  nlohmann::json result;
  std::int64_t event_cursor = 0;
  std::uint64_t revision = 0;

  bool operator==(const CommandReceipt&) const = default;
};

// Compact, all eight members in declaration order.
std::string to_text(const CommandReceipt& receipt);

}  // namespace store::code

template <>
struct core::read::RecordTraits<store::code::CommandReceipt> {
  using Receipt = store::code::CommandReceipt;
  static constexpr std::string_view name = "CommandReceipt";
  static constexpr auto members =
      std::tuple{required("command_id", &Receipt::command_id), required("session_id", &Receipt::session_id),
                 required("delegation_id", &Receipt::delegation_id), required("run_id", &Receipt::run_id),
                 required("status", &Receipt::status), required("result", &Receipt::result),
                 required("event_cursor", &Receipt::event_cursor), required("revision", &Receipt::revision)};
};
