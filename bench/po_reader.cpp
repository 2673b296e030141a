// Native PO reading speed without Python: writes the same kind of file as
// bench/po.py (or reads a given one) and times the parser alone
// (po_read_next_entry) and the parser with the building of unit records
// (read_po_unit_batch). With --memory-ids the reader's unit-id registry is
// given in-memory limits large enough for the whole file, which shows the
// cost of parsing and building apart from the registry's overflow files.
// With --project the units of each batch are also projected as the default
// read options project them (runtime and inline placeholders, the syntaxes
// detected; the options of a unit's gettext flags built as the binding
// builds them), and the projection's own time is printed.
//   build/cmake-test/bench/po_reader_bench [--entries N] [--memory-ids] [--repeat R] [--units-only] [--batch B]
//       [--project] [PATH]
//   build/cmake-test/bench/po_reader_bench --dump PATH

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <unistd.h>

#include "varno/placeholder.hpp"
#include "varno/po_parser.hpp"
#include "varno/po_reader.hpp"

namespace {

void write_po(const std::string& path, std::size_t entries) {
  std::ofstream out(path, std::ios::binary);
  out << "msgid \"\"\nmsgstr \"\"\n\"Project-Id-Version: bench\\n\"\n\"Language: de\\n\"\n"
         "\"Content-Type: text/plain; charset=UTF-8\\n\"\n\"Content-Transfer-Encoding: 8bit\\n\"\n"
         "\"Plural-Forms: nplurals=2; plural=(n != 1);\\n\"\n\n";
  for (std::size_t i = 0; i < entries; ++i) {
    out << "# translator note " << i << "\n#. developer note " << i << "\n#: src/module" << i % 97 << ".c:" << i
        << " src/other.c:" << i + 1 << "\n";
    if (i % 5 == 0) out << "#, c-format\n";
    if (i % 7 == 0) out << "msgctxt \"context " << i % 13 << "\"\n";
    if (i % 10 == 0) {
      out << "msgid \"%d file number " << i << "\"\nmsgid_plural \"%d files number " << i << "\"\n"
          << "msgstr[0] \"%d Datei Nummer " << i << "\"\nmsgstr[1] \"%d Dateien Nummer " << i << "\"\n\n";
    } else {
      out << "msgid \"Source text number " << i << " with \\\"a few\\\" words\"\n"
          << "msgstr \"Zieltext Nummer " << i << " mit \\\"ein paar\\\" W\\303\\266rtern\"\n\n";
    }
  }
}

// Every unit of a file in a plain text form, or the error that ended the
// read; two builds of the reader can be compared on the same files this way.
int dump_units(const std::string& path, varno::PoMode mode) {
  // The parser's entries, every field.
  if (auto input = varno::PoInput::open(path); input.ok()) {
    while (true) {
      auto next = (*input.value)->next_entry();
      if (!next.ok()) {
        std::printf("entry error %d %s\n", static_cast<int>(next.error->kind), next.error->message.c_str());
        break;
      }
      if (!*next.value) break;
      const varno::PoEntry& e = **next.value;
      std::printf("entry line %llu obsolete %d msgid [%s] plural [%s] msgstr [%s] ctxt %s\n",
                  static_cast<unsigned long long>(e.msgid_line), e.obsolete ? 1 : 0, e.msgid.c_str(),
                  e.msgid_plural.c_str(), e.msgstr.c_str(), e.msgctxt ? ("[" + *e.msgctxt + "]").c_str() : "-");
      for (const auto& [i, t] : e.plural_msgstrs) std::printf("  msgstr[%u] [%s]\n", i, t.c_str());
      for (const auto& t : e.flags) std::printf("  flag [%s]\n", t.c_str());
      for (const auto& t : e.extracted_comments) std::printf("  extracted [%s]\n", t.c_str());
      for (const auto& t : e.translator_comments) std::printf("  translator [%s]\n", t.c_str());
      for (const auto& t : e.previous) std::printf("  previous [%s]\n", t.c_str());
      for (const auto& r : e.references) std::printf("  reference [%s] [%s]\n", r.path.c_str(), r.line.c_str());
    }
  }
  auto reader = varno::open_po_input(path, std::nullopt, std::nullopt, mode);
  if (!reader.ok()) {
    std::printf("open error %d %s\n", static_cast<int>(reader.error->kind), reader.error->message.c_str());
    return 0;
  }
  for (const auto& [k, v] : (*reader.value)->header.extensions) std::printf("header %s=%s\n", k.c_str(), v.c_str());
  auto text = [](const std::optional<std::string>& value) { return value ? "\"" + *value + "\"" : std::string("-"); };
  while (true) {
    auto batch = varno::read_po_unit_batch(**reader.value, 3);
    for (const auto& [id, unit] : batch.units) {
      std::printf("unit [%s] source [%s] target %s status %d\n", id.c_str(), unit.source.c_str(),
                  text(unit.target).c_str(), static_cast<int>(unit.status));
      for (const auto& [k, v] : unit.extensions) std::printf("  ext %s=[%s]\n", k.c_str(), v.c_str());
      for (const auto& comment : unit.comments) {
        std::printf("  comment [%s] key %s\n", comment.context.c_str(), text(comment.context_key).c_str());
        for (const auto& [k, v] : comment.extensions) std::printf("    ext %s=[%s]\n", k.c_str(), v.c_str());
      }
      if (unit.plural) {
        std::printf("  plural [%s] category %d\n", unit.plural->variant.c_str(),
                    unit.plural->category ? static_cast<int>(*unit.plural->category) : -1);
        for (const auto& [k, v] : unit.plural->extensions) std::printf("    ext %s=[%s]\n", k.c_str(), v.c_str());
      }
    }
    if (batch.error) {
      std::printf("error %d %s\n", static_cast<int>(batch.error->kind), batch.error->message.c_str());
      break;
    }
    if (batch.units.empty() || batch.exhausted) break;
  }
  return 0;
}

namespace ph = varno::placeholder;

ph::PlaceholderOptions options_for(std::optional<std::vector<std::string>> flags) {
  auto built = ph::build_placeholder_options(std::nullopt, std::move(flags), true, {});
  if (auto* message = std::get_if<std::string>(&built)) {
    std::fprintf(stderr, "%s\n", message->c_str());
    std::exit(1);
  }
  return std::get<ph::PlaceholderOptions>(std::move(built));
}

// Projects the batch's units in place as the PO binding does; false on the
// first unit the engine refuses.
bool project_batch(std::vector<varno::UnitEntry>& units, const ph::PlaceholderOptions& plain,
                   std::vector<std::pair<std::string, ph::PlaceholderOptions>>& flagged) {
  ph::ProjectionFlags flags;
  flags.runtime_placeholders = true;
  flags.inline_placeholders = true;
  for (auto& [unit_id, unit] : units) {
    const ph::PlaceholderOptions* options = &plain;
    for (const auto& [key, value] : unit.extensions) {
      if (key != "flags" || value.empty()) continue;
      auto known = std::find_if(flagged.begin(), flagged.end(), [&](const auto& entry) { return entry.first == value; });
      if (known == flagged.end()) {
        flagged.emplace_back(value, options_for(std::vector<std::string>{value}));
        known = flagged.end() - 1;
      }
      options = &known->second;
      break;
    }
    auto projected = ph::project_unit_placeholders(std::move(unit), *options, flags);
    if (!projected.ok()) {
      std::fprintf(stderr, "unit %s: %s\n", unit_id.c_str(), projected.error().text().c_str());
      return false;
    }
    unit = std::move(projected).value();
  }
  return true;
}

// Processor time of this process: steadier than the wall clock on a machine
// that other work shares.
double cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t entries = 200'000;
  bool memory_ids = false;
  bool units_only = false;
  bool project = false;
  std::size_t batch_size = 1024;
  int repeat = 3;
  std::string path;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--entries") == 0 && i + 1 < argc) {
      entries = std::strtoull(argv[++i], nullptr, 10);
    } else if (std::strcmp(argv[i], "--batch") == 0 && i + 1 < argc) {
      batch_size = std::strtoull(argv[++i], nullptr, 10);
    } else if (std::strcmp(argv[i], "--units-only") == 0) {
      units_only = true;
    } else if (std::strcmp(argv[i], "--project") == 0) {
      project = true;
    } else if (std::strcmp(argv[i], "--memory-ids") == 0) {
      memory_ids = true;
    } else if (std::strcmp(argv[i], "--dump") == 0 && i + 1 < argc) {
      return dump_units(argv[i + 1], varno::PoMode::Auto);
    } else if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc) {
      repeat = std::atoi(argv[++i]);
    } else {
      path = argv[i];
    }
  }
  bool generated = false;
  if (path.empty()) {
    path = "/tmp/varno-po-reader-bench-" + std::to_string(::getpid()) + ".po";
    write_po(path, entries);
    generated = true;
  }
  std::ifstream sized(path, std::ios::binary | std::ios::ate);
  const double megabytes = static_cast<double>(sized.tellg()) / 1e6;
  std::printf("po: %s, %.1f MB\n", path.c_str(), megabytes);

  for (int round = 0; round < repeat; ++round) {
    double start = cpu_seconds();
    double seconds = 0;
    if (!units_only) {
    auto opened = varno::PoInput::open(path);
    if (!opened.ok()) {
      std::fprintf(stderr, "%s\n", opened.error->message.c_str());
      return 1;
    }
    std::size_t count = 0;
    while (true) {
      auto next = (*opened.value)->next_entry();
      if (!next.ok()) {
        std::fprintf(stderr, "%s\n", next.error->message.c_str());
        return 1;
      }
      if (!*next.value) break;
      ++count;
    }
    seconds = cpu_seconds() - start;
    std::printf("  parser only        %8zu entries %7.3f s cpu %12.0f entries/s %7.1f MB/s\n", count, seconds,
                static_cast<double>(count) / seconds, megabytes / seconds);
    }

    start = cpu_seconds();
    auto reader = varno::open_po_input(path, std::nullopt, std::nullopt, varno::PoMode::Auto);
    if (!reader.ok()) {
      std::fprintf(stderr, "%s\n", reader.error->message.c_str());
      return 1;
    }
    if (memory_ids) {
      varno::UnitIdRegistry::Limits limits;
      limits.max_entries = std::size_t{1} << 40;
      limits.max_bytes = std::size_t{1} << 40;
      (*reader.value)->ids = varno::UnitIdRegistry(limits);
    }
    std::size_t units = 0;
    const ph::PlaceholderOptions plain = options_for(std::nullopt);
    std::vector<std::pair<std::string, ph::PlaceholderOptions>> flagged;
    double projecting = 0;
    while (true) {
      auto batch = varno::read_po_unit_batch(**reader.value, batch_size);
      if (batch.error) {
        std::fprintf(stderr, "%s\n", batch.error->message.c_str());
        return 1;
      }
      const std::size_t read = batch.units.size();
      units += read;
      if (project) {
        // The projected records are released inside the projection's time.
        const double begun = cpu_seconds();
        if (!project_batch(batch.units, plain, flagged)) return 1;
        batch.units.clear();
        projecting += cpu_seconds() - begun;
      }
      if (read == 0 || batch.exhausted) break;
    }
    seconds = cpu_seconds() - start - projecting;
    const double rate = static_cast<double>((*reader.value)->entry_counter) / seconds;
    std::printf("  units%s %8zu units   %7.3f s cpu %12.0f entries/s\n", memory_ids ? " (memory ids)" : "             ",
                units, seconds, rate);
    if (project) {
      std::printf("  projection         %8zu units   %7.3f s cpu %12.0f units/s\n", units, projecting,
                  static_cast<double>(units) / projecting);
    }
  }
  if (generated) std::remove(path.c_str());
  return 0;
}
