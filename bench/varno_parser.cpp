// Parses a canonical `.varno` document of N units (default 200,000) shaped
// like those of bench/varno_format.py (two targets, a comment, tags on a
// tenth of them) from memory, with no Python involved, and reports units/s
// and MB/s of the native parser alone. Built with the tests, run by hand:
//   build/cmake-test/bench/varno_parser_bench [N] [ROUNDS]
// With ROUNDS = 0 the document is parsed once (for instruction profiles).

#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "varno/parser.hpp"
#include "varno/writer.hpp"

namespace {

using namespace varno;
using namespace varno::ndoc;

// Builds unit i purely from its index, so the same unit count gives the same units on every run.
InterchangeUnit make_unit(std::size_t i) {
  const std::string n = std::to_string(i);
  InterchangeUnit unit;
  unit.source = "Hello world, this is source text number " + n + ".";
  InterchangeTarget de;
  de.text = "Hallo Welt, dies ist Quelltext Nummer " + n + ".";
  de.status = NativeTranslationStatus::Translated;
  InterchangeTarget fr;
  // The two escapes are the UTF-8 bytes of "é"; the "r" after them is no hex digit, so it ends the
  // second escape.
  fr.text = "Bonjour le monde, texte source num\xc3\xa9ro " + n + ".";
  fr.status = NativeTranslationStatus::Draft;
  unit.targets.emplace_back("de", std::move(de));
  unit.targets.emplace_back("fr", std::move(fr));
  InterchangeComment comment;
  // Contexts repeat every 97 units: units 0 and 97 both get "Shown on screen 0".
  comment.context = "Shown on screen " + std::to_string(i % 97);
  unit.comments.push_back(std::move(comment));
  // Units 0, 10, 20 and so on carry tags. The code parts name their tags by the map keys "1" and
  // "2", so keys and parts must change together; unit 20 gets "Hello ", code 1, "world 20", code
  // 2.
  if (i % 10 == 0) {
    InterchangeTags tags;
    InterchangeTag open;
    open.id = "1";
    open.type = InlineTagKind::BOpen;
    InterchangeTag close;
    close.id = "2";
    close.type = InlineTagKind::BClose;
    tags.source_tag_map.emplace_back("1", std::move(open));
    tags.source_tag_map.emplace_back("2", std::move(close));
    tags.source_parts = {InterchangePart::text_part("Hello "), InterchangePart::code_part("1"),
                         InterchangePart::text_part("world " + n), InterchangePart::code_part("2")};
    unit.tags = std::move(tags);
  }
  return unit;
}

// Writes the units through the canonical writer into an anonymous memory file, then reads the
// bytes back as one string. Any writer error aborts the run.
std::string make_document(std::size_t units) {
  const int fd = ::memfd_create("varno-bench", MFD_CLOEXEC);
  if (fd < 0) std::abort();
  // The duplicate shares its file offset with fd, so writing moves it too; hence the seek back to
  // 0 before reading.
  const int reader = ::dup(fd);
  {
    DocumentHeader header;
    header.source_locale = "en";
    header.target_locales = {"de", "fr"};
    header.format_version = "0.1";
    header.export_origin = "bench";
    std::unique_ptr<CanonicalWriter> writer;
    if (CanonicalWriter::open(fd, header, writer)) std::abort();
    for (std::size_t i = 0; i < units; ++i) {
      if (writer->write_unit("unit-" + std::to_string(i), make_unit(i))) std::abort();
    }
    if (writer->finish()) std::abort();
  }
  std::string text;
  ::lseek(reader, 0, SEEK_SET);
  char buffer[65536];
  ssize_t got;
  while ((got = ::read(reader, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(got));
  ::close(reader);
  return text;
}

// Opens a fresh parser over the text and pulls units until none is left, returning their number.
// Errors are printed and end the process with status 1.
std::size_t parse_all(const std::string& text) {
  OpenedDocument opened;
  if (auto error = open_document(memory_source(text), opened)) {
    std::fprintf(stderr, "%s\n", error->text().c_str());
    std::exit(1);
  }
  std::size_t count = 0;
  std::optional<UnitEntry> next;
  for (;;) {
    if (auto error = opened.parser->read_next_unit(next)) {
      std::fprintf(stderr, "%s\n", error->text().c_str());
      std::exit(1);
    }
    // An empty optional without an error marks the end of the document.
    if (!next) return count;
    ++count;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t units = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200'000;
  const long rounds = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 5;
  // Built once, before any clock starts, so generating and writing stay out of the timings.
  const std::string text = make_document(units);
  if (rounds <= 0) {
    std::printf("%zu units parsed\n", parse_all(text));
    return 0;
  }
  double best = 1e30;
  for (long r = 0; r < rounds; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    // The count check keeps a parse that stopped early from passing as a fast round.
    if (parse_all(text) != units) std::abort();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // The fastest round is the one least disturbed by other load.
    if (s < best) best = s;
  }
  // MB here means 1,000,000 bytes; 200,000 units in 0.5 s would print as 400000 units/s.
  std::printf("%zu units, %.1f MB: best of %ld %.3f s, %.0f units/s, %.1f MB/s\n", units, text.size() / 1e6, rounds,
              best, units / best, text.size() / 1e6 / best);
  return 0;
}
