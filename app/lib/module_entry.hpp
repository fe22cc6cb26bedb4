#pragma once
// The desktop role's door into its module. The desktop half (GTK, WebKit and everything built on them)
// is a shared module that the executable carries inside itself and loads only when it runs as the
// desktop, so the service, the command-line client and the Keychain helper never load the toolkit.
namespace app::lib {

// The exit status of a desktop that could not start.
inline constexpr int kStartFailureStatus = 101;

// The name the executable looks the entry up by; the entry never returns.
inline constexpr const char* kDesktopEntryName = "pelorin_run_desktop";
using DesktopEntry = void(int argc, char** argv);

}  // namespace app::lib

extern "C" [[noreturn]] void pelorin_run_desktop(int argc, char** argv);
