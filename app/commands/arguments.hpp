#pragma once
// A command's named arguments, read by their JSON keys with the reader's rules, failing with the texts
// that the page receives: "invalid args `{key}` for command `{command}`: {reason}", the reason being
// the reader's message, or "command {command} missing required key {key}" for a key that is absent.
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/read.hpp"

namespace app::commands {

class Arguments {
 public:
  Arguments(std::string command, nlohmann::json object) : command_(std::move(command)), object_(std::move(object)) {}

  const std::string& command() const { return command_; }

  // T is any type the reader knows: std::string, std::uint64_t, std::vector<std::string>, a record.
  template <class T>
  std::expected<T, std::string> read(std::string_view key) const {
    const nlohmann::json* value = find(key);
    if (value == nullptr) return std::unexpected(error(key, "command " + command_ + " missing required key " + std::string(key)));
    auto read = core::read::from_value<T>(*value);
    if (!read) return std::unexpected(error(key, read.error().message));
    return std::move(*read);
  }

 private:
  const nlohmann::json* find(std::string_view key) const;
  std::string error(std::string_view key, const std::string& reason) const;

  std::string command_;
  nlohmann::json object_;
};

}  // namespace app::commands
