/*
 * Builds the tuple (operator.getitem, ([value], 0)) piece by piece, each part held by a Ref so
 * that a throw midway releases what was already made.
 */
#include "pyx/reduced.hpp"

#include "pyx/error.hpp"

namespace pyx {

PyObject* reduced_as(Ref value) {
  Ref operator_module(PyImport_ImportModule("operator"));
  if (!operator_module) throw PythonErrorSet{};
  Ref getitem(PyObject_GetAttrString(operator_module.get(), "getitem"));
  if (!getitem) throw PythonErrorSet{};
  Ref holder(check_created(PyList_New(1), "list"));
  // The list slot takes over the reference, so it is released here and not dropped again by
  // `value`.
  PyList_SET_ITEM(holder.get(), 0, value.release());
  Ref index(check_created(PyLong_FromLong(0), "int"));
  PyObject* result = Py_BuildValue("(O(OO))", getitem.get(), holder.get(), index.get());
  if (result == nullptr) throw PythonErrorSet{};
  return result;
}

}  // namespace pyx
