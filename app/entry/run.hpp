#pragma once
// The executable's one entry: the first argument picks the role. "--keychain" and "--browser-keeper"
// are looked at before anything else, logging included, so each helper's standard output carries its
// answer alone; then "--service", "--code-cli" or "--code-client", and "--service-stop", each compared
// whole and case-sensitively; anything else, or nothing, starts the desktop application.
namespace app::entry {

// The exit status of the roles that end; the desktop application ends the process itself.
int run(int argc, char** argv);

}  // namespace app::entry
