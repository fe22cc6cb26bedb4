#pragma once
// The models the agent daemon offers, read from its answers, and the move of a chat off a retired
// model selection when it is opened. The readers take the wrapped shape of a Pi reply
// ({"success": true, "data": ...}) that AgentSession::call gives.
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <optional>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/models.hpp"
#include "pi/error.hpp"
#include "pi/manager/items.hpp"

namespace pi {
class RpcManager;
}

namespace pi::manager {

struct ModelCatalog {
  std::vector<core::models::ModelInfo> models;  // in the daemon's order
  std::optional<core::models::ModelRef> default_model;
};

// The entries at "/data/models" that read; none when that is not a list.
std::vector<core::models::ModelInfo> model_infos(const nlohmann::json& reply);
// One catalogue entry, or none without a non-empty "provider" and "id". Other members that do not
// read take their defaults.
std::optional<core::models::ModelInfo> read_model_info(const nlohmann::json& entry);
// The model at "/data/model" of a wrapped "session.state" answer; texts that are missing stay empty.
core::models::ModelRef model_ref_from_state(const nlohmann::json& reply);

// Moves a chat whose model is a retired selection to the first successor the catalogue lists.
boost::asio::awaitable<std::expected<void, error::Error>> replace_old_selection(
    std::shared_ptr<RpcManager> manager, std::shared_ptr<AgentSession> session);

}  // namespace pi::manager
