#pragma once
// Files that travel with a chat: images and documents attached to a prompt, references to thread
// documents, what the user is viewing, and file references found in messages. All are read by the
// record reading rules (core/read.hpp), for example
//   core::read::from_text<std::vector<RelayImage>>(text)
//   core::read::from_text<std::optional<DocumentViewing>>(text)   // null reads as no value
#include <string>
#include <tuple>
#include <vector>

#include "core/read.hpp"

namespace core::protocol {

// An image sent with a prompt; `data` is the image's bytes as base64 text.
struct RelayImage {
  std::string type;
  std::string data;
  std::string mime_type;
  std::string name;
  std::string preview;  // carried for the user interface
};

// A document sent with a prompt; `data` is its bytes as standard base64 with padding.
struct RelayDocument {
  std::string name;
  std::string data;
};

// A reference to one thread document.
struct DocumentRef {
  std::string path;
};

// The thread document on screen and the text selected in it (empty when nothing is).
struct DocumentViewing {
  std::string path;
  std::string selection;
};

// A file reference as written in a message, with base folders to resolve it under.
struct FileReference {
  std::string text;
  std::vector<std::string> near;
};

}  // namespace core::protocol

namespace core::read {

template <>
struct RecordTraits<protocol::RelayImage> {
  using R = protocol::RelayImage;
  static constexpr std::string_view name = "RelayImage";
  static constexpr auto members = std::tuple{required("type", &R::type), required("data", &R::data),
                                             required("mimeType", &R::mime_type), defaulted("name", &R::name),
                                             defaulted("preview", &R::preview)};
};

template <>
struct RecordTraits<protocol::RelayDocument> {
  using R = protocol::RelayDocument;
  static constexpr std::string_view name = "RelayDocument";
  static constexpr auto members = std::tuple{required("name", &R::name), required("data", &R::data)};
};

template <>
struct RecordTraits<protocol::DocumentRef> {
  using R = protocol::DocumentRef;
  static constexpr std::string_view name = "DocumentRef";
  static constexpr auto members = std::tuple{required("path", &R::path)};
};

template <>
struct RecordTraits<protocol::DocumentViewing> {
  using R = protocol::DocumentViewing;
  static constexpr std::string_view name = "DocumentViewing";
  static constexpr auto members = std::tuple{required("path", &R::path), defaulted("selection", &R::selection)};
};

template <>
struct RecordTraits<protocol::FileReference> {
  using R = protocol::FileReference;
  static constexpr std::string_view name = "FileReference";
  static constexpr auto members = std::tuple{required("text", &R::text), defaulted("near", &R::near)};
};

// The readers are instantiated once, in core/protocol.cpp.
extern template Result<protocol::RelayImage> read_record<protocol::RelayImage>(Input&);
extern template Result<protocol::RelayDocument> read_record<protocol::RelayDocument>(Input&);
extern template Result<protocol::DocumentRef> read_record<protocol::DocumentRef>(Input&);
extern template Result<protocol::DocumentViewing> read_record<protocol::DocumentViewing>(Input&);
extern template Result<protocol::FileReference> read_record<protocol::FileReference>(Input&);

}  // namespace core::read
