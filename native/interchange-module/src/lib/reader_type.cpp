// The class Reader: XLIFF and TMX read in batches of plain tuples.

#include <memory>
#include <new>
#include <vector>

#include "entries.hpp"
#include "convert/to_python.hpp"
#include "lib/interchange_common.hpp"
#include "pyx/access.hpp"
#include "pyx/args.hpp"
#include "pyx/entry.hpp"
#include "pyx/gc_pause.hpp"
#include "pyx/values.hpp"

namespace ixn {

namespace {

using pyx::Ref;

// The C++ side of one Reader. With a reader it is open; without one, exhausted tells a normal end
// (true) from a close or a failed read (false), and read_batch answers differently for each.
struct ReaderState {
  pyx::AccessFlag access;
  varno::InterchangeReaderPtr reader;
  // The header that the properties answer from once the reader is gone.
  varno::DocumentHeader retained;
  // An error that came together with records, kept for the next read_batch to raise.
  std::optional<varno::InterchangeError> deferred;
  bool exhausted = false;

  // The reference points into the reader or into retained, so it must not be used after release()
  // or without holding access.
  const varno::DocumentHeader& header() const noexcept {
    return reader ? varno::interchange_reader_header(*reader) : retained;
  }
  // Also runs while the GIL is released, so it must not touch Python objects.
  void release() noexcept { varno::release_interchange_reader(reader, retained); }
};

// Holds just a pointer because tp_alloc returns zeroed memory and runs no C++ constructors; the
// state is built with new and deleted in reader_dealloc.
struct ReaderObject {
  PyObject_HEAD
  ReaderState* state;
};

ReaderState& state_of(PyObject* self) { return *reinterpret_cast<ReaderObject*>(self)->state; }

// The order here gives the indexes used on bound in reader_new; true marks a required argument.
constexpr pyx::Param kNewParams[] = {
    {"path", true}, {"format_name", true}, {"source_language", false}, {"target_language", false}, {"mode", false}};
constexpr pyx::Signature kNewSignature{"Reader", kNewParams};

PyObject* reader_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return pyx::guarded([&]() -> PyObject* {
    auto bound = pyx::bind_new<5>(kNewSignature, args, kwargs);
    const std::string path = pyx::path_arg(bound[0], "path");
    const std::string format = lib::text_arg(bound[1], "format_name");
    varno::InterchangeOpenOptions options;
    options.source_language = lib::optional_text_arg(bound[2], "source_language");
    options.target_language = lib::optional_text_arg(bound[3], "target_language");
    const std::string mode = bound.given(4) ? lib::text_arg(bound[4], "mode") : std::string("full");
    // Names are checked after all arguments are converted, so a mode of the wrong type is reported
    // before an unknown format_name.
    options.is_xliff = lib::parse_format_name(format) == varno::InterchangeKind::Xliff;
    options.mode = lib::parse_mode_name(mode);
    // Notes of plain text come as reserved extensions, turned into comments
    // as the element road builds them.
    options.read_notes = true;

    auto state = std::make_unique<ReaderState>();
    {
      // Opening runs without the GIL and uses only C++ values. An error thrown here leaves the
      // block first, so the GIL is held again when guarded handles it.
      pyx::AllowThreads unlocked;
      auto opened = varno::open_interchange_reader(path, options);
      if (!opened.ok()) throw lib::interchange_error_into_pyerr(opened.error());
      state->reader = std::move(opened).value();
      state->retained = varno::interchange_reader_header(*state->reader);
      // A document with nothing to read is released at once: closed is already True, and the first
      // read_batch returns an empty list.
      if (varno::interchange_reader_exhausted(*state->reader)) {
        state->release();
        state->exhausted = true;
      }
    }
    // The object is allocated after the open has succeeded; if allocation fails, the unique_ptr
    // still owns the state and frees it.
    PyObject* self = type->tp_alloc(type, 0);
    if (self == nullptr) throw pyx::PythonErrorSet{};
    reinterpret_cast<ReaderObject*>(self)->state = state.release();
    return self;
  });
}

void reader_dealloc(PyObject* self) {
  // The type is saved before self is freed. An instance of a heap type owns a reference to its
  // type, which is dropped last.
  PyTypeObject* type = Py_TYPE(self);
  delete reinterpret_cast<ReaderObject*>(self)->state;
  type->tp_free(self);
  Py_DECREF(type);
}

constexpr pyx::Param kBatchParams[] = {{"batch_size", false}};
constexpr pyx::Signature kBatchSignature{"Reader.read_batch", kBatchParams};

std::size_t batch_size_arg(PyObject* value) {
  if (value == nullptr) return 256;
  // Takes an int or any object with __index__; a float such as 2.0 raises TypeError.
  Ref index(PyNumber_Index(value));
  unsigned long long size = 0;
  if (index) size = PyLong_AsUnsignedLongLong(index.get());
  // The value -1 cast to unsigned is also a legal result, so PyErr_Occurred tells the two apart. A
  // negative number fails here with OverflowError, while 0 and 16385 convert and fail the range
  // check below with ValueError.
  if (!index || (size == static_cast<unsigned long long>(-1) && PyErr_Occurred())) {
    pyx::add_parameter_note("batch_size");
    throw pyx::PythonErrorSet{};
  }
  if (size < 1 || size > 16384) throw pyx::ErrorValue::value_error("batch_size must be between 1 and 16384");
  return static_cast<std::size_t>(size);
}

PyObject* reader_read_batch(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return pyx::guarded([&]() -> PyObject* {
    auto bound = pyx::bind<1>(kBatchSignature, args, nargs, kwnames);
    ReaderState& state = state_of(self);
    // Held for the whole call, since other threads can reach this object while the read runs
    // without the GIL. It is taken before batch_size_arg, which may run Python code through
    // __index__.
    pyx::AccessFlag::Exclusive use(state.access);
    const std::size_t batch_size = batch_size_arg(bound[0]);
    // Must come before the checks below, because the reader was already released when the error
    // was stored. It is cleared before the throw, so it is raised once and later calls report a
    // closed reader.
    if (state.deferred) {
      varno::InterchangeError error = std::move(*state.deferred);
      state.deferred.reset();
      throw lib::interchange_error_into_pyerr(error);
    }
    // After a normal end each further call gives an empty list, until close() resets the flag.
    if (state.exhausted) return pyx::check_created(PyList_New(0), "list");
    if (!state.reader) throw pyx::ErrorValue::runtime_error("native interchange reader is closed");
    varno::InterchangeBatch batch;
    {
      pyx::AllowThreads unlocked;
      batch = varno::read_interchange_batch(*state.reader, batch_size);
      // exhausted stays false after an error, so that a later call cannot mistake the failure for
      // the end of the document.
      if (batch.error) {
        state.release();
      } else if (batch.finished) {
        state.release();
        state.exhausted = true;
      }
    }
    // Records read before an error are still delivered. If the read fails after 10 records, this
    // call returns those 10, the next raises the stored error, and the one after that raises
    // RuntimeError.
    if (batch.error) {
      if (batch.records.empty()) throw lib::interchange_error_into_pyerr(*batch.error);
      state.deferred = std::move(batch.error);
    }
    // A full batch of 16384 records makes at least a tuple, a list and a dict for each, and none
    // of them can be garbage while the batch is being built.
    pyx::GcPause no_collection;
    Ref list(pyx::check_created(PyList_New(static_cast<Py_ssize_t>(batch.records.size())), "list"));
    lib::RecordContext context;
    for (std::size_t i = 0; i < batch.records.size(); ++i) {
      // Each record is freed as soon as its tuple exists, while its memory
      // is still in cache.
      varno::InterchangeRecord& record = batch.records[i];
      PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), lib::record_to_tuple(record, context).release());
      record = varno::InterchangeRecord();
    }
    return list.release();
  });
}

constexpr pyx::Signature kCloseSignature{"Reader.close", {}};

PyObject* reader_close(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return pyx::guarded([&]() -> PyObject* {
    pyx::bind<0>(kCloseSignature, args, nargs, kwnames);
    ReaderState& state = state_of(self);
    pyx::AccessFlag::Exclusive use(state.access);
    // The header properties keep working after this, answered from retained.
    state.release();
    // An error not yet raised is dropped with the reader.
    state.deferred.reset();
    // Makes read_batch raise RuntimeError after close(), even where the end had been reached
    // before.
    state.exhausted = false;
    Py_RETURN_NONE;
  });
}

// Runs f under shared access, so the header cannot be swapped by a read or a close meanwhile. f
// must return a new reference and keep no reference to the header.
template <class F>
PyObject* header_property(PyObject* self, F&& f) {
  return pyx::guarded([&]() -> PyObject* {
    ReaderState& state = state_of(self);
    pyx::AccessFlag::Shared use(state.access);
    return f(state, state.header());
  });
}

PyObject* optional_str(const std::optional<std::string>& value) {
  if (!value) Py_RETURN_NONE;
  return lib::py_str(*value).release();
}

// For a header field that is a plain string, where empty means absent. optional_str differs: it
// returns a present but empty value as "".
PyObject* optional_nonempty_str(const std::string& value) {
  if (value.empty()) Py_RETURN_NONE;
  return lib::py_str(value).release();
}

// expr may use state and header by name; the void casts keep the unused one from causing a
// warning. It must produce a new reference, or null with a Python error set.
#define VARNO_READER_GETTER(name, expr)                                                              \
  PyObject* get_##name(PyObject* self, void*) {                                                      \
    return header_property(self, [](ReaderState& state, const varno::DocumentHeader& header) -> PyObject* { \
      (void)state;                                                                                   \
      (void)header;                                                                                  \
      return expr;                                                                                   \
    });                                                                                              \
  }

// True whenever no reader is held, so also after the last batch or a failed read, not just after
// close().
VARNO_READER_GETTER(closed, PyBool_FromLong(state.reader ? 0 : 1))
VARNO_READER_GETTER(version, lib::py_str(header.format_version).release())
VARNO_READER_GETTER(export_origin, lib::py_str(header.export_origin).release())
VARNO_READER_GETTER(export_timestamp, lib::py_str(header.export_timestamp).release())
VARNO_READER_GETTER(source_locale, optional_nonempty_str(header.source_locale))
VARNO_READER_GETTER(target_locale, optional_str(header.target_locale))
VARNO_READER_GETTER(source_language, optional_str(header.source_language))
VARNO_READER_GETTER(target_language, optional_str(header.target_language))
VARNO_READER_GETTER(target_locales, pyx::new_str_list(header.target_locales))
VARNO_READER_GETTER(target_languages, pyx::new_str_list(header.target_languages))
VARNO_READER_GETTER(extensions, ixn::convert::string_map_to_py(varno::OrderedStringMap(header.extensions)).release())

#undef VARNO_READER_GETTER

PyMethodDef kMethods[] = {
    {"read_batch", pyx::fastcall(reader_read_batch),
     METH_FASTCALL | METH_KEYWORDS, "read_batch($self, batch_size=...)\n--\n\n"},
    {"close", pyx::fastcall(reader_close), METH_FASTCALL | METH_KEYWORDS,
     "close($self)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

// No entry has a setter, so assigning to any of these raises AttributeError. The null entry ends
// the table.
PyGetSetDef kGetSet[] = {
    {"closed", get_closed, nullptr, nullptr, nullptr},
    {"version", get_version, nullptr, nullptr, nullptr},
    {"source_locale", get_source_locale, nullptr, nullptr, nullptr},
    {"target_locale", get_target_locale, nullptr, nullptr, nullptr},
    {"source_language", get_source_language, nullptr, nullptr, nullptr},
    {"target_language", get_target_language, nullptr, nullptr, nullptr},
    {"target_locales", get_target_locales, nullptr, nullptr, nullptr},
    {"target_languages", get_target_languages, nullptr, nullptr, nullptr},
    {"export_origin", get_export_origin, nullptr, nullptr, nullptr},
    {"export_timestamp", get_export_timestamp, nullptr, nullptr, nullptr},
    {"extensions", get_extensions, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// CPython takes the doc text up to the "--" line as the signature that inspect shows, so it should
// agree with kNewParams and the defaults in reader_new.
PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(reader_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(reader_dealloc)},
    {Py_tp_methods, kMethods},
    {Py_tp_getset, kGetSet},
    {Py_tp_doc, const_cast<char*>(
                    "Reader(path, format_name, source_language=None, target_language=None, mode=\"full\")\n--\n\n")},
    {0, nullptr},
};

// Without Py_TPFLAGS_BASETYPE Python code cannot subclass Reader.
PyType_Spec kSpec = {"varno._interchange_native.Reader", sizeof(ReaderObject), 0, Py_TPFLAGS_DEFAULT, kSlots};

}  // namespace

// Returns a new reference to the type, or null with a Python error set.
PyObject* reader_type(PyObject* module) { return PyType_FromModuleAndSpec(module, &kSpec, nullptr); }

}  // namespace ixn
