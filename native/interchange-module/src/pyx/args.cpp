/*
 * Matches the arguments of a Python call to a parameter table and words the TypeErrors for calls
 * that do not fit. Binding fills the slots from positional arguments first, then from keywords,
 * and only then looks for surplus or missing ones, so the order of the steps decides which error a
 * doubly wrong call reports. Path conversion stands apart and works on one bound value.
 */
#include "pyx/args.hpp"

#include <cstring>
#include <string>
#include <vector>

#include "pyx/error.hpp"
#include "pyx/ref.hpp"

namespace pyx {

namespace {

[[noreturn]] void fail(const std::string& message) {
  PyErr_SetString(PyExc_TypeError, message.c_str());
  throw PythonErrorSet{};
}

// Two names give "'a' and 'b'", three give "'a', 'b', and 'c'".
std::string quoted_list(const std::vector<const char*>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += names.size() == 2 ? " and " : (i + 1 == names.size() ? ", and " : ", ");
    out += '\'';
    out += names[i];
    out += '\'';
  }
  return out;
}

std::size_t required_count(const Signature& signature) {
  std::size_t n = 0;
  for (const auto& p : signature.params) n += p.required ? 1 : 0;
  return n;
}

// With five parameters of which four are required, six arguments give "takes from 4 to 5
// positional arguments but 6 were given".
void too_many_positional(const Signature& signature, Py_ssize_t given) {
  const std::size_t total = signature.params.size();
  const std::size_t lowest = required_count(signature);
  std::string message = std::string(signature.display) + "() takes ";
  if (lowest == total) {
    message += std::to_string(total) + " positional argument" + (total == 1 ? "" : "s");
  } else {
    message += "from " + std::to_string(lowest) + " to " + std::to_string(total) + " positional arguments";
  }
  message += " but " + std::to_string(given) + (given == 1 ? " was" : " were") + " given";
  fail(message);
}

// Returns the index of the parameter named by `key`, or -1. Lengths are compared first, so a key
// with an embedded NUL cannot match a shorter name.
Py_ssize_t find_parameter(const Signature& signature, PyObject* key) {
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(key, &size);
  if (text == nullptr) throw PythonErrorSet{};
  for (std::size_t i = 0; i < signature.params.size(); ++i) {
    const char* name = signature.params[i].name;
    if (std::strlen(name) == static_cast<std::size_t>(size) && std::memcmp(name, text, size) == 0) {
      return static_cast<Py_ssize_t>(i);
    }
  }
  return -1;
}

}  // namespace

void bind_arguments(const Signature& signature, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                    std::span<PyObject*> out) {
  const auto total = static_cast<Py_ssize_t>(signature.params.size());
  // A null slot means "not given" in the duplicate and missing checks below, so old contents must
  // go first. `out` needs at least one slot per parameter.
  for (auto& slot : out) slot = nullptr;
  for (Py_ssize_t i = 0; i < nargs && i < total; ++i) out[i] = args[i];

  const Py_ssize_t nkw = kwnames != nullptr ? PyTuple_GET_SIZE(kwnames) : 0;
  for (Py_ssize_t k = 0; k < nkw; ++k) {
    PyObject* key = PyTuple_GET_ITEM(kwnames, k);
    const Py_ssize_t index = find_parameter(signature, key);
    if (index < 0) {
      fail(std::string(signature.display) + "() got an unexpected keyword argument '" + PyUnicode_AsUTF8(key) + "'");
    }
    if (out[index] != nullptr) {
      fail(std::string(signature.display) + "() got multiple values for argument '" + signature.params[index].name +
           "'");
    }
    // Keyword values follow the positional ones in `args`: with nargs 2, the first keyword's value
    // is args[2].
    out[index] = args[nargs + k];
  }

  if (nargs > total) too_many_positional(signature, nargs);

  std::vector<const char*> missing;
  for (Py_ssize_t i = 0; i < total; ++i) {
    if (signature.params[i].required && out[i] == nullptr) missing.push_back(signature.params[i].name);
  }
  if (!missing.empty()) {
    fail(std::string(signature.display) + "() missing " + std::to_string(missing.size()) + " required positional " +
         (missing.size() == 1 ? "argument" : "arguments") + ": " + quoted_list(missing));
  }
}

std::string path_arg(PyObject* value, const char* name) {
  if (!PyUnicode_Check(value)) {
    PyErr_Format(PyExc_TypeError, "'%s' object is not an instance of 'str'", Py_TYPE(value)->tp_name);
    add_parameter_note(name);
    throw PythonErrorSet{};
  }
  // The encoded bytes object is temporary; the returned string copies it with its explicit length.
  Ref encoded(PyUnicode_EncodeFSDefault(value));
  if (!encoded) {
    add_parameter_note(name);
    throw PythonErrorSet{};
  }
  return std::string(PyBytes_AS_STRING(encoded.get()), static_cast<std::size_t>(PyBytes_GET_SIZE(encoded.get())));
}

}  // namespace pyx
