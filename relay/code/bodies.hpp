#pragma once
// The request bodies of the coding control API and how they are written back. A written body is the
// stored payload of its command: written as a sorted JSON object, it has one text for given member
// values whatever order the client sent them in, and the store's payload hash relies on that.
#include <cstdint>
#include <cstddef>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "core/models.hpp"
#include "core/read.hpp"
#include "store/code/principal.hpp"
#include "store/code/receipt.hpp"

namespace relay::code {

using store::code::CommandReceipt;
using store::code::Principal;

struct CreateSession {
  std::string command_id;
  std::string delegation_id;
  std::string cwd;
  std::string name;
  std::optional<core::models::ModelRef> model;
  std::string thinking;
  std::string text;
  bool operator==(const CreateSession&) const = default;
};

struct SessionCommand {
  std::string command_id;
  std::string action;
  std::string text;
  std::optional<std::uint64_t> expected_revision;
  nlohmann::json response;
  bool operator==(const SessionCommand&) const = default;
};

// Every member written, none skipped; members sorted by name.
nlohmann::json serialize(const CreateSession& body);
nlohmann::json serialize(const SessionCommand& body);
nlohmann::json serialize(const Principal& principal);
nlohmann::json serialize(const CommandReceipt& receipt);

// Reads a record from a parsed body; the error text is the reader's, without positions. An array too
// short for a required member names that member's position, the defaulted members before it having
// taken their defaults ("invalid length 2" for ["c1"] as a CreateSession, whose cwd is third).
template <class Record>
core::read::Result<Record> deserialize(const nlohmann::json& value) {
  auto read = core::read::from_value<Record>(value);
  if (read || !value.is_array() || !read.error().message.starts_with("invalid length ")) return read;
  std::size_t index = 0;
  std::optional<std::size_t> missing;
  std::apply(
      [&](const auto&... member) {
        ((missing = !missing && index >= value.size() && core::read::detail::is_required(member) ? std::optional(index)
                                                                                               : missing,
          ++index),
         ...);
      },
      core::read::RecordTraits<Record>::members);
  if (!missing) return read;
  return std::unexpected(core::read::ReadError{"invalid length " + std::to_string(*missing) + ", expected " +
                                               core::read::detail::positional_description<Record>()});
}

}  // namespace relay::code

template <>
struct core::read::RecordTraits<relay::code::CreateSession> {
  using Body = relay::code::CreateSession;
  static constexpr std::string_view name = "CreateSession";
  static constexpr auto members =
      std::tuple{required("command_id", &Body::command_id), defaulted("delegation_id", &Body::delegation_id),
                 required("cwd", &Body::cwd),           defaulted("name", &Body::name),
                 defaulted("model", &Body::model),       defaulted("thinking", &Body::thinking),
                 defaulted("text", &Body::text)};
};

template <>
struct core::read::RecordTraits<relay::code::SessionCommand> {
  using Body = relay::code::SessionCommand;
  static constexpr std::string_view name = "SessionCommand";
  static constexpr auto members =
      std::tuple{required("command_id", &Body::command_id), required("action", &Body::action),
                 defaulted("text", &Body::text), defaulted("expected_revision", &Body::expected_revision),
                 defaulted("response", &Body::response)};
};
