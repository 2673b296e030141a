// The class CsvUnits: the records of a CSV file read natively, the first one
// handed to Python to decide the column layout, then the units of the data
// records in batches of (unit_id, Data), projected and with compact tags.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "convert/classes.hpp"
#include "convert/lean_tags.hpp"
#include "convert/to_python.hpp"
#include "plain_arguments.hpp"
#include "plain_batches.hpp"
#include "po_common.hpp"
#include "pyx/access.hpp"
#include "pyx/args.hpp"
#include "pyx/entry.hpp"
#include "pyx/gc_pause.hpp"
#include "pyx/owning_object.hpp"
#include "pyx/ref.hpp"
#include "pyx/values.hpp"
#include "varno/csv_units.hpp"

namespace ixn {

namespace {

using pyx::Ref;

// Exposes a native CSV reader to Python as a type with a fixed order of calls: construction,
// first_record() once, start() once, then read_batch(). The reader and the stream built on it live
// in one impl that the Python object owns. first_record() hands out the fields from which the
// caller picks the columns, start() passes that choice back, and read_batch() draws from the
// stream. The three methods hold the impl's access flag exclusively, the `declined` getter holds
// it shared.
struct CsvUnitsImpl {
  pyx::AccessFlag access;
  // Null once first_record() has found no record, which makes start() refuse. Otherwise it must
  // stay in place, as the stream works on the object it points to.
  std::unique_ptr<varno::CsvUnitReader> reader;
  // The reason the first record was declined, if it was.
  std::optional<std::string> declined;
  bool started = false;
  // Made once the layout is known; declared after the reader, so it stops first.
  std::unique_ptr<plain::UnitStream<varno::CsvUnitReader, varno::UnitEntry>> stream;
};

CsvUnitsImpl& impl_of(PyObject* self) { return pyx::owned<CsvUnitsImpl>(self); }

// Locale (or key) to column pairs.
std::vector<std::pair<std::string, std::int64_t>> columns_argument(PyObject* value, const char* name) {
  // A list of pairs, not a map: the given order is kept and a repeated name stays in twice.
  std::vector<std::pair<std::string, std::int64_t>> columns;
  Ref held;
  for (PyObject* item : plain::items_of(value, name, held)) {
    // Only a tuple of exactly two passes: ("de", 4) becomes the pair "de", 4, while the list
    // ["de", 4] or a tuple of three is refused.
    if (!PyTuple_Check(item) || PyTuple_GET_SIZE(item) != 2) plain::type_error("tuple", item, name);
    columns.emplace_back(plain::text_argument(PyTuple_GET_ITEM(item, 0), name),
                         plain::index_argument(PyTuple_GET_ITEM(item, 1), name));
  }
  return columns;
}

constexpr pyx::Param kInitParams[] = {{"path", true}, {"field_limit", true}};
constexpr pyx::Signature kInitSignature{"CsvUnits", kInitParams};
constexpr pyx::Signature kFirstSignature{"CsvUnits.first_record", {}};
// start() reads its arguments by their place in this table, bound[0] being source_column and
// bound[11] syntaxes, so a change of order or number must be repeated there and in bind<12>.
constexpr pyx::Param kStartParams[] = {
    {"source_column", true},        {"id_column", true},          {"status_column", true},
    {"comment_column", true},       {"target_columns", true},     {"extra_columns", true},
    {"target_locale", true},        {"label", true},              {"first_is_data", true},
    {"runtime_placeholders", true}, {"inline_placeholders", true}, {"syntaxes", false},
};
constexpr pyx::Signature kStartSignature{"CsvUnits.start", kStartParams};
constexpr pyx::Param kBatchParams[] = {{"batch_size", false}};
constexpr pyx::Signature kBatchSignature{"CsvUnits.read_batch", kBatchParams};

PyObject* units_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return pyx::guarded([&]() -> PyObject* {
    const auto bound = pyx::bind_new<2>(kInitSignature, args, kwargs);
    std::string path = pyx::path_arg(bound[0], "path");
    const std::uint64_t limit = plain::count_argument(bound[1], "field_limit");
    auto impl = std::make_unique<CsvUnitsImpl>();
    impl->reader = std::make_unique<varno::CsvUnitReader>(std::move(path), limit);
    // The Python object is made last and takes over the impl, which owning_dealloc in kSlots
    // releases. If the reader's constructor throws, the unique_ptr frees the impl and no
    // half-built object is seen.
    return pyx::new_owning(type, std::move(impl));
  });
}

// The first record as a list of str; None for an empty file, or where the
// reader declined (which `declined` then tells).
PyObject* first_record(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return pyx::guarded([&]() -> PyObject* {
    pyx::bind<0>(kFirstSignature, args, nargs, kwnames);
    CsvUnitsImpl& impl = impl_of(self);
    // The flag guards the reader here because the GIL does not: it is released during the read
    // below, when another thread could enter a method of the same object.
    pyx::AccessFlag::Exclusive use(impl.access);
    if (impl.started || !impl.reader) throw pyx::ErrorValue::runtime_error("the first record was read already");
    // Set before the read, so a call that throws midway still uses up the one attempt.
    impl.started = true;
    varno::CsvRecordReader::Step step;
    {
      // No Python object may be touched in this block; the list is built after it ends, with the
      // GIL held again.
      pyx::AllowThreads unlocked;
      step = impl.reader->first_record();
    }
    // Fetched before the reset below, which destroys the reader that gives the reason.
    if (step == varno::CsvRecordReader::Step::Declined) impl.declined = impl.reader->declined();
    // An empty file and a declined one both end in None; only the declined one leaves `declined`
    // set.
    if (step != varno::CsvRecordReader::Step::Record) {
      impl.reader.reset();
      Py_RETURN_NONE;
    }
    const auto& record = impl.reader->record();
    // Owned by a Ref while it fills: PyList_SET_ITEM takes over each new str, and if new_str()
    // throws at index 3, the list is released with its first three items, its null slots skipped.
    Ref list(pyx::check_created(PyList_New(static_cast<Py_ssize_t>(record.size())), "list"));
    for (std::size_t i = 0; i < record.size(); ++i) {
      PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), pyx::new_str(record[i]));
    }
    return list.release();
  });
}

PyObject* start(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return pyx::guarded([&]() -> PyObject* {
    const auto bound = pyx::bind<12>(kStartSignature, args, nargs, kwnames);
    varno::TabularColumns columns;
    columns.source = plain::index_argument(bound[0], "source_column");
    columns.id = plain::index_argument(bound[1], "id_column");
    columns.status = plain::index_argument(bound[2], "status_column");
    columns.comment = plain::index_argument(bound[3], "comment_column");
    columns.targets = columns_argument(bound[4], "target_columns");
    columns.extras = columns_argument(bound[5], "extra_columns");
    if (bound[6] != Py_None) columns.target_locale = plain::text_argument(bound[6], "target_locale");
    columns.label = plain::text_argument(bound[7], "label");
    // Takes any object by its truth value; -1 means that asking for it raised, and the Python
    // error is already set.
    const int first_is_data = PyObject_IsTrue(bound[8]);
    if (first_is_data < 0) throw pyx::PythonErrorSet{};
    auto projection = plain::projection_arguments(bound[9], bound[10], bound[11]);
    CsvUnitsImpl& impl = impl_of(self);
    // Taken after the arguments are converted, since a conversion such as PyObject_IsTrue can run
    // Python code that calls back into this object. A bad argument also leaves the state
    // untouched, so start() can be called again.
    pyx::AccessFlag::Exclusive use(impl.access);
    // Refuses in three cases: first_record() was not called, it gave None and dropped the reader,
    // or start() has already made the stream.
    if (!impl.started || !impl.reader || impl.stream) {
      throw pyx::ErrorValue::runtime_error("no first record to start from");
    }
    impl.reader->start(std::move(columns), first_is_data != 0);
    impl.stream = std::make_unique<plain::UnitStream<varno::CsvUnitReader, varno::UnitEntry>>(
        *impl.reader, std::make_unique<plain::ChunkProjection>(std::move(projection)), false);
    Py_RETURN_NONE;
  });
}

PyObject* read_batch(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return pyx::guarded([&]() -> PyObject* {
    const auto bound = pyx::bind<1>(kBatchSignature, args, nargs, kwnames);
    const std::size_t batch_size = po::batch_size_argument(bound[0], "batch_size");
    CsvUnitsImpl& impl = impl_of(self);
    pyx::AccessFlag::Exclusive use(impl.access);
    // Without a stream, as after a first_record() that gave None, the answer is an empty list and
    // not an error.
    if (!impl.stream) return pyx::check_created(PyList_New(0), "list");
    Ref list = impl.stream->read_batch(batch_size);
    return list.release();
  });
}

PyObject* get_declined(PyObject* self, void*) {
  return pyx::guarded([&]() -> PyObject* {
    CsvUnitsImpl& impl = impl_of(self);
    pyx::AccessFlag::Shared use(impl.access);
    // A reason comes from one of two places: the impl for the first record, the stream for later
    // ones. They cannot both be set, as a declined first record leaves no reader to start a stream
    // from.
    if (impl.declined) return pyx::new_str(*impl.declined);
    if (!impl.stream || !impl.stream->declined()) Py_RETURN_NONE;
    return pyx::new_str(*impl.stream->declined());
  });
}

PyMethodDef kMethods[] = {
    {"first_record", pyx::fastcall(first_record), METH_FASTCALL | METH_KEYWORDS, "first_record($self)\n--\n\n"},
    {"start", pyx::fastcall(start), METH_FASTCALL | METH_KEYWORDS,
     "start($self, source_column, id_column, status_column, comment_column, target_columns, extra_columns, "
     "target_locale, label, first_is_data, runtime_placeholders, inline_placeholders, syntaxes=None)\n--\n\n"},
    {"read_batch", pyx::fastcall(read_batch), METH_FASTCALL | METH_KEYWORDS,
     "read_batch($self, batch_size=...)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef kGetSet[] = {
    {"declined", get_declined, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(units_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(pyx::owning_dealloc<CsvUnitsImpl>)},
    {Py_tp_methods, kMethods},
    {Py_tp_getset, kGetSet},
    {Py_tp_doc, const_cast<char*>("CsvUnits(path, field_limit)\n--\n\n")},
    {0, nullptr},
};

// Without Py_TPFLAGS_BASETYPE, Python code cannot subclass the type.
PyType_Spec kSpec = {"varno._interchange_native.CsvUnits", sizeof(pyx::OwningObject<CsvUnitsImpl>), 0, Py_TPFLAGS_DEFAULT, kSlots};

}  // namespace

PyObject* csv_units_type(PyObject* module) { return PyType_FromModuleAndSpec(module, &kSpec, nullptr); }

}  // namespace ixn
