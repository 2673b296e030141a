// The class PoReader: a PO or POT file read in batches of (unit_id, Data).

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "convert/classes.hpp"
#include "convert/to_python.hpp"
#include "entries.hpp"
#include "header_attributes.hpp"
#include "placeholder_args.hpp"
#include "po_common.hpp"
#include "po_projection.hpp"
#include "po_units.hpp"
#include "pyx/gc_pause.hpp"
#include "pyx/access.hpp"
#include "pyx/args.hpp"
#include "pyx/entry.hpp"
#include "pyx/ref.hpp"
#include "varno/placeholder.hpp"
#include "varno/po_reader.hpp"
#include "pyx/values.hpp"

namespace ixn {

namespace {

using pyx::Ref;

namespace ph = varno::placeholder;

// Reads units from a PO input and hands them to Python as lists of (unit_id, Data) pairs. Each
// read_batch call reads chunks with the interpreter lock released, runs the projection over them
// if one is set, and converts them with the lock held. The live state lasts until the input ends,
// fails or is closed; its header is saved then, so the header attributes still answer. An error
// met after some units of a batch were read waits in pending_error for the next read_batch, unless
// close drops it.
struct PoReaderImpl {
  pyx::AccessFlag access;
  // Empty while no projection is asked for; units then come out as read.
  std::optional<po::PoProjection> projection;
  // Null once the input has ended, failed or been closed.
  std::unique_ptr<varno::PoReaderState> state;
  varno::DocumentHeader header;  // outlives the state
  std::optional<varno::PoError> pending_error;
  // Set at the end of the input, after which read_batch gives empty lists. An error or a close
  // leaves it false, and read_batch raises instead.
  bool exhausted = false;
  // The storage of the last chunk's units, lent to the next chunk.
  std::vector<varno::UnitEntry> spare;

  // Saves the header before dropping the state that holds it. A second call finds no state and
  // keeps the header already saved.
  void release() {
    if (state) {
      header = state->header;
      state.reset();
    }
  }
};

struct PoReaderObject {
  PyObject_HEAD
  PoReaderImpl* impl;
};

PoReaderImpl& impl_of(PyObject* self) { return *reinterpret_cast<PoReaderObject*>(self)->impl; }

// The bool marks a required parameter: only path must be given.
constexpr pyx::Param kInitParams[] = {{"path", true}, {"source_locale", false}, {"target_locale", false},
                                      {"mode", false}};
constexpr pyx::Signature kInitSignature{"PoReader", kInitParams};
constexpr pyx::Param kBatchParams[] = {{"batch_size", false}};
constexpr pyx::Signature kBatchSignature{"PoReader.read_batch", kBatchParams};
constexpr pyx::Signature kCloseSignature{"PoReader.close", {}};
constexpr pyx::Param kProjectParams[] = {{"runtime_placeholders", true}, {"inline_placeholders", true},
                                         {"syntaxes", false}};
constexpr pyx::Signature kProjectSignature{"PoReader.project_placeholders", kProjectParams};

PyObject* po_reader_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return pyx::guarded([&]() -> PyObject* {
    const auto bound = pyx::bind_new<4>(kInitSignature, args, kwargs);
    auto impl = std::make_unique<PoReaderImpl>();
    impl->state = po::open_input(bound[0], bound[1], bound[2], bound[3]);
    impl->header = impl->state->header;
    // An input already at its end on opening starts out exhausted: the first read_batch gives an
    // empty list and closed is True from the start.
    if (impl->state->exhausted()) {
      impl->release();
      impl->exhausted = true;
    }
    // If the allocation fails, the unique_ptr still owns impl and frees it; ownership passes to
    // the object only after the check.
    Ref self(type->tp_alloc(type, 0));
    if (!self) throw pyx::PythonErrorSet{};
    reinterpret_cast<PoReaderObject*>(self.get())->impl = impl.release();
    return self.release();
  });
}

void po_reader_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  delete reinterpret_cast<PoReaderObject*>(self)->impl;
  type->tp_free(self);
  // An instance of a heap type holds a reference to its type. It goes last, since tp_free is still
  // read from the type above.
  Py_DECREF(type);
}

// Units are read without the interpreter lock and converted in chunks of at
// most this many: large enough that the lock is given up once per thousand
// units, since under contention each release costs two thread switches.
// Reading a batch in chunks yields the units of one read.
constexpr std::size_t kChunkUnits = 1024;

PyObject* read_batch(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return pyx::guarded([&]() -> PyObject* {
    const auto bound = pyx::bind<1>(kBatchSignature, args, nargs, kwnames);
    const std::size_t batch_size = po::batch_size_argument(bound[0], "batch_size");
    PoReaderImpl& impl = impl_of(self);
    // Held for the whole call: while a chunk is read without the interpreter lock, another thread
    // can enter a method of the same reader.
    pyx::AccessFlag::Exclusive use(impl.access);
    // Tested before the state, which the error has already released: the other order would report
    // a closed reader and hide the error. The error is cleared first, so it is raised once.
    if (impl.pending_error) {
      const varno::PoError error = std::move(*impl.pending_error);
      impl.pending_error.reset();
      throw po::po_error_into_pyerr(error);
    }
    if (impl.exhausted) return pyx::check_created(PyList_New(0), "list");
    if (!impl.state) throw pyx::ErrorValue::runtime_error("native PO reader is closed");

    std::size_t taken = 0;  // units of this batch read so far
    bool more = true;       // the batch may still grow
    // Reads the next chunk; an error or the end of the input ends the batch
    // as it ends one read of the whole batch.
    // The encoded tags of the chunk's units, one place per unit.
    std::vector<std::optional<std::string>> tags;
    auto read_chunk = [&]() -> std::vector<varno::UnitEntry> {
      // A batch of 2500 is read as 1024, 1024 and 452 units.
      const std::size_t wanted = std::min(kChunkUnits, batch_size - taken);
      varno::PoBatch batch;
      std::optional<std::string> projection_error;
      std::vector<std::string> warnings;
      {
        // Only engine work runs in this scope. A projection failure leaves it as a plain string,
        // because a Python exception may be raised only with the lock held.
        pyx::AllowThreads unlocked;
        batch = varno::read_po_unit_batch(*impl.state, wanted, std::move(impl.spare));
        if (impl.projection) {
          projection_error = po::project_units(*impl.projection, batch.units, warnings, tags);
        } else {
          tags.clear();
        }
      }
      po::log_warnings(warnings);
      if (projection_error) throw pyx::ErrorValue::value_error(std::move(*projection_error));
      taken += batch.units.size();
      // A chunk shorter than asked for ends the batch, even where neither an error nor the end of
      // the input is reported.
      more = batch.units.size() == wanted && taken < batch_size && !batch.error && !batch.exhausted;
      if (batch.error) {
        impl.release();
        // With no unit to return the error is raised now. Otherwise the units read before it are
        // returned first and the next call raises it.
        if (taken == 0) throw po::po_error_into_pyerr(*batch.error);
        impl.pending_error = std::move(batch.error);
      } else if (batch.exhausted) {
        impl.release();
        impl.exhausted = true;
      }
      return std::move(batch.units);
    };

    // Read outside the try: if the first chunk throws, no further chunk is read.
    std::vector<varno::UnitEntry> units = read_chunk();
    try {
      const auto classes = convert::import_data_model_classes();
      po::UnitConverter converter(classes);
      pyx::GcPause no_collection;
      Ref list(pyx::check_created(PyList_New(0), "list"));
      while (true) {
        for (std::size_t i = 0; i < units.size(); ++i) {
          auto& [unit_id, unit] = units[i];
          // Without a projection tags is empty, so the converter gets null for each unit.
          Ref pair = converter.pair(unit_id, std::move(unit), i < tags.size() ? &tags[i] : nullptr);
          if (PyList_Append(list.get(), pair.get()) < 0) throw pyx::PythonErrorSet{};
        }
        if (!more) break;
        // Returns the storage of the converted units before the next read, which takes it from
        // impl.spare.
        impl.spare = std::move(units);
        units = read_chunk();
      }
      impl.spare = std::move(units);
      return list.release();
    } catch (...) {
      // A failed conversion discards the rest of the batch, which is read
      // to its end all the same.
      while (more && impl.state) read_chunk();
      throw;
    }
  });
}

PyObject* project_placeholders(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return pyx::guarded([&]() -> PyObject* {
    const auto bound = pyx::bind<3>(kProjectSignature, args, nargs, kwnames);
    // Parsed before anything is changed, so bad arguments leave the projection in force as it was.
    std::optional<po::PoProjection> projection = po::projection_arguments(bound[0], bound[1], bound[2], "syntaxes");
    PoReaderImpl& impl = impl_of(self);
    pyx::AccessFlag::Exclusive use(impl.access);
    // Replaces the earlier projection along with the options it gathered by flags text; with both
    // switches off it ends projection. Units already returned are not touched.
    impl.projection = std::move(projection);
    Py_RETURN_NONE;
  });
}

PyObject* close(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return pyx::guarded([&]() -> PyObject* {
    pyx::bind<0>(kCloseSignature, args, nargs, kwnames);
    PoReaderImpl& impl = impl_of(self);
    pyx::AccessFlag::Exclusive use(impl.access);
    impl.release();
    impl.pending_error.reset();
    // Cleared so that read_batch after a close raises instead of giving the empty list of a
    // finished input.
    impl.exhausted = false;
    Py_RETURN_NONE;
  });
}

struct HeaderAccess {
  static pyx::AccessFlag& access(PyObject* self) { return impl_of(self).access; }
  // Reads the live header while there is a state, and the copy saved by release afterwards.
  static const varno::DocumentHeader& header(PyObject* self) {
    PoReaderImpl& impl = impl_of(self);
    return impl.state ? impl.state->header : impl.header;
  }
};

PyObject* get_closed(PyObject* self, void*) {
  return pyx::guarded([&]() -> PyObject* {
    PoReaderImpl& impl = impl_of(self);
    pyx::AccessFlag::Shared use(impl.access);
    // True after the input has ended or failed too, not only after a call of close.
    return Py_NewRef(impl.state ? Py_False : Py_True);
  });
}

PyMethodDef kMethods[] = {
    {"read_batch", pyx::fastcall(read_batch),
     METH_FASTCALL | METH_KEYWORDS, "read_batch($self, batch_size=...)\n--\n\n"},
    {"close", pyx::fastcall(close), METH_FASTCALL | METH_KEYWORDS,
     "close($self)\n--\n\n"},
    {"project_placeholders", pyx::fastcall(project_placeholders),
     METH_FASTCALL | METH_KEYWORDS,
     "project_placeholders($self, runtime_placeholders, inline_placeholders, syntaxes=None)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

const PyGetSetDef kOwnGetSet[] = {
    {"closed", get_closed, nullptr, nullptr, nullptr},
};
// Must have static storage, since the type keeps pointing into the table.
auto kGetSet = header_attributes::attribute_table<HeaderAccess>(kOwnGetSet);

PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(po_reader_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(po_reader_dealloc)},
    {Py_tp_methods, kMethods},
    {Py_tp_getset, kGetSet.data()},
    {Py_tp_doc, const_cast<char*>("PoReader(path, source_locale=None, target_locale=None, mode=\"auto\")\n--\n\n")},
    {0, nullptr},
};

// Without Py_TPFLAGS_BASETYPE the class cannot be subclassed from Python.
PyType_Spec kSpec = {"varno._interchange_native.PoReader", sizeof(PoReaderObject), 0, Py_TPFLAGS_DEFAULT, kSlots};

}  // namespace

PyObject* po_reader_type(PyObject* module) { return PyType_FromModuleAndSpec(module, &kSpec, nullptr); }

}  // namespace ixn
