#pragma once
// A prompt: its text with the context of its window references, its saved documents and the thread
// document in view folded in, and its images, sent to the chat's agent.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <expected>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "relay/commands/outcome.hpp"
#include "relay/state/features.hpp"
#include "relay/state/sessions.hpp"

namespace relay::state {
class Capabilities;
}

namespace relay::commands {

// "prompt" and "prompt_with_documents" alike.
boost::asio::awaitable<Outcome> prompt(const state::Sessions& sessions, state::Capabilities& capabilities,
                                       const state::Features& features, const std::filesystem::path& support,
                                       ClientCommand command);

std::expected<void, ApiError> validate_images(const std::vector<nlohmann::json>& images);
// The decoded size of every image's "data" text together.
std::uint64_t decoded_image_bytes(const std::vector<nlohmann::json>& images);
// The saved documents' names as the agent reads them, Markdown punctuation escaped.
std::vector<std::string> attached_file_names(const std::vector<nlohmann::json>& entries);

}  // namespace relay::commands
