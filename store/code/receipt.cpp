/*
 * Writes a receipt as one JSON object. The command row keeps this text, and the record traits
 * require each of its members when it is read back.
 */
#include "store/code/receipt.hpp"

#include "base/json/object_writer.hpp"

namespace store::code {

std::string to_text(const CommandReceipt& receipt) {
  base::json::ObjectWriter out;
  out.string("command_id", receipt.command_id).string("session_id", receipt.session_id);
  out.string("delegation_id", receipt.delegation_id).string("run_id", receipt.run_id);
  out.string("status", receipt.status).value("result", receipt.result);
  out.integer("event_cursor", receipt.event_cursor).unsigned_integer("revision", receipt.revision);
  return std::move(out).finish();
}

}  // namespace store::code
