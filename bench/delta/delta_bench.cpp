// The C++ side of the delta benchmark: delta::diff and delta::apply on a session directory and its
// changed copies, the median time of one diff and apply in microseconds for each scenario. A fresh copy
// of the old document is made outside the clock, as apply takes its document by value, and the
// operations and the result are freed outside it, as the peer's garbage is collected later.
//
//   delta_bench FOLDER ROUNDS SCENARIO...
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/delta.hpp"

namespace {

nlohmann::json read_document(const std::string& folder, const std::string& name) {
  std::ifstream file(folder + "/" + name + ".json", std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return nlohmann::json::parse(text.str());
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: delta_bench FOLDER ROUNDS SCENARIO...\n");
    return 2;
  }
  const std::string folder = argv[1];
  const int rounds = std::stoi(argv[2]);
  const nlohmann::json before = read_document(folder, "directory");
  for (int index = 3; index < argc; ++index) {
    const std::string scenario = argv[index];
    const nlohmann::json after = read_document(folder, scenario);
    const auto check = core::delta::apply(before, core::delta::diff(before, after));
    if (!check || !core::delta::equal(*check, after)) {
      std::fprintf(stderr, "%s: the operations do not give the new document\n", scenario.c_str());
      return 1;
    }
    std::vector<double> times;
    for (int round = -3; round < rounds; ++round) {
      nlohmann::json document = before;
      const auto start = std::chrono::steady_clock::now();
      const auto operations = core::delta::diff(before, after);
      const auto result = core::delta::apply(std::move(document), operations);
      const std::chrono::duration<double, std::micro> elapsed = std::chrono::steady_clock::now() - start;
      if (round >= 0) times.push_back(elapsed.count());
    }
    std::printf("%s %.1f\n", scenario.c_str(), median(times));
  }
  return 0;
}
