// convert_interchange: files converted between XLIFF and TMX in one
// streaming pass, or copied unchanged, with no Python objects built.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "entries.hpp"
#include "xliff_tmx/interchange_common.hpp"
#include "po_common.hpp"
#include "pyx/args.hpp"
#include "pyx/entry.hpp"
#include "varno/input_file.hpp"
#include "varno/po_interchange.hpp"
#include "varno/quote.hpp"
#include "varno/xml_text.hpp"

namespace ixn {

namespace {

using varno::InterchangeError;
using varno::InterchangeKind;
using varno::IxResult;

// `convert_interchange` reads these by index, 0 to 7, so the order must match there; `false` marks
// an argument that may be left out.
constexpr pyx::Param kParams[] = {{"source_path", true},      {"target_path", true},      {"input_format", true},
                                  {"output_format", true},    {"source_language", false}, {"target_language", false},
                                  {"mode", false},            {"copy_if_same", false}};
constexpr pyx::Signature kSignature{"convert_interchange", kParams};

// Native copies of the arguments, so that a conversion can run with the interpreter lock released.
struct Request {
  std::string source_path;
  std::string target_path;
  InterchangeKind input = InterchangeKind::Xliff;
  InterchangeKind output = InterchangeKind::Xliff;
  std::optional<std::string> source_language;
  std::optional<std::string> target_language;
  varno::ReaderMode mode = varno::ReaderMode::Full;
  bool copy_if_same = false;
};

// True when both paths name one existing file: writing the target would
// truncate the input before it is read.
bool same_file(const std::string& a, const std::string& b) {
  // `stat` follows symbolic links, so a link to the input counts as the same file. If either call
  // fails, as for a target that does not exist yet, the answer is false. Inode numbers are unique
  // only within one device, hence both comparisons.
  struct stat sa {};
  struct stat sb {};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Returns an empty status on success. Callers must rule out that both paths name one file first. A
// failed open of the input carries its path in the error; the other errors here carry none.
varno::IxStatus copy_file(const std::string& from, const std::string& to) {
  auto opened = varno::open_input_file(from);
  if (!opened.ok()) return InterchangeError::make_io(std::move(opened).error(), from);
  // A plain descriptor with no owner object: it is closed by hand when the output cannot be
  // created and again after the loop, so a new early return would need its own `close`.
  const int in = opened.value();
  auto out = varno::OutputFile::create(to);
  if (!out.ok()) {
    ::close(in);
    return InterchangeError::make_io(std::move(out).error());
  }
  std::string buffer(varno::OutputFile::kBufferSize, '\0');
  varno::IxStatus failure;
  while (!failure) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      failure = InterchangeError::make_io(varno::IoError::from_errno(errno));
    } else if (n == 0) {
      break;
    } else {
      // Only the `n` bytes just read are written: if the last read returns 10 bytes, the rest of
      // the buffer still holds older data.
      out.value().write(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
      if (out.value().error()) failure = InterchangeError::make_io(*out.value().error());
    }
  }
  ::close(in);
  // `finish` runs even after a failed read or write, but its error is kept only when there was
  // none before, so the first cause is reported.
  if (auto error = out.value().finish(); error && !failure) failure = InterchangeError::make_io(std::move(*error));
  return failure;
}

// `strict` overrides the mode of the request with `Full`. Without `with_languages` the requested
// languages are not handed to the reader, so the copy check can compare them with what the file
// itself declares.
varno::InterchangeOpenOptions open_options(const Request& request, bool with_languages, bool strict) {
  varno::InterchangeOpenOptions options;
  options.is_xliff = request.input == InterchangeKind::Xliff;
  if (with_languages) {
    options.source_language = request.source_language;
    options.target_language = request.target_language;
  }
  options.mode = strict ? varno::ReaderMode::Full : request.mode;
  options.strict_validation = strict;
  return options;
}

// Whether the streaming road can take the document: it needs a source locale and at most one
// target locale, and between two formats also `target_locale` itself. With `target_locales` {"de"}
// and no `target_locale`, XLIFF to XLIFF passes while XLIFF to TMX is declined.
bool header_allows(const varno::DocumentHeader& header, bool formats_differ) {
  return !header.source_locale.empty() && header.target_locales.size() <= 1 &&
         !(formats_differ && !header.target_locale);
}

// The result: the unit count, or nothing for a decline.
IxResult<std::optional<std::uint64_t>> run_interchange_road(const Request& request) {
  using Count = std::optional<std::uint64_t>;
  const bool same_format = request.input == request.output;
  // The copy road reads the whole input under strict validation before copying a byte, so a file
  // the reader rejects ends in an error and not in a copy. It also yields the unit count to
  // return.
  if (request.mode == varno::ReaderMode::Full && same_format && request.copy_if_same) {
    auto opened = varno::open_interchange_reader(request.source_path, open_options(request, false, true));
    if (!opened.ok()) return std::move(opened).error();
    auto reader = std::move(opened).value();
    std::uint64_t count = 0;
    while (true) {
      // Reading in batches bounds the number of records held at once; with full batches, 600 units
      // are counted as 256 + 256 + 88.
      auto batch = varno::read_interchange_batch(*reader, 256);
      if (batch.error) return std::move(*batch.error);
      count += batch.records.size();
      if (batch.finished || batch.records.empty()) break;
    }
    varno::DocumentHeader header;
    varno::release_interchange_reader(reader, header);
    // With no language requested the file is copied as it is. With both, they must match the
    // file's source and its single target after normalization. With just one, `chosen` stays false
    // and the file goes through the conversion below.
    bool chosen = !request.source_language && !request.target_language;
    if (request.source_language && request.target_language) {
      chosen = !header.source_locale.empty() &&
               varno::normalize_locale_tag(header.source_locale) ==
                   varno::normalize_locale_tag(*request.source_language) &&
               header.target_locales.size() == 1 &&
               varno::normalize_locale_tag(header.target_locales[0]) ==
                   varno::normalize_locale_tag(*request.target_language);
    }
    if (chosen) {
      // Copying a file onto itself would truncate it; it already holds the bytes.
      if (same_file(request.source_path, request.target_path)) return Count(count);
      if (auto failure = copy_file(request.source_path, request.target_path)) return std::move(*failure);
      return Count(count);
    }
  }
  // From here the output is created while the input is still being read, so one file for both is
  // refused, also when the copy road was tried and not chosen.
  if (same_file(request.source_path, request.target_path)) {
    return InterchangeError::make_message("convert_interchange cannot write its output over its input file");
  }
  auto opened = varno::open_interchange_reader(request.source_path, open_options(request, true, false));
  if (!opened.ok()) return std::move(opened).error();
  auto reader = std::move(opened).value();
  const varno::DocumentHeader snapshot = varno::interchange_reader_header(*reader);
  const bool formats_differ = !same_format;
  // This decline comes before the output is created and leaves the target path untouched; the
  // declines inside the loop come after it.
  if (!header_allows(snapshot, formats_differ)) return Count();
  auto out = varno::OutputFile::create(request.target_path);
  if (!out.ok()) return InterchangeError::make_io(std::move(out).error());
  // The XLIFF datatype comes from the first unit's file, read once the first
  // batch is in; the writer is opened then.
  std::optional<varno::InterchangeWriter> writer;
  // Holds the created file until the first batch has supplied the names the writer needs, then is
  // moved into the writer.
  std::optional<varno::OutputFile> pending(std::move(out).value());
  std::uint64_t count = 0;
  while (true) {
    auto batch = varno::read_interchange_batch(*reader, 256);
    if (batch.error) return std::move(*batch.error);
    if (!writer) {
      std::string datatype;
      std::string original = "varno";
      // TMX output keeps the empty datatype. For XLIFF output the datatype is taken over from
      // XLIFF input only, so a TMX input gives "plaintext", while the resource name is used from
      // either format.
      if (request.output == InterchangeKind::Xliff) {
        datatype = "plaintext";
        if (request.input == InterchangeKind::Xliff && !batch.records.empty()) {
          if (const auto* found = varno::find_extension(batch.records.front().extensions, "data_type")) {
            datatype = *found;
          }
        }
        // The first file is named after the first unit's resource, as each
        // later one is.
        if (!batch.records.empty()) {
          if (const auto* found = varno::find_extension(batch.records.front().extensions, "resource")) {
            original = *found;
          }
        }
      }
      auto opened_writer =
          varno::open_interchange_document(std::move(*pending), request.output, snapshot, datatype, original);
      pending.reset();
      if (!opened_writer.ok()) return std::move(opened_writer).error();
      writer.emplace(std::move(opened_writer).value());
    }
    // An empty batch marks the end. The test stands after the opening of the writer, so an input
    // without units still gives a complete document and the count 0, which is not a decline.
    if (batch.records.empty()) {
      if (auto failure = varno::close_interchange_document(std::move(*writer))) return std::move(*failure);
      return Count(count);
    }
    // The header is asked for again after each batch, in case reading on has changed it since the
    // snapshot; a second target locale, for instance, declines the conversion.
    if (!header_allows(varno::interchange_reader_header(*reader), formats_differ)) return Count();
    for (const auto& record : batch.records) {
      // One complex record declines the whole conversion, even when earlier units have been
      // written.
      if (record.complex) return Count();
      // An empty translation is one the exporter writes as well.
      if (auto failure = varno::write_interchange_unit(*writer, record, true, snapshot)) {
        return std::move(*failure);
      }
      ++count;
    }
  }
}

// Chooses between three roads by format name: from PO, to PO, or between XLIFF and TMX. "po" is
// tested first and is not passed to `parse_format_name`. PO to PO returns None at once, before the
// mode is looked at.
PyObject* convert_interchange(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return pyx::guarded([&]() -> PyObject* {
    auto bound = pyx::bind<8>(kSignature, args, nargs, kwnames);
    Request request;
    request.source_path = pyx::path_arg(bound[0], "source_path");
    request.target_path = pyx::path_arg(bound[1], "target_path");
    const std::string input = lib::text_arg(bound[2], "input_format");
    const std::string output = lib::text_arg(bound[3], "output_format");
    request.source_language = lib::optional_text_arg(bound[4], "source_language");
    request.target_language = lib::optional_text_arg(bound[5], "target_language");
    const std::string mode = bound.given(6) ? lib::text_arg(bound[6], "mode") : std::string("full");
    request.copy_if_same = lib::bool_arg(bound[7], "copy_if_same");
    if (input == "po") {
      if (output == "po") Py_RETURN_NONE;
      const InterchangeKind kind = lib::parse_format_name(output);
      auto po_mode = varno::parse_po_mode(mode);
      if (!po_mode.ok()) throw lib::interchange_error_into_pyerr(varno::po_error_to_interchange(*po_mode.error));
      // Declared empty so that it can be filled while the interpreter lock is released and read
      // once it is held again.
      std::optional<IxResult<std::uint64_t>> result;
      {
        pyx::AllowThreads unlocked;
        result.emplace(varno::convert_po_to_interchange(
            request.source_path, request.target_path, request.source_language, request.target_language,
            *po_mode.value, kind == InterchangeKind::Xliff ? varno::PoInterchangeFormat::Xliff
                                                           : varno::PoInterchangeFormat::Tmx));
      }
      if (!result->ok()) throw lib::interchange_error_into_pyerr(result->error());
      return pyx::check_created(PyLong_FromUnsignedLongLong(result->value()), "int");
    }
    if (output == "po") {
      const InterchangeKind kind = lib::parse_format_name(input);
      const varno::ReaderMode reader_mode = lib::parse_mode_name(mode);
      std::optional<IxResult<std::uint64_t>> result;
      std::vector<std::string> warnings;
      {
        pyx::AllowThreads unlocked;
        result.emplace(varno::convert_interchange_to_po(request.source_path, request.target_path,
                                                        kind == InterchangeKind::Xliff, request.source_language,
                                                        request.target_language, reader_mode, &warnings));
      }
      // Logged before the result is checked, so the warnings gathered are not lost when the
      // conversion fails.
      po::log_warnings(warnings);
      if (!result->ok()) throw lib::reading_error_into_pyerr(result->error(), request.source_path);
      return pyx::check_created(PyLong_FromUnsignedLongLong(result->value()), "int");
    }
    request.input = lib::parse_format_name(input);
    request.output = lib::parse_format_name(output);
    request.mode = lib::parse_mode_name(mode);
    std::optional<IxResult<std::optional<std::uint64_t>>> result;
    {
      pyx::AllowThreads unlocked;
      result.emplace(run_interchange_road(request));
    }
    if (!result->ok()) throw lib::reading_error_into_pyerr(result->error(), request.source_path);
    // This tests whether there is a count, not its value: a decline gives None, while a converted
    // file without units gives 0.
    if (!result->value()) Py_RETURN_NONE;
    return pyx::check_created(PyLong_FromUnsignedLongLong(*result->value()), "int");
  });
}

// The cast goes through a plain function pointer because the function's parameters differ from
// those of `PyCFunction`; the flags tell CPython the real calling convention.
PyMethodDef kDef{"convert_interchange", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(convert_interchange)),
                 METH_FASTCALL | METH_KEYWORDS,
                 "convert_interchange(source_path, target_path, input_format, output_format, source_language=None, "
                 "target_language=None, mode=\"full\", copy_if_same=False)\n--\n\n"};

}  // namespace

PyMethodDef* convert_interchange_def() { return &kDef; }

}  // namespace ixn
