#pragma once

#include "pyx/python.hpp"

namespace pyx {

// Keeps the cyclic garbage collector from running while a call builds a
// batch of Python objects: the objects stay tracked, only the repeated passes
// over a heap that grows by thousands of fresh, acyclic objects are saved.
// The collector's previous state comes back at the end, so a caller that had
// disabled it keeps it disabled. Create and destroy it with the interpreter
// lock held; the lock may be released in between.
class GcPause {
 public:
  GcPause() noexcept : was_enabled_(PyGC_Disable() != 0) {}
  GcPause(const GcPause&) = delete;
  GcPause& operator=(const GcPause&) = delete;
  ~GcPause() {
    if (was_enabled_) PyGC_Enable();
  }

 private:
  bool was_enabled_;
};

}  // namespace pyx
