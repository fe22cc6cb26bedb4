#pragma once
// The one request of a Keychain exchange, as the parent writes it to the helper's standard input:
// {"operation":"read"|"write"|"remove","account":...} with "value" after the account for a write, or
// {"operation":"read_many","accounts":[...]}: several reads in one exchange, which a start-up that
// needs a few items makes rather than one helper run per item.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mac::keychain {

enum class Operation { read, write, remove, read_many };

struct Request {
  Operation operation = Operation::read;
  std::string account;                // for all but a read_many
  std::string value;                  // written by a write only
  std::vector<std::string> accounts;  // read by a read_many only
  bool operator==(const Request&) const = default;
};

// Compact, members in the order above.
std::string encode(const Request& request);

// The helper's strict reading: one JSON object and only white space after it; members in any order,
// those the operation does not use ignored; a missing or repeated member, an unknown operation, an
// account or value that is not text, accounts that are not an array of texts, or anything malformed
// gives nothing.
std::optional<Request> parse_request(std::string_view text);

}  // namespace mac::keychain
