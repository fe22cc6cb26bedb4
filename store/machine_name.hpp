#pragma once
// The computer's own name, as this Mac first announces itself to a machine group.
#include <chrono>
#include <filesystem>
#include <string>

namespace store {

struct MachineNameSettings {
  std::filesystem::path hostname = "hostname";  // looked up on PATH
  std::chrono::milliseconds deadline{10'000};
};

// What hostname prints, trimmed, without a trailing ".local"; "This Mac" when nothing is left or the
// command cannot be run.
std::string local_machine_name(const MachineNameSettings& settings = {});

}  // namespace store
