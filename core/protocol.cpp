/*
 * Compiles the readers of the chat attachment records once, matching the extern template
 * declarations in the header, so files including it need not instantiate them.
 */
#include "core/protocol.hpp"

namespace core::read {

template Result<protocol::RelayImage> read_record<protocol::RelayImage>(Input&);
template Result<protocol::RelayDocument> read_record<protocol::RelayDocument>(Input&);
template Result<protocol::DocumentRef> read_record<protocol::DocumentRef>(Input&);
template Result<protocol::DocumentViewing> read_record<protocol::DocumentViewing>(Input&);
template Result<protocol::FileReference> read_record<protocol::FileReference>(Input&);

}  // namespace core::read
