#pragma once
// Blocking HTTP/1.1 and WebSocket clients for tests, over TCP to 127.0.0.1 or over a Unix socket.
// Every read gives up after a few seconds, so a server that hangs fails the test instead of stalling it.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/http/headers.hpp"

namespace test_support::http {

struct Answer {
  int status = 0;
  base::http::Headers headers;
  std::string body;
};

class Connection {
 public:
  static std::expected<Connection, std::string> tcp(std::uint16_t port);
  static std::expected<Connection, std::string> unix_socket(const std::filesystem::path& path);
  Connection(Connection&&) noexcept;
  Connection& operator=(Connection&&) noexcept;
  ~Connection();

  // Sends one request (content-length set from the body) and reads its answer. For HEAD the answer's
  // body is not read, whatever its content-length says.
  std::expected<Answer, std::string> request(std::string_view method, std::string_view target,
                                             const std::vector<base::http::HeaderField>& headers = {},
                                             std::string body = {});
  // Reads one answer to bytes sent with send_raw.
  std::expected<Answer, std::string> read_answer(bool head = false);
  void send_raw(std::string_view bytes);
  // Reads until what has come holds `text`, and keeps it for the reads after; false when the server
  // closed first or nothing more came in time.
  bool read_until(std::string_view text);
  // Everything the server sends until it closes the connection.
  std::string read_to_end();
  // True when the server has closed the connection (a read finds the end of the stream or a reset).
  bool closed_by_server();

  struct Impl;

 private:
  explicit Connection(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// One answer over a fresh connection.
std::expected<Answer, std::string> fetch(std::uint16_t port, std::string_view method, std::string_view target,
                                         const std::vector<base::http::HeaderField>& headers = {},
                                         std::string body = {});

enum class WsFrameKind { text, binary, ping, pong, close };
struct WsFrame {
  WsFrameKind kind;
  std::string data;
};

class WsClient {
 public:
  // Upgrades GET `target`, sending `headers` too; fails with the answer's status when the server
  // refuses the upgrade.
  static std::expected<WsClient, std::string> connect(std::uint16_t port, std::string_view target,
                                                      const std::vector<base::http::HeaderField>& headers = {});
  WsClient(WsClient&&) noexcept;
  WsClient& operator=(WsClient&&) noexcept;
  ~WsClient();

  std::expected<void, std::string> send_text(std::string_view text);
  std::expected<void, std::string> send_binary(std::string_view bytes);
  std::expected<void, std::string> ping(std::string_view payload = {});
  std::expected<void, std::string> pong(std::string_view payload = {});
  std::expected<void, std::string> close();
  // The next frame: a message, or a ping, pong or close frame from the server. A ping is answered by
  // the client itself as well.
  std::expected<WsFrame, std::string> read();
  // The status code of the server's close frame once one came; 0 for a close frame without one.
  std::uint16_t close_code() const;

  struct Impl;

 private:
  explicit WsClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace test_support::http
