// Registers N distinct ids (default 1,000,000) of several typical shapes,
// each shape in a registry (and a process) of its own, and then 1,000
// duplicates of one id through the suffix convention; reports the time per
// phase and the growth of the peak resident set over the registry's life.
// The registry must stay under 64 MB of growth.
//   build/cmake-test/bench/unit_id_registry_bench [N]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include "varno/unit_id_registry.hpp"

namespace {

long status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(status, line)) {
    if (line.rfind(prefix, 0) == 0) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
  }
  return -1;
}

// Starts a new peak: VmHWM falls back to the current resident set.
void reset_peak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

std::string id_of(int shape, std::size_t n) {
  char text[64];
  switch (shape) {
    case 0: std::snprintf(text, sizeof text, "u%zu", n); break;
    case 1: std::snprintf(text, sizeof text, "0:%zx", n); break;
    case 2: std::snprintf(text, sizeof text, "po-%zu", n); break;
    default: std::snprintf(text, sizeof text, "msgctxt/domain/unit-%zu", n); break;
  }
  return text;
}

const char* shape_name(int shape) {
  static const char* names[] = {"u<n>", "0:<hex>", "po-<n>", "msgctxt/domain/unit-<n>"};
  return names[shape];
}

}  // namespace

// One shape in the calling process; 0 when the registry behaved.
int run_shape(int shape, std::size_t count) {
  {
    reset_peak();
    const long before = status_kib("VmRSS");
    double distinct_seconds = 0;
    double duplicate_seconds = 0;
    bool on_disk = false;
    {
      varno::UnitIdRegistry registry;
      const auto start = std::chrono::steady_clock::now();
      for (std::size_t i = 0; i < count; ++i) {
        const std::string id = id_of(shape, i);
        auto result = varno::unit_id_registry_make_unique(registry, id);
        if (!result.ok() || result.value() != id) {
          std::fprintf(stderr, "unexpected result for %s\n", id.c_str());
          return 1;
        }
      }
      const auto middle = std::chrono::steady_clock::now();
      const std::string first = id_of(shape, 0);
      for (std::size_t i = 0; i < 1000; ++i) {
        auto result = varno::unit_id_registry_make_unique(registry, first);
        const std::string expected = first + "#" + std::to_string(i + 2);
        if (!result.ok() || result.value() != expected) {
          std::fprintf(stderr, "duplicate %zu not numbered %s\n", i, expected.c_str());
          return 1;
        }
      }
      const auto end = std::chrono::steady_clock::now();
      for (std::size_t i = 0; i < count; i += 9973) {
        auto found = registry.contains(id_of(shape, i));
        if (!found.ok() || !found.value()) {
          std::fprintf(stderr, "lost %s\n", id_of(shape, i).c_str());
          return 1;
        }
      }
      distinct_seconds = std::chrono::duration<double>(middle - start).count();
      duplicate_seconds = std::chrono::duration<double>(end - middle).count();
      on_disk = registry.on_disk();
    }
    const double growth_mb = static_cast<double>(status_kib("VmHWM") - before) / 1024.0;
    std::printf("%-24s %zu ids in %.3f s (%.0f ids/s), 1000 duplicates in %.1f ms, on disk: %s, peak RSS growth %.1f MB\n",
                shape_name(shape), count, distinct_seconds, static_cast<double>(count) / distinct_seconds,
                duplicate_seconds * 1000, on_disk ? "yes" : "no", growth_mb);
    if (growth_mb >= 64.0) {
      std::fprintf(stderr, "RSS growth of %.1f MB exceeds 64 MB\n", growth_mb);
      return 1;
    }
  }
  return 0;
}

int main(int argc, char** argv) {
  const std::size_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1'000'000;
  int failed = 0;
  for (int shape = 0; shape < 4; ++shape) {
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child < 0) return 1;
    if (child == 0) {
      const int result = run_shape(shape, count);
      std::fflush(stdout);
      std::_Exit(result);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) failed = 1;
  }
  return failed;
}
