/*
 * Pins the exact JSON text a DocumentEntry becomes through to_value and dump: image appears only
 * when true, kind only when non-empty, directory even when false, and the members come out in
 * alphabetical order rather than in the struct's field order.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/json/write.hpp"
#include "core/document_entry.hpp"

using core::protocol::DocumentEntry;

TEST(DocumentEntry, WritesImageOnlyWhenTrueAndKindOnlyWhenSet) {
  struct Case {
    DocumentEntry entry;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{"notes", true, false, ""}, R"({"directory":true,"path":"notes"})"},
      {{"shot.png", false, true, ""}, R"({"directory":false,"image":true,"path":"shot.png"})"},
      {{"plan.md", false, false, ""}, R"({"directory":false,"path":"plan.md"})"},
      {{"report.pdf", false, false, "pdf"}, R"({"directory":false,"kind":"pdf","path":"report.pdf"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(base::json::dump(core::protocol::to_value(c.entry)), c.text);
  }
}
