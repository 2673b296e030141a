// The native JSON i18n and CSV readers without Python: the floors of their
// parse.file roads. Times, for a given JSON i18n or CSV file, the leaf or
// record walk alone, the units made from it, and the units with their
// placeholders projected as parse.file projects them (default options).
//   build/cmake-test/bench/plain_reader_bench [--repeat R] FILE.json|FILE.csv

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "varno/csv_units.hpp"
#include "varno/json_i18n_units.hpp"
#include "varno/json_leaves.hpp"
#include "varno/placeholder.hpp"

namespace {

namespace ph = varno::placeholder;

// Runs the closure `repeat` times and keeps the shortest wall time, since other load can only
// lengthen a run. Whatever the closure builds, readers included, is inside the time. `count` holds
// the result of the last run.
double seconds(const std::function<std::size_t()>& run, int repeat, std::size_t& count) {
  // Larger than a real run takes, so the first measurement replaces it.
  double best = 1e30;
  for (int i = 0; i < repeat; ++i) {
    const auto start = std::chrono::steady_clock::now();
    count = run();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

// Built on the first call and shared afterwards, so only the first projected unit of the process
// pays for the build. `std::get` throws if the build gives its other alternative, the error
// message.
const ph::PlaceholderOptions& default_options() {
  static const ph::PlaceholderOptions options =
      std::get<ph::PlaceholderOptions>(ph::build_placeholder_options(std::nullopt, std::nullopt, true, {}));
  return options;
}

// Counts what projection tells, making nothing: the scan and numbering
// alone.
class CountingSink final : public ph::ProjectionSink {
 public:
  // Only sizes are added up; no text is copied, which keeps string building out of the measured
  // time.
  void literal(std::string_view text) override { bytes += text.size(); }
  void placeholder(const ph::RuntimePlaceholder& placeholder) override { bytes += placeholder.token.size(); }
  std::size_t bytes = 0;
};

// Leaves the unit as it was, unlike `project`. Source and target go through the same sink, so the
// result is the sum of both, and a unit without a target adds its source alone. A refused text
// ends the process, so no time is printed for a partial run.
std::size_t project_told(varno::InterchangeUnit& unit) {
  CountingSink sink;
  if (ph::project_plain_text(unit.source, default_options(), ph::ProjectionFlags{}, sink)) std::abort();
  if (unit.target && ph::project_plain_text(*unit.target, default_options(), ph::ProjectionFlags{}, sink)) std::abort();
  return sink.bytes;
}

// The unit is moved into the projection and the result moved back into the same place, so the
// caller's vector holds whole units again afterwards.
std::size_t project(varno::InterchangeUnit& unit) {
  auto projected = ph::project_unit_placeholders(std::move(unit), default_options(), ph::ProjectionFlags{});
  if (!projected.ok()) std::abort();
  unit = std::move(projected).value();
  return unit.tags ? 1 : 0;
}

// Chooses between `project_told` and `project` in `read_units`; it has no effect when `projected`
// is false. `main` sets it before each timing starts.
bool g_told_only = false;

// The unnamed last parameter only lets the compiler deduce `Unit`; its value is not used.
template <class Reader, class Unit>
std::size_t read_units(Reader& reader, bool projected, Unit) {
  std::vector<Unit> units;
  std::size_t count = 0;
  while (true) {
    // Clearing keeps the vector's capacity, so later batches reuse the storage of earlier ones.
    units.clear();
    const auto step = reader.read(1024, units);
    for (auto& unit : units) {
      varno::InterchangeUnit* made = nullptr;
      // The two readers wrap the unit differently: the JSON record has it as a member, the CSV
      // entry as the second half of an id and unit pair.
      if constexpr (std::is_same_v<Unit, varno::JsonI18nUnit>) {
        made = &unit.unit;
      } else {
        made = &unit.second;
      }
      if (projected) g_told_only ? project_told(*made) : project(*made);
    }
    // Counted before the step is looked at, so units that arrive together with the final step are
    // included.
    count += units.size();
    if (step != Reader::Step::Units) return count;
  }
}

}  // namespace

int main(int argc, char** argv) {
  int repeat = 3;
  std::string path;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc) {
      repeat = std::atoi(argv[++i]);
    } else {
      path = argv[i];
    }
  }
  if (path.empty()) {
    std::fprintf(stderr, "usage: plain_reader_bench [--repeat R] FILE.json|FILE.csv\n");
    return 2;
  }
  // The ending is matched case-sensitively, and a path without it is read as CSV.
  const bool json = path.size() > 5 && path.substr(path.size() - 5) == ".json";
  std::size_t count = 0;
  // `count` is captured by reference: the `seconds` call in the argument list finishes before this
  // body runs, so the figure belongs to the same measurement. For example, 0.5 s over 1,000,000
  // items prints 500 ns each.
  auto report = [&](const char* label, double took) {
    std::printf("%-28s %9zu in %7.3f s  %7.0f ns each\n", label, count, took, took * 1e9 / static_cast<double>(count));
  };
  if (json) {
    report("leaves", seconds(
                         [&] {
                           varno::JsonLeafReader reader(path, {}, true);
                           std::size_t n = 0;
                           while (reader.next() == varno::JsonLeafReader::Step::Leaf) ++n;
                           return n;
                         },
                         repeat, count));
    // Mode 0 makes units only, 1 adds the placeholder scan, 2 the full projection. The difference
    // between two lines is the cost of the added work.
    for (const int mode : {0, 1, 2}) {
      const bool projected = mode > 0;
      g_told_only = mode == 1;
      report(mode == 0 ? "units" : mode == 1 ? "units, placeholders found" : "units, projected", seconds(
                                                           [&] {
                                                             // Plan and reader are made anew in each run, because
                                                             // a reader that has reached the end has nothing left
                                                             // to time.
                                                             varno::JsonI18nPlan plan;
                                                             plan.source_path = path;
                                                             varno::JsonI18nUnitReader reader(plan);
                                                             return read_units(reader, projected, varno::JsonI18nUnit{});
                                                           },
                                                           repeat, count));
    }
    return 0;
  }
  report("records", seconds(
                        [&] {
                          varno::CsvRecordReader reader(path, 131072);
                          std::size_t n = 0;
                          while (reader.next() == varno::CsvRecordReader::Step::Record) ++n;
                          return n;
                        },
                        repeat, count));
  for (const int mode : {0, 1, 2}) {
    const bool projected = mode > 0;
    g_told_only = mode == 1;
    report(mode == 0 ? "units" : mode == 1 ? "units, placeholders found" : "units, projected", seconds(
                                                         [&] {
                                                           varno::CsvUnitReader reader(path, 131072);
                                                           // The first record is taken before the columns are
                                                           // set and reading starts. The explicit
                                                           // `std::size_t{0}` gives both returns the same type,
                                                           // which the lambda's deduced return type requires.
                                                           if (reader.first_record() != varno::CsvRecordReader::Step::Record) return std::size_t{0};
                                                           varno::TabularColumns columns;
                                                           // Columns are chosen by position: in a row `a,b`,
                                                           // `a` becomes the source and `b` the target.
                                                           columns.source = 0;
                                                           columns.targets = {{"", 1}};
                                                           columns.label = "csv";
                                                           reader.start(columns, false);
                                                           return read_units(reader, projected, varno::UnitEntry{});
                                                         },
                                                         repeat, count));
  }
  return 0;
}
