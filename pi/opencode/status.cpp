/*
 * Turns the daemon's catalogue, credential answer and model scope into one service entry per known
 * provider, then writes that result as JSON. status_from_agentd walks the fixed provider list and
 * scans the whole catalogue for each entry, so service order follows kProviders and model order
 * follows the catalogue. to_ordered needs only the finished status, and leaves out optional model
 * members that carry no information.
 */
#include "pi/opencode/status.hpp"

#include <algorithm>
#include <set>
#include <string_view>
#include <utility>

#include "base/json/members.hpp"

namespace pi::opencode {

namespace {

struct Provider {
  std::string_view id;
  std::string_view name;
};
// The order here is the order of the services in the answer. Catalogue models of a provider not
// listed here appear in no service.
constexpr Provider kProviders[] = {{"opencode", "OpenCode Zen"}, {"opencode-go", "OpenCode Go"}};

// The credential source the daemon reports for a configured provider; empty otherwise.
std::string credential_of(const nlohmann::json& credentials, std::string_view provider) {
  const auto* entry = base::json::member(credentials, provider);
  // A source is reported only beside a true "configured" flag, so an entry that has a "source" but
  // is not configured still reads as empty.
  if (entry == nullptr || !base::json::flag_or(*entry, "configured", false)) return {};
  return base::json::text_or_empty(*entry, "source");
}

}  // namespace

OpencodeStatus status_from_agentd(const std::vector<core::models::ModelInfo>& catalogue,
                                  const core::models::ModelRef& default_model, const nlohmann::json& credentials,
                                  const std::vector<core::models::ModelInfo>& scoped) {
  // Keyed by provider and id together, because the same model id may occur under both providers
  // and being in scope for one must not show the other.
  std::set<std::pair<std::string, std::string>> in_scope;
  for (const auto& model : scoped) in_scope.emplace(model.provider, model.id);
  OpencodeStatus status;
  for (const auto& provider : kProviders) {
    OpencodeService service{.provider = std::string(provider.id), .name = std::string(provider.name),
                            .credential = credential_of(credentials, provider.id), .models = {}, .all_models = false};
    for (const auto& model : catalogue) {
      if (model.provider != provider.id) continue;
      const core::models::ModelRef ref{model.provider, model.id};
      // A model without a name shows its id. The default model is shown even when the scope leaves
      // it out, so the current choice stays visible.
      service.models.push_back(OpencodeModel{
          .id = model.id,
          .name = model.name.empty() ? model.id : model.name,
          .shown = in_scope.contains({model.provider, model.id}) || ref == default_model,
          .opencode_only = model.free && provider.id == "opencode",
          .reasoning = model.reasoning,
          .images = std::ranges::find(model.input, "image") != model.input.end(),
          .context_window = model.context_window,
      });
    }
    // As the settings read it: every model is allowed when the scope is empty or names one of this
    // provider's models.
    service.all_models = scoped.empty() || std::ranges::any_of(scoped, [&](const auto& m) { return m.provider == provider.id; });
    // With a scope holding just one opencode-go model, all_models is true for opencode-go and
    // false for opencode; with an empty scope it is true for both.
    status.services.push_back(std::move(service));
  }
  return status;
}

nlohmann::ordered_json to_ordered(const OpencodeStatus& status) {
  auto services = nlohmann::ordered_json::array();
  for (const auto& service : status.services) {
    auto models = nlohmann::ordered_json::array();
    for (const auto& model : service.models) {
      // These three members are written for each model; the flags below appear only when true and
      // contextWindow only when known, so a reader must take an absent flag as false.
      nlohmann::ordered_json entry = {{"id", model.id}, {"name", model.name}, {"shown", model.shown}};
      if (model.opencode_only) entry["opencodeOnly"] = true;
      if (model.reasoning) entry["reasoning"] = true;
      if (model.images) entry["images"] = true;
      if (model.context_window) entry["contextWindow"] = *model.context_window;
      models.push_back(std::move(entry));
    }
    services.push_back({{"provider", service.provider},
                        {"name", service.name},
                        {"credential", service.credential},
                        {"allModels", service.all_models},
                        {"models", std::move(models)}});
  }
  return {{"services", std::move(services)}, {"appKeyAvailable", status.app_key_available}};
}

}  // namespace pi::opencode
