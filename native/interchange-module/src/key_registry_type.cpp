// The class KeyRegistry: a set of text keys claimed one after another, in
// memory while small and in unnamed temporary files beyond that, so that a
// writer can keep names unique over any number of entries in bounded memory.

#include <new>
#include <string_view>

#include "entries.hpp"
#include "pyx/access.hpp"
#include "pyx/error.hpp"
#include "pyx/ref.hpp"
#include "varno/unit_id_registry.hpp"

namespace ixn {

namespace {

struct KeyRegistryObject {
  PyObject_HEAD
  pyx::AccessFlag* access;
  varno::UnitIdRegistry* registry;
};

KeyRegistryObject* as_registry(PyObject* self) { return reinterpret_cast<KeyRegistryObject*>(self); }

PyObject* key_registry_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  if (PyTuple_GET_SIZE(args) != 0 || (kwargs != nullptr && PyDict_GET_SIZE(kwargs) != 0)) {
    PyErr_SetString(PyExc_TypeError, "KeyRegistry() takes no arguments");
    return nullptr;
  }
  pyx::Ref self(type->tp_alloc(type, 0));
  if (!self) return nullptr;
  KeyRegistryObject* object = as_registry(self.get());
  object->access = new (std::nothrow) pyx::AccessFlag();
  object->registry = new (std::nothrow) varno::UnitIdRegistry(varno::UnitIdRegistry::Limits{});
  if (object->access == nullptr || object->registry == nullptr) return PyErr_NoMemory();
  return self.release();
}

void key_registry_dealloc(PyObject* self) {
  KeyRegistryObject* object = as_registry(self);
  delete object->registry;
  delete object->access;
  PyTypeObject* type = Py_TYPE(self);
  type->tp_free(self);
  Py_DECREF(type);
}

// Claims `key`: 1 when it was new, 0 when it was already claimed, -1 with an
// exception set on failure.
int claim_one(varno::UnitIdRegistry& registry, PyObject* key) {
  if (!PyUnicode_Check(key)) {
    PyErr_Format(PyExc_TypeError, "str object expected; got %s", Py_TYPE(key)->tp_name);
    return -1;
  }
  Py_ssize_t size = 0;
  const char* bytes = PyUnicode_AsUTF8AndSize(key, &size);
  if (bytes == nullptr) return -1;
  varno::Result<varno::UnitIdRegistry::Registered> registered =
      registry.register_id(std::string_view(bytes, static_cast<std::size_t>(size)), 0);
  if (!registered.ok()) {
    pyx::io_error_into_pyerr(std::move(registered).error(), std::nullopt).raise();
    return -1;
  }
  return registered.value().inserted ? 1 : 0;
}

template <class Body>
PyObject* exclusive(PyObject* self, Body body) {
  try {
    pyx::AccessFlag::Exclusive guard(*as_registry(self)->access);
    return body(*as_registry(self)->registry);
  } catch (const pyx::ErrorValue& error) {
    error.raise();
    return nullptr;
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  }
}

// claim(key) -> bool: whether the key was new (and is now claimed).
PyObject* claim(PyObject* self, PyObject* key) {
  return exclusive(self, [key](varno::UnitIdRegistry& registry) -> PyObject* {
    const int claimed = claim_one(registry, key);
    if (claimed < 0) return nullptr;
    return PyBool_FromLong(claimed);
  });
}

// claim_each(keys, start) -> int: claims keys[start:] in order up to the first
// one already claimed, which is left as it is; its index, or len(keys) when
// every key was new.
PyObject* claim_each(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
  if (nargs != 2 || !PyList_Check(args[0]) || !PyLong_Check(args[1])) {
    PyErr_SetString(PyExc_TypeError, "claim_each(keys: list[str], start: int)");
    return nullptr;
  }
  PyObject* keys = args[0];
  const Py_ssize_t start = PyLong_AsSsize_t(args[1]);
  if (start == -1 && PyErr_Occurred()) return nullptr;
  return exclusive(self, [keys, start](varno::UnitIdRegistry& registry) -> PyObject* {
    Py_ssize_t index = start < 0 ? 0 : start;
    for (; index < PyList_GET_SIZE(keys); ++index) {
      const int claimed = claim_one(registry, PyList_GET_ITEM(keys, index));
      if (claimed < 0) return nullptr;
      if (claimed == 0) break;
    }
    return PyLong_FromSsize_t(index);
  });
}

PyMethodDef kMethods[] = {
    {"claim", claim, METH_O, "claim($self, key, /)\n--\n\n"},
    {"claim_each", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(claim_each)), METH_FASTCALL,
     "claim_each($self, keys, start, /)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(key_registry_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(key_registry_dealloc)},
    {Py_tp_methods, kMethods},
    {Py_tp_doc, const_cast<char*>("KeyRegistry()\n--\n\n")},
    {0, nullptr},
};

PyType_Spec kSpec = {"varno._interchange_native.KeyRegistry", sizeof(KeyRegistryObject), 0, Py_TPFLAGS_DEFAULT,
                     kSlots};

}  // namespace

PyObject* key_registry_type(PyObject* module) { return PyType_FromModuleAndSpec(module, &kSpec, nullptr); }

}  // namespace ixn
