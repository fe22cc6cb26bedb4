#pragma once
// The relay harness's settings file: one JSON object with a member per feature, each holding that
// feature's outside-program paths, outside addresses and waits (in milliseconds), for example
//
//   {"boat": {"ssh": "/usr/bin/ssh", "sshKeygen": "/usr/bin/ssh-keygen", "controlBase": "/tmp/t",
//             "apiBase": "http://127.0.0.1:9/api/v1", "loginUser": "root",
//             "upkeepTickMs": 60000, "readyPollMs": 2000, "readyDeadlineMs": 180000,
//             "loginPauseMs": 1500, "loginDeadlineMs": 45000, "keygenDeadlineMs": 30000,
//             "apiConnectMs": 15000, "apiRequestMs": 150000},
//    "gmail": {"authorizationEndpoint": "http://127.0.0.1:9/o/oauth2/v2/auth",
//              "tokenEndpoint": "http://127.0.0.1:9/token", "apiBase": "http://127.0.0.1:9/gmail/v1",
//              "issuer": "http://127.0.0.1:9", "connectMs": 5000, "requestMs": 30000},
//    "simulator": {"xcrun": "/usr/bin/xcrun", "date": "/bin/date", "kill": "/bin/kill", "plutil": "/usr/bin/plutil",
//                  "sips": "/usr/bin/sips", "deviceTypes": "/Library/Developer/CoreSimulator/Profiles/DeviceTypes",
//                  "chromes": "/Library/Developer/DeviceKit/Chrome", "actionMs": 300000,
//                  "recordStartMs": 10000, "recordStopMs": 20000, "listMs": 60000, "serveSimMs": 120000, "readyProbes": 20,
//                  "readyPauseMs": 250, "probeMs": 2000, "idleStopMs": 60000, "streamConnectMs": 3000,
//                  "inputCloseMs": 2000}}
//
// Members left out keep the product's values. A member it does not know, or of the wrong type, is
// refused, so that a misspelt setting cannot be ignored in silence.
#include <nlohmann/json_fwd.hpp>

#include "tests/support/relay/relay_harness.hpp"

namespace test_support::relay {

// Throws std::invalid_argument naming the member.
void apply_settings(const nlohmann::json& settings, HarnessOptions& options);

}  // namespace test_support::relay
