/*
 * Fixes the JSON text of two small messages and what their readers demand. BootstrapInfo is
 * written, compared character by character and read back, so the order of its fields and the
 * omission of empty ones are part of the contract. Damaged texts then show which error is
 * reported, and AccountRegistration gets the same treatment in brief.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/account_registration.hpp"
#include "core/bootstrap_info.hpp"

using core::BootstrapInfo;

TEST(BootstrapInfo, WritesTokenAndErrorOnlyWhenSet) {
  BootstrapInfo info;
  info.port = 43121;
  info.local_url = "http://127.0.0.1:43121";
  info.remote_urls = {"http://100.64.0.7:43121", "http://192.168.1.5:43121"};
  info.pi_path = "/usr/local/bin/pi";
  info.server_ready = true;
  EXPECT_EQ(core::to_text(info),
            R"({"port":43121,"localUrl":"http://127.0.0.1:43121","remoteUrls":["http://100.64.0.7:43121",)"
            R"("http://192.168.1.5:43121"],"piPath":"/usr/local/bin/pi","serverReady":true})");

  // The token comes before the port and the error comes last. The emptied list is still written,
  // as [], because only the token and the error are left out when empty.
  info.token = "k";
  info.error = "port 43121 is unavailable: Address already in use (os error 98)";
  info.remote_urls.clear();
  info.server_ready = false;
  EXPECT_EQ(core::to_text(info),
            R"({"token":"k","port":43121,"localUrl":"http://127.0.0.1:43121","remoteUrls":[],)"
            R"("piPath":"/usr/local/bin/pi","serverReady":false,)"
            R"x("error":"port 43121 is unavailable: Address already in use (os error 98)"})x");
}

TEST(BootstrapInfo, ReadsWhatItWritesAndRequiresTheRest) {
  BootstrapInfo info;
  info.port = 8080;
  info.local_url = "http://127.0.0.1:8080";
  info.pi_path = "pi";
  const auto back = core::read::from_text<BootstrapInfo>(core::to_text(info));
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_EQ(back->port, 8080);
  EXPECT_EQ(back->local_url, "http://127.0.0.1:8080");
  // Neither field is in the text, so the reader must take their absence as empty rather than as an
  // error.
  EXPECT_EQ(back->token, "");
  EXPECT_EQ(back->error, "");

  struct Case {
    std::string text;
    std::string error_start;
  };
  // The first text also lacks the token and the error, yet only serverReady is reported. 65536 is
  // one more than a 16-bit port can hold. The last text lacks most fields too, but the repeated
  // port is reported first.
  const std::vector<Case> cases = {
      {R"({"port":1,"localUrl":"u","remoteUrls":[],"piPath":""})", "missing field `serverReady`"},
      {R"({"port":65536,"localUrl":"u","remoteUrls":[],"piPath":"","serverReady":true})", "invalid value: integer `65536`"},
      {R"({"port":1,"port":2})", "duplicate field `port`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto read = core::read::from_text<BootstrapInfo>(c.text);
    ASSERT_FALSE(read.has_value());
    EXPECT_TRUE(read.error().message.starts_with(c.error_start)) << read.error().message;
  }
}

TEST(AccountRegistration, WritesAndReadsItsMessage) {
  EXPECT_EQ(core::to_text(core::AccountRegistration{"Check your \"inbox\""}), R"({"message":"Check your \"inbox\""})");
  // A field the record does not know is passed over, while the empty object below fails for want
  // of a message.
  const auto read = core::read::from_text<core::AccountRegistration>(R"({"extra":1,"message":"ok"})");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->message, "ok");
  EXPECT_FALSE(core::read::from_text<core::AccountRegistration>("{}").has_value());
}
