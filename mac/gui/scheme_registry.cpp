/*
 * Connects WebKit's scheme requests to handlers kept in one process-wide table. Setting a handler
 * stores it and, the first time a scheme is seen, registers the scheme with the default web
 * context; every scheme shares the callback on_request, which looks the handler up by name for
 * each request. The lock guards the table and is held neither while a handler runs nor during
 * WebKit calls.
 */
#include "mac/gui/scheme_registry.hpp"

#include <webkit2/webkit2.h>

#include <map>
#include <mutex>
#include <set>

namespace mac::gui {
namespace {

struct Registry {
  std::mutex lock;
  std::map<std::string, SchemeHandler> handlers;
  std::set<std::string> registered;  // with WebKit, for good
};

Registry& registry() {
  static Registry instance;
  return instance;
}

// g_bytes_new copies the body, so the response may go when this returns, even if WebKit reads the
// stream later. The three unrefs release this function's own references.
void finish(WebKitURISchemeRequest* request, SchemeResponse response) {
  const gsize length = response.body.size();
  GBytes* bytes = g_bytes_new(response.body.data(), length);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(stream, static_cast<gint64>(length));
  webkit_uri_scheme_response_set_status(answer, static_cast<guint>(response.status), nullptr);
  if (!response.content_type.empty()) webkit_uri_scheme_response_set_content_type(answer, response.content_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, answer);
  g_object_unref(answer);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void on_request(WebKitURISchemeRequest* request, gpointer) {
  const char* scheme = webkit_uri_scheme_request_get_scheme(request);
  // The handler is copied out under the lock and called after it is released; a handler that sets
  // or clears a scheme would otherwise deadlock on the mutex.
  SchemeHandler handler;
  {
    std::lock_guard hold(registry().lock);
    if (const auto found = registry().handlers.find(scheme != nullptr ? scheme : ""); found != registry().handlers.end())
      handler = found->second;
  }
  if (!handler) {
    finish(request, {.status = 404, .content_type = "text/plain; charset=utf-8", .body = "not found\n"});
    return;
  }
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  finish(request, handler({.url = uri != nullptr ? uri : "", .path = path != nullptr && *path != '\0' ? path : "/"}));
}

}  // namespace

void set_scheme_handler(const std::string& scheme, SchemeHandler handler, SchemeOptions options) {
  bool first = false;
  {
    std::lock_guard hold(registry().lock);
    registry().handlers[scheme] = std::move(handler);
    // True only for the first insertion. Clearing a handler leaves the name in this set, so
    // setting one again does not register the scheme twice. The options therefore count on the
    // first call alone; later calls just swap the handler.
    first = registry().registered.insert(scheme).second;
  }
  if (!first) return;
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_request, nullptr, nullptr);
  if (options.secure) {
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  }
}

void clear_scheme_handler(const std::string& scheme) {
  std::lock_guard hold(registry().lock);
  registry().handlers.erase(scheme);
}

}  // namespace mac::gui
