#pragma once
// Where the simulator panel finds its tools, what their children get, and how long it waits for them;
// tests point the tools at fakes and shorten the waits.
#include <chrono>
#include <filesystem>
#include <functional>

#include "base/env/environment.hpp"

namespace relay::simulator {

struct Timings {
  // A device listing that takes longer is given up, so a stuck tool cannot hold a request for ever.
  std::chrono::milliseconds list{60'000};
  // One serve-sim run; a later one is left running.
  std::chrono::milliseconds serve_sim{120'000};
  // A new helper is probed this many times, this far apart, before it counts as never ready.
  int ready_probes = 20;
  std::chrono::milliseconds ready_pause{250};
  // One health probe of a helper.
  std::chrono::milliseconds probe{2'000};
  // An owned helper outlives its last viewer by this much.
  std::chrono::milliseconds idle_stop{60'000};
  // Connecting to a helper's stream; the stream itself runs for as long as it is watched.
  std::chrono::milliseconds stream_connect{3'000};
  // An input socket whose viewer has gone gives the helper this long to see the close.
  std::chrono::milliseconds input_close{2'000};
  // A boot, shutdown or screenshot that takes longer is given up as failed.
  std::chrono::milliseconds action{300'000};
  // A recorder that has not said "Recording started" by then is killed.
  std::chrono::milliseconds record_start{10'000};
  // A recorder still running this long after SIGINT is killed.
  std::chrono::milliseconds record_stop{20'000};
};

struct Settings {
  std::filesystem::path xcrun = "/usr/bin/xcrun";
  std::filesystem::path date = "/bin/date";  // names the captures
  std::filesystem::path kill = "/bin/kill";  // tells a recorder to finish its file
  // The device frame: property lists through plutil, PDF artwork through sips, from Xcode's bundles.
  std::filesystem::path plutil = "/usr/bin/plutil";
  std::filesystem::path sips = "/usr/bin/sips";
  std::filesystem::path device_types = "/Library/Developer/CoreSimulator/Profiles/DeviceTypes";
  std::filesystem::path chromes = "/Library/Developer/DeviceKit/Chrome";
  // The environment of serve-sim, whose PATH is searched for npx; none: the children's usual one.
  std::function<base::env::Environment()> child_environment;
  // serve-sim's TMPDIR, where its state files are read, private to this user (helper_folder.hpp);
  // the relay's assembly sets it from the support folder when it is left empty.
  std::filesystem::path helper_folder;
  Timings timings;
};

}  // namespace relay::simulator
