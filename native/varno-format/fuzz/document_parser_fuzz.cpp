// libFuzzer target for the `.varno` reader. Any input must either fail with a
// DocumentError or parse; what parses must survive the canonical writer: its
// output reads back to the same header and units, and writing those again
// gives the same bytes.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "varno/parser.hpp"
#include "varno/writer.hpp"

namespace {

using namespace varno;
using namespace varno::ndoc;

bool parse_all(std::string_view text, DocumentHeader& header, std::vector<UnitEntry>& units) {
  OpenedDocument opened;
  if (open_document(memory_source(text), opened)) return false;
  header = std::move(opened.header);
  for (;;) {
    std::optional<UnitEntry> next;
    if (opened.parser->read_next_unit(next)) return false;
    if (!next) return true;
    units.push_back(std::move(*next));
  }
}

// The canonical text, or false when the writer refuses (a canonical line may
// outgrow the reader's line limit by the spaces it adds around separators).
bool write_all(const DocumentHeader& header, const std::vector<UnitEntry>& units, std::string& out) {
  const int fd = ::memfd_create("varno-fuzz", MFD_CLOEXEC);
  if (fd < 0) std::abort();
  const int reader = ::dup(fd);
  bool ok = true;
  {
    std::unique_ptr<CanonicalWriter> writer;
    if (CanonicalWriter::open(fd, header, writer)) {
      ok = false;
    } else {
      for (const auto& [id, unit] : units) {
        if (writer->write_unit(id, unit)) {
          ok = false;
          break;
        }
      }
      if (ok && writer->finish()) std::abort();  // memory files do not fail
    }
  }
  if (ok) {
    ::lseek(reader, 0, SEEK_SET);
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(reader, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(reader);
  return ok;
}

[[noreturn]] void mismatch(const char* what) {
  std::fprintf(stderr, "canonical round trip broke: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  DocumentHeader header;
  std::vector<UnitEntry> units;
  if (!parse_all(input, header, units)) return 0;

  std::string first;
  if (!write_all(header, units, first)) return 0;
  DocumentHeader header2;
  std::vector<UnitEntry> units2;
  if (!parse_all(first, header2, units2)) mismatch("canonical output does not parse");
  if (!(header2 == header)) mismatch("header differs");
  if (units2 != units) mismatch("units differ");
  std::string second;
  if (!write_all(header2, units2, second) || second != first) mismatch("second write differs");
  return 0;
}
