/*
 * Runs the product's executable as a real process in a home of its own and watches it from
 * outside: through its owner socket, its relay port, its log, its files, its exit status and
 * /proc. Most tests start the service, wait until it is ready, send requests and then stop it by a
 * signal or a route, checking that it exits with success. Others run a role to its end and compare
 * its exit code and output. The log is attached to many checks, since the service's own account of
 * a failure would otherwise be lost with its home.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sstream>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/service/paths.hpp"
#include "app/service/supervision.hpp"
#include "base/async/block_on.hpp"
#include "base/fs/unique_fd.hpp"
#include "base/http/listener.hpp"
#include "tests/support/app/service_home.hpp"
#include "tests/support/base/environment.hpp"
#include "tests/support/base/eventually.hpp"
#include "tests/support/base/files.hpp"
#include "tests/support/base/http/client.hpp"
#include "tests/support/base/scoped_variable.hpp"

namespace {

using test_app::ServiceHome;
using test_support::mode_of;
using test_support::read_text;

nlohmann::json json_of(const base::http::ClientResponse& answer) { return nlohmann::json::parse(answer.body); }

base::process::ExitStatus wait_for_exit(base::process::Child& child) { return child.wait(); }

// The GUI toolkit lives in the desktop role's module: loading it cost every other role a slow start
// and an idle service tens of megabytes.
TEST(ServiceProcess, LoadsNoLibraryOfTheDesktopToolkit) {
  ServiceHome home;
  auto service = home.start_service();
  ASSERT_TRUE(home.wait_until_ready()) << read_text(home.service_log());
  // Read while the service runs, because its /proc entry goes with the process, and only once it
  // is ready, because the start may still be loading libraries before that.
  const auto maps = read_text("/proc/" + std::to_string(service.pid()) + "/maps");
  EXPECT_NE(maps.find("libsqlite3"), std::string::npos);  // the list is the service's own
  // Nor, idle, the libraries it opens only at their first use: the HTTP library for outside services,
  // the Secret Service's and the screenshot encoder.
  for (const char* library : {"libgtk-3", "libgdk-3", "libwebkit2gtk", "libjavascriptcoregtk", "libsoup-3", "libcurl",
                              "libsecret", "libgio", "libpng"}) {
    EXPECT_EQ(maps.find(library), std::string::npos) << library;
  }
  ::kill(service.pid(), SIGTERM);
  EXPECT_TRUE(wait_for_exit(service).success()) << read_text(home.service_log());
}

TEST(ServiceProcess, StartsOwnerOnlyAndAdvertisesItself) {
  ServiceHome home;
  auto service = home.start_service();
  ASSERT_TRUE(home.wait_until_ready()) << read_text(home.service_log());

  EXPECT_EQ(mode_of(home.support()), 0700);
  EXPECT_EQ(mode_of(home.socket()), 0600);
  EXPECT_EQ(mode_of(home.info_file()), 0600);
  const auto info_text = read_text(home.info_file());
  const auto info = nlohmann::json::parse(info_text);
  // Parsing and dumping again must give the same bytes, so the file is compact JSON with sorted
  // keys and has no newline at its end.
  EXPECT_EQ(info_text, info.dump());
  // The whole object is compared, so a new, missing or renamed field fails here. The executable is
  // expected with its symbolic links resolved.
  EXPECT_EQ(info, (nlohmann::json{{"executable", std::filesystem::canonical(test_app::product_executable()).string()},
                                  {"pid", service.pid()},
                                  {"port", home.relay_port()},
                                  {"protocol", 1},
                                  {"service", "pelorin-code"},
                                  {"socket", home.socket().string()},
                                  {"version", "0.8.57"}}));
  EXPECT_NE(read_text(home.service_log()).find("coding service ready on " + home.socket().string()),
            std::string::npos);

  base::http::ClientOptions options;
  // The request goes to this machine's loopback address; a proxy set up on the tester's system
  // must not get between.
  options.system_proxy = false;
  const base::http::Client relay_client(std::move(options));
  base::http::ClientRequest relay_health{.url = "http://127.0.0.1:" + std::to_string(home.relay_port()) + "/health",
                                         .headers = {}};
  const auto relay_answer = base::async::block_on(home.runtime().executor(), relay_client.get(std::move(relay_health)));
  ASSERT_TRUE(relay_answer) << relay_answer.error().message;
  EXPECT_EQ(relay_answer->status, 200);

  // The first service still holds the lock, so this run has to end by itself. Its error output is
  // compared whole: nothing may be printed before the refusal.
  const auto second = home.run_role("--service");
  EXPECT_EQ(second.status.code, 1);
  EXPECT_EQ(second.err,
            "coding service: coding service already owned: lock acquisition failed because the operation would block\n");
  // The refused run must not have taken away the first one's socket on its way out.
  EXPECT_TRUE(home.healthy());

  ::kill(service.pid(), SIGTERM);
  EXPECT_TRUE(wait_for_exit(service).success()) << read_text(home.service_log());
  EXPECT_FALSE(std::filesystem::exists(home.socket()));
  EXPECT_FALSE(std::filesystem::exists(home.info_file()));
  // Only the socket and the info file, which say that a service is there, go at the stop. The lock
  // file stays, and a later start takes it again as it is.
  EXPECT_TRUE(std::filesystem::exists(home.support() / "code-service.lock"));
}

// A moment after its start the service drops its mappings of the code and read-only data that the start
// ran; what it runs later, the calls below among it, comes back from the file unchanged.
TEST(ServiceProcess, GivesBackItsStartUpPagesAndServesOnFromTheFile) {
  // Set before the service starts, since a running process does not see later changes to its
  // parent's environment. The line awaited below depends on this log level.
  const test_support::ScopedVariable log("PELORIN_LOG", "service=debug");
  ServiceHome home;
  auto service = home.start_service();
  ASSERT_TRUE(home.wait_until_ready()) << read_text(home.service_log());
  // Reads the log anew at each poll, as the service goes on writing to it.
  const auto released = [&] { return read_text(home.service_log()).find("gave back") != std::string::npos; };
  ASSERT_TRUE(test_support::eventually(released)) << read_text(home.service_log());
  EXPECT_EQ(read_text(home.service_log()).find("cannot give back"), std::string::npos);

  const std::vector<base::http::HeaderField> key = {{"authorization", "Bearer " + home.master_key()}};
  // These calls come after the release and take different ways through the service: an open route,
  // two that need the key, an unknown route and a refusal. A page that did not come back intact
  // would crash the process or spoil an answer.
  EXPECT_EQ(home.request("GET", "/v1/desktop/health").status, 200);
  const auto bootstrap = home.request("GET", "/v1/desktop/bootstrap", key);
  ASSERT_EQ(bootstrap.status, 200) << bootstrap.body;
  EXPECT_EQ(json_of(bootstrap).at("serverReady"), true);
  const auto sessions = home.request("GET", "/v1/desktop/sessions", key);
  EXPECT_EQ(sessions.status, 200) << sessions.body;
  EXPECT_EQ(sessions.body, "[]\n");
  EXPECT_EQ(home.request("GET", "/v1/desktop/no-such-route", key).status, 404);
  EXPECT_EQ(home.request("GET", "/v1/desktop/bootstrap").status, 401);

  ::kill(service.pid(), SIGTERM);
  EXPECT_TRUE(wait_for_exit(service).success()) << read_text(home.service_log());
  EXPECT_FALSE(std::filesystem::exists(home.socket()));
}

// Health answers before the start is done; a stop signal in that time waits for the start and then
// stops the service in order, leaving neither socket nor info file.
TEST(ServiceProcess, AStopSignalDuringTheStartStopsTheServiceInOrder) {
  ServiceHome home;
  auto service = home.start_service();
  // The outcome is kept and asserted only after the signal, so a service that never answered is
  // still told to stop. Waiting for health and not for readiness is what lets the signal fall into
  // the start.
  const bool answered = test_support::eventually([&] { return home.healthy(); });
  ::kill(service.pid(), SIGTERM);
  ASSERT_TRUE(answered) << read_text(home.service_log());
  EXPECT_TRUE(wait_for_exit(service).success()) << read_text(home.service_log());
  EXPECT_FALSE(std::filesystem::exists(home.socket()));
  EXPECT_FALSE(std::filesystem::exists(home.info_file()));
}

TEST(ServiceProcess, AdminApiChecksTheAccessKey) {
  ServiceHome home;
  auto service = home.start_service();
  ASSERT_TRUE(home.wait_until_ready()) << read_text(home.service_log());
  const std::string key = home.master_key();
  ASSERT_EQ(key.size(), 48u);

  const auto health = home.request("GET", "/v1/desktop/health");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, "{\"protocol\":1,\"service\":\"pelorin-code\"}\n");
  // The path is known and only the method is wrong, hence 405 and not 404.
  EXPECT_EQ(home.request("POST", "/v1/desktop/health").status, 405);

  struct Case {
    std::string path;
    std::optional<std::string> authorization;
  };
  // The scheme is matched with its capital letter, and a key with one character too many fails
  // although it begins with the right one. The unknown route gives 401 too: the key is checked
  // before the route is looked up, so a caller without it cannot learn which routes exist.
  const Case refused[] = {
      {"/v1/desktop/bootstrap", std::nullopt},
      {"/v1/desktop/bootstrap", "bearer " + key},
      {"/v1/desktop/bootstrap", "Bearer x"},
      {"/v1/desktop/bootstrap", "Bearer " + key + "0"},
      {"/v1/desktop/open-requests", std::nullopt},
      {"/v1/desktop/no-such-route", std::nullopt},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.path + " " + c.authorization.value_or("(none)"));
    std::vector<base::http::HeaderField> headers;
    if (c.authorization) headers.push_back({"authorization", *c.authorization});
    const auto answer = home.request("GET", c.path, headers);
    EXPECT_EQ(answer.status, 401);
    EXPECT_EQ(answer.body, "{\"error\":\"invalid access key\"}\n");
  }

  // Spaces around the key are dropped: two after the scheme and one at the end still give access.
  const std::vector<base::http::HeaderField> spaced = {{"authorization", "Bearer  " + key + " "}};
  const auto bootstrap = home.request("GET", "/v1/desktop/bootstrap", spaced);
  ASSERT_EQ(bootstrap.status, 200);
  const auto record = json_of(bootstrap);
  EXPECT_EQ(record.at("token"), key);
  EXPECT_EQ(record.at("remoteUrls"), nlohmann::json::array());
  EXPECT_EQ(record.at("serverReady"), true);
  EXPECT_FALSE(record.contains("error"));

  // Asked twice, because a poll must not itself leave something that the next one would list.
  for (int poll = 0; poll < 2; ++poll) {
    const auto open = home.request("GET", "/v1/desktop/open-requests", spaced);
    EXPECT_EQ(open.status, 200);
    EXPECT_EQ(open.body, "[]\n");
  }
  const auto sessions = home.request("GET", "/v1/desktop/sessions", spaced);
  EXPECT_EQ(sessions.status, 200) << sessions.body;
  EXPECT_EQ(sessions.body, "[]\n");

  // The same path gave 401 without a key; with one, the missing route shows as 404 with an empty
  // body.
  const auto missing = home.request("GET", "/v1/desktop/no-such-route", spaced);
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "");

  ::kill(service.pid(), SIGINT);
  // SIGINT leads to the same successful exit that the other tests get with SIGTERM.
  EXPECT_TRUE(wait_for_exit(service).success()) << read_text(home.service_log());
}

TEST(ServiceProcess, StopRouteAnswersThenTheServiceGoes) {
  ServiceHome home;
  auto service = home.start_service();
  ASSERT_TRUE(home.wait_until_ready()) << read_text(home.service_log());
  // The body is not JSON and its type says so; the route must accept the stop all the same.
  const auto stop = home.request("POST", "/v1/desktop/service/stop",
                                 {{"authorization", "Bearer " + home.master_key()}, {"content-type", "text/plain"}},
                                 "anything");
  EXPECT_EQ(stop.status, 200);
  // A stop reports keepAgents as false, while the restart route, in the test after this one,
  // reports true.
  EXPECT_EQ(stop.body, "{\"accepted\":true,\"affectedSessions\":[],\"keepAgents\":false}\n");
  EXPECT_TRUE(wait_for_exit(service).success());
  EXPECT_FALSE(std::filesystem::exists(home.socket()));
  EXPECT_FALSE(std::filesystem::exists(home.info_file()));
  EXPECT_TRUE(std::filesystem::exists(home.support() / "code-service.lock"));
}

TEST(ServiceProcess, ReplacesAStaleSocketAndRewritesAnOpenInfoFile) {
  ServiceHome home;
  // A regular file stands where the socket belongs, so binding there fails unless the service
  // first removes what it finds.
  test_support::write_text(home.socket(), "left by a crashed run", 0644);
  // The old text is valid JSON, readable by others and padded. Were it overwritten without being
  // cut off, its tail would break the parse below; were the mode kept, the 0600 check would fail.
  test_support::write_text(home.info_file(), "{\"old\":true, \"padding\": \"longer than the new text will be\"}", 0644);
  auto service = home.start_service();
  ASSERT_TRUE(home.wait_until_ready()) << read_text(home.service_log());
  EXPECT_EQ(mode_of(home.info_file()), 0600);
  EXPECT_EQ(nlohmann::json::parse(read_text(home.info_file())).at("service"), "pelorin-code");
  const auto restart = home.request("POST", "/v1/desktop/service/restart",
                                    {{"authorization", "Bearer " + home.master_key()}});
  EXPECT_EQ(restart.body, "{\"accepted\":true,\"affectedSessions\":[],\"keepAgents\":true}\n");
  EXPECT_TRUE(wait_for_exit(service).success());
}

TEST(ServiceProcess, ATakenRelayPortEndsTheStartWithTheBindError) {
  ServiceHome home;
  // `taken` has to live until run_role returns, since the port is free again once the listener
  // goes.
  auto taken = base::http::Listener::bind_tcp("127.0.0.1", home.relay_port());
  ASSERT_TRUE(taken);
  const auto output = home.run_role("--service");
  EXPECT_EQ(output.status.code, 1);
  // Log lines may come first, so only the end is compared; the leading newline makes sure that the
  // message is a line of its own. 98 is EADDRINUSE on Linux.
  EXPECT_TRUE(output.err.ends_with("\ncoding service: Address already in use (os error 98)\n")) << output.err;
  // The info file would announce a relay port that this service never got, so a failed start must
  // leave none.
  EXPECT_FALSE(std::filesystem::exists(home.info_file()));
}

TEST(ServiceProcess, RefusesEveryRequestOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the service as another user";
  ServiceHome home;
  // The service runs under uid 65534 while this test stays root, which makes each request below
  // come from another user.
  auto service = home.start_service_as(65534);
  ASSERT_TRUE(std::filesystem::exists(home.support().parent_path()));
  // The usual wait for readiness does not fit here, because health itself is refused to this
  // caller. The info file serves as the sign that the service is up.
  ASSERT_TRUE(test_support::eventually([&] { return std::filesystem::exists(home.info_file()); })) << read_text(home.service_log());
  // Health needs no key for the service's own user, yet gets 403 here: the check of the user comes
  // before the route and the key.
  for (const char* path : {"/v1/desktop/health", "/v1/desktop/bootstrap", "/v1/code/principals"}) {
    SCOPED_TRACE(path);
    const auto answer = home.request("GET", path);
    EXPECT_EQ(answer.status, 403);
    EXPECT_EQ(answer.body, "");
  }
  ::kill(service.pid(), SIGTERM);
  EXPECT_TRUE(wait_for_exit(service).success()) << read_text(home.service_log());
}

// TCP connections to the port that send `first` and nothing more.
std::vector<base::fs::UniqueFd> idle_connections(std::uint16_t port, int count, std::string_view first = {}) {
  // The connections stay open for as long as the caller keeps this vector, and close with it.
  std::vector<base::fs::UniqueFd> connections;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int i = 0; i < count; ++i) {
    base::fs::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // EXPECT and not ASSERT, because the function returns a value; a failed connection is reported
    // with its index and the loop goes on.
    EXPECT_EQ(::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << i;
    if (!first.empty()) {
      // MSG_NOSIGNAL turns a write to a connection that the relay has already closed into an
      // error, where SIGPIPE would end the whole test program.
      EXPECT_EQ(::send(fd.get(), first.data(), first.size(), MSG_NOSIGNAL), static_cast<ssize_t>(first.size()));
    }
    connections.push_back(std::move(fd));
  }
  return connections;
}

// "Max open files" of /proc/<pid>/limits: the soft and the hard limit.
std::string open_files_limit(pid_t pid) {
  std::istringstream limits(read_text("/proc/" + std::to_string(pid) + "/limits"));
  for (std::string line; std::getline(limits, line);) {
    if (!line.starts_with("Max open files")) continue;
    // The label itself contains spaces, so it is cut off before the fields are split. What follows
    // it, such as `256 4096 files`, gives soft = 256 and hard = 4096, and the unit is left unread.
    std::istringstream fields(line.substr(std::string("Max open files").size()));
    std::string soft, hard;
    fields >> soft >> hard;
    return soft + " " + hard;
  }
  return "";
}

// Connections that never send a byte must not take the relay off the air, even when the process may
// not open more descriptors than there are such connections.
TEST(ServiceProcess, TheRelayAnswersBesideHundredsOfSilentConnections) {
  {
    // The first service starts with room to grow: soft 256, hard 4096. It has a block of its own
    // so that its home is gone before the second one is made.
    ServiceHome home;
    auto service = home.start_service_with_descriptors(256, 4096);
    ASSERT_TRUE(home.wait_until_ready()) << read_text(home.service_log());
    EXPECT_EQ(open_files_limit(service.pid()), "4096 4096") << "the soft limit is raised to the hard one";
    ::kill(service.pid(), SIGTERM);
    EXPECT_TRUE(wait_for_exit(service).success()) << read_text(home.service_log());
  }
  ServiceHome home;
  // Soft and hard limit are both 256 here, so raising the soft one gains nothing and the relay has
  // to make room by dropping connections.
  auto service = home.start_service_with_descriptors(256, 256);
  ASSERT_TRUE(home.wait_until_ready()) << read_text(home.service_log());
  // Some, first, send the first letter of a request, which a time-out for the first byte does not end;
  // then more than the process has descriptors send nothing.
  const auto started = idle_connections(home.relay_port(), 150, "G");
  // 150 + 300 = 450 connections against 256 descriptors, and the service needs some of those for
  // its own files and sockets.
  const auto silent = idle_connections(home.relay_port(), 300);
  // Shorter than the wait for the rest of a header, so that an answer comes only when room was made.
  base::http::ClientOptions options;
  options.system_proxy = false;
  options.timeout = std::chrono::seconds(20);
  const base::http::Client client(std::move(options));
  base::http::ClientRequest health{.url = "http://127.0.0.1:" + std::to_string(home.relay_port()) + "/health",
                                   .headers = {}};
  const auto answer = base::async::block_on(home.runtime().executor(), client.get(std::move(health)));
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(answer->status, 200);
  EXPECT_TRUE(home.healthy()) << "the owner socket answers too";
  ::kill(service.pid(), SIGTERM);
  EXPECT_TRUE(wait_for_exit(service).success()) << read_text(home.service_log());
}

// Requests whose body has no length the relay can read, or whose head is over 16 KiB, are refused with
// one answer and the close, before any check of the caller: nothing after them is served as a request.
TEST(ServiceProcess, TheRelayRefusesABodyOfUnknownLengthAndAnOversizedHead) {
  ServiceHome home;
  auto service = home.start_service();
  ASSERT_TRUE(home.wait_until_ready()) << read_text(home.service_log());
  // A complete request, placed behind each bad body. If the relay guessed where that body ends, it
  // would answer this one as well.
  const std::string health = "GET /health HTTP/1.1\r\nhost: x\r\n\r\n";
  std::string big_head = "GET /health HTTP/1.1\r\nhost: x\r\n";
  // Counting from 10 keeps the names distinct and equally long. Each field takes 8 + 2 + 1000 + 2
  // = 1012 bytes, so 20 of them make 20240, above the limit of 16 × 1024 = 16384, though no single
  // field comes near it.
  for (int i = 0; i < 20; ++i) big_head += "x-pad-" + std::to_string(10 + i) + ": " + std::string(1000, 'a') + "\r\n";
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"a coding other than chunked", "POST /api/sessions HTTP/1.1\r\nhost: x\r\ntransfer-encoding: gzip\r\n\r\n" + health},
      {"chunked not last", "POST /api/sessions HTTP/1.1\r\nhost: x\r\ntransfer-encoding: chunked, gzip\r\n\r\n" + health},
      {"a head of 20 KB in 20 fields", big_head + "\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto connection = test_support::http::Connection::tcp(home.relay_port());
    ASSERT_TRUE(connection) << connection.error();
    connection->send_raw(c.bytes);
    // Returns when the relay closes its side, so a relay that kept the connection open would be
    // noticed here.
    const auto reply = connection->read_to_end();
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 400")) << reply;
    // The search starts at 1 to pass over the status line at 0; a second hit would be the answer
    // to the request behind.
    EXPECT_EQ(reply.find("HTTP/1.1", 1), std::string::npos) << "one answer, then the close: " << reply;
  }
  ::kill(service.pid(), SIGTERM);
  EXPECT_TRUE(wait_for_exit(service).success()) << read_text(home.service_log());
}

TEST(ServiceStopRole, StopsTheServiceAndPrintsItsAnswer) {
  ServiceHome home;
  auto service = home.start_service();
  ASSERT_TRUE(home.wait_until_ready()) << read_text(home.service_log());

  // An empty data folder holds no access key for the role to find, so it fails before it can ask
  // the service to stop.
  const auto no_key = home.run_role(
      "--service-stop",
      test_support::with_variables(home.environment(), {{"XDG_DATA_HOME", (home.data_home() / "empty").string()}}));
  EXPECT_EQ(no_key.status.code, 1);
  EXPECT_TRUE(no_key.err.ends_with("\ncoding service: coding service access key unavailable\n")) << no_key.err;

  const auto key = home.master_key();
  // Changes the stored key under a running service, which still goes by the one it started with:
  // the role sends the wrong key and gets 401.
  home.set_master_key("wrong");
  const auto wrong = home.run_role("--service-stop");
  EXPECT_EQ(wrong.status.code, 1);
  EXPECT_TRUE(wrong.err.ends_with("\ncoding service: coding service refused stop: 401 Unauthorized\n")) << wrong.err;
  EXPECT_TRUE(home.healthy());

  // The right key has to be back before the last run, or the service would refuse this stop too
  // and the wait at the end would not return.
  home.set_master_key(key);
  const auto stopped = home.run_role("--service-stop");
  EXPECT_EQ(stopped.status.code, 0) << stopped.err;
  EXPECT_EQ(stopped.out, "{\"accepted\":true,\"affectedSessions\":[],\"keepAgents\":false}\n");
  // Checked at once and without polling, so the role may return only when the service no longer
  // answers.
  EXPECT_FALSE(home.healthy());
  EXPECT_TRUE(wait_for_exit(service).success());
}

TEST(EnsureRunning, StartsAMissingServiceThatOutlivesTheCall) {
  ServiceHome home;
  // Has to come before paths(), which reads the environment of this process, and has to stay in
  // scope while the service is started and stopped.
  const auto environment = home.adopt_environment();
  const auto paths = app::service::paths();
  ASSERT_TRUE(paths) << paths.error();
  // An earlier line lets the test see below that the new service appends to the log and does not
  // empty it.
  test_support::write_text(paths->support / "code-service.log", "earlier\n", 0600);

  app::service::SupervisionSettings settings;
  // Names the product explicitly, since the program running here is the test and has no service
  // role to start.
  settings.executable = test_app::product_executable();
  const auto started = base::async::block_on(home.runtime().executor(), app::service::ensure_running(*paths, settings));
  ASSERT_TRUE(started) << started.error();
  // block_on has returned and the call is over; the service must answer without anything of it
  // left running.
  EXPECT_TRUE(home.healthy());
  // The service answers on its socket a moment before it writes that it is ready.
  const auto log_file = paths->support / "code-service.log";
  EXPECT_TRUE(test_support::eventually(
      [&] { return read_text(log_file).find("coding service ready on") != std::string::npos; }))
      << read_text(log_file);
  EXPECT_TRUE(read_text(log_file).starts_with("earlier\n"));
  EXPECT_EQ(mode_of(log_file), 0600);

  // The Keychain helper serves the product only, so the product's own role stops it.
  EXPECT_EQ(home.run_role("--service-stop").status.code, 0);
}

// The first argument is the exit code and the second the signal: a code of -1 goes with a process
// that a signal ended, and the text then names that signal.
TEST(Supervision, ExitStatusTexts) {
  EXPECT_EQ(app::service::exit_status_text(1, 0), "exit status: 1");
  EXPECT_EQ(app::service::exit_status_text(-1, 9), "signal: 9 (SIGKILL)");
}

}  // namespace
