#pragma once
// Where the connector reaches Google, and how long it waits: settings of the relay whose defaults are
// Google's published https addresses. Tests point them at a fake Google on 127.0.0.1.
#include <chrono>
#include <string>

namespace relay::gmail {

struct Endpoints {
  std::string authorization = "https://accounts.google.com/o/oauth2/v2/auth";
  std::string token = "https://oauth2.googleapis.com/token";
  std::string api_base = "https://gmail.googleapis.com/gmail/v1";
  // The issuer identifier that the OAuth front publishes as its authorization server.
  std::string issuer = "https://accounts.google.com";
  bool operator==(const Endpoints&) const = default;
};

struct Timings {
  std::chrono::milliseconds connect{5'000};
  std::chrono::milliseconds request{30'000};  // the whole exchange, connection included
  bool operator==(const Timings&) const = default;
};

}  // namespace relay::gmail
