/*
 * Holds the voice settings, finds the API key and words the service's failures for the user. open
 * loads the stored settings, and the setters write to disk or the secret store first and change
 * memory only after that succeeded, then drop the cached voice list, which belonged to the old
 * address or key. The base address, key file, saved key and voice list each have their own lock,
 * and no method here takes one while holding another. Key lookups may read the secret store and
 * files, so key and refused can block.
 */
#include "relay/voice/service.hpp"

#include <utility>

#include <nlohmann/json.hpp>

#include "base/env/home.hpp"
#include "base/fs/read_file.hpp"
#include "base/json/members.hpp"
#include "base/json/parse.hpp"
#include "base/sync/fatal_lock.hpp"
#include "base/text/utf8.hpp"
#include "base/text/white_space.hpp"
#include "relay/voice/address.hpp"
#include "relay/voice/settings_file.hpp"
#include "store/atomic.hpp"
#include "store/error.hpp"

namespace relay::voice {

namespace {

using base::text::trim_white_space;

// The connect timeout covers only reaching the service; the time limit of a whole request comes
// with each call.
base::http::Client make_client() {
  base::http::ClientOptions options;
  options.connect_timeout = std::chrono::seconds(5);
  // A spoken answer of the longest text, as WAV, with room to spare.
  options.body_limit = 64 * 1024 * 1024;
  return base::http::Client(std::move(options));
}

// The first line of an absolute key file ("~/" is the home folder), trimmed; relative paths are
// ignored, so a key never comes from wherever the service happens to run.
std::optional<std::string> file_key(std::string_view setting) {
  setting = trim_white_space(setting);
  std::filesystem::path path;
  // "~/voice.key" becomes "voice.key" under the home folder. A form such as "~other/voice.key"
  // matches neither branch and gives no key.
  if (setting.starts_with("~/")) {
    const auto home = base::env::home_directory();
    if (!home) return std::nullopt;
    path = *home / std::string(setting.substr(2));
  } else if (setting.starts_with('/')) {
    path = std::string(setting);
  } else {
    return std::nullopt;
  }
  const auto text = base::fs::read_file(path);
  if (!text) return std::nullopt;
  // A file without a line break is taken whole, since find then gives npos; the line may also end
  // in "\r\n".
  auto line = std::string_view(*text).substr(0, text->find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  line = trim_white_space(line);
  if (line.empty()) return std::nullopt;
  return std::string(line);
}

// The "api_key" text of a JSON config file. An unreadable file, malformed JSON, a missing member
// and a blank value all mean no key, not an error.
std::optional<std::string> cli_key(const std::filesystem::path& config) {
  const auto text = base::fs::read_file(config);
  if (!text) return std::nullopt;
  const auto value = base::json::parse(*text).value_or(nullptr);
  const auto* member = base::json::text_member(value, "api_key");
  if (!member) return std::nullopt;
  const auto key = trim_white_space(*member);
  if (key.empty()) return std::nullopt;
  return std::string(key);
}

// The service's own message in a refusal: the first line of the first text found, at most 200 characters.
std::optional<std::string> refusal_message(const nlohmann::json& body) {
  // The nested "message" of "error" comes first, then a plain text under "error", "detail" or
  // "message". So {"error": {"message": "a"}, "detail": "b"} gives "a", and {"detail": "b",
  // "message": "c"} gives "b".
  const auto* error = base::json::member(body, "error");
  const std::string* text = error ? base::json::text_member(*error, "message") : nullptr;
  for (const char* name : {"error", "detail", "message"}) {
    if (!text) text = base::json::text_member(body, name);
  }
  if (!text) return std::nullopt;
  auto line = std::string_view(*text).substr(0, text->find('\n'));
  line = trim_white_space(line);
  std::string cut;
  std::size_t characters = 0;
  // decode_next moves pos past one character, and its bytes are copied together, so the cut never
  // falls inside a multi-byte character.
  for (std::size_t pos = 0; pos < line.size() && characters < 200; ++characters) {
    const std::size_t start = pos;
    base::text::decode_next(line, pos);
    cut.append(line.substr(start, pos - start));
  }
  if (cut.empty()) return std::nullopt;
  return cut;
}

}  // namespace

std::string_view key_source_name(KeySource source) {
  // There is no default case, so a compiler that checks switches can point out a new source that
  // has no name here.
  switch (source) {
    case KeySource::keychain: return "keychain";
    case KeySource::file: return "file";
    case KeySource::cli: return "cli";
    case KeySource::none: break;
  }
  return "none";
}

std::shared_ptr<VoiceService> VoiceService::open(std::filesystem::path support, store::SharedSecretStore secrets,
                                                 std::optional<std::filesystem::path> cli_config, Timings timings) {
  auto voice_file = support / "voice.json";
  // Must be read before the path is moved into the service below.
  const auto stored = read_voice_file(voice_file);
  auto service = std::shared_ptr<VoiceService>(
      new VoiceService(std::move(voice_file), std::move(cli_config), std::move(secrets), std::move(timings)));
  // An empty or refused stored address keeps the default set by the constructor. The fields are
  // set without their locks because nobody else has the service yet.
  if (auto address = clean_base_url(stored.base_url); address && *address) service->base_ = std::move(**address);
  service->key_file_ = std::string(trim_white_space(stored.api_key_file));
  return service;
}

VoiceService::VoiceService(std::filesystem::path voice_file, std::optional<std::filesystem::path> cli_config,
                           store::SharedSecretStore secrets, Timings timings)
    : voice_file_(std::move(voice_file)),
      cli_config_(std::move(cli_config)),
      client_(make_client()),
      base_(kDefaultBaseUrl),
      secrets_(std::move(secrets)),
      timings_(std::move(timings)) {}

// Returns a copy, so the caller keeps neither the lock nor a reference that a later set_base_url
// could change.
std::string VoiceService::base_url() const {
  const auto held = base::sync::read_or_abort(base_lock_);
  return base_;
}

std::string VoiceService::host() const { return host_of(base_url()); }

std::string VoiceService::key_file() const {
  const auto held = base::sync::read_or_abort(key_file_lock_);
  return key_file_;
}

// Checks the address, writes the file and only then changes memory, so a refused address or a
// failed write leaves the running settings as they were.
std::expected<void, VoiceError> VoiceService::set_base_url(std::string_view text) {
  auto cleaned = clean_base_url(text);
  if (!cleaned) return std::unexpected(VoiceError{VoiceError::Kind::invalid_address, std::move(cleaned).error()});
  VoiceFile file;
  // The file is written as a whole, so the current key file is carried over with a new address. An
  // empty text skips this and writes a default VoiceFile, which resets the key file setting along
  // with the address.
  if (*cleaned) file = {**cleaned, key_file()};
  if (auto written = store::atomic::write_atomic(voice_file_, render_voice_file(file), ".voice-", ".json", "write voice");
      !written) {
    return std::unexpected(VoiceError{VoiceError::Kind::not_saved, written.error().message()});
  }
  {
    const auto held = base::sync::write_or_abort(base_lock_);
    base_ = *cleaned ? file.base_url : std::string(kDefaultBaseUrl);
  }
  {
    const auto held = base::sync::write_or_abort(key_file_lock_);
    key_file_ = file.api_key_file;
  }
  forget_voices();
  return {};
}

// The saved key, read from the secret store once and then kept in memory. The lock stays held
// during that read, so lookups arriving together wait for one answer instead of each asking the
// store.
std::optional<std::string> VoiceService::saved_key() {
  if (!secrets_) return std::nullopt;
  const auto held = base::sync::lock_or_abort(saved_lock_);
  if (saved_state_ == Saved::unread) {
    const auto item = secrets_->get(kKeyItem);
    // A failed read is asked again next time; this lookup moves on to the other sources.
    if (!item) return std::nullopt;
    // A blank item counts as absent, and that is remembered too. trimmed only points into item, so
    // the key is copied before item goes away.
    const auto trimmed = *item ? trim_white_space(**item) : std::string_view();
    saved_state_ = trimmed.empty() ? Saved::absent : Saved::present;
    saved_key_ = std::string(trimmed);
  }
  if (saved_state_ == Saved::present) return saved_key_;
  return std::nullopt;
}

// The first source with a key wins: the secret store, then the key file, then the command-line
// config. The two files are read on each lookup that gets to them, so an edit there takes effect
// without a restart.
std::optional<Key> VoiceService::key() {
  if (auto saved = saved_key()) return Key{std::move(*saved), KeySource::keychain};
  if (auto from_file = file_key(key_file())) return Key{std::move(*from_file), KeySource::file};
  if (cli_config_) {
    if (auto from_cli = cli_key(*cli_config_)) return Key{std::move(*from_cli), KeySource::cli};
  }
  return std::nullopt;
}

std::expected<void, VoiceError> VoiceService::set_key(std::string_view text) {
  if (!secrets_) return std::unexpected(VoiceError::unavailable(std::string(kNoSecretStoreText)));
  const auto key = trim_white_space(text);
  // Blank text means removing the saved key, after which key() falls through to the files.
  const auto stored = key.empty() ? secrets_->remove(kKeyItem) : secrets_->set(kKeyItem, key);
  if (!stored) return std::unexpected(VoiceError{VoiceError::Kind::not_saved, stored.error().message()});
  {
    // Memory follows the store only once the store has accepted the change. This also settles the
    // unread state, so the next lookup needs no read.
    const auto held = base::sync::lock_or_abort(saved_lock_);
    saved_state_ = key.empty() ? Saved::absent : Saved::present;
    saved_key_ = std::string(key);
  }
  forget_voices();
  return {};
}

// Takes the default from the cached list whatever its age; only an empty cache or a list that
// names no default leads to the fallback.
std::string VoiceService::default_voice() const {
  const auto held = base::sync::lock_or_abort(voices_lock_);
  if (voice_cache_ && !voice_cache_->list.default_voice.empty()) return voice_cache_->list.default_voice;
  return std::string(kFallbackVoice);
}

std::optional<VoiceList> VoiceService::fresh_voices() const {
  // The clock is read before the lock is taken, so a list stored in between can carry a later
  // instant; its negative age also counts as fresh.
  const auto now = timings_.clock();
  const auto held = base::sync::lock_or_abort(voices_lock_);
  if (!voice_cache_) return std::nullopt;
  const auto age = now - voice_cache_->stored;
  // A list marked unavailable is cached too, but with its own lifetime. An age equal to the limit
  // is already stale.
  const auto fresh_for = voice_cache_->list.available ? timings_.list_fresh : timings_.failure_fresh;
  // A stored instant after the current one (a clock that went back) counts as fresh.
  if (age >= fresh_for) return std::nullopt;
  return voice_cache_->list;
}

void VoiceService::store_voices(VoiceList list) {
  const auto now = timings_.clock();
  const auto held = base::sync::lock_or_abort(voices_lock_);
  voice_cache_ = CachedList{std::move(list), now};
}

void VoiceService::forget_voices() {
  const auto held = base::sync::lock_or_abort(voices_lock_);
  voice_cache_.reset();
}

// Words an error status for the user. A refused key or address makes the service unavailable,
// since the settings need a change; any other status is a bad answer.
VoiceError VoiceService::refused(std::uint16_t status, std::string_view body) {
  const auto code = std::to_string(status);
  if (status == 401 || status == 403) {
    // The key is looked up again to learn its source, so the text names the source in use now.
    const auto found = key();
    const auto source = found ? found->source : KeySource::none;
    const auto rejected = " was rejected by " + host() + " (" + code + ").";
    if (source == KeySource::file) return VoiceError::unavailable("The API key in the file voice.json names" + rejected);
    if (source == KeySource::cli) {
      return VoiceError::unavailable("The Pelorin API key on this Mac" + rejected +
                                     " Run `pelorin set-key`, or save a key in Settings › Voice.");
    }
    return VoiceError::unavailable("The API key saved in Settings › Voice" + rejected);
  }
  if (status == 404) {
    return VoiceError::unavailable(host() +
                                   " has no speech service at this address (404). Check the address in Settings › Voice.");
  }
  // A body that is not JSON, or has no usable text, leaves just the status. A 500 with {"detail":
  // "busy"} reads "The voice service answered 500: busy".
  const auto parsed = base::json::parse(body);
  if (const auto message = parsed ? refusal_message(*parsed) : std::nullopt) {
    return VoiceError::bad_answer("The voice service answered " + code + ": " + *message);
  }
  return VoiceError::bad_answer("The voice service answered " + code + ".");
}

// The host is taken from the address set now and includes a port if there is one.
std::string VoiceService::unreachable(bool timed_out) const {
  return "The voice service at " + host() + (timed_out ? " did not answer in time" : " could not be reached") +
         ". Check the address in Settings › Voice and that this Mac is on its network.";
}

}  // namespace relay::voice
