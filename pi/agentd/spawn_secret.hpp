#pragma once
// The secret this application gives the agent daemon at launch and proves on every connection. All
// copies share one slot. The secret is never logged or shown.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace pi::agentd {

class SpawnSecret {
 public:
  // Stores a newly made secret; answers an error text when it could not.
  using Persist = std::function<std::optional<std::string>(const std::string& secret)>;

  SpawnSecret();
  explicit SpawnSecret(std::optional<std::string> initial, Persist persist = {});

  std::optional<std::string> current() const;
  // The held secret, or a new one (64 lowercase hex characters) that is handed to `persist` and kept;
  // the error text when the system has no entropy to give. Callers at once all get the same secret.
  std::expected<std::string, std::string> get_or_create() const;

 private:
  struct Slot;
  std::shared_ptr<Slot> slot_;
};

}  // namespace pi::agentd
