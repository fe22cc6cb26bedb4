/*
 * Renders the account status as one compact JSON object, dropping empty texts.
 */
#include "relay/account/status.hpp"

#include "base/json/object_writer.hpp"

namespace relay::account {

std::string status_json(const AccountStatus& status) {
  base::json::ObjectWriter out;
  out.boolean("signedIn", status.signed_in);
  if (!status.email.empty()) out.string("email", status.email);
  if (!status.last_sync.empty()) out.string("lastSync", status.last_sync);
  if (!status.error.empty()) out.string("error", status.error);
  // Both counts are written even at zero, as is signedIn when false, so only texts can be absent.
  out.unsigned_integer("machines", status.machines).unsigned_integer("removed", status.removed);
  return std::move(out).finish();
}

}  // namespace relay::account
