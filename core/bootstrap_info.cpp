/*
 * Writes a BootstrapInfo as JSON text and instantiates its reader.
 */
#include "core/bootstrap_info.hpp"

#include <nlohmann/json.hpp>

#include "base/json/object_writer.hpp"

namespace core {

std::string to_text(const BootstrapInfo& info) {
  base::json::ObjectWriter out;
  if (!info.token.empty()) out.string("token", info.token);
  // Written even when empty or zero, since the reader's member table requires them; "token" and
  // "error" have defaults there.
  out.unsigned_integer("port", info.port).string("localUrl", info.local_url).value("remoteUrls", info.remote_urls);
  out.string("piPath", info.pi_path).boolean("serverReady", info.server_ready);
  if (!info.error.empty()) out.string("error", info.error);
  return std::move(out).finish();
}

}  // namespace core

namespace core::read {

template Result<core::BootstrapInfo> read_record<core::BootstrapInfo>(Input&);

}  // namespace core::read
