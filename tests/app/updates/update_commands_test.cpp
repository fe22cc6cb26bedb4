// The update check and installation against a fake update server on 127.0.0.1, with a key pair made
// by the test and an install prefix in a temp folder: the commands' answers, the executable that is (or
// is not) replaced, the coding service's restart request, the application's restart, and the menu's
// dialogs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "app/updates/interactive_check.hpp"
#include "app/updates/minisign.hpp"
#include "base/text/base64.hpp"
#include "tests/app/shell/command_calls.hpp"
#include "tests/app/updates/update_signer.hpp"
#include "tests/support/base/eventually.hpp"
#include "tests/support/base/files.hpp"
#include "tests/support/base/http/scripted_service.hpp"
#include "tests/support/base/nested_json.hpp"

namespace app::updates {
namespace {

using nlohmann::json;
using shell_test::CommandCalls;
using test_support::desktop::json_answer;

// The installed script and the offered one differ in content, so reading the file back tells which
// of them is in place.
constexpr const char* kOld = "#!/bin/sh\necho old\n";
constexpr const char* kNew = "#!/bin/sh\necho new\n";

// Gives the commands an update source on the scripted server and an installed executable to
// replace. A test calls offer() for the manifest and package() for the download; until then the
// server answers both paths with 404.
class Updates : public CommandCalls {
 protected:
  Updates() {
    test_support::write_text(executable(), kOld, 0755);
    // Every version in the tests is judged against 0.8.57, and the public key belongs to signer_,
    // so only its signatures are accepted.
    settings_->updates = {.manifest_url = server_.url() + "/sh/latest.json",
                          .public_key = signer_.public_key_setting(),
                          .current_version = "0.8.57",
                          .executable = executable(),
                          .request_limit = std::chrono::seconds(10)};
  }

  std::filesystem::path executable() const { return dir_ / "prefix/bin/pelorin"; }

  // The manifest offers `version` with the package at /pkg, signed as given.
  void offer(const std::string& version, json notes = nullptr, std::string signature = "") {
    // The signed comment carries the version as well, because the installer compares it with the
    // manifest's. An empty `signature` stands for a good one over kNew.
    if (signature.empty()) signature = signer_.sign(kNew, "timestamp:1\tfile:pelorin\tversion:" + version);
    // The signature is a text of several lines, so the manifest carries it in base64.
    json manifest = {{"version", version}, {"url", server_.url() + "/pkg"}, {"signature", base::base64::encode(signature)}};
    if (!notes.is_null()) manifest["notes"] = notes;
    server_.answer("GET", "/sh/latest.json", {.status = 200, .headers = {}, .body = manifest.dump(), .delay = {}});
  }
  // Any status but 200 comes with an empty body.
  void package(std::uint16_t status = 200) {
    server_.answer("GET", "/pkg", {.status = status, .headers = {}, .body = status == 200 ? kNew : "", .delay = {}});
  }
  bool restarted() { return application().restart_requested(); }
  std::size_t restart_requests() {
    std::size_t count = 0;
    // Adds one for each matching request, as true counts as 1.
    for (const auto& request : admin().requests()) count += request.method == "POST" && request.target == "/v1/desktop/service/restart";
    return count;
  }

  test_support::http::ScriptedService server_;
  UpdateSigner signer_;
};

// Goes from no source through bad manifests to real offers. Each offer() replaces the manifest
// before it.
TEST_F(Updates, TheCheckAnswersTheOfferOrNull) {
  // An empty key means that the build has no update source, which is answered without asking the
  // server.
  settings_->updates.public_key.clear();
  EXPECT_EQ(call("check_update"), refused("this build has no update source"));
  settings_->updates.public_key = signer_.public_key_setting();

  EXPECT_EQ(call("check_update"), refused("Update manifest request failed with status: 404 Not Found"));
  // A version alone is not enough: the package's address and signature are missing.
  server_.answer("GET", "/sh/latest.json", {.status = 200, .headers = {}, .body = R"({"version":"0.9.0"})", .delay = {}});
  EXPECT_EQ(call("check_update")["error"].get<std::string>().rfind("the update manifest is invalid: ", 0), 0u);
  // Nested arrays in place of the notes must also end in an ordinary refusal.
  server_.answer("GET", "/sh/latest.json",
                 {.status = 200, .headers = {}, .body = R"({"version":"0.9.0","notes":)" + test_support::nested_arrays() + "}",
                  .delay = {}});
  EXPECT_EQ(call("check_update")["error"].get<std::string>().rfind("the update manifest is invalid: ", 0), 0u);

  // None of these is newer: the same version, an older one, a pre-release, which comes before its
  // release, and a build suffix, which does not count in the order.
  for (const char* version : {"0.8.57", "0.8.56", "0.8.57-rc.1", "0.8.57+build.2"}) {
    offer(version);
    EXPECT_EQ(call("check_update"), answered(nullptr)) << version;
  }
  // Notes of nothing but white space are answered as null.
  offer("0.9.0", " \n\t ");
  EXPECT_EQ(call("check_update"), answered({{"version", "0.9.0"}, {"currentVersion", "0.8.57"}, {"notes", nullptr}}));
  // 0.10.0 is newer than 0.8.57 only if the parts are compared as numbers; as text, "10" would
  // come before "8". The notes keep their trailing space.
  offer("0.10.0", "Faster start-up. ");
  const auto answer = call("check_update");
  EXPECT_EQ(answer, answered({{"version", "0.10.0"}, {"currentVersion", "0.8.57"}, {"notes", "Faster start-up. "}}));
  offer("latest");
  EXPECT_EQ(call("check_update"), refused("the update manifest's version latest is not a version"));
}

// Each case fails at a different check, and after each the old executable must be untouched.
TEST_F(Updates, NothingIsInstalledOrRestartedUnlessTheSignedPackageArrives) {
  use_backend();
  // The restart request would succeed if it were sent, so a count of zero means that it was not.
  admin().script("POST", "service/restart", {json_answer(200, "{}")});
  package();
  struct Case {
    std::string version;
    std::string signature;  // empty: a good one
    std::uint16_t package_status;
    std::string error;
  };
  UpdateSigner stranger;  // another key under the same id
  UpdateSigner other_id("\x01\x02\x03\x04\x05\x06\x07\x88");
  // In order: nothing newer, no package, a signature over other bytes, a signed version that
  // differs from the offered one, a foreign key with the right id, a foreign id, and a text that
  // is no signature. The fourth keeps an older signed package from being passed off as 0.9.0.
  const Case cases[] = {
      {"0.8.57", "", 200, "pelorin sh is up to date"},
      {"0.9.0", "", 404, "Download request failed with status: 404 Not Found"},
      {"0.9.0", signer_.sign("other bytes", "version:0.9.0"), 200, "the update's signature does not verify"},
      {"0.9.0", signer_.sign(kNew, "version:0.8.1"), 200, "the update's signed version is not 0.9.0"},
      {"0.9.0", stranger.sign(kNew, "version:0.9.0"), 200, "the update's signature does not verify"},
      {"0.9.0", other_id.sign(kNew, "version:0.9.0"), 200, "the update was signed with another key"},
      {"0.9.0", "untrusted comment: x\nnot base64\n", 200, "the update signature is not a minisign signature"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    offer(c.version, nullptr, c.signature);
    package(c.package_status);
    EXPECT_EQ(call("install_update"), refused(c.error));
    EXPECT_EQ(test_support::read_text(executable()), kOld);
  }
  // A redirect is not followed but counts as a failed download.
  server_.redirect("/pkg", server_.url() + "/elsewhere");
  offer("0.9.0");
  EXPECT_EQ(call("install_update"), refused("Download request failed with status: 302 Found"));
  EXPECT_EQ(restart_requests(), 0u);
  EXPECT_FALSE(restarted());
  // No temporary file may stay beside the executable after a failure.
  EXPECT_EQ(test_support::names_in(executable().parent_path()), (std::vector<std::string>{"pelorin"}));
}

// The full path of a good update: the file is replaced, its mode kept, the service asked once to
// restart, and then the application restarts.
TEST_F(Updates, AVerifiedPackageReplacesTheExecutableAndTheApplicationRestarts) {
  use_backend();
  admin().script("POST", "service/restart", {json_answer(200, "{}")});
  offer("0.9.0");
  package();
  EXPECT_EQ(call("install_update"), answered(nullptr));
  EXPECT_EQ(test_support::read_text(executable()), kNew);
  EXPECT_EQ(test_support::mode_of(executable()), 0755);
  EXPECT_EQ(test_support::names_in(executable().parent_path()), (std::vector<std::string>{"pelorin"}));
  EXPECT_EQ(restart_requests(), 1u);
  // The restart may be requested only after the command's answer, so the test waits for it.
  EXPECT_TRUE(test_support::eventually([&] { return restarted(); }));
}

// A real key's id is eight random bytes, most of them 0x80 or more.
constexpr const char* kKeyIds[] = {"\x01\x02\x03\x04\x05\x06\x07\x08", "\xf4\x7f\x80\x00\x9b\xc3\x01\xfe",
                                   "\xff\xff\xff\xff\xff\xff\xff\xff"};

// The length is given because an id may contain a zero byte: the second one has it in fourth
// place, and a plain C string would end after three bytes.
std::string key_id(const char* bytes) { return std::string(bytes, 8); }

TEST_F(Updates, APackageSignedByAKeyOfAnyIdIsInstalled) {
  use_backend();
  package();
  for (const char* id : kKeyIds) {
    // The ids are not printable text, so the trace shows them in base64.
    SCOPED_TRACE(base::base64::encode(key_id(id)));
    const UpdateSigner signer(key_id(id));
    settings_->updates.public_key = signer.public_key_setting();
    // Puts the old script back, so that each round proves its own replacement.
    test_support::write_text(executable(), kOld, 0755);
    offer("0.9.0", nullptr, signer.sign(kNew, "timestamp:1\tfile:pelorin\tversion:0.9.0"));
    EXPECT_EQ(call("install_update"), answered(nullptr));
    EXPECT_EQ(test_support::read_text(executable()), kNew);
  }
}

// The service's restart is only asked for: a refusal must not undo the installation or hold back
// the application's restart.
TEST_F(Updates, AnUnansweredRestartRequestStillInstallsAndRestarts) {
  use_backend();  // service/restart is not scripted: answered 404
  offer("0.9.0");
  package();
  EXPECT_EQ(call("install_update"), answered(nullptr));
  EXPECT_EQ(test_support::read_text(executable()), kNew);
  EXPECT_TRUE(test_support::eventually([&] { return restarted(); }));
}

// Runs the check as the menu does, where the outcome is visible only in dialogs.
class MenuCheck : public Updates {
 protected:
  // `dialogs` is the total since the test began, not the number this check adds, because the
  // recorded list is never emptied.
  std::vector<mac::gui::MessageDialog> check_and_wait(std::size_t dialogs) {
    // Detached, so the coroutine reports nothing back here; waiting for dialogs is the only way to
    // follow it.
    boost::asio::co_spawn(executor(), app::updates::interactive_check(application().reference(), settings_->updates),
                          boost::asio::detached);
    return dialogs_->wait_for_messages(dialogs);
  }
};

TEST_F(MenuCheck, TellsTheOutcomeInSoftwareUpdateDialogs) {
  // No manifest is offered yet, so the first check meets a 404.
  auto shown = check_and_wait(1);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].message, "pelorin sh could not check for updates: Update manifest request failed with status: 404 Not Found");
  EXPECT_EQ(shown[0].kind, mac::gui::MessageKind::error);

  offer("0.8.57");
  shown = check_and_wait(2);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[1].message, "pelorin sh 0.8.57 is the newest version.");
  EXPECT_EQ(shown[1].kind, mac::gui::MessageKind::info);
  // Without a confirming label the dialog only informs and offers no choice.
  EXPECT_FALSE(shown[1].confirm_label);

  // "Later": nothing more.
  offer("0.9.0", "One line.");
  shown = check_and_wait(3);
  ASSERT_EQ(shown.size(), 3u);
  // The notes follow the fixed text after a blank line.
  EXPECT_EQ(shown[2].message,
            "pelorin sh 0.9.0 is available; you have 0.8.57. Running agents keep working through the restart.\n\nOne line.");
  EXPECT_EQ(shown[2].confirm_label, "Install and Restart");
  EXPECT_EQ(shown[2].cancel_label, "Later");
  for (const auto& dialog : shown) EXPECT_EQ(dialog.title, "Software Update");

  // "Install and Restart" whose download fails: one more dialog.
  use_backend();
  package(404);
  // Must be set before the check starts, as the dialog is answered as soon as it is shown.
  dialogs_->confirm_next(true);
  // Three dialogs were there before: the offer is the fourth and the failed installation the
  // fifth.
  shown = check_and_wait(5);
  ASSERT_EQ(shown.size(), 5u);
  EXPECT_EQ(shown[4].title, "Software Update");
  EXPECT_EQ(shown[4].message, "The update could not be installed: Download request failed with status: 404 Not Found");
  EXPECT_EQ(shown[4].kind, mac::gui::MessageKind::error);
  // Counts over the whole test, so it also shows that "Later" downloaded nothing.
  std::size_t downloads = 0;
  for (const auto& request : server_.requests()) downloads += request.target == "/pkg";
  EXPECT_EQ(downloads, 1u) << "only after Install and Restart";
  EXPECT_EQ(test_support::read_text(executable()), kOld);
}

// A signature text covers the bytes and, separately, its trusted comment. verify() returns that
// comment only if both hold.
TEST(Minisign, BothSignaturesMustVerify) {
  UpdateSigner signer;
  const auto file = base::base64::decode(signer.public_key_setting());
  const auto key = app::updates::minisign::read_public_key(*file);
  ASSERT_TRUE(key);
  EXPECT_EQ(app::updates::minisign::verify(*key, "bytes", signer.sign("bytes", "version:1.0.0", false)), "version:1.0.0");
  EXPECT_EQ(app::updates::minisign::verify(*key, "bytes", signer.sign("bytes", "c", true)), "c");
  auto altered = signer.sign("bytes", "version:1.0.0");
  // Changes only the comment, 13 characters for 13, so the signature over the bytes still holds
  // and the one over the comment must fail.
  altered.replace(altered.find("version:1.0.0"), 13, "version:9.0.0");
  EXPECT_EQ(app::updates::minisign::verify(*key, "bytes", altered).error(), "the update's trusted comment does not verify");
  // "AAAA" is valid base64 but decodes to three bytes, too few for a key.
  EXPECT_EQ(app::updates::minisign::read_public_key("untrusted comment: x\nAAAA\n").error(), "the update public key is invalid");
}

// For each id, the matching key verifies and a key whose id differs by one bit is refused because
// of the id.
TEST(Minisign, TheKeyIdMatchesByteForByte) {
  for (const char* id : kKeyIds) {
    SCOPED_TRACE(base::base64::encode(key_id(id)));
    const UpdateSigner signer(key_id(id));
    const auto key = app::updates::minisign::read_public_key(*base::base64::decode(signer.public_key_setting()));
    ASSERT_TRUE(key);
    EXPECT_EQ(app::updates::minisign::verify(*key, "bytes", signer.sign("bytes", "c")), "c");
    // In the first id this turns the last byte from 0x08 into 0x88, and in the third from 0xff
    // into 0x7f, so the change is tried in both directions.
    std::string near = key_id(id);
    near[7] = static_cast<char>(near[7] ^ 0x80);  // the same id but for the top bit of one byte
    EXPECT_EQ(app::updates::minisign::verify(*key, "bytes", UpdateSigner(near).sign("bytes", "c")).error(),
              "the update was signed with another key");
  }
}

}  // namespace
}  // namespace app::updates
