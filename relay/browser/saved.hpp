#pragma once
// The browser folder's state.json: which page of the controlled browser belongs to which chat, so that
// the pages can be found again after the service restarts.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/read/input.hpp"
#include "relay/protocol/browser_preset.hpp"

namespace relay::browser {

struct SavedPage {
  std::string context_id;  // the DevTools browser context that holds the chat's page
  std::string target_id;   // the DevTools target of the page
  Preset preset = Preset::desktop;
  std::string downloads;   // the folder the page's downloads go to

  // The strict reading of the "pages" member: any bad entry fails the whole map.
  static core::read::Result<std::map<std::string, SavedPage>> deserialize_map(core::read::Input& input);
};

struct Saved {
  std::uint32_t pid = 0;  // the browser process the pages belong to
  std::map<std::string, SavedPage> pages;  // by chat
};

struct SavedReading {
  Saved saved;                        // everything that could be read
  std::vector<std::string> problems;  // empty when the file was read whole

  bool intact() const { return problems.empty(); }
};

// The text of state.json: indented by two spaces, "pid" then "pages", each page's members in the order
// above, no line end after the closing brace.
std::string write_saved(const Saved& saved);

// Reads the bytes of state.json. A file that is not JSON of the right shape gives the empty Saved; a
// file with damaged pages gives the readable ones. Either way `problems` says what was lost, so the
// caller can set the file aside (store::damaged::set_aside) before it writes it again.
SavedReading read_saved(std::string_view bytes);

}  // namespace relay::browser
