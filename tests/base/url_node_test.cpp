// Runs the parser's table through Node's own URL class in a child process and compares the results,
// so that the table itself is checked against a browser engine's reading of the standard.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/url.hpp"
#include "tests/base/url_cases.hpp"

// posix_spawn takes the child's environment as an argument instead of inheriting it by itself;
// handing it environ gives the child the same variables as this process.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// The input is gathered until its end, because half a JSON text cannot be parsed. The answer is an
// array with one entry per address, in the same order: the href, or null where the constructor
// throws.
constexpr const char* kScript =
    "let s='';process.stdin.setEncoding('utf8');process.stdin.on('data',d=>s+=d);"
    "process.stdin.on('end',()=>process.stdout.write(JSON.stringify(JSON.parse(s).map(x=>{"
    "try{return new URL(x).href}catch{return null}}))));";

bool executable(const fs::path& path) { return ::access(path.c_str(), X_OK) == 0; }

// The per-user data directories are tried before PATH, and a variable that is unset or empty adds
// no candidate. The first executable file found wins.
std::optional<fs::path> find_node() {
  std::vector<fs::path> candidates;
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) candidates.push_back(fs::path(data));
  if (const char* home = std::getenv("HOME"); home && *home) candidates.push_back(fs::path(home) / ".local/share");
  for (const auto& data_home : candidates) {
    const auto node = data_home / "pi-node/current/bin/node";
    if (executable(node)) return node;
  }
  const char* path = std::getenv("PATH");
  std::string_view entries = path ? path : "";
  while (!entries.empty()) {
    const auto colon = entries.find(':');
    const auto entry = entries.substr(0, colon);
    // An empty PATH entry is skipped, since joining it with "node" would give a relative path into
    // the current directory.
    if (!entry.empty() && executable(fs::path(entry) / "node")) return fs::path(entry) / "node";
    // For "/a:/b" the first round leaves "/b" and the second finds no colon and empties the view.
    // Without that case npos + 1 would wrap to 0 and the last entry would be searched forever.
    entries = colon == std::string_view::npos ? std::string_view() : entries.substr(colon + 1);
  }
  return std::nullopt;
}

// Runs `program` with `input` on its standard input and gives what it wrote to standard output, or
// nullopt when it could not start or did not exit with 0.
std::optional<std::string> run_child(const fs::path& program, const std::vector<std::string>& args,
                                     const std::string& input) {
  int to_child[2];
  int from_child[2];
  // Close-on-exec keeps the original pipe ends out of the child, while the copies that dup2 makes
  // at 0 and 1 stay open. Otherwise the child would hold the writing end of its own input and
  // never see it end.
  if (::pipe2(to_child, O_CLOEXEC) != 0) return std::nullopt;
  if (::pipe2(from_child, O_CLOEXEC) != 0) {
    ::close(to_child[0]);
    ::close(to_child[1]);
    return std::nullopt;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(to_child[0]);
  ::close(from_child[1]);
  if (spawned != 0) {
    ::close(to_child[1]);
    ::close(from_child[0]);
    return std::nullopt;
  }
  // The table is far smaller than a pipe's buffer, so writing it all before reading cannot block.
  std::size_t written = 0;
  while (written < input.size()) {
    const auto n = ::write(to_child[1], input.data() + written, input.size() - written);
    if (n <= 0) break;
    written += std::size_t(n);
  }
  ::close(to_child[1]);
  std::string output;
  char chunk[4096];
  // A read gives 0 only once no writing end is open, which is why the parent gave up its own copy
  // of from_child[1] before this loop.
  for (;;) {
    const auto n = ::read(from_child[0], chunk, sizeof chunk);
    if (n <= 0) break;
    output.append(chunk, std::size_t(n));
  }
  ::close(from_child[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return output;
}

TEST(UrlParseAgainstNode, TableMatchesNodesUrlClass) {
  const auto node = find_node();
  if (!node) GTEST_SKIP() << "node was not found; the table is not compared with Node's URL class";

  nlohmann::json inputs = nlohmann::json::array();
  // dump throws on a string that is not UTF-8, so the shared table can hold valid UTF-8 inputs
  // only.
  for (const auto& c : url_test::url_cases()) inputs.push_back(std::string(c.input));
  const auto output = run_child(*node, {"-e", kScript}, inputs.dump());
  ASSERT_TRUE(output) << "node did not run";
  const auto answers = nlohmann::json::parse(*output);
  ASSERT_EQ(answers.size(), url_test::url_cases().size());

  std::size_t row = 0;
  for (const auto& c : url_test::url_cases()) {
    // The row advances before the skip below, so later answers stay paired with their cases.
    const auto& answer = answers[row++];
    if (!c.browser_agrees) continue;
    SCOPED_TRACE(std::string(c.input));
    if (c.href) {
      EXPECT_EQ(answer, *c.href);
    } else {
      EXPECT_TRUE(answer.is_null()) << answer;
    }
  }
}

}  // namespace
