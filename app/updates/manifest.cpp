/*
 * Turns the manifest's JSON into a Manifest through the record description below, and separately
 * looks for a version field in a signature's trusted comment, which the updater calls only once
 * that comment has been verified.
 */
#include "app/updates/manifest.hpp"

#include "core/read.hpp"

template <>
struct core::read::RecordTraits<app::updates::Manifest> {
  using R = app::updates::Manifest;
  static constexpr std::string_view name = "UpdateManifest";
  static constexpr auto members = std::tuple{required("version", &R::version), defaulted("notes", &R::notes),
                                             required("url", &R::url), required("signature", &R::signature)};
};

namespace app::updates {

std::expected<Manifest, std::string> read_manifest(std::string_view text) {
  auto manifest = core::read::from_text<Manifest>(text);
  if (!manifest) return std::unexpected("the update manifest is invalid: " + manifest.error().message);
  return std::move(*manifest);
}

// Fields are compared whole, so a comment with "version:0.8.58" does not count as naming 0.8.5.
// After a trailing separator `at` equals the size, which is still a valid start and yields one
// last, empty field.
bool names_version(std::string_view trusted_comment, std::string_view version) {
  const std::string wanted = "version:" + std::string(version);
  std::size_t at = 0;
  while (at <= trusted_comment.size()) {
    const auto end = trusted_comment.find_first_of("\t ", at);
    if (trusted_comment.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at) == wanted) return true;
    if (end == std::string_view::npos) return false;
    at = end + 1;
  }
  return false;
}

}  // namespace app::updates
