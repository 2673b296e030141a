// _interchange_testing: reaches the record conversions from Python for the
// tests and the benchmark. Converted units are held in a capsule so that each
// direction can be exercised (and timed) on its own.

#include <memory>
#include <vector>

#include "convert/classes.hpp"
#include "convert/from_python.hpp"
#include "convert/to_python.hpp"
#include "pyx/entry.hpp"
#include "pyx/gc_pause.hpp"
#include "pyx/ref.hpp"
#include "po_common.hpp"
#include "varno/po_reader.hpp"

namespace {

using pyx::Ref;
using Units = std::vector<varno::InterchangeUnit>;

constexpr const char* kCapsuleName = "varno.testing.units";

void destroy_units(PyObject* capsule) {
  std::unique_ptr<Units> owned(static_cast<Units*>(PyCapsule_GetPointer(capsule, kCapsuleName)));
}

// units_from_python(iterable of Data) -> capsule of native units.
PyObject* units_from_python(PyObject*, PyObject* iterable) {
  return pyx::guarded([&]() -> PyObject* {
    auto units = std::make_unique<Units>();
    Ref iterator(PyObject_GetIter(iterable));
    if (!iterator) throw pyx::PythonErrorSet{};
    while (Ref item{PyIter_Next(iterator.get())}) units->push_back(ixn::convert::py_data_to_unit(item.get()));
    if (PyErr_Occurred()) throw pyx::PythonErrorSet{};
    PyObject* capsule = PyCapsule_New(units.get(), kCapsuleName, destroy_units);
    if (capsule == nullptr) throw pyx::PythonErrorSet{};
    units.release();  // the capsule owns it now
    return capsule;
  });
}

// units_to_python(capsule) -> list of Data; the capsule's units are consumed.
PyObject* units_to_python(PyObject*, PyObject* capsule) {
  return pyx::guarded([&]() -> PyObject* {
    auto* units = static_cast<Units*>(PyCapsule_GetPointer(capsule, kCapsuleName));
    if (units == nullptr) throw pyx::PythonErrorSet{};
    Units taken = std::move(*units);
    units->clear();
    const auto classes = ixn::convert::import_data_model_classes();
    // As the module's own batch builders do.
    pyx::GcPause no_collection;
    Ref list(pyx::check_created(PyList_New(0), "list"));
    for (auto& unit : taken) {
      Ref data = ixn::convert::unit_to_py_data(std::move(unit), classes);
      if (PyList_Append(list.get(), data.get()) < 0) pyx::creation_failed("list");
    }
    return list.release();
  });
}

// document_roundtrip(document, data) -> BaseStructure from the document's
// header and the given dict of units.
PyObject* document_roundtrip(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  return pyx::guarded([&]() -> PyObject* {
    if (nargs != 2) {
      PyErr_SetString(PyExc_TypeError, "document_roundtrip(document, data)");
      throw pyx::PythonErrorSet{};
    }
    auto header = ixn::convert::py_document_header(args[0]);
    const auto classes = ixn::convert::import_data_model_classes();
    return ixn::convert::build_py_base_structure(classes, std::move(header), args[1]).release();
  });
}

// po_units_general(path, mode) -> list of (unit_id, Data): a PO file's units
// through the general record conversion, beside which PoReader's own
// conversion is checked.
PyObject* po_units_general(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  return pyx::guarded([&]() -> PyObject* {
    if (nargs != 2) {
      PyErr_SetString(PyExc_TypeError, "po_units_general(path, mode)");
      throw pyx::PythonErrorSet{};
    }
    auto mode = varno::parse_po_mode(ixn::po::text_argument(args[1], "mode"));
    if (!mode.ok()) throw ixn::po::po_error_into_pyerr(*mode.error);
    auto opened = varno::open_po_input(ixn::po::text_argument(args[0], "path"), std::nullopt, std::nullopt, *mode.value);
    if (!opened.ok()) throw ixn::po::po_error_into_pyerr(*opened.error);
    varno::PoReaderState& reader = **opened.value;
    ixn::po::apply_plural_categories(reader);
    const auto classes = ixn::convert::import_data_model_classes();
    Ref list(pyx::check_created(PyList_New(0), "list"));
    while (true) {
      varno::PoBatch batch = varno::read_po_unit_batch(reader, 64);
      if (batch.error) throw ixn::po::po_error_into_pyerr(*batch.error);
      for (auto& [unit_id, unit] : batch.units) {
        Ref id(pyx::check_created(PyUnicode_FromStringAndSize(unit_id.data(), static_cast<Py_ssize_t>(unit_id.size())), "str"));
        Ref data = ixn::convert::unit_to_py_data(std::move(unit), classes);
        Ref pair(pyx::check_created(PyTuple_Pack(2, id.get(), data.get()), "tuple"));
        if (PyList_Append(list.get(), pair.get()) < 0) pyx::creation_failed("list");
      }
      if (batch.exhausted || batch.units.empty()) break;
    }
    return list.release();
  });
}

PyMethodDef kMethods[] = {
    {"po_units_general", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(po_units_general)),
     METH_FASTCALL, nullptr},
    {"units_from_python", units_from_python, METH_O, nullptr},
    {"units_to_python", units_to_python, METH_O, nullptr},
    {"document_roundtrip", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(document_roundtrip)),
     METH_FASTCALL, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef kModule = {PyModuleDef_HEAD_INIT, "_interchange_testing", nullptr, 0, kMethods,
                       nullptr, nullptr, nullptr, nullptr};

}  // namespace

PyMODINIT_FUNC PyInit__interchange_testing() { return PyModule_Create(&kModule); }
