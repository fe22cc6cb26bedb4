/*
 * Pins down the account's key material: keys derived from email and password, machine records
 * sealed with one of them, and the device keys and pairing marks computed from two records. The
 * expected hex strings are fixed because every machine of an account must reach the same values on
 * its own; a change that breaks them would also cut off records sealed earlier. Sealing is checked
 * by opening again, and malformed records are sealed by a helper with the right key, so that they
 * get past decryption and reach the checks behind it.
 */
#include "relay/account/keys.hpp"

#include <future>

#include <gtest/gtest.h>

#include "base/crypto/aead.hpp"
#include "base/text/base64.hpp"
#include "base/text/hex.hpp"

namespace relay::account::keys {
namespace {

const std::string kIdA(32, 'a');
const std::string kIdB(32, 'b');

// The seed is 64 hex digits, as the checks on a record demand. The addresses and seeds of the two
// records differ, so swapping them changes what is computed from them.
MachineRecord record_a() { return {1, kIdA, "Studio", "http://100.64.0.1:7890", std::string(32, '1') + std::string(32, '1'), 1000}; }
MachineRecord record_b() { return {1, kIdB, "Laptop", "http://100.64.0.2:7890", std::string(64, '2'), 2000}; }

// Seals any plaintext the way a record is sealed, so that malformed records can be tried.
std::string seal_text(const AccountKeys& keys, std::string_view id, std::string_view plaintext) {
  // A fixed nonce will do here, since only the content of the record is being tried. It goes in
  // front of the ciphertext, where opening expects it.
  const base::crypto::ChaChaNonce nonce{7};
  // The label and the id are authenticated but not encrypted. A record sealed for one id therefore
  // fails to open under another, before its content is looked at.
  const auto sealed =
      base::crypto::chacha20_poly1305_seal(keys.machines, nonce, std::string(kRecordLabel) + std::string(id), plaintext)
          .value();
  return base::base64::encode_url(std::string(reinterpret_cast<const char*>(nonce.data()), nonce.size()) + sealed);
}

// The derivation is slow by design: each test derives the keys it needs once, and at the same time.
std::future<AccountKeys> derive_async(std::string email, std::string password) {
  // The lambda copies both strings, so the thread doesn't depend on the caller's. The future waits
  // for its thread when destroyed, so a test that ends early leaves none running.
  return std::async(std::launch::async, [=] { return derive(email, password); });
}

class AccountKeysTest : public testing::Test {
 protected:
  // Derived on first use and kept for the whole process. Tests share it by const reference and
  // copy it when they need a changed key.
  static const AccountKeys& keys() {
    static const AccountKeys keys = derive("a.user@example.org", "correct horse");
    return keys;
  }
};

TEST_F(AccountKeysTest, DerivationIsFixedAcrossInstallations) {
  EXPECT_EQ(keys().auth, "f447bb28f1dd53cbb8dca644916183cf30f3d727f0aa7c3174d927782e1558d0");
  EXPECT_EQ(base::hex::encode(keys().machines), "46b77ea05172c307e78928f208fefdbabba23a38b122d4d9db0946017ff0dec6");
  EXPECT_EQ(base::hex::encode(keys().pairing), "d26d3f47c33ddfde88dc18c6e7cb983c5f09647e192eb2d78df616a3ded0182c");
}

TEST_F(AccountKeysTest, EmailIsNormalisedButPasswordIsNot) {
  auto padded_email = derive_async(" \u00a0A.User@EXAMPLE.org\t\u3000", "correct horse");
  auto upper_password = derive_async("a.user@example.org", "Correct horse");
  auto spaced_password = derive_async("a.user@example.org", "correct horse ");
  EXPECT_EQ(padded_email.get(), keys());
  EXPECT_NE(upper_password.get().auth, keys().auth);
  const AccountKeys spaced = spaced_password.get();
  EXPECT_NE(spaced.auth, keys().auth);
  EXPECT_NE(spaced.machines, keys().machines);
}

TEST_F(AccountKeysTest, SealedRecordIsUnpaddedBase64urlOfNonceCiphertextAndTag) {
  const MachineRecord record = record_a();
  const std::string sealed = seal(keys(), record).value();
  EXPECT_EQ(sealed.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  // A nonce of 12 bytes, the plaintext and a tag of 16. This record's JSON is 178 bytes, so 206
  // bytes are sealed and become 275 characters; padding would add one more.
  EXPECT_EQ(base::base64::decode_url(sealed).value().size(), 12 + record_json(record).size() + 16);
  EXPECT_EQ(record_json(record),
            R"({"v":1,"id":")" + kIdA + R"(","name":"Studio","url":"http://100.64.0.1:7890","seed":")" +
                record.seed + R"(","at":1000})");

  // Sealing the same record twice gives different texts because each seal uses a new nonce, so
  // sealed texts can't be compared to see whether a record changed. Both still open to the same
  // record.
  const std::string again = seal(keys(), record).value();
  EXPECT_NE(again, sealed);
  EXPECT_EQ(open(keys(), kIdA, sealed), record);
  EXPECT_EQ(open(keys(), kIdA, again), record);
}

TEST_F(AccountKeysTest, UnreadableRecordsDoNotOpen) {
  const MachineRecord good = record_a();
  const std::string sealed = seal(keys(), good).value();
  AccountKeys other = keys();
  // One flipped bit stands for the keys of another account.
  other.machines[5] ^= 0x40;
  const std::string seed = good.seed;
  // Gives a well-formed record in which only the version, id or seed varies, so each case below
  // fails for the one reason it names.
  auto json = [&](std::string_view v, std::string_view id, std::string_view seed_text) {
    return R"({"v":)" + std::string(v) + R"(,"id":")" + std::string(id) + R"(","name":"n","url":"u","seed":")" +
           std::string(seed_text) + R"(","at":5})";
  };
  std::string upper_seed = seed;
  upper_seed[0] = 'A';
  const std::string short_text = base::base64::encode_url(std::string(12, 'x'));

  struct Case {
    const char* what;
    const AccountKeys* keys;
    std::string listed;
    std::string text;
  };
  // The id is checked twice: a record listed under another id fails authentication, while one
  // sealed for the listed id but naming another in its JSON decrypts and must be refused
  // afterwards. The short texts lie around the sizes that matter: 12 bytes are a nonce alone, and
  // 27 are one short of a nonce and a tag. The padded text has correct padding and is still
  // refused.
  const Case cases[] = {
      {"listed under another id", &keys(), kIdB, sealed},
      {"another account", &other, kIdA, sealed},
      {"padded", &keys(), kIdA, sealed + "="},
      {"version 2", &keys(), kIdA, seal_text(keys(), kIdA, json("2", kIdA, seed))},
      {"id differs from the listed one", &keys(), kIdA, seal_text(keys(), kIdA, json("1", kIdB, seed))},
      {"63-character seed", &keys(), kIdA, seal_text(keys(), kIdA, json("1", kIdA, seed.substr(1)))},
      {"upper-case seed", &keys(), kIdA, seal_text(keys(), kIdA, json("1", kIdA, upper_seed))},
      {"no at", &keys(), kIdA,
       seal_text(keys(), kIdA, R"({"v":1,"id":")" + kIdA + R"(","name":"n","url":"u","seed":")" + seed + R"("})")},
      {"text after the value", &keys(), kIdA, seal_text(keys(), kIdA, json("1", kIdA, seed) + " x")},
      {"exactly a nonce", &keys(), kIdA, short_text},
      {"nonce and 15 bytes", &keys(), kIdA, base::base64::encode_url(std::string(27, 'x'))},
      {"nonce and 1 byte", &keys(), kIdA, base::base64::encode_url(std::string(13, 'x'))},
      {"not base64url", &keys(), kIdA, "abc+def/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(open(*c.keys, c.listed, c.text));
  }
}

TEST_F(AccountKeysTest, OtherRecordFormsOpen) {
  const std::string seed = record_a().seed;
  // The array gives the values by position: version, id, name, address, seed, time.
  const std::string array = R"([1,")" + kIdA + R"(","n","u",")" + seed + R"(",5])";
  // Member order, unknown members and trailing white space don't matter, unlike the trailing "x"
  // refused above.
  const std::string reordered = R"({"at":5,"seed":")" + seed + R"(","extra":[1,{}],"url":"u","name":"n","id":")" +
                                kIdA + R"(","v":1} )" + "\n";
  const MachineRecord expected{1, kIdA, "n", "u", seed, 5};
  EXPECT_EQ(open(keys(), kIdA, seal_text(keys(), kIdA, array)), expected);
  EXPECT_EQ(open(keys(), kIdA, seal_text(keys(), kIdA, reordered)), expected);
}

TEST_F(AccountKeysTest, DeviceKeysDependOnOrder) {
  // The order of the two records gives the direction, so each machine calls the other with a key
  // of its own.
  const std::string ab = device_key(keys(), record_a(), record_b());
  EXPECT_EQ(ab, "0bef165cbe3ed8566723ffe428725745c106e46a54f4025d27079f7c03fe26e5");
  const std::string ba = device_key(keys(), record_b(), record_a());
  EXPECT_NE(ab, ba);
  EXPECT_EQ(ba.size(), 64u);
  EXPECT_EQ(ba.find_first_not_of("0123456789abcdef"), std::string::npos);

  // A seed that isn't hex still yields a key of full length; device_key has no way to report an
  // error, so seeds must be checked before they get here.
  MachineRecord bad_seed = record_a();
  bad_seed.seed = "xyz";
  EXPECT_EQ(device_key(keys(), bad_seed, record_b()).size(), 64u);
}

TEST(PairingMark, FollowsSeedsIdAndAddressButNotName) {
  const MachineRecord own = record_a();
  const MachineRecord peer = record_b();
  const std::string mark = pairing_mark(own, peer);
  EXPECT_EQ(mark, "63b2652010e7c6be1c466c0262ed9e9a69d36fcd06153e4fa3c94c3213d15f10");

  // Name and time may change without moving the mark, so a rename is no reason to pair again. The
  // changes further down, to the peer's address or to either side's seed, each move it.
  MachineRecord renamed = peer;
  renamed.name = "Another name";
  renamed.at = 99;
  EXPECT_EQ(pairing_mark(own, renamed), mark);

  MachineRecord moved = peer;
  moved.url = "http://100.64.0.3:7890";
  MachineRecord reseeded = peer;
  reseeded.seed = std::string(64, '3');
  MachineRecord own_reseeded = own;
  own_reseeded.seed = std::string(64, '4');
  EXPECT_NE(pairing_mark(own, moved), mark);
  EXPECT_NE(pairing_mark(own, reseeded), mark);
  EXPECT_NE(pairing_mark(own_reseeded, peer), mark);
}

TEST(NewSeed, IsFreshLowercaseHex) {
  const std::string a = new_seed().value();
  EXPECT_EQ(a.size(), 64u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(new_seed().value(), a);
}

TEST(KeyFromHex, NeedsExactly32Bytes) {
  EXPECT_TRUE(key_from_hex(std::string(64, 'a')));
  // 62 digits are 31 bytes and 66 are 33. The last text has the right length but a character that
  // isn't hex.
  EXPECT_FALSE(key_from_hex(std::string(62, 'a')));
  EXPECT_FALSE(key_from_hex(std::string(66, 'a')));
  EXPECT_FALSE(key_from_hex(std::string(63, 'a') + "g"));
}

}  // namespace
}  // namespace relay::account::keys
