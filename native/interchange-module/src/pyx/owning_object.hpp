#pragma once

#include <memory>

#include "pyx/error.hpp"
#include "pyx/python.hpp"
#include "pyx/ref.hpp"

namespace pyx {

// A Python object whose whole state is one C++ value it owns: made by its
// type's tp_new, deleted by its tp_dealloc.
template <class Impl>
struct OwningObject {
  PyObject_HEAD
  Impl* impl;
};

// A new object of `type` (whose basic size is sizeof(OwningObject<Impl>))
// owning `impl`.
template <class Impl>
PyObject* new_owning(PyTypeObject* type, std::unique_ptr<Impl> impl) {
  Ref self(type->tp_alloc(type, 0));
  if (!self) throw PythonErrorSet{};
  reinterpret_cast<OwningObject<Impl>*>(self.get())->impl = impl.release();
  return self.release();
}

template <class Impl>
Impl& owned(PyObject* self) {
  return *reinterpret_cast<OwningObject<Impl>*>(self)->impl;
}

// The tp_dealloc of an owning object of a heap type.
template <class Impl>
void owning_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  delete reinterpret_cast<OwningObject<Impl>*>(self)->impl;
  type->tp_free(self);
  Py_DECREF(type);
}

}  // namespace pyx
