#pragma once
// The relay's feature services, one pointer each. Every service is only declared here and made at
// assembly (relay/server/assemble.cpp); the command, route or task that uses one includes its header
// and takes that service alone. A new feature adds its service here as one more pointer and makes it
// in assemble(), and this header still includes nothing.
#include <memory>

namespace pi::documents {
class DocumentService;
}
namespace store::code {
class CodeStore;
}
namespace relay::assets {
class AssetSource;
}
namespace relay::boat {
class BoatService;
}
namespace relay::browser {
class BrowserService;
}
namespace relay::code {
class Presentation;
}
namespace relay::connections {
class LatestVersionCache;
struct Settings;
}  // namespace relay::connections
namespace relay::gmail {
class GmailService;
}
namespace relay::mcp {
struct Settings;
}
namespace relay::simulator {
class SimulatorService;
}
namespace relay::voice {
class VoiceService;
}
namespace relay::windows {
class WindowService;
}

namespace relay::state {

struct Features {
  std::shared_ptr<const assets::AssetSource> assets;  // none: no front-end files
  std::shared_ptr<windows::WindowService> windows;    // none: started without the desktop's windows
  std::shared_ptr<pi::documents::DocumentService> documents;
  std::shared_ptr<store::code::CodeStore> code;  // the coding control API's sessions
  std::shared_ptr<code::Presentation> code_presentation;
  std::shared_ptr<const mcp::Settings> mcp_settings;
  std::shared_ptr<gmail::GmailService> gmail;
  std::shared_ptr<voice::VoiceService> voice;
  std::shared_ptr<browser::BrowserService> browser;
  std::shared_ptr<boat::BoatService> boat;
  std::shared_ptr<simulator::SimulatorService> simulator;
  // The connections panel has no service: its cards are built afresh from these and the services above.
  std::shared_ptr<const connections::Settings> connections;
  std::shared_ptr<connections::LatestVersionCache> pi_latest;  // the one slot of Pi's latest version
};

}  // namespace relay::state
