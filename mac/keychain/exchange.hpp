#pragma once
// One Keychain exchange: start the helper (this executable with "--keychain"), write the request to its
// standard input, read the answer from its standard output, all within one deadline; a helper still
// running at the end is killed and reaped. Blocking: asynchronous callers run it on a pool (see
// HelperKeychain). At most eight run at once in a process; a ninth fails at once.
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/env/environment.hpp"
#include "mac/keychain/answer.hpp"
#include "mac/keychain/request.hpp"

namespace mac::keychain {

inline constexpr int kMostExchanges = 8;

struct Timings {
  std::chrono::milliseconds deadline{60'000};  // from before the start to the helper's exit
  std::chrono::milliseconds poll{5};           // how often the helper's exit is looked for
};

struct Settings {
  std::filesystem::path helper;                       // empty: this executable
  std::optional<base::env::Environment> environment;  // the helper's; nothing: this process's own
  Timings timings;
};

// One of the process's exchange places, held for the life of the value.
class Slot {
 public:
  // Nothing when all places are taken.
  static std::optional<Slot> take();
  Slot(Slot&& other) noexcept : held_(std::exchange(other.held_, false)) {}
  Slot& operator=(Slot&&) = delete;
  ~Slot();

 private:
  Slot() = default;
  bool held_ = true;
};

// The failure of an exchange that found every place taken.
std::string busy_message();

// Success with the item's text (a read that found it) or without, or the failure's message.
Answer exchange(const Request& request, const Settings& settings = {});
// The same in a place already taken.
Answer exchange(Slot slot, const Request& request, const Settings& settings);

std::expected<void, std::string> write(std::string_view account, std::string_view value, const Settings& settings = {});
std::expected<void, std::string> remove(std::string_view account, const Settings& settings = {});

}  // namespace mac::keychain
