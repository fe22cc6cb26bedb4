/*
 * Holds the single instantiation of read_record for each record type that read.hpp declares as
 * extern template. A type added to that list needs its line here too, or files that read it fail
 * to link.
 */
#include "core/group/read.hpp"

namespace core::read {

template Result<core::group::MachineConnection> read_record<core::group::MachineConnection>(Input&);
template Result<core::group::StrictMachine> read_record<core::group::StrictMachine>(Input&);
template Result<core::group::JoinResponse> read_record<core::group::JoinResponse>(Input&);
template Result<core::group::GroupState> read_record<core::group::GroupState>(Input&);
template Result<core::group::MachineGroup> read_record<core::group::MachineGroup>(Input&);
template Result<core::group::GroupCreation> read_record<core::group::GroupCreation>(Input&);
template Result<core::group::DeviceRecord> read_record<core::group::DeviceRecord>(Input&);

}  // namespace core::read
