// Where the helper keeps the items: the Secret Service of a session bus that offers one, else files
// under the data home. The buses here are private ones of the test.
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "base/process/child.hpp"
#include "mac/keychain/place.hpp"
#include "tests/support/base/eventually.hpp"
#include "tests/support/base/files.hpp"
#include "tests/support/base/temp_dir.hpp"

namespace test_mac {
namespace {

namespace fs = std::filesystem;
using mac::keychain::choose_place;
using mac::keychain::Place;

// The socket's file exists from the daemon's bind on, a moment before it listens.
bool accepts_connections(const fs::path& socket) {
  // The zeroed address keeps the path terminated: copy adds no terminator and is held to one byte
  // less than the field, so the last byte stays zero.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  socket.string().copy(address.sun_path, sizeof(address.sun_path) - 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Between bind and listen a connect is refused although the file exists, which is why this
  // connects instead of looking for the file.
  const bool accepted = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  if (fd >= 0) ::close(fd);
  return accepted;
}

// A session bus of its own, with nothing on it.
class PrivateBus {
 public:
  // The order matters: the configuration must be on disk before the daemon starts, and the
  // constructor waits for the socket so that users of address() don't race the daemon's start.
  PrivateBus() {
    const auto socket = dir_ / "bus";
    // The policy lets a connection own any name, which own_secret_service_name needs. No service
    // directory is configured, so the bus has nothing it could start on demand when asked for a
    // name.
    test_support::write_text(dir_ / "bus.conf",
                             "<busconfig><type>session</type><listen>unix:path=" + socket.string() +
                                 "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                 "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/><allow own=\"*\"/>"
                                 "</policy></busconfig>");
    base::process::Command command;
    command.program = "/usr/bin/dbus-daemon";
    // With --nofork the daemon stays the process that was spawned, so daemon_ refers to the
    // running bus and not to a parent that has already exited.
    command.arguments = {"--config-file=" + (dir_ / "bus.conf").string(), "--nofork"};
    command.stdout_stream = base::process::Redirect::null();
    command.stderr_stream = base::process::Redirect::null();
    auto started = base::process::spawn(command);
    if (started) daemon_.emplace(std::move(*started));
    // Spawning returns before the daemon listens. Without this wait choose_place could fall back
    // to files because the bus was not up yet, and the first check of the Secret Service test
    // would pass for the wrong reason.
    test_support::eventually([&] { return accepts_connections(socket); });
    address_ = "unix:path=" + socket.string();
  }

  const std::string& address() const { return address_; }

  // Takes the Secret Service's well-known name on a connection of this process.
  bool own_secret_service_name() {
    GError* error = nullptr;
    // The connection is opened by address, since GLib's shared session bus would follow this
    // process's own environment. The first flag makes this side the client in the authentication
    // handshake; the second sends the Hello that a bus demands before other calls.
    owner_ = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (owner_ == nullptr) {
      g_error_free(error);
      return false;
    }
    // Nobody else asks for the name on this private bus, so getting a reply within the 5000 ms is
    // taken as success and its code is not examined.
    GVariant* reply = g_dbus_connection_call_sync(
        owner_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.secrets", 0u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000,
        nullptr, &error);
    if (reply == nullptr) {
      g_error_free(error);
      return false;
    }
    g_variant_unref(reply);
    return true;
  }

  // The body runs before the members are destroyed, so the connection is closed while daemon_
  // still exists.
  ~PrivateBus() {
    if (owner_ != nullptr) {
      g_dbus_connection_close_sync(owner_, nullptr, nullptr);
      g_object_unref(owner_);
    }
  }

 private:
  // Declared before daemon_ and therefore destroyed after it: the folder with the socket and the
  // configuration outlasts the Child object.
  test_support::TempDir dir_;
  std::optional<base::process::Child> daemon_;
  std::string address_;
  // Null until a connection is made; then it holds one reference, which the destructor gives up.
  GDBusConnection* owner_ = nullptr;
};

// An absolute XDG_DATA_HOME wins. A relative or empty one counts as unset, so "relative" with
// HOME=/home/u gives /home/u/.local/share. When HOME is relative or missing as well, the kind is
// still files but the folder is empty.
TEST(KeychainPlace, FilesLieUnderTheDataHome) {
  struct Case {
    base::env::Environment environment;
    fs::path folder;
  };
  const Case cases[] = {
      {{{"XDG_DATA_HOME", "/data"}, {"HOME", "/home/u"}}, "/data/pelorin sh/keychain"},
      {{{"XDG_DATA_HOME", "relative"}, {"HOME", "/home/u"}}, "/home/u/.local/share/pelorin sh/keychain"},
      {{{"XDG_DATA_HOME", ""}, {"HOME", "/home/u"}}, "/home/u/.local/share/pelorin sh/keychain"},
      {{{"HOME", "relative"}}, ""},
      {{}, ""},
      // A bus that is not there offers nothing.
      {{{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}, {"HOME", "/home/u"}},
       "/home/u/.local/share/pelorin sh/keychain"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder.string());
    const auto place = choose_place(c.environment);
    EXPECT_EQ(place.kind, Place::Kind::files);
    EXPECT_EQ(place.folder, c.folder);
  }
}

// The same environment is asked about twice, and only the ownership of the name changes in
// between. The answer must therefore come from the bus at the time of the call: a reachable bus is
// not enough, and an earlier answer must not be kept.
TEST(KeychainPlace, TheSecretServiceIsUsedOnlyWhenTheBusHasIt) {
  ASSERT_TRUE(fs::exists("/usr/bin/dbus-daemon")) << "scripts/setup installs dbus-daemon";
  PrivateBus bus;
  const base::env::Environment environment{{"DBUS_SESSION_BUS_ADDRESS", bus.address()}, {"HOME", "/home/u"}};
  EXPECT_EQ(choose_place(environment).kind, Place::Kind::files);
  ASSERT_TRUE(bus.own_secret_service_name());
  EXPECT_EQ(choose_place(environment).kind, Place::Kind::secret_service);
}

}  // namespace
}  // namespace test_mac
