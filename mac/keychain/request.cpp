/*
 * Writes a Request as JSON for the helper and reads it back there. encode builds the text by hand
 * through json_string; parse_request reads into a loosely typed RawRequest first, then checks the
 * members that the operation uses before it fills the Request. Operation names come from one
 * switch used in both directions, so the two sides agree on them.
 */
#include "mac/keychain/request.hpp"

#include <nlohmann/json.hpp>

#include <tuple>

#include "core/read.hpp"
#include "mac/keychain/json_string.hpp"

namespace mac::keychain {
namespace {

// The request as it arrives: "value" may be anything until the operation says whether it is used.
struct RawRequest {
  std::string operation;
  std::optional<std::string> account;
  std::optional<nlohmann::json> value;
  std::optional<nlohmann::json> accounts;
};

std::string_view operation_name(Operation operation) {
  switch (operation) {
    case Operation::read: return "read";
    case Operation::write: return "write";
    case Operation::remove: return "remove";
    case Operation::read_many: return "read_many";
  }
  return "read";
}

std::optional<Operation> operation_named(std::string_view name) {
  // An operation missing from this list could be written by encode but would be refused on
  // reading.
  for (const auto operation : {Operation::read, Operation::write, Operation::remove, Operation::read_many})
    if (operation_name(operation) == name) return operation;
  return std::nullopt;
}

}  // namespace
}  // namespace mac::keychain

// Stands outside mac::keychain, since a specialisation must be declared in a namespace that
// encloses its template.
template <>
struct core::read::RecordTraits<mac::keychain::RawRequest> {
  using R = mac::keychain::RawRequest;
  static constexpr std::string_view name = "Request";
  static constexpr auto members = std::tuple{required("operation", &R::operation), optional("account", &R::account),
                                             optional("value", &R::value), optional("accounts", &R::accounts)};
};

namespace mac::keychain {

// A write of b to account a gives {"operation":"write","account":"a","value":"b"}.
std::string encode(const Request& request) {
  std::string text = "{\"operation\":" + json_string(operation_name(request.operation));
  if (request.operation == Operation::read_many) {
    text += ",\"accounts\":[";
    for (std::size_t i = 0; i < request.accounts.size(); ++i) {
      if (i) text += ',';
      text += json_string(request.accounts[i]);
    }
    return text + "]}";
  }
  text += ",\"account\":" + json_string(request.account);
  if (request.operation == Operation::write) text += ",\"value\":" + json_string(request.value);
  text += "}";
  return text;
}

std::optional<Request> parse_request(std::string_view text) {
  auto input = core::read::make_text_input(text);
  if (auto kind = input->peek(); !kind || *kind != core::read::Kind::object) return std::nullopt;
  auto raw = core::read::read_value<RawRequest>(*input);
  // finish refuses further text after the object, such as a second request.
  if (!raw || !input->finish()) return std::nullopt;
  const auto operation = operation_named(raw->operation);
  if (!operation) return std::nullopt;
  if (*operation == Operation::read_many) {
    if (!raw->accounts || !raw->accounts->is_array()) return std::nullopt;
    // An empty array is valid and gives a request that reads nothing.
    Request request{*operation, {}, {}, {}};
    for (const auto& account : *raw->accounts) {
      if (!account.is_string()) return std::nullopt;
      request.accounts.push_back(account.get<std::string>());
    }
    return request;
  }
  // A missing account is refused; an empty one passes.
  if (!raw->account) return std::nullopt;
  Request request{*operation, std::move(*raw->account), {}, {}};
  // For a read or remove the value goes unchecked, so {"operation":"read","account":"a","value":5}
  // is accepted.
  if (*operation == Operation::write) {
    if (!raw->value || !raw->value->is_string()) return std::nullopt;
    request.value = raw->value->get<std::string>();
  }
  return request;
}

}  // namespace mac::keychain
