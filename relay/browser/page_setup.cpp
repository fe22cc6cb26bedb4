// Turning a target that exists in the browser into a chat's page.
#include <string_view>
#include <utility>

#include <boost/asio/this_coro.hpp>

#include "relay/browser/json_text.hpp"
#include "relay/browser/service.hpp"

namespace relay::browser {

namespace {

namespace asio = boost::asio;

// Runs in the isolated world "pelorin" of every document the page loads and reports the top document's
// title through the binding of that world, once per change.
constexpr std::string_view kTitleReporter = R"JS((() => {
  if (window.top !== window) return;
  let last = null;
  const report = () => {
    const title = document.title || "";
    if (title === last) return;
    last = title;
    try { pelorinTitle(title); } catch (ignored) {}
  };
  const watch = () => {
    report();
    if (document.head)
      new MutationObserver(report).observe(document.head, {subtree: true, childList: true, characterData: true});
  };
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", watch, {once: true});
  else watch();
  window.addEventListener("load", report);
  // Back and forward restore a page without loading it again.
  window.addEventListener("pageshow", () => { last = null; report(); });
})();)JS";

}  // namespace

// Attaches to the target, prepares its session, reads its present state and only then creates and
// registers the page. An error on the way returns before registration, so the service never holds
// a half-prepared page; install answers such an error by disposing of the page's browser context.
asio::awaitable<std::expected<std::shared_ptr<Page>, BrowserError>> BrowserService::attach_page(
    std::shared_ptr<Chrome> chrome, std::string chat, SavedPage saved) {
  auto& cdp = *chrome->cdp;
  // With flatten, the session's commands and events travel on the browser's one connection, marked
  // by the session id, instead of wrapped inside other messages.
  nlohmann::json target = {{"targetId", saved.target_id}, {"flatten", true}};
  auto attached = co_await cdp.call("Target.attachToTarget", std::move(target));
  if (!attached) co_return std::unexpected(BrowserError::failed(attached.error()));
  const auto* session_value = value_at(*attached, "/sessionId");
  // The type is checked first because get would throw on a value that is not a string.
  if (!session_value || !session_value->is_string()) {
    co_return std::unexpected(BrowserError::failed("the browser gave no session"));
  }
  const std::string session = session_value->get<std::string>();

  const std::string blocked = "*://*:" + std::to_string(relay_port.load()) + "/*";
  // The binding exists only in the world whose name matches executionContextName, so worldName
  // below must stay equal to it. If they differed, the reporter would call a function it does not
  // have, its catch would swallow the error, and title changes would silently stop arriving. The
  // binding is added before the script that calls it.
  const std::pair<std::string_view, nlohmann::json> steps[] = {
      {"Page.enable", nlohmann::json::object()},
      {"Network.enable", nlohmann::json::object()},
      {"Runtime.addBinding", {{"name", "pelorinTitle"}, {"executionContextName", "pelorin"}}},
      {"Runtime.enable", nlohmann::json::object()},
      {"Page.addScriptToEvaluateOnNewDocument", {{"source", kTitleReporter}, {"worldName", "pelorin"}}},
      {"Network.setBlockedURLs", {{"urls", nlohmann::json::array({blocked})}}},
      // The blocked list keeps the page's requests off the relay's port, but not the page's own
      // navigations: those are paused here and failed by the event task.
      {"Fetch.enable", {{"patterns", nlohmann::json::array({{{"urlPattern", blocked}}})}}},
  };
  // Each step is awaited before the next is sent, and the first failure ends the setup.
  for (const auto& [method, params] : steps) {
    // The session id directs the command to this page; the calls without one go to the browser
    // itself.
    auto done = co_await cdp.call(std::string(method), params, session);
    if (!done) co_return std::unexpected(BrowserError::failed(done.error()));
  }
  // Without a folder the browser's download behavior is left alone. The setting belongs to the
  // browser context, hence no session id, and its failure does not keep the page from being used.
  if (!saved.downloads.empty()) {
    nlohmann::json downloads = {{"behavior", "allow"},
                                {"browserContextId", saved.context_id},
                                {"downloadPath", saved.downloads},
                                {"eventsEnabled", true}};
    (void)co_await cdp.call("Browser.setDownloadBehavior", std::move(downloads));
  }
  // An adopted page may already show a document, so its address and main frame are asked for, not
  // assumed.
  auto tree = co_await cdp.call("Page.getFrameTree", nlohmann::json::object(), session);
  if (!tree) co_return std::unexpected(BrowserError::failed(tree.error()));
  // The reporter runs only in documents created after it was added, so the title of the present
  // one is read directly. If that fails, the title starts empty and the setup goes on.
  nlohmann::json read_title = {{"expression", "document.title"}, {"returnByValue", true}};
  const auto title = co_await cdp.call("Runtime.evaluate", std::move(read_title), session);

  const auto size = preset_size(saved.preset);
  // The size comes from the saved preset, not from the browser, which is brought into line by
  // apply_viewport below.
  Meta meta{text_at(*tree, "/frameTree/frame/url"), title ? text_at(*title, "/result/value") : std::string(),
            size.width, size.height, false, saved.preset};
  const auto executor = co_await asio::this_coro::executor;
  // The fields of saved are copied, not moved, because register_page and apply_viewport still need
  // it.
  auto page = std::make_shared<Page>(PageStart{.chat = chat,
                                               .context_id = saved.context_id,
                                               .target_id = saved.target_id,
                                               .session_id = session,
                                               .cdp = chrome->cdp,
                                               .meta = std::move(meta),
                                               .main_frame = text_at(*tree, "/frameTree/frame/id"),
                                               .executor = executor,
                                               .nudge_wait = settings_.timings.nudge});
  // Registered before the wait for the viewport, so the service already knows the page while that
  // is under way.
  register_page(page, saved);
  co_await apply_viewport(std::move(chrome), page, saved.preset);
  co_return page;
}

}  // namespace relay::browser
