#pragma once
// What a client of the relay learns first: where the relay is, how to reach it and whether it is up.
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/read.hpp"

namespace core {

struct BootstrapInfo {
  std::string token;  // only in the admin API's record; empty elsewhere
  std::uint16_t port = 0;
  std::string local_url;
  std::vector<std::string> remote_urls;
  std::string pi_path;
  bool server_ready = false;
  std::string error;  // empty when there is none
};

// Members in declaration order; "token" and "error" left out when empty.
std::string to_text(const BootstrapInfo& info);

}  // namespace core

template <>
struct core::read::RecordTraits<core::BootstrapInfo> {
  using Info = core::BootstrapInfo;
  static constexpr std::string_view name = "BootstrapInfo";
  static constexpr auto members =
      std::tuple{defaulted("token", &Info::token),           required("port", &Info::port),
                 required("localUrl", &Info::local_url),     required("remoteUrls", &Info::remote_urls),
                 required("piPath", &Info::pi_path),         required("serverReady", &Info::server_ready),
                 defaulted("error", &Info::error)};
};

// The reader is instantiated once, in core/bootstrap_info.cpp.
extern template core::read::Result<core::BootstrapInfo> core::read::read_record<core::BootstrapInfo>(core::read::Input&);
