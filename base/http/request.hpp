#pragma once
// One HTTP request as handlers and middlewares see it.
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/http/headers.hpp"
#include "base/http/method.hpp"
#include "base/http/peer.hpp"

namespace base::http {

struct Request {
  Method method = Method::get;
  std::string method_name;  // as sent, also for methods without a name of their own
  std::string target;       // the request target as sent: raw path and query, nothing decoded
  Headers headers;
  Peer peer;
  // Marks that middlewares of this server set for the layers inside them; never taken from the wire.
  std::set<std::string, std::less<>> marks;
  // Read by the server after the middlewares, just before the route's handler runs, within the
  // router's body limit; empty before that.
  std::string body;
  // The matched pattern's captures by name, percent-decoded.
  std::vector<std::pair<std::string, std::string>> params;

  // The target up to its "?", undecoded.
  std::string_view path() const;
  // The text after the first "?", undecoded; empty when there is none.
  std::string_view query() const;
  std::optional<std::string_view> param(std::string_view name) const;
};

}  // namespace base::http
