// The eight Gmail tools: their catalogue, their argument checks (made before any Gmail call) and
// their Gmail calls against the fake Gmail.
#include <chrono>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/async/block_on.hpp"
#include "base/async/runtime.hpp"
#include "relay/gmail/google_http.hpp"
#include "relay/gmail/tools/arguments.hpp"
#include "relay/gmail/tools/call.hpp"
#include "relay/gmail/tools/catalog.hpp"
#include "tests/support/relay/fake_google.hpp"

namespace relay::gmail::tools {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Covers the Gmail tools from three sides: the catalogue that clients see, the readers that check
// arguments, and the calls made through tools::call. Bad arguments are reported before a request
// goes out, which the tests confirm from the fake's request log; its size and last entry serve
// other checks too. In the fixture, call() builds a Mailbox for the token, runs one tool to its
// end and gives back its JSON or a GmailError. The catalogue's wording is compared literally, so a
// changed description needs a changed test.
TEST(GmailCatalog, ListsTheEightToolsInOrderWithTheirSchemasAndAnnotations) {
  const auto tools = definitions();
  std::vector<std::string> names;
  for (const auto& tool : tools) names.push_back(tool.at("name"));
  // The order counts beyond this check, because the lines below pick tools by position: tools[5]
  // is create_draft and tools[7] is trash_thread.
  EXPECT_EQ(names, (std::vector<std::string>{"get_profile", "search_threads", "get_thread", "list_labels", "list_drafts",
                                             "create_draft", "modify_thread_labels", "trash_thread"}));
  // Comparing dumped text also fixes the order of the members, which nlohmann::json's default
  // object type sorts by key.
  EXPECT_EQ(tools[0].dump(),
            R"({"annotations":{"readOnlyHint":true},"description":"The mailbox's address and message counts. Use it to confirm which account this is.",)"
            R"("inputSchema":{"properties":{},"required":[],"type":"object"},"name":"get_profile"})");
  EXPECT_EQ(tools[1].at("inputSchema").dump(),
            R"({"properties":{"limit":{"description":"1-25, default 10","type":"integer"},)"
            R"("page_token":{"description":"next_page_token from the previous call, to get the next page","type":"string"},)"
            R"("query":{"description":"Gmail search query; leave empty for all mail","type":"string"}},"required":[],"type":"object"})");
  EXPECT_EQ(tools[1].at("description"),
            "Search threads, newest first, with Gmail query syntax such as 'in:inbox', 'is:unread', 'from:ana newer_than:7d'. "
            "Returns thread_id, subject, from, date, unread and snippet for each, plus next_page_token when more exist.");
  EXPECT_EQ(tools[2].at("inputSchema").at("properties").at("thread_id").at("description"), "thread_id from search_threads");
  EXPECT_EQ(tools[2].at("description"),
            "Read one thread: each message's from, to, date, subject and plain-text body (bodies over 6000 characters are cut).");
  EXPECT_EQ(tools[5].at("inputSchema").at("required"), json({"to", "subject", "body"}));
  EXPECT_EQ(tools[5].at("inputSchema").at("properties").at("thread_id").at("description"), "Optional thread_id to reply in");
  // destructiveHint is spelled out as false because MCP takes a missing one as true for a tool
  // that is not read-only.
  EXPECT_EQ(tools[5].at("annotations"), json({{"readOnlyHint", false}, {"destructiveHint", false}}));
  EXPECT_EQ(tools[6].at("inputSchema").at("properties").at("add").dump(),
            R"({"description":"Label IDs, e.g. INBOX, UNREAD, STARRED, or a user label ID from list_labels","items":{"type":"string"},"type":"array"})");
  // Adding or removing the same labels a second time changes nothing more, hence the extra
  // idempotentHint that create_draft does not have.
  EXPECT_EQ(tools[6].at("annotations"), json({{"readOnlyHint", false}, {"destructiveHint", false}, {"idempotentHint", true}}));
  EXPECT_EQ(tools[7].at("annotations"), json({{"readOnlyHint", false}, {"destructiveHint", true}}));
  EXPECT_EQ(tools[7].at("inputSchema").at("properties").at("thread_id"), json({{"type", "string"}, {"description", "thread_id"}}));
  EXPECT_EQ(tools[7].at("description"), "Move a thread to the trash. It can be restored from Gmail for 30 days.");
}

// limit returns text ready for the query string. Integers from zero up are clamped to 1 to 25, so
// 0 gives 1 and 100 gives 25. Other input gives 10: -3, 2.5, the string "5", and 5.0 too, since
// nlohmann::json keeps it as a float. The largest unsigned 64-bit value must give 25, so it cannot
// be narrowed to a signed type first, where it would become -1 and end up as 10.
TEST(GmailArguments, LimitsAreClampedAndAnythingElseIsTen) {
  const std::pair<json, const char*> cases[] = {
      {json{{"limit", 0}}, "1"},   {json{{"limit", 1}}, "1"},       {json{{"limit", 25}}, "25"},
      {json{{"limit", 100}}, "25"}, {json{{"limit", -3}}, "10"},    {json{{"limit", 2.5}}, "10"},
      {json{{"limit", 5.0}}, "10"}, {json{{"limit", "5"}}, "10"},   {json::object(), "10"},
      {json::array({1}), "10"},     {json{{"limit", 18446744073709551615ull}}, "25"},
  };
  for (const auto& [arguments, expected] : cases) EXPECT_EQ(limit(arguments), expected) << arguments.dump();
}

// The ID becomes part of a URL path, so a slash, a dot or a space inside it must not get through.
// Surrounding spaces are trimmed before the check, and the length may go up to 128: that many
// letters pass and 129 do not.
TEST(GmailArguments, ThreadIdsAreTrimmedAndChecked) {
  const auto not_an_id = GmailError::message("'thread_id' is not a Gmail thread ID. Use a thread_id from search_threads.");
  EXPECT_EQ(thread_id({{"thread_id", " 18c0ffee-_Z "}}), "18c0ffee-_Z");
  EXPECT_EQ(thread_id({{"thread_id", std::string(128, 'a')}}), std::string(128, 'a'));
  for (const json& given : {json("a/b"), json("a.b"), json("a b"), json(std::string(129, 'a')), json("é")}) {
    EXPECT_EQ(thread_id({{"thread_id", given}}).error(), not_an_id) << given.dump();
  }
  // A blank value, a number, or arguments that are no object count as a missing ID and not as a
  // malformed one, so the message differs from the one above.
  for (const json& arguments : {json::object(), json{{"thread_id", "  "}}, json{{"thread_id", 7}}, json("t1")}) {
    EXPECT_EQ(thread_id(arguments).error(), GmailError::message("'thread_id' is required")) << arguments.dump();
  }
}

// Label IDs are passed on untouched: " x " is not trimmed and the empty string is not dropped, in
// contrast to thread IDs. A missing or null list means no labels, while a bare string, a list
// holding a number and an object are refused. The second argument names the member to read and
// reappears in the error text.
TEST(GmailArguments, LabelListsAreStringsAsTheyAre) {
  EXPECT_EQ(label_ids({{"add", {"STARRED", " x ", ""}}}, "add"), (std::vector<std::string>{"STARRED", " x ", ""}));
  EXPECT_EQ(label_ids({{"add", nullptr}}, "add"), std::vector<std::string>{});
  EXPECT_EQ(label_ids(json::object(), "remove"), std::vector<std::string>{});
  for (const json& bad : {json("STARRED"), json({1}), json::object()}) {
    EXPECT_EQ(label_ids({{"add", bad}}, "add").error(), GmailError::message("'add' must be a list of label IDs")) << bad.dump();
  }
}

struct GmailTools : ::testing::Test {
  test_support::relay::FakeGoogle google;
  base::async::Runtime runtime{4};
  GoogleHttp http{{.connect = 1s, .request = 5s}};

  std::expected<json, GmailError> call(const std::string& name, json arguments, std::string token = "tok-good") {
    const Mailbox mailbox(http, google.endpoints().api_base, std::move(token));
    // Qualified because the plain name would find this member function instead of the tool entry
    // point.
    return base::async::block_on(runtime.executor(), tools::call(mailbox, name, std::move(arguments)));
  }
  // Joins method and target of the logged requests, in the order in which the fake recorded them.
  std::vector<std::string> targets() {
    std::vector<std::string> seen;
    for (const auto& request : google.gmail_requests()) seen.push_back(request.method + " " + request.target);
    return seen;
  }
};

// A search first lists the threads and then fetches the metadata of each, with at most five
// requests open at once. The summaries follow the order of the list, however the parallel answers
// come in.
TEST_F(GmailTools, ASearchSummarisesEachThreadInOrderWithFiveRequestsInFlight) {
  // Long enough for every request the search may have outstanding to be in flight together.
  google.set_metadata_delay(500ms);
  const auto found = call("search_threads", {{"query", " in:inbox "}, {"limit", 7}, {"page_token", "p1"}});
  ASSERT_TRUE(found) << found.error().text();
  const auto& threads = found->at("threads");
  std::vector<std::string> ids;
  for (const auto& thread : threads) ids.push_back(thread.at("thread_id"));
  EXPECT_EQ(ids, (std::vector<std::string>{"t1", "t2", "t3", "t4", "t5", "t6"}));
  EXPECT_EQ(threads[0], json({{"thread_id", "t1"}, {"subject", "Re: Old news"}, {"from", "Di <di@example.com>"},
                              {"date", "Tue, 6 Jan 2026 09:00:00 +0000"}, {"messages", 2}, {"unread", false},
                              {"snippet", "About Re: Old news"}}));
  EXPECT_EQ(threads[1].at("unread"), true);
  EXPECT_EQ(found->at("next_page_token"), "p2");
  EXPECT_EQ(found->at("has_more"), true);
  // With six threads and five places, the peak must be exactly five. A lower number would mean
  // that the search waits more than it has to, a higher one that the bound is gone.
  EXPECT_EQ(google.most_metadata_in_flight(), 5);
  const auto seen = targets();
  // One request for the list and one for each of its six threads.
  ASSERT_EQ(seen.size(), 7u);
  // The list request comes first because the thread IDs come from it. The query is encoded with
  // its outer spaces kept, so " in:inbox " turns into +in%3Ainbox+.
  EXPECT_EQ(seen[0], "GET /gmail/v1/users/me/threads?maxResults=7&pageToken=p1&q=+in%3Ainbox+");
  // The metadata requests overlap, so their places in the log are not fixed and this one is looked
  // for by its text.
  EXPECT_NE(std::ranges::find(seen, "GET /gmail/v1/users/me/threads/t6?format=metadata&metadataHeaders=Subject"
                                    "&metadataHeaders=From&metadataHeaders=Date"),
            seen.end());
}

// maxResults is sent whether or not a limit was given, with 10 as the default. A query or page
// token made of spaces is left out altogether, not sent as an empty pair.
TEST_F(GmailTools, ASearchSendsOnlyThePairsItHas) {
  const std::pair<json, const char*> cases[] = {
      {json{{"query", "   "}, {"page_token", " "}, {"limit", 0}}, "/gmail/v1/users/me/threads?maxResults=1"},
      {json{{"limit", 100}}, "/gmail/v1/users/me/threads?maxResults=25"},
      {json{{"query", "none"}}, "/gmail/v1/users/me/threads?maxResults=10&q=none"},
  };
  for (const auto& [arguments, target] : cases) {
    // The size before the call is the index at which the call's first request will be logged.
    const auto before = google.gmail_requests().size();
    call("search_threads", arguments);
    EXPECT_EQ(google.gmail_requests().at(before).target, target);
  }
  // An empty search has the same three members as a full one, with null as the token for the next
  // page.
  EXPECT_EQ(call("search_threads", {{"query", "none"}}), json({{"threads", json::array()}, {"next_page_token", nullptr},
                                                                {"has_more", false}}));
}

// A search is all or nothing: one thread that cannot be fetched turns the whole call into an
// error, so the caller does not take a shortened list for a complete one.
TEST_F(GmailTools, OneFailedThreadFailsTheWholeSearch) {
  const auto failed = call("search_threads", {{"query", "has:gone"}});
  EXPECT_EQ(failed.error(), GmailError::message("Gmail 404 Not Found: Requested entity was not found."));
  // An upper bound and not an exact count, since the failure may arrive before five requests have
  // overlapped.
  EXPECT_LE(google.most_metadata_in_flight(), 5);
  // A refused token has an error value of its own, apart from Gmail's other failures, so that
  // callers can tell when a new sign-in is needed.
  EXPECT_EQ(call("search_threads", {}, "tok-expired").error(), GmailError::unauthorized());
}

TEST_F(GmailTools, AThreadIsReadAsPlainTextCutAtSixThousandCharacters) {
  const auto thread = call("get_thread", {{"thread_id", " t-mime "}});
  ASSERT_TRUE(thread) << thread.error().text();
  // The body keeps the CR LF between its lines, and the spaces around the requested ID are gone
  // from the answer.
  EXPECT_EQ(*thread, json({{"thread_id", "t-mime"},
                           {"messages", json::array({{{"message_id", "m-mime"},
                                                      {"from", "Bo <bo@example.com>"},
                                                      {"to", "ana@example.com"},
                                                      {"date", "Mon, 5 Jan 2026 10:00:00 +0000"},
                                                      {"subject", "Both kinds"},
                                                      {"body", "Plain hello\r\nSecond line"}}})}}));
  EXPECT_EQ(google.gmail_requests().back().target, "/gmail/v1/users/me/threads/t-mime?format=full");
  // Returns a copy of the body, because the result of call() is a temporary that is gone once the
  // lambda returns.
  const auto body = [&](const char* id) { return call("get_thread", {{"thread_id", id}})->at("messages")[0].at("body"); };
  EXPECT_EQ(body("t-html"), "Hello &amp;bold Second part");
  EXPECT_EQ(body("t-padded"), "Hi!!");
  EXPECT_EQ(body("t-unpadded"), "Hi!!");
  // The thread is still returned, with an empty body in place of an error.
  EXPECT_EQ(body("t-plus"), "");
  std::string cut;
  // The cut counts characters and not bytes. é takes two bytes in UTF-8, so the expected text is
  // 6000 characters but 12000 bytes long, and a cut by bytes would leave half of it.
  for (int i = 0; i < 6000; ++i) cut += "é";
  EXPECT_EQ(body("t-long"), cut);

  // The reads above have already filled the log, so its size is noted here and compared after the
  // bad IDs.
  const auto before = google.gmail_requests().size();
  for (const char* bad : {"a/b", "a.b", "a b"}) {
    EXPECT_EQ(call("get_thread", {{"thread_id", bad}}).error().text(),
              "'thread_id' is not a Gmail thread ID. Use a thread_id from search_threads.");
  }
  EXPECT_EQ(call("get_thread", {{"thread_id", std::string(129, 'x')}}).error().text(),
            "'thread_id' is not a Gmail thread ID. Use a thread_id from search_threads.");
  EXPECT_EQ(google.gmail_requests().size(), before) << "bad arguments never reach Gmail";
}

TEST_F(GmailTools, LabelsAndDraftsAreListed) {
  // A label is reduced to its ID and name. Where there is no ID the member stays and holds null,
  // so the shape is the same throughout the list.
  EXPECT_EQ(call("list_labels", {}), json::parse(R"([{"id":"INBOX","name":"INBOX"},{"id":"Label_1","name":"Work"},{"id":null,"name":"no id"}])"));
  // resultSizeEstimate is Gmail's own member, so drafts are handed on in Gmail's form and not
  // reshaped the way search results are.
  EXPECT_EQ(call("list_drafts", {{"limit", 3}, {"page_token", "d2"}})->at("resultSizeEstimate"), 1);
  EXPECT_EQ(google.gmail_requests().back().target, "/gmail/v1/users/me/drafts?maxResults=3&pageToken=d2");
  // An array in place of the arguments does no harm to a tool that takes none.
  EXPECT_EQ(call("get_profile", json::array())->at("emailAddress"), "ana@example.com");
}

// The fields are checked in the order to, subject, body and then thread_id, and the first problem
// is the one reported. The row with a subject alone lacks both to and body and is told about to. A
// body of one space counts as missing.
TEST_F(GmailTools, ADraftIsCheckedThenPostedAsRawMessageText) {
  const std::pair<json, const char*> missing[] = {
      {json{{"subject", "s"}, {"body", "b"}}, "'to' is required"},
      {json{{"to", "a@x"}, {"body", "b"}}, "'subject' is required"},
      {json{{"to", "a@x"}, {"subject", "s"}}, "'body' is required"},
      {json{{"subject", "s"}}, "'to' is required"},
      {json{{"to", "a@x"}, {"subject", "s"}, {"body", " "}}, "'body' is required"},
      {json{{"to", "a@x"}, {"subject", "s"}, {"body", "b"}, {"thread_id", "two words"}},
       "'thread_id' is not a Gmail thread ID. Use a thread_id from search_threads."},
  };
  for (const auto& [arguments, text] : missing) EXPECT_EQ(call("create_draft", arguments).error().text(), text);
  // Has to stand before the first good draft below, since it shows that none of the refused ones
  // reached Gmail.
  EXPECT_TRUE(google.gmail_requests().empty());

  // A line break inside a value must not start a header of its own. The CR LF becomes one space,
  // so the text after it stays on the To line and no Bcc header arises.
  const auto draft = call("create_draft", {{"to", "ana@example.com\r\nBcc: eve@example.com"}, {"subject", "Hello"},
                                           {"body", "Hi Ana,\n"}, {"cc", "cy@example.com"}, {"thread_id", " t1 "}});
  ASSERT_TRUE(draft) << draft.error().text();
  EXPECT_EQ(draft->at("message").at("threadId"), "t1");
  // A blank thread ID means that none was given, whereas "two words" above is refused as
  // malformed.
  call("create_draft", {{"to", "a@x"}, {"subject", "s"}, {"body", "b"}, {"thread_id", " "}});
  const auto drafts = google.drafts();
  ASSERT_EQ(drafts.size(), 2u);
  // Header lines end in CR LF and an empty line closes them. The body follows as it was given, so
  // its single newline is not changed.
  EXPECT_EQ(drafts[0],
            "To: ana@example.com Bcc: eve@example.com\r\nSubject: Hello\r\nMIME-Version: 1.0\r\n"
            "Content-Type: text/plain; charset=UTF-8\r\nCc: cy@example.com\r\n\r\nHi Ana,\n");
  const auto posted = json::parse(google.gmail_requests().back().body);
  // For a draft outside a thread the member has to be absent, not present with an empty value.
  EXPECT_FALSE(posted.at("message").contains("threadId"));
  EXPECT_EQ(google.gmail_requests().back().target, "/gmail/v1/users/me/drafts");
}

TEST_F(GmailTools, LabelsChangeAndThreadsGoToTheTrash) {
  EXPECT_EQ(call("modify_thread_labels", {{"thread_id", "t1"}, {"add", "STARRED"}}).error().text(),
            "'add' must be a list of label IDs");
  EXPECT_EQ(call("modify_thread_labels", {{"thread_id", "t1"}, {"remove", {1}}}).error().text(),
            "'remove' must be a list of label IDs");
  // Checked before the first valid change, while the log can still show that both bad lists were
  // stopped early.
  EXPECT_TRUE(google.gmail_requests().empty());
  EXPECT_EQ(call("modify_thread_labels", {{"thread_id", "t1"}, {"add", {"STARRED"}}}), json({{"id", "t1"}, {"changed", "modify"}}));
  // Both lists are sent, and the one the caller left out goes as an empty array.
  EXPECT_EQ(google.gmail_requests().back().body, R"({"addLabelIds":["STARRED"],"removeLabelIds":[]})");
  EXPECT_EQ(google.gmail_requests().back().target, "/gmail/v1/users/me/threads/t1/modify");
  EXPECT_EQ(call("trash_thread", {{"thread_id", "t2"}}), json({{"id", "t2"}, {"changed", "trash"}}));
  // Moving to the trash needs no details, but the request still carries an empty JSON object.
  EXPECT_EQ(google.gmail_requests().back().body, "{}");
}

// Names are matched exactly, so Get_Profile is not get_profile, and tools/list is a method of the
// protocol and not a tool. The text repeats the name unchanged, which lets the caller see what it
// really sent.
TEST_F(GmailTools, AnUnknownNameIsRefusedAsItWasWritten) {
  for (const char* name : {"Get_Profile", "", "tools/list"}) {
    EXPECT_EQ(call(name, {}).error().text(),
              std::string("Unknown Gmail tool '") + name + "'. Call tools/list for the available tools.");
  }
  EXPECT_TRUE(google.gmail_requests().empty());
}

}  // namespace
}  // namespace relay::gmail::tools
