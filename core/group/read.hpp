/*
 * Ties JSON keys to struct fields, so that read_record can fill a record from an Input. Each
 * RecordTraits specialisation lists its keys with pointers to the fields they fill, marked as
 * required or defaulted. Records nest: the machines of a JoinResponse are themselves read through
 * the traits of MachineConnection. The keys are the ones core/group/write.cpp writes, so a key
 * renamed here must be renamed there as well. The extern declarations at the end keep including
 * files from instantiating the readers again.
 */
#pragma once
// How the machine group and device records are read from JSON. Unknown members are skipped, except
// in a StrictMachine, which refuses them.
#include <tuple>

#include "core/group.hpp"
#include "core/read.hpp"

template <>
struct core::read::RecordTraits<core::group::MachineConnection> {
  using R = core::group::MachineConnection;
  static constexpr std::string_view name = "MachineConnection";
  // "local" has a default because the writer leaves it out when it is false.
  static constexpr auto members = std::tuple{
      required("id", &R::id),
      required("name", &R::name),
      required("url", &R::url),
      required("token", &R::token),
      defaulted("local", &R::local),
  };
};

template <>
struct core::read::RecordTraits<core::group::StrictMachine> {
  using R = core::group::StrictMachine;
  static constexpr std::string_view name = "StrictMachine";
  // With this set, an object such as {"id": "...", "port": 1} is refused because of "port", which
  // a MachineConnection would read past.
  static constexpr bool strict = true;
  // The keys are those of a MachineConnection, but none is required here. A missing ID, name or
  // token is therefore not a reading error; if it is left empty, validate_machine_connection
  // refuses it with the GroupError for that field.
  static constexpr auto members = std::tuple{
      defaulted("id", &R::id),
      defaulted("name", &R::name),
      defaulted("url", &R::url),
      defaulted("token", &R::token),
      defaulted("local", &R::local),
  };
};

template <>
struct core::read::RecordTraits<core::group::JoinResponse> {
  using R = core::group::JoinResponse;
  static constexpr std::string_view name = "JoinResponse";
  // The writer puts "coordinatorId" in even when it is empty, but an answer without it is still
  // read.
  static constexpr auto members = std::tuple{
      required("groupId", &R::group_id),
      defaulted("coordinatorId", &R::coordinator_id),
      required("machines", &R::machines),
  };
};

template <>
struct core::read::RecordTraits<core::group::GroupState> {
  using R = core::group::GroupState;
  static constexpr std::string_view name = "GroupState";
  // The two required keys are the ones the writer puts into every GroupState. The others are left
  // out of the file when empty, so making one of them required would reject files this program
  // wrote itself.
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
struct core::read::RecordTraits<core::group::MachineGroup> {
  using R = core::group::MachineGroup;
  static constexpr std::string_view name = "MachineGroup";
  // "machines" is required and is written even when the list is empty. The three defaulted keys
  // are the ones the writer omits when empty.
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
struct core::read::RecordTraits<core::group::GroupCreation> {
  using R = core::group::GroupCreation;
  static constexpr std::string_view name = "GroupCreation";
  // "group" is a nested MachineGroup with its own required and defaulted keys, so a fault inside
  // it fails the whole record.
  static constexpr auto members = std::tuple{
      required("code", &R::code),
      required("expiresAt", &R::expires_at),
      required("group", &R::group),
  };
};

template <>
struct core::read::RecordTraits<core::group::DeviceRecord> {
  using R = core::group::DeviceRecord;
  static constexpr std::string_view name = "DeviceRecord";
  // "issued" is missing from a written record when false. "revoked" and "kind" are always written,
  // yet a record without them is accepted too.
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

// The readers are instantiated once, in core/group/read.cpp.
extern template core::read::Result<core::group::MachineConnection>
core::read::read_record<core::group::MachineConnection>(core::read::Input&);
extern template core::read::Result<core::group::StrictMachine>
core::read::read_record<core::group::StrictMachine>(core::read::Input&);
extern template core::read::Result<core::group::JoinResponse>
core::read::read_record<core::group::JoinResponse>(core::read::Input&);
extern template core::read::Result<core::group::GroupState>
core::read::read_record<core::group::GroupState>(core::read::Input&);
extern template core::read::Result<core::group::MachineGroup>
core::read::read_record<core::group::MachineGroup>(core::read::Input&);
extern template core::read::Result<core::group::GroupCreation>
core::read::read_record<core::group::GroupCreation>(core::read::Input&);
extern template core::read::Result<core::group::DeviceRecord>
core::read::read_record<core::group::DeviceRecord>(core::read::Input&);
