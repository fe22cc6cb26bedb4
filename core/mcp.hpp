#pragma once
// The agent daemon's listing of the coding agent's MCP servers, as the relay reads it and hands it on
// to clients: defaults filled in, unknown members dropped, empty members left out. The free-text
// members are the agent daemon's own and are carried unchanged.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/read.hpp"

namespace core::mcp {

struct McpPlugin {
  std::string name;
  std::string version;
  std::vector<std::string> skills;
  bool operator==(const McpPlugin&) const = default;
};

struct McpTool {
  std::string name;
  std::string description;
  std::optional<bool> read_only;
  std::optional<bool> destructive;
  std::string exposure;
  std::string approval;
  bool operator==(const McpTool&) const = default;
};

struct McpListing;

struct McpServer {
  std::string name;
  std::string scope;
  std::string source;
  std::string target;
  bool enabled = true;
  std::string exposure;
  std::string transport;
  std::string state;
  std::vector<McpTool> tools;
  std::vector<std::string> stale_tools;
  std::string error;
  bool oauth = false;
  std::string description;
  std::string about;
  std::string approval_default;
  std::optional<McpPlugin> plugin;
  bool operator==(const McpServer&) const = default;

  // The listing writer under the name the chat commands call it by; the same as to_value(listing).
  static nlohmann::json serialize(const McpListing& listing);
};

struct McpListing {
  std::vector<McpServer> servers;
  std::vector<std::string> errors;
  std::string note;
  std::int64_t checked_at = 0;
  bool operator==(const McpListing&) const = default;
};

// What the tools a server adds later may do.
enum class ApprovalMode { allow, ask_writes, ask, off };

std::string_view name(ApprovalMode mode);

// The listing as a JSON value (members sorted by key); never writes null.
nlohmann::json to_value(const McpListing& listing);

}  // namespace core::mcp

namespace core::read {

template <>
struct EnumTraits<mcp::ApprovalMode> {
  static constexpr std::array variants = {
      std::pair{std::string_view("allow"), mcp::ApprovalMode::allow},
      std::pair{std::string_view("ask_writes"), mcp::ApprovalMode::ask_writes},
      std::pair{std::string_view("ask"), mcp::ApprovalMode::ask},
      std::pair{std::string_view("off"), mcp::ApprovalMode::off},
  };
};

template <>
struct RecordTraits<mcp::McpPlugin> {
  static constexpr std::string_view name = "McpPlugin";
  static constexpr auto members = std::tuple{
      required("name", &mcp::McpPlugin::name),
      defaulted("version", &mcp::McpPlugin::version),
      defaulted("skills", &mcp::McpPlugin::skills),
  };
};

template <>
struct RecordTraits<mcp::McpTool> {
  static constexpr std::string_view name = "McpTool";
  static constexpr auto members = std::tuple{
      required("name", &mcp::McpTool::name),
      defaulted("description", &mcp::McpTool::description),
      optional("readOnly", &mcp::McpTool::read_only),
      optional("destructive", &mcp::McpTool::destructive),
      defaulted("exposure", &mcp::McpTool::exposure),
      defaulted("approval", &mcp::McpTool::approval),
  };
};

template <>
struct RecordTraits<mcp::McpServer> {
  static constexpr std::string_view name = "McpServer";
  static constexpr auto members = std::tuple{
      required("name", &mcp::McpServer::name),
      defaulted("scope", &mcp::McpServer::scope),
      defaulted("source", &mcp::McpServer::source),
      defaulted("target", &mcp::McpServer::target),
      defaulted("enabled", &mcp::McpServer::enabled),
      defaulted("exposure", &mcp::McpServer::exposure),
      defaulted("transport", &mcp::McpServer::transport),
      defaulted("state", &mcp::McpServer::state),
      defaulted("tools", &mcp::McpServer::tools),
      defaulted("staleTools", &mcp::McpServer::stale_tools),
      defaulted("error", &mcp::McpServer::error),
      defaulted("oauth", &mcp::McpServer::oauth),
      defaulted("description", &mcp::McpServer::description),
      defaulted("about", &mcp::McpServer::about),
      defaulted("approvalDefault", &mcp::McpServer::approval_default),
      optional("plugin", &mcp::McpServer::plugin),
  };
};

template <>
struct RecordTraits<mcp::McpListing> {
  static constexpr std::string_view name = "McpListing";
  static constexpr auto members = std::tuple{
      required("servers", &mcp::McpListing::servers),
      defaulted("errors", &mcp::McpListing::errors),
      defaulted("note", &mcp::McpListing::note),
      defaulted("checkedAt", &mcp::McpListing::checked_at),
  };
};

// The readers are instantiated once, in core/mcp/listing.cpp.
extern template Result<mcp::McpPlugin> read_record<mcp::McpPlugin>(Input&);
extern template Result<mcp::McpTool> read_record<mcp::McpTool>(Input&);
extern template Result<mcp::McpServer> read_record<mcp::McpServer>(Input&);
extern template Result<mcp::McpListing> read_record<mcp::McpListing>(Input&);

}  // namespace core::read
