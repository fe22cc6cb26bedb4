/*
 * Fills a window candidate's evidence from the raw strings it already carries. Old results are
 * cleared before new ones are added, so a repeated call does not pile up entries. The code paths
 * come in the order bundle, executable, document, workspace, leaving out what is not found.
 */
#include "base/text/white_space.hpp"
#include "mac/paths/paths.hpp"

namespace mac::paths {
namespace {

core::window::PathEvidence exact(std::string_view kind, std::string value, std::string_view source) {
  return {std::move(value), core::window::PathKind::from(kind), core::window::PathConfidence::from("exact"),
          std::string(source)};
}

}  // namespace

void enrich_window_candidate(core::window::WindowCandidate& candidate) {
  using core::window::PathKindNames;
  candidate.app_name = std::string(base::text::trim_white_space(candidate.app_name));
  if (candidate.app_name.empty()) candidate.app_name = kUnknownApplication;

  candidate.document.reset();
  // The kind comes from the normalizer, so `document` may hold a url as well as a path.
  if (auto document = normalize_document_value(candidate.document_url)) {
    candidate.document = core::window::PathEvidence{std::move(document->first), document->second,
                                                    core::window::PathConfidence::from("exact"),
                                                    std::string(kDocumentSource)};
  }

  candidate.code_paths.clear();
  candidate.workspace.reset();
  const auto bundle = base::text::trim_white_space(candidate.app_bundle_path);
  if (!bundle.empty()) candidate.code_paths.push_back(exact("app_bundle", std::string(bundle), kAppSource));
  const auto executable = base::text::trim_white_space(candidate.executable_path);
  if (!executable.empty()) candidate.code_paths.push_back(exact("executable", std::string(executable), kAppSource));
  // The workspace is derived from the document, so without one nothing remains to be added.
  if (!candidate.document) return;
  candidate.code_paths.push_back(*candidate.document);
  // A url is kept as evidence but names no local folder from which to search for a Git root.
  if (candidate.document->kind.known() != PathKindNames::Known::document) return;
  // With the document "/w/app/src/a.cpp" and a folder "/w/app/.git", the workspace becomes
  // "/w/app".
  if (auto root = nearest_git_root(candidate.document->value)) {
    candidate.workspace = exact("workspace", root->string(), kWorkspaceSource);
    candidate.code_paths.push_back(*candidate.workspace);
  }
}

}  // namespace mac::paths
