// VarnoReader: streams a `.varno` document in batches of (unit id, Data).
// File work runs with the interpreter lock released; Python objects are
// built only once it is taken back.

#include <new>
#include <optional>
#include <vector>

#include "convert/classes.hpp"
#include "convert/to_python.hpp"
#include "entries.hpp"
#include "header_attributes.hpp"
#include "pyx/access.hpp"
#include "pyx/args.hpp"
#include "pyx/entry.hpp"
#include "pyx/gc_pause.hpp"
#include "varno/doc_common.hpp"
#include "varno/parser.hpp"
#include "varno/target_projection.hpp"
#include "pyx/values.hpp"

namespace ixn {

namespace {

using pyx::Ref;
namespace vd = varno_doc;

// What one reader holds between calls. `pending` is an error met after some units of a batch had
// been read; it waits for the next read, so that those units still reach the caller.
struct ReaderState {
  pyx::AccessFlag access;
  std::unique_ptr<varno::ndoc::DocumentParser> document;  // empty once closed
  varno::DocumentHeader header;                           // survives closing
  std::optional<varno::DocumentError> pending;
};

// The C++ state lies inside the Python object, so reader_new has to construct it and
// reader_dealloc has to destroy it by hand.
struct ReaderObject {
  PyObject_HEAD
  ReaderState state;
};

ReaderState& state_of(PyObject* self) { return reinterpret_cast<ReaderObject*>(self)->state; }

constexpr pyx::Param kNewParams[] = {{"path", true}};
constexpr pyx::Signature kNewSignature{"VarnoReader", kNewParams};
constexpr pyx::Param kBatchParams[] = {{"batch_size", false}};
constexpr pyx::Signature kBatchSignature{"VarnoReader.read_batch", kBatchParams};
constexpr pyx::Param kTargetParams[] = {
    {"locale", true}, {"legacy_locale", false}, {"include_missing", false}, {"batch_size", false}};
constexpr pyx::Signature kTargetSignature{"VarnoReader.read_target_batch", kTargetParams};
constexpr pyx::Signature kCloseSignature{"VarnoReader.close", {}};

// Opens the document before allocating the object, so a failed open leaves no half-made reader
// behind. If the allocation fails instead, `opened` cleans up the parser as it goes out of scope.
PyObject* reader_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return pyx::guarded([&]() -> PyObject* {
    const auto bound = pyx::bind_new<1>(kNewSignature, args, kwargs);
    const std::string path = pyx::path_arg(bound[0], "path");
    varno::ndoc::OpenedDocument opened;
    std::optional<varno::DocumentError> error;
    {
      // The lock is back at the end of this block, before the error is turned into a Python
      // exception.
      pyx::AllowThreads unlocked;
      error = varno::ndoc::open_document(path, opened);
    }
    if (error) throw vd::ndoc_error_into_pyerr(std::move(*error));
    PyObject* self = type->tp_alloc(type, 0);
    if (self == nullptr) throw pyx::PythonErrorSet{};
    // tp_alloc gives only zeroed memory; the placement new starts the lifetime of the members, and
    // assigning to them before it would be undefined.
    ReaderState* state = new (&state_of(self)) ReaderState();
    state->document = std::move(opened.parser);
    state->header = std::move(opened.header);
    return self;
  });
}

// Runs the destructor by hand, as tp_free knows nothing of C++ members. Instances of a heap type
// own a reference to their type, which is dropped last because `type` is still needed for tp_free.
void reader_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  state_of(self).~ReaderState();
  type->tp_free(self);
  Py_DECREF(type);
}

// Leaves the header alone, so the header properties still work. Calling it on a closed reader
// changes nothing.
void close_document(ReaderState& state) {
  state.document.reset();
  state.pending.reset();
}

// The arguments of read_target_batch in C++ form, so that units can be projected while the
// interpreter lock is released.
struct Projection {
  std::string locale;
  std::optional<std::string> legacy_locale;
  bool include_missing = true;
};

// The shared body of read_batch and read_target_batch.
PyObject* read_units(ReaderState& state, std::size_t batch_size, const Projection* projection) {
  // An error held back by the previous call is raised now, before anything more is read, and
  // closes the reader. It is moved out first because close_document resets `pending`.
  if (state.pending) {
    varno::DocumentError error = std::move(*state.pending);
    close_document(state);
    throw vd::ndoc_error_into_pyerr(std::move(error));
  }
  if (!state.document) throw pyx::ErrorValue::runtime_error("Varno reader is closed");

  std::vector<varno::UnitEntry> units;
  // Reserves for at most 256 units, so a large batch_size costs memory only when the document
  // really has that many; the vector grows beyond this as needed.
  units.reserve(batch_size < 256 ? batch_size : 256);
  std::optional<varno::DocumentError> error;
  {
    pyx::AllowThreads unlocked;
    std::optional<varno::UnitEntry> next;
    while (units.size() < batch_size) {
      // Reading stops at an error or when `next` comes back empty, which marks the end of the
      // document.
      error = state.document->read_next_unit(next);
      if (error || !next) break;
      if (projection != nullptr &&
          !project_unit_on_locale(next->second, projection->locale, projection->legacy_locale,
                                  projection->include_missing)) {
        // A dropped unit does not count towards the batch, so the loop reads on until batch_size
        // units are kept. An empty list therefore means the end of the document, not a stretch of
        // units without the target.
        continue;
      }
      units.push_back(std::move(*next));
    }
  }
  // If three units were read before the error, those three are returned and the next call raises
  // it. With no unit to return, it is raised at once and the reader closes.
  if (error) {
    if (units.empty()) {
      close_document(state);
      throw vd::ndoc_error_into_pyerr(std::move(*error));
    }
    state.pending = std::move(error);
  }

  const convert::DataModelClasses classes = convert::import_data_model_classes();
  // Covers the building of the list below and ends with the function, also when a conversion
  // throws.
  pyx::GcPause no_collection;
  Ref list(pyx::check_created(PyList_New(static_cast<Py_ssize_t>(units.size())), "list"));
  for (std::size_t i = 0; i < units.size(); ++i) {
    auto& [id, unit] = units[i];
    Ref key(pyx::check_created(PyUnicode_FromStringAndSize(id.data(), static_cast<Py_ssize_t>(id.size())), "str"));
    Ref data = convert::unit_to_py_data(std::move(unit), classes);
    // PyTuple_Pack takes references of its own, so `key` and `data` still release theirs. The list
    // slot below takes over `pair` instead. If a later unit fails, the list is freed with its
    // remaining slots null, which the interpreter allows.
    PyObject* pair = pyx::check_created(PyTuple_Pack(2, key.get(), data.get()), "tuple");
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), pair);
  }
  return list.release();
}

PyObject* reader_read_batch(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return pyx::guarded([&]() -> PyObject* {
    const auto bound = pyx::bind<1>(kBatchSignature, args, nargs, kwnames);
    ReaderState& state = state_of(self);
    // Held for the whole read, including the time without the interpreter lock, when another
    // thread could call into the same reader.
    pyx::AccessFlag::Exclusive use(state.access);
    const std::size_t batch_size = vd::arg_batch_size(bound[0]);
    return read_units(state, batch_size, nullptr);
  });
}

PyObject* reader_read_target_batch(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return pyx::guarded([&]() -> PyObject* {
    const auto bound = pyx::bind<4>(kTargetSignature, args, nargs, kwnames);
    ReaderState& state = state_of(self);
    pyx::AccessFlag::Exclusive use(state.access);
    Projection projection;
    projection.locale = vd::arg_str(bound[0], "locale");
    // arg_optional_str and arg_bool expect a real object, so omitted arguments are skipped and the
    // Projection defaults stay. batch_size needs no such test, since arg_batch_size takes null.
    if (bound.given(1)) projection.legacy_locale = vd::arg_optional_str(bound[1], "legacy_locale");
    if (bound.given(2)) projection.include_missing = vd::arg_bool(bound[2], "include_missing");
    const std::size_t batch_size = vd::arg_batch_size(bound[3]);
    return read_units(state, batch_size, &projection);
  });
}

// Closing twice is not an error. The exclusive use keeps the parser from being destroyed under a
// read that has released the interpreter lock.
PyObject* reader_close(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return pyx::guarded([&]() -> PyObject* {
    pyx::bind<0>(kCloseSignature, args, nargs, kwnames);
    ReaderState& state = state_of(self);
    pyx::AccessFlag::Exclusive use(state.access);
    close_document(state);
    Py_RETURN_NONE;
  });
}

// ---------------------------------------------------------------- properties

struct HeaderAccess {
  // Gives the shared header attribute table its way to this type's access flag and header.
  static pyx::AccessFlag& access(PyObject* self) { return state_of(self).access; }
  static const varno::DocumentHeader& header(PyObject* self) { return state_of(self).header; }
};

// Runs a getter's body under shared use of the state, inside the same guard as the methods.
template <class Read>
PyObject* property(PyObject* self, Read&& read) {
  return pyx::guarded([&]() -> PyObject* {
    ReaderState& state = state_of(self);
    pyx::AccessFlag::Shared use(state.access);
    return read(state);
  });
}

// Tells only whether the parser is gone: a reader with a pending error still counts as open until
// the next read raises it.
PyObject* get_closed(PyObject* self, void*) {
  return property(self, [](ReaderState& s) -> PyObject* { return PyBool_FromLong(s.document == nullptr); });
}
PyObject* get_format_version(PyObject* self, void*) {
  return property(self, [](ReaderState& s) -> PyObject* { return pyx::new_str(s.header.format_version); });
}

const PyGetSetDef kOwnGetSet[] = {
    {"closed", get_closed, nullptr, nullptr, nullptr},
    {"format_version", get_format_version, nullptr, nullptr, nullptr},
};
// Must have static storage, since the type keeps pointing into this table through kSlots.
auto kGetSet = header_attributes::attribute_table<HeaderAccess>(kOwnGetSet);

PyMethodDef kMethods[] = {
    {"read_batch", pyx::fastcall(reader_read_batch), METH_FASTCALL | METH_KEYWORDS,
     "read_batch($self, batch_size=...)\n--\n\n"},
    {"read_target_batch", pyx::fastcall(reader_read_target_batch), METH_FASTCALL | METH_KEYWORDS,
     "read_target_batch($self, locale, legacy_locale=None, include_missing=True, batch_size=...)\n--\n\n"},
    {"close", pyx::fastcall(reader_close), METH_FASTCALL | METH_KEYWORDS, "close($self)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(reader_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(reader_dealloc)},
    {Py_tp_methods, kMethods},
    {Py_tp_getset, kGetSet.data()},
    {Py_tp_doc, const_cast<char*>("VarnoReader(path)\n--\n\n")},
    {0, nullptr},
};

// Without the base type flag the class cannot be subclassed. It does not take part in cyclic
// collection either, so reader_dealloc has nothing to untrack.
PyType_Spec kSpec = {
    "varno._interchange_native.VarnoReader",
    static_cast<int>(sizeof(ReaderObject)),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE,
    kSlots,
};

}  // namespace

// Returns a new reference, or null with an exception set; the null bases argument makes object the
// base.
PyObject* varno_reader_type(PyObject* module) { return PyType_FromModuleAndSpec(module, &kSpec, nullptr); }

}  // namespace ixn
