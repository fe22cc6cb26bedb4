/*
 * Holds the two halves of the page's bridge, which talk to each other through DOM events carrying
 * JSON text. The page half numbers each call and keeps its promise; the isolated half forwards the
 * call to the native handler and sends the answer back under the same number.
 */
#include "mac/gui/bridge_script.hpp"

namespace mac::gui {

std::string_view page_bridge_script() {
  // Answers may arrive in any order: calls 1 and 2 wait in the map under their numbers, and an
  // answer to 2 settles only that promise. The entry is removed first, so a second answer is
  // ignored. Arguments that JSON cannot hold, such as a cycle, reject the promise before anything
  // is sent.
  return R"js((() => {
  if (window.pelorin) return;
  let lastId = 0;
  const waiting = new Map();
  document.addEventListener("pelorin-bridge:answer", (event) => {
    let answer;
    try { answer = JSON.parse(event.detail); } catch { return; }
    const call = waiting.get(answer && answer.id);
    if (!call) return;
    waiting.delete(answer.id);
    if (answer.ok) call.resolve(answer.value); else call.reject(answer.error);
  });
  const invoke = (name, args = {}) => new Promise((resolve, reject) => {
    const id = ++lastId;
    let text;
    try { text = JSON.stringify({ id, name: String(name), args }); } catch (error) { reject(String(error)); return; }
    waiting.set(id, { resolve, reject });
    document.dispatchEvent(new CustomEvent("pelorin-bridge:call", { detail: text }));
  });
  Object.defineProperty(window, "pelorin", { value: Object.freeze({ invoke }), enumerable: false });
})();)js";
}

std::string_view isolated_bridge_script() {
  // The number stays on this side: for call 7 the native reply {"ok":true,"value":3} goes back as
  // {"id":7,"ok":true,"value":3}. The click listener sits on window in the bubbling phase, so a
  // page handler that cancelled the click earlier is respected; composedPath also finds links
  // inside open shadow trees.
  return R"js((() => {
  const handlers = window.webkit.messageHandlers;
  const answer = (id, ok, content) => {
    const text = JSON.stringify(ok ? { id, ok, value: content } : { id, ok, error: content });
    document.dispatchEvent(new CustomEvent("pelorin-bridge:answer", { detail: text }));
  };
  document.addEventListener("pelorin-bridge:call", (event) => {
    let call;
    try { call = JSON.parse(event.detail); } catch { return; }
    if (!call || typeof call.id !== "number") return;
    handlers.pelorin.postMessage(JSON.stringify({ name: call.name, args: call.args }))
      .then((text) => {
        const reply = JSON.parse(text);
        answer(call.id, reply.ok === true, reply.ok === true ? reply.value : reply.error);
      }, (error) => answer(call.id, false, String(error && error.message ? error.message : error)));
  });
  const linkOf = (event) => event.composedPath().find((node) =>
    node && node.nodeType === 1 && (node.localName === "a" || node.localName === "area") && node.hasAttribute("href"));
  window.addEventListener("click", (event) => {
    if (!event.isTrusted || event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const link = linkOf(event);
    if (!link) return;
    if (link.target !== "_blank" && !event.ctrlKey && !event.shiftKey) return;
    let url;
    try { url = new URL(link.href, document.baseURI); } catch { return; }
    if (!["http:", "https:", "mailto:", "tel:"].includes(url.protocol)) return;
    event.preventDefault();
    handlers.pelorinOpen.postMessage(url.href);
  });
})();)js";
}

}  // namespace mac::gui
