/*
 * Pins the JSON form of the group records: which members are required, which take defaults, which
 * are left out when written, and the wording of read errors. Text or a parsed value goes through
 * from_text or from_value into a record, and to_json followed by dump turns it back into text that
 * is compared byte for byte, so member order counts as well. Several tests read their own output
 * again to show that nothing is lost on the way.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/json/write.hpp"
#include "core/group/read.hpp"
#include "core/group/write.hpp"

namespace {

using namespace core::group;
using core::read::from_text;
using core::read::from_value;

const std::string kA(32, 'a');
const std::string kB(32, 'b');

// Parses first and converts afterwards, so the message carries no line or column; those appear
// only when from_text does both. A record that reads successfully yields a fixed phrase instead,
// which makes a wrongly accepted input show up as an ordinary mismatch in the table.
template <class T>
std::string read_error(const char* json_text) {
  const auto record = from_value<T>(nlohmann::json::parse(json_text));
  return record ? "read without error" : record.error().message;
}

TEST(GroupRecords, GroupStateWithOnlyItsRequiredMembersIsInNoGroup) {
  // The member "future" is unknown to GroupState and is skipped rather than refused, unlike in
  // StrictMachine. Absent optional members read as empty and are then omitted again on writing, so
  // the file text holds just the two required ones, indented by two spaces.
  const auto state = from_text<GroupState>(R"({"machineId":")" + kA + R"(","machineName":"Air","future":[1]})");
  ASSERT_TRUE(state) << state.error().message;
  EXPECT_EQ(state->machine_id, kA);
  EXPECT_EQ(state->group_id, "");
  EXPECT_TRUE(state->peers.empty());
  EXPECT_EQ(group_file_text(*state), "{\n  \"machineId\": \"" + kA + "\",\n  \"machineName\": \"Air\"\n}");
}

TEST(GroupRecords, GroupStateWritesEveryMemberInOrder) {
  GroupState state;
  state.machine_id = kA;
  state.machine_name = "Air";
  state.group_id = "g1";
  state.coordinator_id = kB;
  state.pairing_secret = "s3";
  state.pairing_expires = "2025-06-01T10:15:00Z";
  // One peer is local and one is not, because local is written only when true: the second peer's
  // JSON ends at its token.
  state.peers = {{kB, "Book", "http://10.0.0.2:43121", "tok", true}, {kA, "Air", "http://10.0.0.1", "t2", false}};
  // Given as z before a, but titles is a map and comes out sorted by key. The lists peers and
  // accountIgnored keep the order they were given, hence "i1" before "i0" in the expected text.
  state.titles = {{"z", "last"}, {"a", "first"}};
  state.name_unsent = {kB};
  state.account_peers = {{kB, "acct"}};
  state.account_ignored = {"i1", "i0"};
  const std::string expected = R"({"machineId":")" + kA + R"(","machineName":"Air","groupId":"g1","coordinatorId":")" + kB +
                               R"(","pairingSecret":"s3","pairingExpires":"2025-06-01T10:15:00Z","peers":[{"id":")" + kB +
                               R"(","name":"Book","url":"http://10.0.0.2:43121","token":"tok","local":true},{"id":")" + kA +
                               R"(","name":"Air","url":"http://10.0.0.1","token":"t2"}],"titles":{"a":"first","z":"last"},)"
                               R"("nameUnsent":[")" + kB + R"("],"accountPeers":{")" + kB +
                               R"(":"acct"},"accountIgnored":["i1","i0"]})";
  EXPECT_EQ(base::json::dump(to_json(state)), expected);

  // The indented file text is read back and dumped compactly, so the comparison covers every
  // member without needing the two layouts to match.
  const auto back = from_text<GroupState>(group_file_text(state));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(base::json::dump(to_json(*back)), expected);
}

TEST(GroupRecords, RefusedRecords) {
  struct Case {
    const char* what;
    std::string error;
    std::string expected;
  };
  // An explicit null is not the same as an absent member: local may be missing, yet null is
  // refused as a non-boolean. A missing member inside a nested peer is reported by its own name,
  // without the path to it. DeviceRecord can also be given as an array, so ["id"] fails on its
  // length, while an object lacking hash fails on the member.
  const Case cases[] = {
      {"group state without its name", read_error<GroupState>(R"({"machineId":"x"})"), "missing field `machineName`"},
      {"group state as text", read_error<GroupState>(R"("x")"), "invalid type: string \"x\", expected struct GroupState"},
      {"peer without a key", read_error<GroupState>(R"({"machineId":"x","machineName":"y","peers":[{"id":"i","name":"n","url":"u"}]})"),
       "missing field `token`"},
      {"peer local given null", read_error<MachineConnection>(R"({"id":"i","name":"n","url":"u","token":"t","local":null})"),
       "invalid type: null, expected a boolean"},
      {"strict machine with another member", read_error<StrictMachine>(R"({"id":"i","admin":true})"),
       "unknown field `admin`, expected one of `id`, `name`, `url`, `token`, `local`"},
      {"join answer without machines", read_error<JoinResponse>(R"({"groupId":"g"})"), "missing field `machines`"},
      {"group view without machines", read_error<MachineGroup>(R"({"machineId":"m","machineName":"n"})"), "missing field `machines`"},
      {"creation without its group", read_error<GroupCreation>(R"({"code":"c","expiresAt":"e"})"), "missing field `group`"},
      {"device too short", read_error<DeviceRecord>(R"(["id"])"), "invalid length 1, expected struct DeviceRecord with 8 elements"},
      {"device without a digest", read_error<DeviceRecord>(R"({"id":"i","name":"n","created":"c","lastSeen":"l"})"),
       "missing field `hash`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.error, c.expected);
  }
  const auto from_file = from_text<GroupState>("{\"machineId\": \"x\"}");
  ASSERT_FALSE(from_file);
  // Only the start is compared, which fixes the line but leaves the column open.
  EXPECT_TRUE(from_file.error().message.starts_with("missing field `machineName` at line 1 column "))
      << from_file.error().message;
}

TEST(GroupRecords, EmptyStrictMachineReadsAsEmptyAndFailsValidation) {
  // StrictMachine requires no member at all, so an empty object reads successfully and yields a
  // connection of empty strings. Refusing it is left to validate_machine_connection, whose first
  // check is the ID, hence InvalidId.
  const auto machine = from_text<StrictMachine>("{}");
  ASSERT_TRUE(machine) << machine.error().message;
  const auto connection = machine->connection();
  EXPECT_EQ(connection, (MachineConnection{"", "", "", "", false}));
  const auto valid = validate_machine_connection(connection);
  ASSERT_FALSE(valid);
  EXPECT_EQ(valid.error(), GroupError::InvalidId);

  const auto full = from_text<StrictMachine>(R"({"id":"i","name":"n","url":"u","token":"t","local":true})");
  ASSERT_TRUE(full) << full.error().message;
  EXPECT_EQ(full->connection(), (MachineConnection{"i", "n", "u", "t", true}));
}

TEST(GroupRecords, JoinResponseKeepsItsMembersAndOrder) {
  // machines comes before groupId here to show that input order does not affect output order. The
  // unknown member "extra" inside a machine is dropped, and local is omitted because it is false.
  const auto answer = from_text<JoinResponse>(
      R"({"machines":[{"id":"i","name":"n","url":"u","token":"t","local":false,"extra":{}}],"groupId":"g"})");
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(answer->coordinator_id, "");
  // A missing coordinatorId reads as empty but is still written as "", whereas GroupState leaves
  // its empty coordinator out.
  EXPECT_EQ(base::json::dump(to_json(*answer)),
            R"({"groupId":"g","coordinatorId":"","machines":[{"id":"i","name":"n","url":"u","token":"t"}]})");
}

TEST(GroupRecords, MachineGroupAndCreationOmitEmptyParts) {
  MachineGroup group;
  group.machine_id = kA;
  group.machine_name = "Air";
  group.machines = {{kA, "Air", "http://10.0.0.1", "t", true}};
  const std::string bare = R"({"machineId":")" + kA +
                           R"(","machineName":"Air","machines":[{"id":")" + kA +
                           R"(","name":"Air","url":"http://10.0.0.1","token":"t","local":true}]})";
  // With no group ID the text starts at machineId; ownNames and accountIds are absent too, while
  // machines is present. Once filled in below, groupId takes its place ahead of machineId.
  EXPECT_EQ(base::json::dump(to_json(group)), bare);

  group.group_id = "g";
  group.own_names = {{kB, "Book"}};
  group.account_ids = {kB};
  const GroupCreation creation{"pelorin1.abc", "2025-06-01T10:15:00Z", group};
  const std::string written = base::json::dump(to_json(creation));
  EXPECT_EQ(written, R"({"code":"pelorin1.abc","expiresAt":"2025-06-01T10:15:00Z","group":{"groupId":"g","machineId":")" +
                         kA + R"(","machineName":"Air","machines":[{"id":")" + kA +
                         R"(","name":"Air","url":"http://10.0.0.1","token":"t","local":true}],"ownNames":{")" + kB +
                         R"(":"Book"},"accountIds":[")" + kB + R"("]}})");

  const auto back = from_text<GroupCreation>(written);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(base::json::dump(to_json(*back)), written);
}

TEST(GroupRecords, DeviceRecordDefaultsAndOmissions) {
  struct Case {
    const char* text;
    const char* written;
  };
  // revoked and kind are always written, even at their defaults, but issued only when true. In the
  // array form values are assigned by position: five elements cover id to hash, and the remaining
  // three take their defaults, giving the same text as the first row.
  const Case cases[] = {
      {R"({"id":"i","name":"n","created":"c","lastSeen":"l","hash":"h"})",
       R"({"id":"i","name":"n","created":"c","lastSeen":"l","hash":"h","revoked":false,"kind":""})"},
      {R"({"issued":true,"kind":"paired","revoked":true,"id":"i","name":"n","created":"c","lastSeen":"l","hash":"h"})",
       R"({"id":"i","name":"n","created":"c","lastSeen":"l","hash":"h","revoked":true,"kind":"paired","issued":true})"},
      {R"(["i","n","c","l","h"])",
       R"({"id":"i","name":"n","created":"c","lastSeen":"l","hash":"h","revoked":false,"kind":""})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto device = from_text<DeviceRecord>(c.text);
    ASSERT_TRUE(device) << device.error().message;
    EXPECT_EQ(base::json::dump(to_json(*device)), c.written);
  }
}

}  // namespace
