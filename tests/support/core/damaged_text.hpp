#pragma once
// Damaged copies of readable documents, for tests that readers give a value or an error on any input.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

// Every cut of the document short of its end, then every copy with one byte changed into one of the bytes
// that matter to JSON (quotes, escapes, brackets, separators, number characters, a zero byte and 0xFF).
std::vector<std::string> damaged_copies(std::string_view document);

// One reader with a document it reads; `read` tells whether it gave a value.
struct DamageSample {
  const char* what;
  std::function<bool(std::string_view)> read;
  std::string document;
};

// Checks that each sample's document reads and that no damaged copy of it makes the reader throw; a crash
// or undefined behaviour shows through the sanitizers.
void expect_readers_survive_damage(const std::vector<DamageSample>& samples);

}  // namespace test_support
