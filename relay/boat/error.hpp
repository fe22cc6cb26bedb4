#pragma once
// Why a sandbox-VM operation failed: the sandbox service did not do what was asked (no credentials, no
// answer, a refusal, an answer without what was needed), a VM could not be made ready (every failure of
// `BoatService::ensure`, whatever its cause), or this Mac could not write its record of the VMs' owners.
// The text is the one the user is shown.
#include <string>
#include <utility>

namespace relay::boat {

struct BoatError {
  enum class Kind { service, not_ready, store };
  Kind kind = Kind::service;
  std::string message;
  bool operator==(const BoatError&) const = default;

  static BoatError service(std::string message) { return {Kind::service, std::move(message)}; }
  static BoatError not_ready(std::string message) { return {Kind::not_ready, std::move(message)}; }
};

}  // namespace relay::boat
