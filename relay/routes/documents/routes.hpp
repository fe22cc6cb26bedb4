#pragma once
// POST /api/documents: one operation on a chat's thread documents and the files of its working
// directory, for a caller admitted for that chat. Changes that other clients must show are announced
// to every connected client as "document_changed".
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/http/request.hpp"
#include "base/http/response.hpp"
#include "pi/documents/service.hpp"

namespace pi {
class RpcManager;
}
namespace pi::documents {
class DocumentService;
}
namespace relay {
class Hub;
}
namespace relay::state {
class Access;
class SessionList;
}  // namespace relay::state

namespace relay::routes::documents {

// "true" marks a request of the document panel itself, which needs no prompt to open what it changed.
inline constexpr std::string_view kDocumentUiHeader = "x-pelorin-document-ui";

boost::asio::awaitable<base::http::Response> handle(state::Access& access, state::SessionList& list,
                                                    std::shared_ptr<pi::documents::DocumentService> documents,
                                                    pi::RpcManager& rpc, Hub& hub, base::http::Request& request);

// The file's bytes for the side panel's viewer, never to be cached, sniffed or run as a page.
base::http::Response media(const pi::documents::DocumentService& documents, std::string_view cwd,
                           std::string_view path);

}  // namespace relay::routes::documents
