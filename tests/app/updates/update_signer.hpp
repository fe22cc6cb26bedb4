#pragma once
// A minisign key pair made for one test: its public key in the form the update settings take, and
// signature files over any bytes, with the trusted comment the test chooses. The key id is the eight
// bytes that name the key in both files; a real key's are random.
#include <memory>
#include <string>
#include <string_view>

namespace app::updates {

class UpdateSigner {
 public:
  explicit UpdateSigner(std::string key_id = "\x01\x02\x03\x04\x05\x06\x07\x08");
  ~UpdateSigner();

  // The public key file, as standard Base64.
  std::string public_key_setting() const;
  // The signature file's text; `prehashed` signs the BLAKE2b-512 digest ("ED"), otherwise the bytes.
  std::string sign(std::string_view content, std::string_view trusted_comment, bool prehashed = true) const;

 private:
  std::string raw_sign(std::string_view message) const;

  struct Key;
  std::unique_ptr<Key> key_;
  std::string key_id_;
};

}  // namespace app::updates
