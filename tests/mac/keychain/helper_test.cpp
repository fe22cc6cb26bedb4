// The helper role as a real child: started by this executable (its own parent check passes) or by
// anything else, with requests written by hand.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/process/run.hpp"
#include "tests/mac/keychain/fixture.hpp"
#include "tests/support/base/files.hpp"

namespace test_mac {
namespace {

namespace fs = std::filesystem;

struct HelperRun {
  std::string out;
  int exit_code = -1;
};

// Starts `program --keychain` with the request on its standard input.
HelperRun run_helper(const KeychainPlace& place, const fs::path& program, const std::string& request,
                     const base::env::Environment& environment) {
  const auto input = place.path() / "request";
  test_support::write_text(input, request);
  base::process::Command command;
  command.program = program;
  command.arguments = {"--keychain"};
  command.environment = environment;
  command.stdin_stream = base::process::Redirect::read_file(input);
  auto done = base::process::run(command);
  if (!done) return {};
  return {done->out, done->status.code};
}

fs::path this_executable() { return fs::read_symlink("/proc/self/exe"); }

// The build puts the suites in <build>/tests and the product in <build>/bin.
fs::path product_executable() { return this_executable().parent_path().parent_path() / "bin" / "pelorin"; }

TEST(KeychainHelper, AnswersEachRequestOnceAndExitsZero) {
  KeychainPlace place;
  struct Case {
    const char* request;
    const char* answer;
  };
  const Case cases[] = {
      {"{\"operation\":\"read\",\"account\":\"a\"}\n", R"({"Ok":null})"},
      {R"({"operation":"write","account":"a","value":"v\u0001\"/"})", R"({"Ok":null})"},
      {R"({"value":5,"account":"a","operation":"read"})", "{\"Ok\":\"v\\u0001\\\"/\"}"},
      {R"({"operation":"remove","account":"a"})", R"({"Ok":null})"},
      {R"({"operation":"remove","account":"a"})", R"({"Ok":null})"},
      {R"({"operation":"read","account":"a"} x)", R"({"Err":"Invalid Keychain request"})"},
      {R"({"operation":"list","account":"a"})", R"({"Err":"Invalid Keychain request"})"},
      {R"({"operation":"read","account":1})", R"({"Err":"Invalid Keychain request"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    const auto run = run_helper(place, this_executable(), c.request, place.environment());
    EXPECT_EQ(run.out, c.answer);
    EXPECT_EQ(run.exit_code, 0);
  }
}

TEST(KeychainHelper, ATestBuildServesOnlyWhenToldExactly) {
  KeychainPlace place;
  for (const char* value : std::initializer_list<const char*>{"", "0", "true", "1 ", nullptr}) {
    SCOPED_TRACE(value == nullptr ? "unset" : value);
    base::env::Environment set;
    if (value != nullptr) set.emplace_back("PELORIN_KEYCHAIN_TEST", value);
    const auto environment = with_variables(place.environment(), set, {"PELORIN_KEYCHAIN_TEST"});
    const auto run = run_helper(place, this_executable(), R"({"operation":"write","account":"a","value":"v"})",
                                environment);
    EXPECT_EQ(run.out, R"({"Err":"Refusing to use the login Keychain from a test binary."})");
    EXPECT_EQ(run.exit_code, 0);
  }
  EXPECT_FALSE(fs::exists(place.items_folder()));
}

TEST(KeychainHelper, RefusesAParentThatIsAnotherProgram) {
  KeychainPlace place;
  // The product's executable started by this test, and by a shell as a user would.
  const auto direct = run_helper(place, product_executable(), R"({"operation":"read","account":"a"})",
                                 place.environment());
  EXPECT_EQ(direct.out, R"({"Err":"The Keychain helper can only be started by pelorin sh."})");
  EXPECT_EQ(direct.exit_code, 0);

  base::process::Command shell;
  shell.program = "/bin/sh";
  shell.arguments = {"-c", "printf '{\"operation\":\"read\",\"account\":\"a\"}' | \"$0\" --keychain; echo \" $?\"",
                     product_executable().string()};
  shell.environment = place.environment();
  auto done = base::process::run(shell);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->out, "{\"Err\":\"The Keychain helper can only be started by pelorin sh.\"} 0\n");

  // Not even a copy of this very executable passes: the parent must run the same file.
  const auto copy = place.path() / "copy";
  fs::copy_file(this_executable(), copy);
  const auto copied = run_helper(place, copy, R"({"operation":"read","account":"a"})", place.environment());
  EXPECT_EQ(copied.out, R"({"Err":"The Keychain helper can only be started by pelorin sh."})");
}

}  // namespace
}  // namespace test_mac
