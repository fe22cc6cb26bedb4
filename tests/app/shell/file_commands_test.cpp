// The folder and attachment pickers and the dropped images, called as the page calls them, with the
// pickers' answers scripted and real files in a temp folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include "base/text/base64.hpp"
#include "tests/app/shell/command_calls.hpp"
#include "tests/support/base/files.hpp"
#include "tests/support/base/scoped_variable.hpp"

namespace shell_test {
namespace {

using nlohmann::json;

const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "image";

class FileCommands : public CommandCalls {
 protected:
  std::filesystem::path file(const std::string& name, const std::string& content) {
    test_support::write_text(dir_ / name, content);
    return dir_ / name;
  }
};

TEST_F(FileCommands, TheFolderPickerStartsInTheCurrentFolderElseHome) {
  const auto home = dir_ / "home";
  std::filesystem::create_directories(home);
  std::filesystem::create_directories(dir_ / "work");
  std::filesystem::create_directory_symlink(dir_ / "work", dir_ / "linked");
  file("a-file", "x");
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir_.path());
  struct Case {
    std::string current;
    std::optional<std::string> home;
    std::optional<std::filesystem::path> start;
  };
  const Case cases[] = {
      {"  " + (dir_ / "work").string() + "\n", home.string(), dir_ / "work"},
      {"linked", home.string(), dir_ / "linked"},  // relative to the current folder; the link is a folder
      {" ~/x ", home.string(), home},              // no tilde expansion: ./~/x does not exist
      {"a-file", home.string(), home},
      {"", home.string(), home},
      {"a-file", std::nullopt, std::nullopt},
      {"", "relative-home", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.current);
    const test_support::ScopedVariable variable("HOME", c.home);
    EXPECT_EQ(call("choose_directory", {{"current", c.current}}), answered(""));
    EXPECT_EQ(dialogs_->folder_starts().back(), c.start);
  }
  std::filesystem::current_path(cwd);

  dialogs_->answer_folder(dir_ / "work");
  EXPECT_EQ(call("choose_directory", {{"current", ""}}), answered((dir_ / "work").string()));
  dialogs_->answer_folder(dir_ / "bad\xff");
  EXPECT_EQ(call("choose_directory", {{"current", ""}}), answered((dir_ / "bad\xEF\xBF\xBD").string()));
}

TEST_F(FileCommands, TheAttachmentPickerSortsWhatWasPicked) {
  EXPECT_EQ(call("choose_attachments", {{"room", 6}, {"remaining", 100}}),
            answered({{"images", json::array()}, {"documents", json::array()}, {"paths", json::array()}, {"errors", json::array()}}));
  const auto png = file("a.png", kPng);
  const auto text = file("notes.txt", "notes");
  const auto doc = file("report.pdf", "%PDF-1.7");
  dialogs_->answer_files({png, text, doc});
  const auto answer = call("choose_attachments", {{"room", 10}, {"remaining", 1u << 30}});
  ASSERT_EQ(answer["ok"], true) << answer;
  EXPECT_EQ(answer["value"]["images"], json::parse(R"([{"name":"a.png","data":")" + base::base64::encode(kPng) +
                                                    R"(","mimeType":"image/png"}])"));
  EXPECT_EQ(answer["value"]["documents"], json::parse(R"([{"name":"report.pdf","data":")" +
                                                       base::base64::encode(std::string("%PDF-1.7")) + R"("}])"));
  EXPECT_EQ(answer["value"]["paths"], json({text.string()}));
  EXPECT_EQ(call("choose_attachments", {{"room", 0}, {"remaining", 100}})["value"]["errors"],
            json({"report.pdf: Attach up to six files per message."}));
}

TEST_F(FileCommands, DroppedImagesAreTheFirstSixReadableOnes) {
  std::vector<std::string> paths = {(dir_ / "missing.png").string(), file("text.png", "text").string(), dir_.path().string()};
  for (int i = 0; i < 10; ++i) paths.push_back(file("p" + std::to_string(i) + ".png", kPng).string());
  const auto answer = call("read_dropped_images", {{"paths", paths}});
  ASSERT_EQ(answer["ok"], true) << answer;
  std::vector<std::string> names;
  for (const auto& image : answer["value"]) names.push_back(image["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"p0.png", "p1.png", "p2.png", "p3.png", "p4.png", "p5.png"}));
  EXPECT_EQ(call("read_dropped_images", {{"paths", json::array()}}), answered(json::array()));
}

}  // namespace
}  // namespace shell_test
