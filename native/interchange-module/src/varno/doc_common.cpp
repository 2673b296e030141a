/*
 * Converts single Python arguments to C++ values and document errors to Python exceptions. Each
 * argument helper checks the type first and converts second, and both kinds of failure leave as
 * PythonErrorSet with the parameter note added. The batch size range is the exception: it is
 * reported as an ErrorValue without a note.
 */
#include "varno/doc_common.hpp"

#include "convert/from_python.hpp"
#include "xliff_tmx/interchange_common.hpp"

namespace ixn::varno_doc {

namespace {

[[noreturn]] void wrong_type(PyObject* value, const char* expected, const char* name) {
  PyErr_Format(PyExc_TypeError, "'%s' object is not an instance of '%s'", Py_TYPE(value)->tp_name, expected);
  pyx::add_parameter_note(name);
  throw pyx::PythonErrorSet{};
}

// Runs `body` and adds the note to a Python error passing through, then rethrows it; other C++
// exceptions pass unchanged.
template <class Body>
auto noting(const char* name, Body&& body) {
  try {
    return body();
  } catch (const pyx::PythonErrorSet&) {
    pyx::add_parameter_note(name);
    throw;
  }
}

constexpr std::size_t kDefaultBatch = 256;
constexpr std::size_t kMaxBatch = 16'384;

}  // namespace

pyx::ErrorValue ndoc_error_into_pyerr(varno::DocumentError&& error) {
  // Tested before the kind, because only this branch passes on the path and the underlying error.
  if (error.open_failure) {
    return lib::os_error_into_pyerr(error.open_failure->error, std::move(error.open_failure->path));
  }
  if (error.kind == varno::ErrorKind::Io) return pyx::ErrorValue::os_error(error.text());
  return pyx::ErrorValue::value_error(error.text());
}

std::string arg_str(PyObject* value, const char* name) {
  if (!PyUnicode_Check(value)) wrong_type(value, "str", name);
  return noting(name, [&] { return convert::py_text(value); });
}

std::optional<std::string> arg_optional_str(PyObject* value, const char* name) {
  if (value == Py_None) return std::nullopt;
  return arg_str(value, name);
}

std::vector<std::string> arg_str_sequence(PyObject* value, const char* name) {
  // A str is itself a sequence, so without the first test "de" would be taken as the two texts "d"
  // and "e".
  if (PyUnicode_Check(value) || !PySequence_Check(value)) wrong_type(value, "Sequence", name);
  pyx::Ref fast(PySequence_Fast(value, "expected a sequence"));
  if (!fast) {
    pyx::add_parameter_note(name);
    throw pyx::PythonErrorSet{};
  }
  const Py_ssize_t size = PySequence_Fast_GET_SIZE(fast.get());
  std::vector<std::string> texts;
  texts.reserve(static_cast<std::size_t>(size));
  for (Py_ssize_t i = 0; i < size; ++i) texts.push_back(arg_str(PySequence_Fast_GET_ITEM(fast.get(), i), name));
  return texts;
}

bool arg_bool(PyObject* value, const char* name) {
  if (!PyBool_Check(value)) wrong_type(value, "bool", name);
  return value == Py_True;
}

unsigned long long arg_unsigned(PyObject* value, const char* name) {
  // bool is a subclass of int, so True passes as 1.
  if (!PyLong_Check(value)) wrong_type(value, "int", name);
  const unsigned long long n = PyLong_AsUnsignedLongLong(value);
  // The error value is also the largest valid result, so only PyErr_Occurred tells them apart.
  // Negative and too large numbers end here with OverflowError.
  if (n == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    pyx::add_parameter_note(name);
    throw pyx::PythonErrorSet{};
  }
  return n;
}

std::size_t arg_batch_size(PyObject* value) {
  // Null stands for an omitted argument; None is not null and fails the type check.
  if (value == nullptr) return kDefaultBatch;
  const unsigned long long n = arg_unsigned(value, "batch_size");
  if (n == 0 || n > kMaxBatch) throw pyx::ErrorValue::value_error("batch_size must be between 1 and 16384");
  return static_cast<std::size_t>(n);
}

}  // namespace ixn::varno_doc
