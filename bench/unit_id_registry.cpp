// Registers N distinct ids (default 1,000,000) and then N duplicates of the
// first id through the suffix convention, reporting the rate and the growth
// of the resident set; the registry must stay under 64 MB of growth.
//   build/cmake-test/bench/unit_id_registry_bench [N]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "varno/unit_id_registry.hpp"

namespace {

long resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1'000'000;
  const long before = resident_kib();
  long peak = before;
  varno::UnitIdRegistry registry;
  const auto start = std::chrono::steady_clock::now();
  std::string id;
  for (std::size_t i = 0; i < count; ++i) {
    id = "msgctxt/domain/unit-";
    id += std::to_string(i);
    auto result = varno::unit_id_registry_make_unique(registry, id);
    if (!result.ok() || result.value() != id) {
      std::fprintf(stderr, "unexpected result for %s\n", id.c_str());
      return 1;
    }
    if (i % 65'536 == 0) peak = std::max(peak, resident_kib());
  }
  const auto middle = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < 1000; ++i) {
    auto result = varno::unit_id_registry_make_unique(registry, "msgctxt/domain/unit-0");
    const std::string expected = "msgctxt/domain/unit-0#" + std::to_string(i + 2);
    if (!result.ok() || result.value() != expected) {
      std::fprintf(stderr, "duplicate %zu not numbered %s\n", i, expected.c_str());
      return 1;
    }
  }
  for (std::size_t i = 0; i < count; i += 9973) {
    id = "msgctxt/domain/unit-";
    id += std::to_string(i);
    auto found = registry.contains(id);
    if (!found.ok() || !found.value()) {
      std::fprintf(stderr, "lost %s\n", id.c_str());
      return 1;
    }
  }
  peak = std::max(peak, resident_kib());
  const double seconds = std::chrono::duration<double>(middle - start).count();
  const double growth_mb = static_cast<double>(peak - before) / 1024.0;
  std::printf("%zu ids in %.2f s (%.0f ids/s), on disk: %s, RSS growth %.1f MB\n", count, seconds,
              static_cast<double>(count) / seconds, registry.on_disk() ? "yes" : "no", growth_mb);
  if (growth_mb >= 64.0) {
    std::fprintf(stderr, "RSS growth of %.1f MB exceeds 64 MB\n", growth_mb);
    return 1;
  }
  return 0;
}
