#pragma once

// The progress report of a whole-file build: the caller's callable, given
// the number of units of each batch once they are built.

#include <cstddef>

#include "pyx/python.hpp"

namespace ixn {

class ProgressReport {
 public:
  // None or absent (nullptr): no report. Anything else must be callable
  // (TypeError "callable or None object expected; got <type>").
  explicit ProgressReport(PyObject* callable);

  // Calls the callable with `count`; its error ends the build.
  void add(std::size_t count) const;

 private:
  PyObject* callable_ = nullptr;  // borrowed from the call's arguments
};

}  // namespace ixn
