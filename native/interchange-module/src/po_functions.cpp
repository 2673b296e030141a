// materialize_po, export_base_po and export_base_po_interchange: whole PO
// files read into documents, documents written as PO, and documents read from
// PO written as XLIFF or TMX.

#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "convert/classes.hpp"
#include "convert/from_python.hpp"
#include "convert/to_python.hpp"
#include "entries.hpp"
#include "xliff_tmx/interchange_common.hpp"
#include "po_common.hpp"
#include "pyx/gc_pause.hpp"
#include "po_document.hpp"
#include "po_projection.hpp"
#include "progress_report.hpp"
#include "po_units.hpp"
#include "pyx/args.hpp"
#include "pyx/entry.hpp"
#include "pyx/ref.hpp"
#include "varno/po_interchange.hpp"
#include "varno/po_reader.hpp"
#include "varno/po_writer.hpp"

namespace ixn {

namespace {

using pyx::Ref;

constexpr pyx::Param kMaterializeParams[] = {{"path", true},
                                             {"source_locale", false},
                                             {"target_locale", false},
                                             {"mode", false},
                                             {"runtime_placeholders", false},
                                             {"inline_placeholders", false},
                                             {"placeholder_syntaxes", false},
                                             {"progress", false}};
constexpr std::size_t kMaterializeParamCount = std::size(kMaterializeParams);
constexpr pyx::Signature kMaterializeSignature{"materialize_po", kMaterializeParams};

// The memory tables of a whole-document read's unit ids and message keys:
// past these they go to disk as a streaming read's do.
constexpr std::size_t kWholeDocumentIds = std::size_t{1} << 26;
constexpr std::size_t kWholeDocumentIdBytes = std::size_t{1} << 30;

PyObject* materialize_po(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return pyx::guarded([&]() -> PyObject* {
    const auto bound = pyx::bind<kMaterializeParamCount>(kMaterializeSignature, args, nargs, kwnames);
    std::optional<po::PoProjection> projection =
        po::projection_arguments(bound[4], bound[5], bound[6], "placeholder_syntaxes");
    const ProgressReport progress(bound[7]);
    const std::unique_ptr<varno::PoReaderState> opened = po::open_input(bound[0], bound[1], bound[2], bound[3]);
    varno::PoReaderState& reader = *opened;
    // The document holds every unit id and message as strs of its own, which
    // cost more than the reader's copies in memory: moving those to disk past
    // the streaming bound would only slow each entry down.
    varno::set_po_key_memory_limits(reader, kWholeDocumentIds, kWholeDocumentIdBytes);
    const auto classes = convert::import_data_model_classes();
    po::UnitConverter converter(classes);
    pyx::GcPause no_collection;
    Ref dict(pyx::check_created(PyDict_New(), "dict"));
    std::vector<varno::UnitEntry> spare;
    std::vector<std::optional<std::string>> tags;  // the units' encoded tags
    while (true) {
      varno::PoBatch batch;
      std::optional<std::string> projection_error;
      std::vector<std::string> warnings;
      {
        pyx::AllowThreads unlocked;
        // Chunks large enough that the lock is given up once per thousand
        // units: under contention each release costs two thread switches.
        batch = varno::read_po_unit_batch(reader, 1024, std::move(spare));
        if (projection) projection_error = po::project_units(*projection, batch.units, warnings, tags);
      }
      po::log_warnings(warnings);
      // In the order the PoReader reports them: a unit the engine refuses
      // comes before a fault of the file after it.
      if (projection_error) throw pyx::ErrorValue::value_error(std::move(*projection_error));
      if (batch.error) throw po::po_error_into_pyerr(*batch.error);
      if (batch.units.empty()) break;
      for (std::size_t i = 0; i < batch.units.size(); ++i) {
        auto& [unit_id, unit] = batch.units[i];
        Ref key;
        Ref data = converter.data(unit_id, std::move(unit), key, i < tags.size() ? &tags[i] : nullptr);
        if (PyDict_SetItem(dict.get(), key.get(), data.get()) < 0) throw pyx::PythonErrorSet{};
      }
      progress.add(batch.units.size());
      if (batch.exhausted) break;
      spare = std::move(batch.units);
    }
    return convert::build_py_base_structure(classes, varno::po_reader_document_header(reader), dict.get()).release();
  });
}

PyMethodDef kMaterializeDef{
    "materialize_po", pyx::fastcall(materialize_po),
    METH_FASTCALL | METH_KEYWORDS,
    "materialize_po(path, source_locale=None, target_locale=None, mode=\"auto\", runtime_placeholders=False, "
    "inline_placeholders=False, placeholder_syntaxes=None, progress=None)\n--\n\n"};

// export_base_po writes through the package's PO exporter, the one writer
// every PO export goes through (one layout): the exporter lays the entries out
// in native batches with the lock released, and this function only hands it
// the document. Its checks (the document's type and data, the mode) and its
// answer (the entries written, or None for a document it writes per locale)
// are the exporter's.
constexpr pyx::Param kExportParams[] = {{"document", true}, {"target_path", true}, {"mode", false}};
constexpr pyx::Signature kExportSignature{"export_base_po", kExportParams};

PyObject* export_base_po(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return pyx::guarded([&]() -> PyObject* {
    const auto bound = pyx::bind<3>(kExportSignature, args, nargs, kwnames);
    Ref module(PyImport_ImportModule("varno.parsers.interchange"));
    if (!module) throw pyx::PythonErrorSet{};
    Ref write(PyObject_GetAttrString(module.get(), "try_native_base_po_export"));
    if (!write) throw pyx::PythonErrorSet{};
    Ref call_args(pyx::check_created(PyTuple_Pack(2, bound[0], bound[1]), "tuple"));
    Ref kwargs(pyx::check_created(PyDict_New(), "dict"));
    if (bound.given(2) && PyDict_SetItemString(kwargs.get(), "mode", bound[2]) != 0) throw pyx::PythonErrorSet{};
    Ref written(PyObject_Call(write.get(), call_args.get(), kwargs.get()));
    if (!written) throw pyx::PythonErrorSet{};
    return written.release();
  });
}

PyMethodDef kExportDef{"export_base_po", pyx::fastcall(export_base_po), METH_FASTCALL | METH_KEYWORDS,
                       "export_base_po(document, target_path, mode=\"auto\")\n--\n\n"};

constexpr pyx::Param kInterchangeParams[] = {
    {"document", true}, {"target_path", true}, {"output_format", true}, {"stale_units", false}};
constexpr pyx::Signature kInterchangeSignature{"export_base_po_interchange", kInterchangeParams};

// Units made ready and handed to the entry stream per batch: the lock is
// taken for the Python units only, and given up while the batch is written.
constexpr std::size_t kStreamBatch = 1024;

// The next unit of `dict` made ready for the writer, or false at its end.
bool next_prepared_unit(PyObject* dict, Py_ssize_t size, Py_ssize_t& pos, PyObject* stale_units,
                        std::vector<varno::UnitEntry>& out) {
  PyObject *key = nullptr, *value = nullptr;
  if (!PyDict_Next(dict, &pos, &key, &value)) return false;
  Ref held_key = Ref::borrow(key), held_value = Ref::borrow(value);
  std::string unit_id = convert::py_text(held_key.get());
  varno::InterchangeUnit unit = lib::prepared_export_unit(held_value.get(), held_key.get(), stale_units);
  // Making a unit ready may run Python code, which could change the dict.
  if (PyDict_GET_SIZE(dict) != size) throw pyx::ErrorValue::internal("dictionary changed size during iteration");
  out.emplace_back(std::move(unit_id), std::move(unit));
  return true;
}

// The catalog written entry by entry, each batch of units made ready and
// let go before the next: what the export holds is one batch, not the
// catalog. Nothing when the catalog is one the whole road must write (an
// entry whose units are apart, a repeated message, any refusal or fault):
// the file is then written again by that road, which reports as it always has.
std::optional<std::uint64_t> stream_po_interchange(PyObject* dict, const po::PoDocument& document,
                                                   varno::PoMode mode, varno::PoInterchangeFormat format,
                                                   const std::string& target_path, PyObject* stale_units) {
  auto opened = varno::PoInterchangeStream::open(target_path, document.source_locale, document.target_locale,
                                                 document.extensions, mode, format);
  if (!opened.ok()) return std::nullopt;
  varno::PoInterchangeStream& writer = opened.value();
  varno::PoEntryStream entries(document.target_locale, mode);
  const Py_ssize_t size = PyDict_GET_SIZE(dict);
  Py_ssize_t pos = 0;
  std::vector<varno::UnitEntry> batch;
  std::vector<varno::PoEntry> ready;
  bool more = true;
  while (more) {
    batch.clear();
    while (batch.size() < kStreamBatch && (more = next_prepared_unit(dict, size, pos, stale_units, batch))) {
    }
    pyx::AllowThreads unlocked;
    ready.clear();
    for (auto& [unit_id, unit] : batch) {
      if (!entries.add(unit_id, unit, ready)) return std::nullopt;
    }
    if (!more && !entries.finish(ready)) return std::nullopt;
    for (const auto& entry : ready) {
      if (writer.write(entry)) return std::nullopt;
    }
  }
  pyx::AllowThreads unlocked;
  auto written = writer.close();
  if (!written.ok()) return std::nullopt;
  return written.value();
}

PyObject* export_base_po_interchange(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return pyx::guarded([&]() -> PyObject* {
    const auto bound = pyx::bind<4>(kInterchangeSignature, args, nargs, kwnames);
    const std::string target_path = pyx::path_arg(bound[1], "target_path");
    const std::string format_text = po::text_argument(bound[2], "output_format");
    varno::PoInterchangeFormat format;
    if (format_text == "tmx") {
      format = varno::PoInterchangeFormat::Tmx;
    } else if (format_text == "xliff") {
      format = varno::PoInterchangeFormat::Xliff;
    } else {
      throw pyx::ErrorValue::value_error("format_name must be 'tmx' or 'xliff', got " + varno::po_quoted(format_text));
    }
    // Given a list, the units are made ready here and the ones written from
    // their text are named in it; else the caller has made them ready.
    PyObject* stale_units = bound.given(3) && bound[3] != Py_None ? bound[3] : nullptr;
    if (stale_units != nullptr && !PyList_Check(stale_units)) {
      PyErr_Format(PyExc_TypeError, "'%s' object is not an instance of 'list'", Py_TYPE(stale_units)->tp_name);
      throw pyx::PythonErrorSet{};
    }
    varno::PoMode mode = varno::PoMode::Gettext;
    auto document = po::read_po_document(bound[0], false, true, [&](const varno::OrderedStringMap& extensions) {
      std::optional<std::string> text;
      for (const auto& [key, value] : extensions) {
        if (key == "po_import_mode") {
          text = value;
          break;
        }
      }
      // A document that does not record its import mode was not read by the
      // PO readers, which always record it; gettext keeps its targets.
      auto parsed = varno::parse_optional_po_mode(text, varno::PoMode::Gettext);
      if (!parsed.ok()) throw po::po_error_into_pyerr(*parsed.error);
      mode = *parsed.value;
    }, stale_units == nullptr);
    if (!document) Py_RETURN_NONE;
    if (stale_units != nullptr) {
      Ref data(PyObject_GetAttrString(bound[0], "data"));
      if (!data) throw pyx::PythonErrorSet{};
      PyObject* dict = convert::py_require_dict(data.get(), "BaseStructure.data");
      // The units read here make no objects the collector must look at.
      pyx::GcPause no_collection;
      // The notes of a streamed write reach the caller only once it is whole.
      Ref notes(pyx::check_created(PyList_New(0), "list"));
      const auto streamed = stream_po_interchange(dict, *document, mode, format, target_path, notes.get());
      if (streamed) {
        if (PyList_SetSlice(stale_units, PY_SSIZE_T_MAX, PY_SSIZE_T_MAX, notes.get()) != 0) {
          throw pyx::PythonErrorSet{};
        }
        return pyx::check_created(PyLong_FromUnsignedLongLong(*streamed), "int");
      }
      const Py_ssize_t size = PyDict_GET_SIZE(dict);
      Py_ssize_t pos = 0;
      document->units.reserve(static_cast<std::size_t>(size));
      while (next_prepared_unit(dict, size, pos, stale_units, document->units)) {
      }
    }
    std::optional<varno::IxResult<std::uint64_t>> written;
    {
      pyx::AllowThreads unlocked;
      written.emplace(varno::write_po_interchange(target_path, document->units, document->source_locale,
                                                  document->target_locale, document->extensions, mode, format));
    }
    if (!written->ok()) throw lib::interchange_error_into_pyerr(written->error(), target_path);
    return pyx::check_created(PyLong_FromUnsignedLongLong(written->value()), "int");
  });
}

PyMethodDef kInterchangeDef{
    "export_base_po_interchange",
    pyx::fastcall(export_base_po_interchange),
    METH_FASTCALL | METH_KEYWORDS, "export_base_po_interchange(document, target_path, output_format, stale_units=None)\n--\n\n"};

}  // namespace

PyMethodDef* export_base_po_interchange_def() { return &kInterchangeDef; }
PyMethodDef* materialize_po_def() { return &kMaterializeDef; }
PyMethodDef* export_base_po_def() { return &kExportDef; }

}  // namespace ixn
