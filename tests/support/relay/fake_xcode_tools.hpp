#pragma once
// Stand-ins for the Mac's property-list and image tools, real on Linux: "plutil -convert json -o -
// <plist>" converts with python3's plistlib, "sips -s format png -Z <px> <pdf> --out <png>" renders
// the PDF with pdftoppm (poppler-utils). Each logs its command lines, one a line.
#include <filesystem>
#include <string>
#include <vector>

namespace test_support::relay {

class FakeXcodeTools {
 public:
  // The scripts and their logs live in `folder`, which must exist.
  explicit FakeXcodeTools(std::filesystem::path folder);

  std::filesystem::path plutil() const { return folder_ / "plutil"; }
  std::filesystem::path sips() const { return folder_ / "sips"; }
  std::vector<std::string> plutil_runs() const;
  std::vector<std::string> sips_runs() const;

 private:
  std::filesystem::path folder_;
};

}  // namespace test_support::relay
