#pragma once
// code-service.json: how outside coding clients find the running service (socket, port, process).
// Nothing in this system reads it back.
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace app::service {

inline constexpr const char* kInfoFileName = "code-service.json";
inline constexpr const char* kServiceName = "pelorin-code";
inline constexpr const char* kServiceVersion = "0.8.57";
inline constexpr int kServiceProtocol = 1;

struct ServiceInfo {
  std::filesystem::path executable;
  pid_t pid = 0;
  std::uint16_t port = 0;
  std::filesystem::path socket;
};

// Compact JSON, members sorted by name.
std::string info_text(const ServiceInfo& info);

// Creates or truncates the file, owner-only also when an older one was readable by others.
std::expected<void, std::string> write_info_file(const std::filesystem::path& path, const ServiceInfo& info);

}  // namespace app::service
