#pragma once

// Checks of the plain arguments the writers' entry points take (the lists,
// counts and flags the Python callers pass), raising the interpreter's
// TypeError "<type> object expected; got <other>" for a value of another type.

#include "pyx/error.hpp"
#include "pyx/python.hpp"

namespace ixn::arg_values {

[[noreturn]] inline void type_error(const char* expected, PyObject* value) {
  PyErr_Format(PyExc_TypeError, "%s object expected; got %s", expected, Py_TYPE(value)->tp_name);
  throw pyx::PythonErrorSet{};
}

// An int that fits a C long.
inline long integer(PyObject* value) {
  if (!PyLong_Check(value)) type_error("int", value);
  const long result = PyLong_AsLong(value);
  if (result == -1 && PyErr_Occurred()) throw pyx::PythonErrorSet{};
  return result;
}

}  // namespace ixn::arg_values
