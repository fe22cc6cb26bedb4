/*
 * Renames a machine in the group first and then in the device store, and translates store errors
 * into statuses for the caller.
 */
#include "relay/peer/rename.hpp"

namespace relay::peer {

ApiError group_failure(const store::StoreError& error) {
  const bool refused = error.is<store::StoreError::Pairing>() || error.is<store::StoreError::Group>();
  return {static_cast<std::uint16_t>(refused ? 400 : 500), error.message()};
}

std::expected<core::group::MachineGroup, ApiError> rename_machine(store::GroupStore& group,
                                                                  store::DeviceStore& devices,
                                                                  std::string_view machine_id, std::string_view name) {
  auto renamed = group.rename(machine_id, name);
  if (!renamed) {
    // An unknown machine is told from other Pairing errors by this exact text, so the two wordings
    // have to change together; otherwise the answer becomes 400 instead of 404.
    const auto* refusal = renamed.error().as<store::StoreError::Pairing>();
    if (refusal && refusal->text == "machine not found") return std::unexpected(ApiError::not_found(refusal->text));
    return std::unexpected(group_failure(renamed.error()));
  }
  // Takes the name the group now shows, which need not be `name`; without one the device record is
  // left alone.
  if (const auto shown = group.shown_peer_name(machine_id)) (void)devices.rename(machine_id, *shown);
  return std::move(*renamed);
}

}  // namespace relay::peer
