/*
 * Checks how a connector's display name becomes an identifier. slug reduces the name to ASCII
 * letters, digits and single underscores, and server_name puts a prefix before such a slug and
 * counts upwards until the result clashes with no existing name.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/connectors.hpp"

namespace {

TEST(ConnectorSlug, KeepsAsciiLettersAndDigitsWithSingleSeparators) {
  struct Case {
    std::string name;
    std::string slug;
  };
  // A run of other characters becomes one "_", and none is left at either end before the cut to
  // 40. In "Café Tools" the é and the space form one run, hence "caf_tools".
  const std::vector<Case> cases = {
      {"  My Server  ", "my_server"},
      {"a--b__c", "a_b_c"},
      {"__x__", "x"},
      {"Café Tools", "caf_tools"},
      {"XcodeBuildMCP", "xcodebuildmcp"},
      {"my-server-2", "my_server_2"},
      {"---", ""},
      {"", ""},
      {"été", "t"},
      {"日本語", ""},
      {"\u00a0\u3000Work\u2003", "work"},  // Unicode white space is trimmed
      {"a\u2003b", "a_b"},                  // and separates inside
      {std::string(45, 'A'), std::string(40, 'a')},
      {std::string(39, 'a') + " b", std::string(39, 'a') + "_"},  // cut after the trailing "_" is removed
      {"a\xff" "b", "a_b"},  // a byte that is not UTF-8 separates too
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(core::connectors::slug(c.name), c.slug);
  }
}

TEST(ConnectorServerName, PrefixesTheSlugAndCountsPastClashes) {
  struct Case {
    std::string prefix;
    std::string name;
    std::vector<std::string> existing;
    std::string result;
  };
  // A slug that equals the prefix, or starts with it and "_", does not get it twice; "gmailwork"
  // lacks the separator and does. An empty slug gives the prefix alone. Clashes ignore ASCII case
  // and treat "-" as "_", so "GMAIL-WORK" takes gmail_work, gmail_work_2 is taken as well, and the
  // answer is gmail_work_3. Only the slug is limited to 40, not the whole name.
  const std::vector<Case> cases = {
      {"gmail", "", {}, "gmail"},
      {"gmail", "Work", {}, "gmail_work"},
      {"gmail", "Gmail Work", {}, "gmail_work"},
      {"gmail", "GMAIL", {}, "gmail"},
      {"gmail", "gmailwork", {}, "gmail_gmailwork"},
      {"gmail", "Work", {"gmail_work"}, "gmail_work_2"},
      {"gmail", "Work", {"GMAIL-WORK", "gmail_work_2"}, "gmail_work_3"},
      {"gmail", "Work", {"gmail-work"}, "gmail_work_2"},
      {"gmail", "!!!", {"gmail"}, "gmail_2"},
      {"gmail", "日本", {"Gmail", "gmail_2", "gmail_3"}, "gmail_4"},
      {"pelorin_hub", "Team", {"pelorin_hub"}, "pelorin_hub_team"},
      {"pelorin_hub", "pelorin hub team", {}, "pelorin_hub_team"},
      {"gmail", "Work", {"gmail_work", "gmail_work_2_2"}, "gmail_work_2"},  // counters do not stack
      {"gmail", "Work", {"gmail_wörk"}, "gmail_work"},                     // other bytes compare exactly
      {"gmail", std::string(45, 'x'), {}, "gmail_" + std::string(40, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prefix + " / " + c.name);
    EXPECT_EQ(core::connectors::server_name(c.prefix, c.name, c.existing), c.result);
  }
}

}  // namespace
