// Native XLIFF and TMX reading speed without Python, on a file that
// bench/interchange.py writes (or any other): the XML parser alone with
// handlers that do nothing (the floor any reader on it has), then the native
// reader with its unit records (read_interchange_batch).
//
// Two parsers are measured alone, fed the same 64 KiB pieces with the same
// safety settings the reader uses: expat bare, expat with the reader's
// entity settings (default handler set so that no entity is expanded,
// parameter entities never parsed), and libxml2's SAX2 push parser with no
// network, no DTD loading, no entity substitution and the huge-text limit
// lifted (units may hold texts past libxml2's 10 MB default); then libxml2
// again with what the reader would need of it in expat's place (entity
// refusal, byte offsets per element, qualified names, terminated values).
//   build/cmake-test/bench/interchange_reader_bench PATH xliff|tmx [--repeat R] [--records-only]
// (--records-only runs the reader alone, for a profiler.)

#include <expat.h>
#include <libxml/entities.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "varno/interchange_reader.hpp"

namespace {

double now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

struct Counts {
  std::size_t units = 0;
  const char* unit_element = "";
};

void XMLCALL on_start(void* data, const char* name, const char**) {
  auto* counts = static_cast<Counts*>(data);
  if (std::strcmp(name, counts->unit_element) == 0) ++counts->units;
}
void XMLCALL on_end(void*, const char*) {}
void XMLCALL on_text(void*, const char*, int) {}

// The input for reading, or the end of the run when it cannot be opened.
int open_or_exit(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::perror(path.c_str());
    std::exit(1);
  }
  return fd;
}

// expat over the file in 64 KiB pieces, as the reader feeds it, with any
// settings of its own made by `configure` before the first piece.
std::size_t expat_units(const std::string& path, const char* unit_element, void (*configure)(XML_Parser)) {
  const int fd = open_or_exit(path);
  XML_Parser parser = XML_ParserCreate(nullptr);
  Counts counts;
  counts.unit_element = unit_element;
  XML_SetUserData(parser, &counts);
  XML_SetElementHandler(parser, on_start, on_end);
  XML_SetCharacterDataHandler(parser, on_text);
  configure(parser);
  while (true) {
    void* buffer = XML_GetBuffer(parser, 65'536);
    const ssize_t got = ::read(fd, buffer, 65'536);
    if (got < 0 || XML_ParseBuffer(parser, static_cast<int>(got), got == 0) != XML_STATUS_OK) {
      std::fprintf(stderr, "parse failed\n");
      std::exit(1);
    }
    if (got == 0) break;
  }
  XML_ParserFree(parser);
  ::close(fd);
  return counts.units;
}

std::size_t parse_only(const std::string& path, const char* unit_element) {
  return expat_units(path, unit_element, [](XML_Parser) {});
}

// expat with the reader's entity settings: a default handler (so internal
// entities are reported, not expanded), skipped-entity and entity
// declaration handlers, parameter entities never parsed.
void XMLCALL on_default(void*, const char*, int) {}
void XMLCALL on_skipped(void*, const char*, int) {}
void XMLCALL on_entity_decl(void*, const char*, int, const char*, int, const char*, const char*, const char*,
                            const char*) {}

std::size_t parse_only_safe(const std::string& path, const char* unit_element) {
  return expat_units(path, unit_element, [](XML_Parser parser) {
    XML_SetDefaultHandler(parser, on_default);
    XML_SetSkippedEntityHandler(parser, on_skipped);
    XML_SetEntityDeclHandler(parser, on_entity_decl);
    XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);
  });
}

// libxml2 SAX2: namespaced start and end callbacks and character data, all
// doing nothing but counting units by local name.
void sax2_start(void* ctx, const xmlChar* localname, const xmlChar*, const xmlChar*, int, const xmlChar**, int, int,
                const xmlChar**) {
  auto* counts = static_cast<Counts*>(static_cast<xmlParserCtxtPtr>(ctx)->_private);
  if (std::strcmp(reinterpret_cast<const char*>(localname), counts->unit_element) == 0) ++counts->units;
}
void sax2_end(void*, const xmlChar*, const xmlChar*, const xmlChar*) {}
void sax2_text(void*, const xmlChar*, int) {}
void sax2_silent(void*, const char*, ...) {}

// A SAX2 handler with the given element callbacks, character data passed
// over and no messages.
xmlSAXHandler quiet_handler(startElementNsSAX2Func start, endElementNsSAX2Func end) {
  xmlSAXHandler handler{};
  handler.initialized = XML_SAX2_MAGIC;
  handler.startElementNs = start;
  handler.endElementNs = end;
  handler.characters = sax2_text;
  handler.cdataBlock = sax2_text;
  handler.warning = sax2_silent;
  handler.error = sax2_silent;
  return handler;
}

std::size_t parse_only_libxml2(const std::string& path, const char* unit_element) {
  const int fd = open_or_exit(path);
  xmlSAXHandler handler = quiet_handler(sax2_start, sax2_end);
  Counts counts;
  counts.unit_element = unit_element;
  std::vector<char> buffer(65'536);
  // The first bytes go to the context so that it can detect the encoding.
  ssize_t got = ::read(fd, buffer.data(), 4);
  xmlParserCtxtPtr ctx = xmlCreatePushParserCtxt(&handler, nullptr, buffer.data(), static_cast<int>(got), path.c_str());
  if (ctx == nullptr) {
    std::fprintf(stderr, "libxml2 context failed\n");
    std::exit(1);
  }
  ctx->_private = &counts;
  xmlCtxtUseOptions(ctx, XML_PARSE_NONET | XML_PARSE_HUGE | XML_PARSE_NOWARNING | XML_PARSE_NOERROR);
  // No DTD loading and no entity substitution: libxml2's defaults, which the
  // options above leave as they are (no XML_PARSE_DTDLOAD, no XML_PARSE_NOENT).
  while (true) {
    got = ::read(fd, buffer.data(), 65'536);
    if (got < 0 || xmlParseChunk(ctx, buffer.data(), static_cast<int>(got), got == 0) != 0 || !ctx->wellFormed) {
      std::fprintf(stderr, "libxml2 parse failed\n");
      std::exit(1);
    }
    if (got == 0) break;
  }
  xmlFreeParserCtxt(ctx);
  ::close(fd);
  return counts.units;
}

// libxml2 SAX2 doing what the reader would need of it in expat's place:
// the reader's safety settings (only the five predefined entities resolve,
// every other reference refused, declared entities noted, no DTD loading, no
// network) and, per element, the event's byte offset (units are cut out of
// the file by offset), qualified names rebuilt from prefix and local name,
// and attribute values copied to NUL-terminated strings (SAX2 hands out
// unterminated ranges; the reader's attribute lookups return C strings).
struct Sax2Reader {
  xmlParserCtxtPtr ctxt = nullptr;
  Counts counts;
  std::uint64_t offsets = 0;  // sum, so that the work is not optimised away
  std::string qualified;
  std::vector<std::string> values;
  bool entities_declared = false;
  bool refused = false;
};

// The callbacks get the reader itself as their user data: with the context
// there, libxml2's compatibility mode would record declared entities and
// deliver their replacement text to characters(), which the reader forbids.
Sax2Reader& sax2_reader(void* user) { return *static_cast<Sax2Reader*>(user); }

void sax2_start_safe(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar*, int, const xmlChar**,
                     int nb_attributes, int, const xmlChar** attributes) {
  Sax2Reader& r = sax2_reader(ctx);
  r.offsets += static_cast<std::uint64_t>(xmlByteConsumed(r.ctxt));
  const char* local = reinterpret_cast<const char*>(localname);
  if (prefix != nullptr) {
    r.qualified.assign(reinterpret_cast<const char*>(prefix)).append(1, ':').append(local);
  } else {
    r.qualified.assign(local);
  }
  if (r.values.size() < static_cast<std::size_t>(nb_attributes)) r.values.resize(static_cast<std::size_t>(nb_attributes));
  for (int i = 0; i < nb_attributes; ++i) {
    const xmlChar* const* a = attributes + 5 * i;
    r.values[static_cast<std::size_t>(i)].assign(reinterpret_cast<const char*>(a[3]), static_cast<std::size_t>(a[4] - a[3]));
  }
  if (std::strcmp(local, r.counts.unit_element) == 0) ++r.counts.units;
}
void sax2_end_safe(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
  Sax2Reader& r = sax2_reader(ctx);
  r.offsets += static_cast<std::uint64_t>(xmlByteConsumed(r.ctxt));
}
xmlEntityPtr sax2_get_entity(void*, const xmlChar* name) { return xmlGetPredefinedEntity(name); }
void sax2_entity_decl(void* ctx, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*) {
  sax2_reader(ctx).entities_declared = true;
}
void sax2_reference(void* ctx, const xmlChar*) { sax2_reader(ctx).refused = true; }

std::size_t parse_libxml2_safe(const std::string& path, const char* unit_element) {
  const int fd = open_or_exit(path);
  xmlSAXHandler handler = quiet_handler(sax2_start_safe, sax2_end_safe);
  handler.getEntity = sax2_get_entity;
  handler.entityDecl = sax2_entity_decl;
  handler.reference = sax2_reference;
  Sax2Reader reader;
  reader.counts.unit_element = unit_element;
  std::vector<char> buffer(65'536);
  ssize_t got = ::read(fd, buffer.data(), 4);
  xmlParserCtxtPtr ctx = xmlCreatePushParserCtxt(&handler, &reader, buffer.data(), static_cast<int>(got), path.c_str());
  if (ctx == nullptr) {
    std::fprintf(stderr, "libxml2 context failed\n");
    std::exit(1);
  }
  reader.ctxt = ctx;
  xmlCtxtUseOptions(ctx, XML_PARSE_NONET | XML_PARSE_HUGE | XML_PARSE_NOWARNING | XML_PARSE_NOERROR);
  while (true) {
    got = ::read(fd, buffer.data(), 65'536);
    if (got < 0 || xmlParseChunk(ctx, buffer.data(), static_cast<int>(got), got == 0) != 0 || !ctx->wellFormed ||
        reader.refused) {
      std::fprintf(stderr, "libxml2 parse failed\n");
      std::exit(1);
    }
    if (got == 0) break;
  }
  xmlFreeParserCtxt(ctx);
  ::close(fd);
  if (reader.offsets == 0) std::fprintf(stderr, "no offsets\n");
  return reader.counts.units;
}

std::size_t read_units(const std::string& path, bool xliff, bool rich = false) {
  varno::InterchangeOpenOptions options;
  options.is_xliff = xliff;
  options.rich_units = rich;
  auto opened = varno::open_interchange_reader(path, options);
  if (!opened.ok()) {
    std::fprintf(stderr, "open failed: %s\n", opened.error().message.c_str());
    std::exit(1);
  }
  auto reader = std::move(opened).value();
  std::size_t units = 0;
  while (true) {
    auto batch = varno::read_interchange_batch(*reader, 1024);
    if (batch.error) {
      std::fprintf(stderr, "read failed: %s\n", batch.error->message.c_str());
      std::exit(1);
    }
    if (batch.records.empty()) break;
    units += batch.records.size();
  }
  return units;
}

double cpu_now() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

struct Runner {
  const char* label;
  std::function<std::size_t()> run;
  double best_wall = 1e30;
  double best_cpu = 1e30;
  std::size_t units = 0;
};

// Round-robin over the runners, so that a burst of load on the shared
// machine hits all of them alike; the best wall and processor time of each.
// Processor time swings far less with the load than wall time.
void report(std::vector<Runner>& runners, int repeat) {
  for (int i = 0; i < repeat; ++i) {
    for (auto& runner : runners) {
      const double start = now();
      const double cpu_start = cpu_now();
      runner.units = runner.run();
      runner.best_cpu = std::min(runner.best_cpu, cpu_now() - cpu_start);
      runner.best_wall = std::min(runner.best_wall, now() - start);
    }
  }
  for (const auto& runner : runners) {
    const auto units = static_cast<double>(runner.units);
    std::printf("  %-42s %8zu units %7.3f s %8.1f ns/unit wall %8.1f ns/unit processor\n", runner.label,
                runner.units, runner.best_wall, runner.best_wall * 1e9 / units, runner.best_cpu * 1e9 / units);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s PATH xliff|tmx [--repeat R] [--records-only]\n", argv[0]);
    return 2;
  }
  const std::string path = argv[1];
  const bool xliff = std::strcmp(argv[2], "xliff") == 0;
  int repeat = 3;
  bool records_only = false;
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc) {
      repeat = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--records-only") == 0) {
      records_only = true;
    }
  }
  std::printf("%s (%s)\n", path.c_str(), xliff ? "xliff" : "tmx");
  const char* unit = xliff ? "trans-unit" : "tu";
  std::vector<Runner> runners;
  if (!records_only) {
    runners.push_back({"expat, handlers doing nothing", [&] { return parse_only(path, unit); }});
    runners.push_back({"expat, reader's entity settings", [&] { return parse_only_safe(path, unit); }});
    runners.push_back({"libxml2 SAX2 push, handlers doing nothing", [&] { return parse_only_libxml2(path, unit); }});
    runners.push_back({"libxml2 SAX2 push, safety, offsets, names", [&] { return parse_libxml2_safe(path, unit); }});
  }
  runners.push_back({"read_interchange_batch (records)", [&] { return read_units(path, xliff); }});
  runners.push_back({"read_interchange_batch (records with their inline codes)", [&] { return read_units(path, xliff, true); }});
  report(runners, repeat);
  return 0;
}
