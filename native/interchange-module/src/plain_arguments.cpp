/*
 * Converts single Python arguments to C++ values. Each scalar conversion checks the type first, so
 * a wrong one gets a TypeError naming both types; after that a failure keeps the exception the C
 * API raised, such as OverflowError for a negative count. Both ways end with the parameter note
 * and the same throw.
 */
#include "plain_arguments.hpp"

#include "pyx/error.hpp"

namespace ixn::plain {

void type_error(const char* expected, PyObject* value, const char* name) {
  PyErr_Format(PyExc_TypeError, "'%s' object is not an instance of '%s'", Py_TYPE(value)->tp_name, expected);
  pyx::add_parameter_note(name);
  throw pyx::PythonErrorSet{};
}

namespace {

[[noreturn]] void failed(const char* name) {
  pyx::add_parameter_note(name);
  throw pyx::PythonErrorSet{};
}

}  // namespace

std::string text_argument(PyObject* value, const char* name) {
  if (!PyUnicode_Check(value)) type_error("str", value, name);
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(value, &size);
  // A str with a lone surrogate has no UTF-8 form and ends here.
  if (data == nullptr) failed(name);
  return std::string(data, static_cast<std::size_t>(size));
}

std::uint64_t count_argument(PyObject* value, const char* name) {
  if (!PyLong_Check(value)) type_error("int", value, name);
  const unsigned long long number = PyLong_AsUnsignedLongLong(value);
  // The error value is also the largest valid count, so 18446744073709551615 passes and only a
  // pending exception marks failure.
  if (number == static_cast<unsigned long long>(-1) && PyErr_Occurred()) failed(name);
  return number;
}

std::int64_t index_argument(PyObject* value, const char* name) {
  if (!PyLong_Check(value)) type_error("int", value, name);
  const long long number = PyLong_AsLongLong(value);
  if (number == -1 && PyErr_Occurred()) failed(name);
  return number;
}

std::vector<PyObject*> items_of(PyObject* value, const char* name, pyx::Ref& held) {
  // A list or tuple comes back as itself, so `held` must outlive the returned pointers and the
  // list must stay unchanged meanwhile.
  held = pyx::Ref(PySequence_Fast(value, "a sequence is expected"));
  if (!held) failed(name);
  PyObject** items = PySequence_Fast_ITEMS(held.get());
  return std::vector<PyObject*>(items, items + PySequence_Fast_GET_SIZE(held.get()));
}

}  // namespace ixn::plain
