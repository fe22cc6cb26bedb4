/*
 * Runs the hostname command and reduces what it prints to a name that is never empty.
 */
#include "store/machine_name.hpp"

#include "base/text/utf8.hpp"
#include "base/text/white_space.hpp"
#include "store/tool_output.hpp"

namespace store {

std::string local_machine_name(const MachineNameSettings& settings) {
  const auto output = tools::output_of(settings.hostname, {}, settings.deadline);
  const std::string printed = base::text::decode_utf8_lossy(output.value_or(""));
  std::string_view name = base::text::trim_white_space(printed);
  // "Studio.local" becomes "Studio"; a bare ".local" has six characters, passes the test and
  // leaves nothing.
  if (name.size() > 5 && name.ends_with(".local")) name.remove_suffix(6);
  name = base::text::trim_white_space(name);
  return name.empty() ? "This Mac" : std::string(name);
}

}  // namespace store
