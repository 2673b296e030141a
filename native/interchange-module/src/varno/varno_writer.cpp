// VarnoWriter: writes a `.varno` document in place at the path it is given,
// unit by unit, and removes that file unless `close` succeeds. Callers in the
// package hand it a private temporary path and move the finished file into
// place themselves, so the removal never touches a file the caller owns.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "convert/from_python.hpp"
#include "entries.hpp"
#include "xliff_tmx/interchange_common.hpp"
#include "pyx/access.hpp"
#include "pyx/args.hpp"
#include "pyx/entry.hpp"
#include "varno/doc_common.hpp"
#include "varno/writer.hpp"

namespace ixn {

namespace {

namespace vd = varno_doc;
using varno::ndoc::CanonicalWriter;
using varno::ndoc::WriteError;

// State behind one Python object. Whether `writer` is set is what the methods test to tell an open
// object from a finished one; the two flags record how it finished. `path` is kept for later
// removal of the file.
struct WriterState {
  pyx::AccessFlag access;
  std::string path;
  std::unique_ptr<CanonicalWriter> writer;  // empty once closed or aborted
  bool closed_flag = false;
  bool aborted_flag = false;
};

// `PyObject_HEAD` comes first so that a `PyObject*` can be cast to this struct. `tp_alloc` gives
// zeroed memory and runs no C++ constructor, so `writer_new` constructs `state` by hand and
// `writer_dealloc` destroys it by hand.
struct WriterObject {
  PyObject_HEAD
  WriterState state;
};

WriterState& state_of(PyObject* self) { return reinterpret_cast<WriterObject*>(self)->state; }

// The order is a contract: `writer_new` reads `bound[0]` to `bound[10]` by position, so a change
// here needs the same change there and in the 11 given to `bind_new`.
constexpr pyx::Param kNewParams[] = {
    {"path", true},          {"source_locale", true},    {"target_locale", true},   {"target_locales", true},
    {"format_version", true}, {"export_origin", true},   {"export_timestamp", true}, {"source_language", true},
    {"target_language", true}, {"target_languages", true}, {"extensions", true},
};
constexpr pyx::Signature kNewSignature{"VarnoWriter", kNewParams};
constexpr pyx::Param kWriteParams[] = {{"unit_id", true}, {"data", true}};
constexpr pyx::Signature kWriteSignature{"VarnoWriter.write", kWriteParams};
constexpr pyx::Signature kCloseSignature{"VarnoWriter.close", {}};
constexpr pyx::Signature kAbortSignature{"VarnoWriter.abort", {}};

// A failure of the output becomes an OS error, passed on without a path; any other write error
// becomes a `ValueError` with its own text.
pyx::ErrorValue write_error_into_pyerr(WriteError&& error) {
  if (auto* output = std::get_if<WriteError::OutputFailure>(&error.detail)) {
    return lib::os_error_into_pyerr(output->error, std::nullopt);
  }
  return pyx::ErrorValue::value_error(error.text());
}

// Removes the file; the error number of a failed removal, else 0.
int remove_file(const std::string& path) { return ::unlink(path.c_str()) == 0 ? 0 : errno; }

// Returns the descriptor, or -1 with `error` filled in. The NUL test is needed because `c_str()`
// is read up to the first NUL: "a\0b" would open the file "a".
int open_for_writing(const std::string& path, varno::IoError& error) {
  if (path.find('\0') != std::string::npos) {
    error = varno::IoError::custom(varno::IoErrorKind::InvalidInput, "file name contained an unexpected NUL byte");
    return -1;
  }
  int fd;
  // A signal can interrupt `open` before it has done anything; that is no verdict on the path, so
  // the call is repeated.
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) error = varno::IoError::from_errno(errno);
  return fd;
}

// The arguments are converted before the file is opened, so a bad one raises without creating or
// truncating anything. The Python object is allocated last, once the header is on its way to the
// file.
PyObject* writer_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return pyx::guarded([&]() -> PyObject* {
    const auto bound = pyx::bind_new<11>(kNewSignature, args, kwargs);
    std::string path = pyx::path_arg(bound[0], "path");
    varno::DocumentHeader header;
    header.source_locale = vd::arg_str(bound[1], "source_locale");
    header.target_locale = vd::arg_optional_str(bound[2], "target_locale");
    header.target_locales = vd::arg_str_sequence(bound[3], "target_locales");
    header.format_version = vd::arg_str(bound[4], "format_version");
    header.export_origin = vd::arg_str(bound[5], "export_origin");
    header.export_timestamp = vd::arg_str(bound[6], "export_timestamp");
    header.source_language = vd::arg_optional_str(bound[7], "source_language");
    header.target_language = vd::arg_optional_str(bound[8], "target_language");
    header.target_languages = vd::arg_str_sequence(bound[9], "target_languages");
    try {
      header.extensions = convert::py_extensions_to_map(bound[10], "extensions");
    } catch (const pyx::PythonErrorSet&) {
      // A non-dict is a ValueError of its own; a wrongly typed entry is a
      // conversion failure of the argument.
      if (PyErr_ExceptionMatches(PyExc_TypeError)) pyx::add_parameter_note("extensions");
      throw;
    }

    // Failures are only recorded inside the unlocked block and thrown after it, as Python
    // exceptions may be built only with the interpreter lock held.
    std::unique_ptr<CanonicalWriter> writer;
    std::optional<varno::IoError> open_error;
    std::optional<WriteError> write_error;
    {
      // The open and the header write touch only native data.
      pyx::AllowThreads unlocked;
      varno::IoError error;
      const int fd = open_for_writing(path, error);
      if (fd < 0) {
        open_error = std::move(error);
      } else {
        write_error = CanonicalWriter::open(fd, header, writer);
        if (write_error) {
          writer.reset();
          remove_file(path);
        }
      }
    }
    if (open_error) throw lib::os_error_into_pyerr(*open_error, std::nullopt);
    if (write_error) throw write_error_into_pyerr(std::move(*write_error));

    // If allocation fails there is no object whose deallocation could clean up, so the writer and
    // the file already created are dropped here.
    PyObject* self = type->tp_alloc(type, 0);
    if (self == nullptr) {
      writer.reset();
      remove_file(path);
      throw pyx::PythonErrorSet{};
    }
    WriterState* state = new (&state_of(self)) WriterState();
    state->path = std::move(path);
    state->writer = std::move(writer);
    return self;
  });
}

// After a failure: the writer goes, the file goes, the object stays aborted.
void abort_after_failure(WriterState& state) {
  // The writer is destroyed before its file is unlinked. The result of the removal is ignored, so
  // the failure that led here stays the one reported. `writer_write` may call this without the
  // interpreter lock, so it must touch no Python objects.
  state.writer.reset();
  state.aborted_flag = true;
  remove_file(state.path);
}

// An object dropped while still open loses its file, just as after a failed write.
void writer_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  WriterState& state = state_of(self);
  // Only a successful close keeps the file.
  if (state.writer) abort_after_failure(state);
  // Ends the lifetime begun by the placement new, and must run before `tp_free` releases the
  // memory. The type is a heap type on which each instance holds a reference, given back last
  // through the pointer saved above.
  state.~WriterState();
  type->tp_free(self);
  Py_DECREF(type);
}

// Call this only when `writer` is empty: without `closed_flag` the text says "aborted", so an open
// writer would be misreported.
[[noreturn]] void refuse_finished(const WriterState& state) {
  throw pyx::ErrorValue::runtime_error(std::string("Varno writer is ") + (state.closed_flag ? "closed" : "aborted"));
}

// A bad `unit_id` raises and leaves the writer open for another try. A Python error while
// converting `data`, or a failed write, aborts the object, and later writes are refused.
PyObject* writer_write(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return pyx::guarded([&]() -> PyObject* {
    const auto bound = pyx::bind<2>(kWriteSignature, args, nargs, kwnames);
    WriterState& state = state_of(self);
    // The interpreter lock is released during the write below, so another thread could enter the
    // same object; this flag marks it as in use until the method returns.
    pyx::AccessFlag::Exclusive use(state.access);
    const std::string unit_id = vd::arg_str(bound[0], "unit_id");
    if (!state.writer) refuse_finished(state);
    varno::InterchangeUnit unit;
    try {
      // Conversion reads Python objects and so runs under the interpreter lock; it yields a native
      // unit that can then be written without it.
      unit = convert::py_data_to_unit(bound[1]);
    } catch (const pyx::PythonErrorSet&) {
      abort_after_failure(state);
      throw;
    }
    std::optional<WriteError> error;
    {
      pyx::AllowThreads unlocked;
      error = state.writer->write_unit(unit_id, unit);
      if (error) abort_after_failure(state);
    }
    if (error) throw write_error_into_pyerr(std::move(*error));
    Py_RETURN_NONE;
  });
}

// On a finished writer this returns None without an error, also when an earlier write has aborted
// it.
PyObject* writer_close(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return pyx::guarded([&]() -> PyObject* {
    pyx::bind<0>(kCloseSignature, args, nargs, kwnames);
    WriterState& state = state_of(self);
    pyx::AccessFlag::Exclusive use(state.access);
    if (!state.writer) Py_RETURN_NONE;
    // Moving the writer out marks the object finished whatever `finish` returns, and keeps
    // deallocation from removing a file that was closed well.
    std::unique_ptr<CanonicalWriter> writer = std::move(state.writer);
    std::optional<WriteError> error;
    {
      pyx::AllowThreads unlocked;
      error = writer->finish();
      writer.reset();
      if (error) remove_file(state.path);
    }
    if (error) {
      state.aborted_flag = true;
      throw write_error_into_pyerr(std::move(*error));
    }
    state.closed_flag = true;
    Py_RETURN_NONE;
  });
}

// After a successful `close` this does nothing, so the finished file stays.
PyObject* writer_abort(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return pyx::guarded([&]() -> PyObject* {
    pyx::bind<0>(kAbortSignature, args, nargs, kwnames);
    WriterState& state = state_of(self);
    pyx::AccessFlag::Exclusive use(state.access);
    if (!state.writer) Py_RETURN_NONE;
    std::unique_ptr<CanonicalWriter> writer = std::move(state.writer);
    state.aborted_flag = true;
    int failure;
    {
      pyx::AllowThreads unlocked;
      writer.reset();
      failure = remove_file(state.path);
    }
    // A file that is already gone is what abort wants, so `ENOENT` is no error. After other
    // failures the exception is raised, but the object is aborted all the same.
    if (failure != 0 && failure != ENOENT) {
      throw lib::os_error_into_pyerr(varno::IoError::from_errno(failure), std::nullopt);
    }
    Py_RETURN_NONE;
  });
}

// True after an abort or a failed write too, not just after `close`.
PyObject* get_closed(PyObject* self, void*) {
  return pyx::guarded([&]() -> PyObject* {
    WriterState& state = state_of(self);
    pyx::AccessFlag::Shared use(state.access);
    return PyBool_FromLong(state.writer == nullptr);
  });
}

PyGetSetDef kGetSet[] = {
    {"closed", get_closed, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef kMethods[] = {
    {"write", pyx::fastcall(writer_write), METH_FASTCALL | METH_KEYWORDS, "write($self, unit_id, data)\n--\n\n"},
    {"close", pyx::fastcall(writer_close), METH_FASTCALL | METH_KEYWORDS, "close($self)\n--\n\n"},
    {"abort", pyx::fastcall(writer_abort), METH_FASTCALL | METH_KEYWORDS, "abort($self)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(writer_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(writer_dealloc)},
    {Py_tp_methods, kMethods},
    {Py_tp_getset, kGetSet},
    {Py_tp_doc, const_cast<char*>("VarnoWriter(path, source_locale, target_locale, target_locales, format_version, "
                                  "export_origin, export_timestamp, source_language, target_language, "
                                  "target_languages, extensions)\n--\n\n")},
    {0, nullptr},
};

// The size covers the C++ state, so `tp_alloc` reserves room for it.
PyType_Spec kSpec = {
    "varno._interchange_native.VarnoWriter",
    static_cast<int>(sizeof(WriterObject)),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE,
    kSlots,
};

}  // namespace

PyObject* varno_writer_type(PyObject* module) { return PyType_FromModuleAndSpec(module, &kSpec, nullptr); }

}  // namespace ixn
