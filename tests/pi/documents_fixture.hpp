#pragma once
// A chat's working directory and a document service over a reference folder of its own, in a fresh
// temporary folder. The service's clock stands still until a test moves it, and the temporary names it
// draws can run a test's own step first, to change the disk at that moment.
#include <chrono>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pi/documents/service.hpp"
#include "tests/support/base/temp_dir.hpp"

namespace documents_test {

// The message of a result that must be a failure.
template <class T>
std::string failure_of(const std::expected<T, pi::error::Error>& result) {
  return result ? std::string("succeeded") : result.error().message;
}

class DocumentsTest : public ::testing::Test {
 protected:
  DocumentsTest() { std::filesystem::create_directories(work); }

  // Writes the file below the working directory, making its folders.
  void put(const std::filesystem::path& relative, const std::string& content = "x") {
    const auto path = work / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }

  static std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  std::expected<nlohmann::json, pi::error::Error> run(const std::string& operation, const std::string& path,
                                                      const std::string& markdown = "",
                                                      const std::string& revision = "",
                                                      const std::string& session = "chat-1") {
    pi::documents::DocumentRequest request;
    request.operation = operation;
    request.path = path;
    request.markdown = markdown;
    request.revision = revision;
    return service.execute(session, work.string(), request);
  }

  // The error text of an operation that must fail.
  std::string refusal(const std::string& operation, const std::string& path, const std::string& markdown = "",
                      const std::string& revision = "") {
    auto answer = run(operation, path, markdown, revision);
    if (answer) return "succeeded: " + answer->dump();
    return answer.error().message;
  }

  std::filesystem::path reference_file(const std::string& session = "chat-1") const {
    return support / (pi::documents::revision(session) + ".json");
  }

  // Names in the folder that begin with the prefix: leftovers of temporary files.
  static std::vector<std::string> names_starting(const std::filesystem::path& folder, const std::string& prefix) {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(prefix)) names.push_back(name);
    }
    return names;
  }

  test_support::TempDir temp;
  const std::filesystem::path work = temp / "work";
  const std::filesystem::path support = temp / "thread-documents";
  std::chrono::steady_clock::time_point now{};
  std::function<void()> before_name;
  int names_drawn = 0;
  pi::documents::DocumentService service{support, [this] { return now; },
                                         [this] {
                                           if (before_name) before_name();
                                           return "00000000-0000-4000-8000-" + std::to_string(100000000000 + ++names_drawn);
                                         }};
};

}  // namespace documents_test
