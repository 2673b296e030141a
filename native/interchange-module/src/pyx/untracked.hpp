#pragma once

#include "pyx/python.hpp"

namespace pyx {

// Takes a record a reader has just built out of the cyclic collector's
// lists. The records of a unit form a tree by their types (texts, dicts of
// texts, records of records), so none can be part of a cycle, and keeping
// hundreds of thousands of them tracked only makes every later collection
// walk them. A container a caller fills with other objects is tracked again
// by the interpreter itself, but a cycle through the record (a record put
// into a container its type gives to texts) is then never collected. Needs
// the interpreter lock.
inline void untrack(PyObject* object) noexcept {
  if (PyObject_IS_GC(object) && PyObject_GC_IsTracked(object)) PyObject_GC_UnTrack(object);
}

}  // namespace pyx
