#!/usr/bin/env python3
"""scripts/check-layers on small trees of its own: what it refuses, with the includes that make the
fault, and what it lets pass."""
import pathlib
import subprocess
import sys
import tempfile
import unittest

SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "check-layers"


def includes(*headers):
    return "".join(f'#include "{header}"\n' for header in headers)


def check(files):
    """The check's exit status and what it printed, over a tree of `files` (path: text)."""
    with tempfile.TemporaryDirectory() as root:
        for name, text in files.items():
            path = pathlib.Path(root, name)
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text)
        done = subprocess.run([sys.executable, str(SCRIPT), root], capture_output=True, text=True)
        return done.returncode, done.stderr


class CheckLayers(unittest.TestCase):
    def test_refuses(self):
        cases = [
            ("two folders of a module",
             {"pi/agentd/client.cpp": includes("pi/manager/items.hpp"),
              "pi/manager/items.hpp": includes("pi/agentd/client.hpp"),
              "pi/agentd/client.hpp": ""},
             "pi: the folders pi/agentd, pi/manager include each other: "
             "pi/agentd/client.cpp:1; pi/manager/items.hpp:1"),
            ("the root and a folder",
             {"base/log.cpp": includes("base/fs/read_file.hpp"),
              "base/fs/read_file.cpp": includes("base/log.hpp"),
              "base/fs/read_file.hpp": "", "base/log.hpp": ""},
             "base: the folders base/(root), base/fs include each other"),
            ("three folders in a ring",
             {"app/commands/a.cpp": includes("app/updates/b.hpp"),
              "app/updates/b.cpp": includes("app/lib/c.hpp"),
              "app/lib/c.cpp": "\n" + includes("app/commands/a.hpp")},
             "app: the folders app/commands, app/lib, app/updates include each other: "
             "app/commands/a.cpp:1; app/lib/c.cpp:2; app/updates/b.cpp:1"),
            ("a root header named after no folder",
             {"core/session_transcript.hpp": includes("core/session/meta.hpp"),
              "core/session/transcript.cpp": includes("core/session_transcript.hpp")},
             "core: the folders core/(root), core/session include each other"),
            ("two features of relay",
             {"relay/boat/remote.cpp": includes("relay/gmail/mailbox.hpp"),
              "relay/gmail/mailbox.cpp": includes("relay/boat/remote.hpp")},
             "relay: the folders relay/boat, relay/gmail include each other"),
            ("relay's state using a feature",
             {"relay/state/access.cpp": includes("relay/boat/remote.hpp")},
             "relay/state/access.cpp:1: relay/state (state) may not include relay/boat (features)"),
            ("a module above",
             {"store/atomic.cpp": includes("relay/error.hpp")},
             "store/atomic.cpp:1: may not include relay/error.hpp"),
        ]
        for name, files, fault in cases:
            with self.subTest(name):
                status, printed = check(files)
                self.assertEqual(status, 1)
                self.assertIn(fault, printed)

    def test_passes(self):
        cases = [
            ("a folder's public header at the root",
             {"core/read.hpp": includes("core/read/input.hpp"),
              "core/read/input.hpp": "",
              "core/read/scalars.cpp": includes("core/read.hpp"),
              "core/delta/apply.cpp": includes("core/read.hpp", "core/meta.hpp")}),
            ("folders that use the root and each other one way",
             {"mac/window_system.hpp": includes("mac/image.hpp"),
              "mac/x11/window_system.cpp": includes("mac/window_system.hpp", "mac/capture/capture.hpp"),
              "mac/capture/capture.hpp": includes("mac/window_system.hpp"),
              "app/commands/a.cpp": includes("app/updates/b.hpp", "app/shell/product.hpp"),
              "app/updates/b.cpp": includes("app/shell/product.hpp")}),
            ("the modules below, and a relay feature on the state",
             {"relay/boat/remote.cpp": includes("relay/state/access.hpp", "pi/error.hpp", "base/log.hpp")}),
        ]
        for name, files in cases:
            with self.subTest(name):
                self.assertEqual(check(files), (0, ""))


if __name__ == "__main__":
    unittest.main()
