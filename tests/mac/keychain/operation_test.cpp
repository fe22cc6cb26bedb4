// What the helper answers for each outcome of its place's calls.
#include <gtest/gtest.h>

#include <map>

#include "mac/keychain/operation.hpp"

namespace mac::keychain {
namespace {

// Items in memory whose write can fail, or keep something other than what it was given.
class FakeItems : public Items {
 public:
  // std::less<> lets find take a string_view as it is; only operator[] in write has to build a
  // std::string key.
  std::map<std::string, std::string, std::less<>> items;
  // When set, write hands back this status and stores nothing.
  std::optional<int> write_status;
  std::optional<std::string> kept_instead;  // what a write keeps; nullopt keeps the value
  // Makes write report success without storing anything, so only a read afterwards can show that
  // the item is absent.
  bool write_loses_item = false;

  std::expected<std::optional<std::string>, int> read(std::string_view account) override {
    // The result has two layers: the outer expected carries a failure status, the inner optional
    // says whether the item exists. An absent account is therefore a successful read of nullopt.
    if (auto found = items.find(account); found != items.end()) return std::optional<std::string>(found->second);
    return std::optional<std::string>();
  }
  std::expected<void, int> write(std::string_view account, std::string_view value) override {
    if (write_status) return std::unexpected(*write_status);
    if (!write_loses_item) items[std::string(account)] = kept_instead.value_or(std::string(value));
    return {};
  }
  std::expected<void, int> remove(std::string_view account) override {
    // Removing an absent account succeeds too, which the remove of "missing" further down depends
    // on.
    if (auto found = items.find(account); found != items.end()) items.erase(found);
    return {};
  }
};

// Every row starts from fresh items and writes "value" to account "a", so the rows differ only in
// how the fake misbehaves. A write that reports success is still answered as a failure unless the
// item can be read back byte for byte.
TEST(KeychainOperation, AWriteSucceedsOnlyWhenItReadsBackExactly) {
  const auto access = [](int status) { return Answer(std::unexpected(access_failed(status))); };
  // The wording is pinned once here, so the rows below can build their expected answers with
  // access_failed itself.
  EXPECT_EQ(access_failed(-25300), "macOS Keychain access failed (-25300). Unlock your login keychain or allow "
                                   "access, then try again.");
  struct Case {
    const char* name;
    void (*arrange)(FakeItems&);
    Answer answer;
  };
  // "valu" differs from "value" in length and "valU" only in the case of its last byte, so
  // comparing lengths or ignoring case would let one of them through. An item that is gone after
  // the write is answered with status -25300 rather than with the read-back message.
  const Case cases[] = {
      {"stored", [](FakeItems&) {}, Answer(std::nullopt)},
      {"write fails", [](FakeItems& f) { f.write_status = 13; }, access(13)},
      {"nothing stored", [](FakeItems& f) { f.write_loses_item = true; }, access(-25300)},
      {"shorter", [](FakeItems& f) { f.kept_instead = "valu"; },
       Answer(std::unexpected(std::string("A Keychain write did not read back.")))},
      {"other bytes", [](FakeItems& f) { f.kept_instead = "valU"; },
       Answer(std::unexpected(std::string("A Keychain write did not read back.")))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeItems items;
    c.arrange(items);
    EXPECT_EQ(perform(items, Request{Operation::write, "a", "value", {}}), c.answer);
  }
}

TEST(KeychainOperation, ReadsAnswerTextNothingOrRefuseOtherBytes) {
  FakeItems items;
  // The bytes C3 A9 are valid UTF-8, while FF can't occur in UTF-8 at all, so the first item is
  // answered unchanged and the second is refused.
  items.items["text"] = "h\xc3\xa9";
  items.items["bytes"] = "\xff\xfe";
  EXPECT_EQ(perform(items, Request{Operation::read, "text", {}, {}}), Answer(std::string("h\xc3\xa9")));
  EXPECT_EQ(perform(items, Request{Operation::read, "missing", {}, {}}), Answer(std::nullopt));
  EXPECT_EQ(perform(items, Request{Operation::read, "bytes", {}, {}}),
            Answer(std::unexpected(std::string("A Keychain item is not text."))));
  EXPECT_EQ(perform(items, Request{Operation::remove, "missing", {}, {}}), Answer(std::nullopt));
}

// Several reads in one answer: an object of texts and nulls, or the first failure for them all.
TEST(KeychainOperation, AReadOfManyAnswersThemAllOrItsFirstFailure) {
  FakeItems items;
  items.items["a"] = "x\"y";
  items.items["bytes"] = "\xff";
  const auto many = [](std::vector<std::string> accounts) { return Request{Operation::read_many, {}, {}, accounts}; };
  // The answer's text is itself a JSON object, so the quote in x"y comes back escaped inside it,
  // and a missing account is a null member rather than a failure.
  EXPECT_EQ(perform(items, many({"a", "missing"})), Answer(std::string(R"({"a":"x\"y","missing":null})")));
  EXPECT_EQ(perform(items, many({})), Answer(std::string("{}")));
  // Account "a" reads well here, yet its text is dropped: one unreadable item fails the whole
  // answer.
  EXPECT_EQ(perform(items, many({"a", "bytes"})), Answer(std::unexpected(std::string("A Keychain item is not text."))));
}

}  // namespace
}  // namespace mac::keychain
