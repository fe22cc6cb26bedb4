#pragma once
// The desktop application's one handle on the coding service: admin requests over the service's socket
// with the relay master key, read once from the secret store and read again only after a refusal, and
// the native pieces (HUD handler, window hot key, corner styling, the bridge task) that live as long as
// the desktop application runs. Shared by reference counting; the bridge task holds only a weak one.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/desktop/native.hpp"
#include "app/service/supervision.hpp"
#include "app/desktop/timings.hpp"
#include "app/shell/app_handle.hpp"
#include "base/async/task.hpp"
#include "base/http/client.hpp"
#include "core/read.hpp"
#include "mac/hotkey/window_hot_key.hpp"
#include "store/secret_store.hpp"

namespace app::desktop {

inline constexpr const char* kMasterKeyItem = "relay-master-key";
inline constexpr double kMainWindowCornerRadius = 10.0;

// What installation needs once the service runs.
struct Connection {
  std::filesystem::path socket;             // code-service.sock in the support folder
  store::SharedSecretStore secrets;
  boost::asio::any_io_executor executor;    // the desktop application's task runtime
  Timings timings;
};

// What installation needs besides the application and the native pieces: the socket comes from the
// support paths of this process.
struct Installation {
  store::SharedSecretStore secrets;
  boost::asio::any_io_executor executor;
  Timings timings;
  service::SupervisionSettings supervision;
};

class Backend : public std::enable_shared_from_this<Backend> {
 public:
  // Makes sure the coding service of this process's support paths runs, then opens the back end on its
  // socket. Blocks the calling thread, which must not be a thread of the runtime.
  static std::expected<std::shared_ptr<Backend>, std::string> install_native(shell::SharedAppHandle app,
                                                                             Native native,
                                                                             Installation installation);
  // From the client on the socket to the running bridge: fetches the bootstrap record and installs the
  // native pieces. Blocks the calling thread, which must not be a thread of the runtime.
  static std::expected<std::shared_ptr<Backend>, std::string> open(shell::SharedAppHandle app, Native native,
                                                                   Connection connection);

  Backend(const Backend&) = delete;
  Backend& operator=(const Backend&) = delete;
  ~Backend();

  // The request for `path` (relative to /v1/desktop/) with the key; nothing is sent. May block while
  // it reads the secret store.
  std::expected<base::http::ClientRequest, std::string> request(std::string_view path);

  // The answer's body, decoded as T; the second attempt only after a 401 to the first.
  template <class T>
  boost::asio::awaitable<std::expected<T, std::string>> call(std::string method, std::string path,
                                                             std::optional<nlohmann::json> body = std::nullopt) {
    auto text = co_await call_body(std::move(method), std::move(path), std::move(body));
    if (!text) co_return std::unexpected(std::move(text.error()));
    auto value = core::read::from_text<T>(*text);
    if (!value) co_return std::unexpected("coding service returned invalid data: " + value.error().message);
    co_return std::move(*value);
  }

  // Cancels the bridge, unregisters the hot key, empties the HUD handler and closes the panels; the
  // service keeps running. Harmless when repeated.
  void stop();
  // Asks the service to restart without its agents, waits for it to go, then stops. Blocks for up to the
  // request limit plus the restart wait; never call it on a thread of the runtime.
  void stop_keeping_agents();

  std::uint16_t relay_port() const { return relay_port_; }

 private:
  Backend(base::http::Client client, Native native, Connection connection);

  // The answer's body on a 2xx, or the call's failure text.
  boost::asio::awaitable<std::expected<std::string, std::string>> call_body(std::string method, std::string path,
                                                                           std::optional<nlohmann::json> body);
  boost::asio::awaitable<void> wait_for_service_gone();
  void forget_credential();

  base::http::Client client_;
  Native native_;
  Connection connection_;
  std::mutex credential_lock_;  // held across the secret store read, never across a request
  std::optional<std::string> credential_;
  std::mutex bridge_lock_;
  std::optional<base::async::TaskHandle> bridge_;
  std::mutex hotkey_lock_;
  std::optional<mac::hotkey::WindowHotKey> hotkey_;
  std::uint16_t relay_port_ = 0;
};

}  // namespace app::desktop
