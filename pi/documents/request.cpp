/*
 * Instantiates the request's reader once, as the header's extern template declaration requires.
 */
#include "pi/documents/request.hpp"

namespace core::read {

template Result<pi::documents::DocumentRequest> read_record<pi::documents::DocumentRequest>(Input&);

}  // namespace core::read
