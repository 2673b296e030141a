#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "pyx/error.hpp"
#include "pyx/python.hpp"
#include "pyx/ref.hpp"

namespace pyx {

struct Param {
  const char* name;
  bool required;
};

// The Python-visible signature of one native callable. `display` is the
// name used in error messages: "func" or "Class.method".
struct Signature {
  const char* display;
  std::span<const Param> params;
};

// Binds a vectorcall argument list to the parameters, every one of them
// positional-or-keyword, with the interpreter's own wording for a call that
// does not fit. `out` receives borrowed references, nullptr where an
// optional argument was omitted. Throws PythonErrorSet on failure.
void bind_arguments(const Signature& signature, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                    std::span<PyObject*> out);

template <std::size_t N>
struct Bound {
  std::array<PyObject*, N> values{};
  PyObject* operator[](std::size_t i) const noexcept { return values[i]; }
  bool given(std::size_t i) const noexcept { return values[i] != nullptr; }
};

template <std::size_t N>
Bound<N> bind(const Signature& signature, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Bound<N> bound;
  bind_arguments(signature, args, nargs, kwnames, bound.values);
  return bound;
}

// Binds the tuple and dict a type's tp_new receives, laid out as a vectorcall
// argument list.
template <std::size_t N>
Bound<N> bind_new(const Signature& signature, PyObject* args, PyObject* kwargs) {
  std::vector<PyObject*> flat;
  const Py_ssize_t nargs = PyTuple_GET_SIZE(args);
  for (Py_ssize_t i = 0; i < nargs; ++i) flat.push_back(PyTuple_GET_ITEM(args, i));
  Ref kwnames;
  if (kwargs != nullptr && PyDict_GET_SIZE(kwargs) > 0) {
    kwnames = Ref(check_created(PyTuple_New(PyDict_GET_SIZE(kwargs)), "tuple"));
    Py_ssize_t pos = 0, k = 0;
    PyObject *key, *value;
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
      PyTuple_SET_ITEM(kwnames.get(), k++, Py_NewRef(key));
      flat.push_back(value);
    }
  }
  return bind<N>(signature, flat.data(), nargs, kwnames.get());
}

// A METH_FASTCALL | METH_KEYWORDS function as the PyCFunction a method table
// holds.
template <class F>
PyCFunction fastcall(F f) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

// A path argument: a str, turned into the bytes the operating system takes
// (os.fsencode), so names that are not UTF-8 reach the file system as they
// came. Throws PythonErrorSet, naming the parameter, for anything else.
std::string path_arg(PyObject* value, const char* name);

}  // namespace pyx
