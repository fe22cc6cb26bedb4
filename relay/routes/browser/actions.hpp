#pragma once
// The browser actions an agent or the browser panel asks for by "op": ensure, open, resolve, navigate,
// back, forward, reload, viewport and close, each on the caller's chat.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>

#include <nlohmann/json_fwd.hpp>

#include "base/async/watch.hpp"
#include "relay/browser/page.hpp"
#include "relay/error.hpp"
#include "relay/routes/browser/context.hpp"

namespace relay::routes::browser {

// The answer of the action, or its refusal: 400 for a bad request, 409 when the chat has no page or
// history entry, 503 with the browser's own text when the browser fails.
boost::asio::awaitable<std::expected<nlohmann::json, ApiError>> run_action(const Parts& parts, const BrowserCaller& caller,
                                                                          const nlohmann::json& body);

// Gives a navigation a moment to show in the page's address: ends when the meta's url differs from
// `url`, the one it had when the browser answered, or after `limit`.
boost::asio::awaitable<void> await_url_change(base::async::WatchReceiver<::relay::browser::Meta> receiver,
                                              std::string url,
                                              std::chrono::milliseconds limit = std::chrono::milliseconds(400));

std::expected<std::shared_ptr<::relay::browser::Page>, ApiError> page_required(std::shared_ptr<::relay::browser::Page> page);
std::expected<::relay::browser::Preset, ApiError> preset_required(std::optional<::relay::browser::Preset> preset);

}  // namespace relay::routes::browser
