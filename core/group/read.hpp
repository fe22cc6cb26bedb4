#pragma once
// How the machine group and device records are read from JSON. Unknown members are skipped, except
// in a StrictMachine, which refuses them.
#include <tuple>

#include "core/group.hpp"
#include "core/read.hpp"

namespace core::read {

template <>
struct RecordTraits<group::MachineConnection> {
  using R = group::MachineConnection;
  static constexpr std::string_view name = "MachineConnection";
  static constexpr auto members = std::tuple{
      required("id", &R::id),
      required("name", &R::name),
      required("url", &R::url),
      required("token", &R::token),
      defaulted("local", &R::local),
  };
};

template <>
struct RecordTraits<group::StrictMachine> {
  using R = group::StrictMachine;
  static constexpr std::string_view name = "StrictMachine";
  static constexpr bool strict = true;
  static constexpr auto members = std::tuple{
      defaulted("id", &R::id),
      defaulted("name", &R::name),
      defaulted("url", &R::url),
      defaulted("token", &R::token),
      defaulted("local", &R::local),
  };
};

template <>
struct RecordTraits<group::JoinResponse> {
  using R = group::JoinResponse;
  static constexpr std::string_view name = "JoinResponse";
  static constexpr auto members = std::tuple{
      required("groupId", &R::group_id),
      defaulted("coordinatorId", &R::coordinator_id),
      required("machines", &R::machines),
  };
};

template <>
struct RecordTraits<group::GroupState> {
  using R = group::GroupState;
  static constexpr std::string_view name = "GroupState";
  static constexpr auto members = std::tuple{
      required("machineId", &R::machine_id),
      required("machineName", &R::machine_name),
      defaulted("groupId", &R::group_id),
      defaulted("coordinatorId", &R::coordinator_id),
      defaulted("pairingSecret", &R::pairing_secret),
      defaulted("pairingExpires", &R::pairing_expires),
      defaulted("peers", &R::peers),
      defaulted("titles", &R::titles),
      defaulted("nameUnsent", &R::name_unsent),
      defaulted("accountPeers", &R::account_peers),
      defaulted("accountIgnored", &R::account_ignored),
  };
};

template <>
struct RecordTraits<group::MachineGroup> {
  using R = group::MachineGroup;
  static constexpr std::string_view name = "MachineGroup";
  static constexpr auto members = std::tuple{
      defaulted("groupId", &R::group_id),
      required("machineId", &R::machine_id),
      required("machineName", &R::machine_name),
      required("machines", &R::machines),
      defaulted("ownNames", &R::own_names),
      defaulted("accountIds", &R::account_ids),
  };
};

template <>
struct RecordTraits<group::GroupCreation> {
  using R = group::GroupCreation;
  static constexpr std::string_view name = "GroupCreation";
  static constexpr auto members = std::tuple{
      required("code", &R::code),
      required("expiresAt", &R::expires_at),
      required("group", &R::group),
  };
};

template <>
struct RecordTraits<group::DeviceRecord> {
  using R = group::DeviceRecord;
  static constexpr std::string_view name = "DeviceRecord";
  static constexpr auto members = std::tuple{
      required("id", &R::id),
      required("name", &R::name),
      required("created", &R::created),
      required("lastSeen", &R::last_seen),
      required("hash", &R::hash),
      defaulted("revoked", &R::revoked),
      defaulted("kind", &R::kind),
      defaulted("issued", &R::issued),
  };
};

}  // namespace core::read
