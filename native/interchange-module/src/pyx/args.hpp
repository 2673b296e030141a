#pragma once

#include <array>
#include <cstddef>
#include <span>

#include "pyx/python.hpp"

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

}  // namespace pyx
