#pragma once
// Voice: dictation and spoken answers through an outside audio service with an OpenAI-style interface.
// The service keeps the base address (voice.json), finds the key (the secret store, a key file that
// voice.json names, or the product command-line tool's configuration), keeps the last voice list for a
// short while and words the audio service's refusals. The key is sent only as a bearer token: it is
// never logged, answered to a client or written to voice.json.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/http/client.hpp"
#include "base/sync/poisonable_mutex.hpp"
#include "base/sync/poisonable_shared_mutex.hpp"
#include "relay/voice/error.hpp"
#include "relay/voice/timings.hpp"
#include "relay/voice/voice_list.hpp"
#include "store/secret_store.hpp"

namespace relay::voice {

// The product's own API service.
inline constexpr std::string_view kDefaultBaseUrl = "https://api.pelorin.sh/v1";
inline constexpr std::string_view kKeyItem = "voice-api-key";
inline constexpr std::string_view kNoKeyText =
    "No Pelorin API key is set. Run `pelorin set-key`, or save a key in Settings › Voice.";
inline constexpr std::string_view kNoSecretStoreText = "this relay has no secret store to keep a key in";

enum class KeySource { keychain, file, cli, none };
std::string_view key_source_name(KeySource source);

struct Key {
  std::string text;
  KeySource source = KeySource::none;
};

class VoiceService {
 public:
  // `support` holds voice.json; `secrets` may be absent; `cli_config` is the command-line tool's
  // configuration file, absent without a home folder. Cannot fail: an unusable voice.json gives the
  // defaults.
  static std::shared_ptr<VoiceService> open(std::filesystem::path support, store::SharedSecretStore secrets,
                                            std::optional<std::filesystem::path> cli_config, Timings timings = {});
  VoiceService(const VoiceService&) = delete;
  VoiceService& operator=(const VoiceService&) = delete;

  std::string base_url() const;
  std::string host() const;
  std::string key_file() const;
  bool has_secret_store() const { return secrets_ != nullptr; }
  const Timings& timings() const { return timings_; }
  const base::http::Client& client() const { return client_; }

  // Blocks on the write of voice.json. A refused address or a failed write changes nothing.
  std::expected<void, VoiceError> set_base_url(std::string_view text);
  // The first source that gives a key, or nothing. Blocks: the secret store is asked on the first
  // call (and again after a failed read), the files on every call.
  std::optional<Key> key();
  // Saves the trimmed text in the secret store, or removes the item when it is blank. Blocks.
  std::expected<void, VoiceError> set_key(std::string_view text);

  // The cached list's default voice when it has one, else "af_heart".
  std::string default_voice() const;
  // The cached list while it is fresh: 60 s for a list from the service, 5 s for a failure.
  std::optional<VoiceList> fresh_voices() const;
  void store_voices(VoiceList list);
  void forget_voices();

  // What a status outside 200-299 from the audio service means, with its body: a refused key (401,
  // 403) or address (404) leaves the service unavailable, any other is a bad answer. Blocks: a 401 or
  // 403 looks the key up again to name its source.
  VoiceError refused(std::uint16_t status, std::string_view body);
  // The text for a request that did not reach the audio service or timed out.
  std::string unreachable(bool timed_out) const;

 private:
  enum class Saved { unread, absent, present };
  struct CachedList {
    VoiceList list;
    std::chrono::steady_clock::time_point stored;
  };

  VoiceService(std::filesystem::path voice_file, std::optional<std::filesystem::path> cli_config,
               store::SharedSecretStore secrets, Timings timings);
  std::optional<std::string> saved_key();

  std::filesystem::path voice_file_;
  std::optional<std::filesystem::path> cli_config_;
  base::http::Client client_;
  mutable base::sync::PoisonableSharedMutex base_lock_{"voice base url"};
  std::string base_;
  mutable base::sync::PoisonableSharedMutex key_file_lock_{"voice key file"};
  std::string key_file_;
  store::SharedSecretStore secrets_;
  base::sync::PoisonableMutex saved_lock_{"voice key"};
  Saved saved_state_ = Saved::unread;
  std::string saved_key_;
  mutable base::sync::PoisonableMutex voices_lock_{"voices"};
  std::optional<CachedList> voice_cache_;
  Timings timings_;
};

}  // namespace relay::voice
