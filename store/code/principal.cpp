/*
 * Writes a principal as one JSON object through the shared writer; this text is what the
 * principals table keeps as the record.
 */
#include "store/code/principal.hpp"

#include <nlohmann/json.hpp>

#include "base/json/object_writer.hpp"

namespace store::code {

std::string to_text(const Principal& principal) {
  base::json::ObjectWriter out;
  out.string("id", principal.id).string("label", principal.label);
  out.value("actions", principal.actions).value("allowed_roots", principal.allowed_roots);
  out.boolean("all_sessions", principal.all_sessions);
  return std::move(out).finish();
}

}  // namespace store::code
