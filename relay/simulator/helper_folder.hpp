#pragma once
// The folder where serve-sim keeps its state files. The relay hands it to serve-sim as TMPDIR, so both
// agree on it, and it is private to this user: in a shared temporary folder another local user could
// plant a state file that points the stream and the taps at a server of theirs.
#include <filesystem>

namespace relay::simulator {

// XDG_RUNTIME_DIR when it is set to a folder of this user's that nobody else may enter (0700, not a
// link); otherwise "simulator" in the support folder, which the relay makes owner-only before use.
std::filesystem::path helper_folder(const std::filesystem::path& support);

}  // namespace relay::simulator
