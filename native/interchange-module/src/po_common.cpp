#include "po_common.hpp"

namespace ixn::po {

std::string text_argument(PyObject* value, const char* name) {
  if (!PyUnicode_Check(value)) {
    PyErr_Format(PyExc_TypeError, "'%s' object is not an instance of 'str'", Py_TYPE(value)->tp_name);
    pyx::add_parameter_note(name);
    throw pyx::PythonErrorSet{};
  }
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(value, &size);
  if (data == nullptr) {
    pyx::add_parameter_note(name);
    throw pyx::PythonErrorSet{};
  }
  return std::string(data, static_cast<std::size_t>(size));
}

std::optional<std::string> optional_text_argument(PyObject* value, const char* name) {
  if (value == nullptr || value == Py_None) return std::nullopt;
  return text_argument(value, name);
}

std::size_t batch_size_argument(PyObject* value, const char* name) {
  if (value == nullptr) return 256;
  if (!PyLong_Check(value)) {
    PyErr_Format(PyExc_TypeError, "'%s' object is not an instance of 'int'", Py_TYPE(value)->tp_name);
    pyx::add_parameter_note(name);
    throw pyx::PythonErrorSet{};
  }
  const unsigned long long size = PyLong_AsUnsignedLongLong(value);
  if (size == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    pyx::add_parameter_note(name);
    throw pyx::PythonErrorSet{};
  }
  if (size < 1 || size > 16384) throw pyx::ErrorValue::value_error("batch_size must be between 1 and 16384");
  return static_cast<std::size_t>(size);
}

}  // namespace ixn::po
