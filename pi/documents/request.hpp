#pragma once
// The relay's documents request: one operation and the members it reads. Its reader is strict: an
// unknown member, a null or a value of another type refuses the whole body; a JSON array gives the
// six members by position, in declaration order.
#include <string>
#include <tuple>
#include <vector>

#include "core/protocol.hpp"
#include "core/read.hpp"

namespace pi::documents {

// Members that are not given are empty.
struct DocumentRequest {
  std::string operation;
  std::string path;
  std::string markdown;
  std::string revision;
  std::vector<core::protocol::FileReference> references;
  bool context = false;  // accepted from the panel; no operation depends on it
};

}  // namespace pi::documents

namespace core::read {

template <>
struct RecordTraits<pi::documents::DocumentRequest> {
  using R = pi::documents::DocumentRequest;
  static constexpr std::string_view name = "StrictDocumentRequest";
  static constexpr bool strict = true;
  static constexpr auto members =
      std::tuple{defaulted("operation", &R::operation), defaulted("path", &R::path),
                 defaulted("markdown", &R::markdown),   defaulted("revision", &R::revision),
                 defaulted("references", &R::references), defaulted("context", &R::context)};
};

extern template Result<pi::documents::DocumentRequest> read_record<pi::documents::DocumentRequest>(Input&);

}  // namespace core::read
