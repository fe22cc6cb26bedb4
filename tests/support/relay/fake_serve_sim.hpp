#pragma once
// The live-stream helper's stand-in: a fake "npx" in a folder of its own that runs the test program
// fake_serve_sim, which plays serve-sim at its pinned version. "--detach -q <udid>" leaves a helper
// running detached on 127.0.0.1 (GET /stream.mjpeg, a JPEG part every 100 ms; GET /health; a
// WebSocket /ws that records what it gets and greets with one text and one binary message), writes
// <TMPDIR>/serve-sim/server-<udid>.json, prints log lines and then the description on one line, and
// exits. "--kill <udid>" ends the helper of the state file and removes the file. Every run appends its
// arguments to a log, and its environment to another.
#include <filesystem>
#include <string>
#include <vector>

namespace test_support::relay {

// How the next runs behave; the names are the fake's own.
enum class ServeSimMode {
  normal,
  state_file_only,  // prints no description, only writes the state file
  bad_urls,         // prints and writes a description with localhost addresses
  fails,            // "serve-sim crashed" on standard error, exit 1
  hangs,            // answers nothing for a minute
  never_healthy,    // /health always answers 503
  stream_missing,   // /stream.mjpeg answers 404
  untyped_stream,   // /stream.mjpeg sends no Content-Type
};

class FakeServeSim {
 public:
  // The fake npx is <bin>/npx; its logs live in `folder`. Both must exist.
  FakeServeSim(std::filesystem::path bin, std::filesystem::path folder);
  // Ends every helper that a test left running.
  ~FakeServeSim();

  void mode(ServeSimMode mode) const;
  // /health answers 503 to this many probes of a new helper before it answers 200.
  void unhealthy_probes(int count) const;

  // The arguments of every run, one text each ("--yes serve-sim@0.1.47 --kill <udid>").
  std::vector<std::string> runs() const;
  // The environment of the last run, "NAME=value" lines.
  std::string last_environment() const;
  // What the helpers' input sockets received, one line per message: "binary <hex>", "text <text>",
  // and "closed" when the relay closed the socket.
  std::vector<std::string> received() const;

  // The bytes of the stream's part number `index` (from 0), boundary line included.
  static std::string part(int index);

 private:
  std::filesystem::path bin_;
  std::filesystem::path folder_;
};

}  // namespace test_support::relay
