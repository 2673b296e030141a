#include "convert/deferred_extensions.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <utility>
#include <string_view>

#include "pyx/entry.hpp"
#include "pyx/error.hpp"
#include "pyx/reduced.hpp"
#include "varno/json_i18n_units.hpp"

namespace ixn::convert {

namespace {

using pyx::Ref;

struct DeferredObject {
  PyObject_HEAD
  PyObject* unit_id;    // str
  PyObject* json_path;  // str, or null while it is spelled from the id
  PyObject* built;      // the dict, or null until asked for
  Py_ssize_t suffix_bytes;
};

PyObject* interned(const char* text) {
  PyObject* made = PyUnicode_InternFromString(text);
  if (made == nullptr) throw pyx::PythonErrorSet{};
  return made;
}

Ref path_text(DeferredObject* self) {
  if (self->json_path != nullptr) return Ref::borrow(self->json_path);
  Py_ssize_t size = 0;
  const char* id = PyUnicode_AsUTF8AndSize(self->unit_id, &size);
  if (id == nullptr) throw pyx::PythonErrorSet{};
  const std::string text = varno::json_path_text_of_joined(
      std::string_view(id, static_cast<std::size_t>(size - std::min(size, self->suffix_bytes))));
  return Ref(pyx::check_created(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())), "str"));
}

Ref build(DeferredObject* self) {
  if (self->built != nullptr) return Ref::borrow(self->built);
  static PyObject* const input_format = interned("input_format");
  static PyObject* const json_path = interned("json_path");
  static PyObject* const json_i18n = interned("json_i18n");
  Ref path = path_text(self);
  Ref dict(pyx::check_created(PyDict_New(), "dict"));
  if (PyDict_SetItem(dict.get(), input_format, json_i18n) < 0 || PyDict_SetItem(dict.get(), json_path, path.get()) < 0) {
    throw pyx::PythonErrorSet{};
  }
  self->built = dict.release();
  // A dict the caller may fill with anything: from now on the object can
  // be part of a cycle.
  PyObject_GC_Track(reinterpret_cast<PyObject*>(self));
  return Ref::borrow(self->built);
}

// The methods and collector slots both kinds of object share: each holds
// the dict it built, if any, in `built`.
template <typename Object, Ref (*Build)(Object*)>
PyObject* build_method(PyObject* self, PyObject*) {
  return pyx::guarded([&]() -> PyObject* { return Build(reinterpret_cast<Object*>(self)).release(); });
}

// Pickled and deep-copied as the dict: restored by
// `operator.getitem([dict], 0)`, which gives the dict itself.
template <typename Object, Ref (*Build)(Object*)>
PyObject* reduce_method(PyObject* self, PyObject*) {
  return pyx::guarded([&]() -> PyObject* { return pyx::reduced_as(Build(reinterpret_cast<Object*>(self))); });
}

template <typename Object>
int traverse_built(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(reinterpret_cast<Object*>(self)->built);
  Py_VISIT(Py_TYPE(self));
  return 0;
}

template <typename Object>
int clear_built(PyObject* self) {
  Py_CLEAR(reinterpret_cast<Object*>(self)->built);
  return 0;
}

void deferred_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  PyObject_GC_UnTrack(self);
  auto* deferred = reinterpret_cast<DeferredObject*>(self);
  Py_CLEAR(deferred->built);
  Py_CLEAR(deferred->unit_id);
  Py_CLEAR(deferred->json_path);
  type->tp_free(self);
  Py_DECREF(type);
}

PyMethodDef kMethods[] = {
    {"build", build_method<DeferredObject, build>, METH_NOARGS,
     "build()\n--\n\nThe extensions dict, made on the first call."},
    {"__reduce_ex__", reduce_method<DeferredObject, build>, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot kSlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(deferred_dealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(traverse_built<DeferredObject>)},
    {Py_tp_clear, reinterpret_cast<void*>(clear_built<DeferredObject>)},
    {Py_tp_methods, kMethods},
    {0, nullptr},
};

PyType_Spec kSpec = {"varno._interchange_native.JsonPathExtensions", sizeof(DeferredObject), 0,
                     Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_DISALLOW_INSTANTIATION, kSlots};

// Made once for the process and never released: records may outlive any
// one module object.
PyTypeObject* type_storage = nullptr;

PyTypeObject* deferred_type() {
  if (type_storage == nullptr) {
    Ref type(PyType_FromSpec(&kSpec));
    if (!type) throw pyx::PythonErrorSet{};
    if (PyObject_SetAttrString(type.get(), "DEFERRED_EXTENSIONS", Py_True) < 0) throw pyx::PythonErrorSet{};
    type_storage = reinterpret_cast<PyTypeObject*>(type.release());
  }
  return type_storage;
}

// A PO unit's deferred extensions: its pairs written out in the object
// itself, one after another, until the dict is built from them. A key is
// the place of a key a PO reader gives (one byte) or 0xFF, its length and
// its bytes; a value is 0 or 1 for a text the unit holds as a str already
// (its id, its source), else its length plus 2 and its bytes. Lengths are
// base-128 varints.
constexpr std::string_view kPairKeys[] = {
    "po_msgid", "po_entry_index", "po_msgctxt", "po_msgid_plural", "flags", "references", "po_previous",
    "varno_unit_id", "gettext_index", "po_comment_kind",
};
constexpr unsigned char kOwnKey = 0xFF;

struct PairsObject {
  PyObject_VAR_HEAD
  PyObject* built;      // the dict, or null until asked for
  PyObject* shared[2];  // the strs values may be spelled by (held), or null
  char bytes[1];
};

std::uint64_t take_number(std::string_view& rest) {
  std::uint64_t value = 0;
  for (int shift = 0; shift < 64 && !rest.empty(); shift += 7) {
    const auto next = static_cast<unsigned char>(rest.front());
    rest.remove_prefix(1);
    value |= static_cast<std::uint64_t>(next & 0x7F) << shift;
    if ((next & 0x80) == 0) return value;
  }
  pyx::raise_internal_failure("malformed deferred extensions");
  throw pyx::PythonErrorSet{};
}

std::string_view take_text(std::string_view& rest, std::uint64_t size) {
  if (size > rest.size()) {
    pyx::raise_internal_failure("malformed deferred extensions");
    throw pyx::PythonErrorSet{};
  }
  const std::string_view text = rest.substr(0, static_cast<std::size_t>(size));
  rest.remove_prefix(static_cast<std::size_t>(size));
  return text;
}

Ref decoded(std::string_view text) {
  return Ref(pyx::check_created(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict"),
                                "str"));
}

PyObject* known_key(std::size_t place) {
  static PyObject* keys[std::size(kPairKeys)] = {};
  if (keys[place] == nullptr) keys[place] = interned(std::string(kPairKeys[place]).c_str());
  return keys[place];
}

Ref build_pairs(PairsObject* self) {
  if (self->built != nullptr) return Ref::borrow(self->built);
  Ref dict(pyx::check_created(PyDict_New(), "dict"));
  std::string_view rest(self->bytes, static_cast<std::size_t>(Py_SIZE(self)));
  while (!rest.empty()) {
    const auto place = static_cast<unsigned char>(rest.front());
    rest.remove_prefix(1);
    Ref key;
    if (place < std::size(kPairKeys)) {
      key = Ref::borrow(known_key(place));
    } else {
      // Keys come back unit after unit: interned, as the reader's are.
      key = decoded(take_text(rest, take_number(rest)));
      PyObject* text = key.release();
      PyUnicode_InternInPlace(&text);
      key = Ref(text);
    }
    const std::uint64_t header = take_number(rest);
    Ref value = header < 2 ? Ref::borrow(self->shared[header]) : decoded(take_text(rest, header - 2));
    if (PyDict_SetItem(dict.get(), key.get(), value.get()) < 0) throw pyx::PythonErrorSet{};
  }
  self->built = dict.release();
  Py_CLEAR(self->shared[0]);
  Py_CLEAR(self->shared[1]);
  // A dict the caller may fill with anything: from now on the object can
  // be part of a cycle.
  PyObject_GC_Track(reinterpret_cast<PyObject*>(self));
  return Ref::borrow(self->built);
}

void pairs_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  PyObject_GC_UnTrack(self);
  auto* deferred = reinterpret_cast<PairsObject*>(self);
  Py_CLEAR(deferred->built);
  Py_CLEAR(deferred->shared[0]);
  Py_CLEAR(deferred->shared[1]);
  type->tp_free(self);
  Py_DECREF(type);
}

PyMethodDef kPairsMethods[] = {
    {"build", build_method<PairsObject, build_pairs>, METH_NOARGS,
     "build()\n--\n\nThe extensions dict, made on the first call."},
    {"__reduce_ex__", reduce_method<PairsObject, build_pairs>, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot kPairsSlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(pairs_dealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(traverse_built<PairsObject>)},
    {Py_tp_clear, reinterpret_cast<void*>(clear_built<PairsObject>)},
    {Py_tp_methods, kPairsMethods},
    {0, nullptr},
};

PyType_Spec kPairsSpec = {"varno._interchange_native.PairExtensions", static_cast<int>(offsetof(PairsObject, bytes)), 1,
                          Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_DISALLOW_INSTANTIATION, kPairsSlots};

PyTypeObject* pairs_type_storage = nullptr;

PyTypeObject* pairs_type() {
  if (pairs_type_storage == nullptr) {
    Ref type(PyType_FromSpec(&kPairsSpec));
    if (!type) throw pyx::PythonErrorSet{};
    if (PyObject_SetAttrString(type.get(), "DEFERRED_EXTENSIONS", Py_True) < 0) throw pyx::PythonErrorSet{};
    pairs_type_storage = reinterpret_cast<PyTypeObject*>(type.release());
  }
  return pairs_type_storage;
}

}  // namespace

namespace {

std::size_t number_size(std::uint64_t value) noexcept {
  std::size_t size = 1;
  while (value >= 0x80) {
    value >>= 7;
    ++size;
  }
  return size;
}

char* write_number(char* out, std::uint64_t value) noexcept {
  while (value >= 0x80) {
    *out++ = static_cast<char>((value & 0x7F) | 0x80);
    value >>= 7;
  }
  *out++ = static_cast<char>(value);
  return out;
}

// The place of a key a PO reader gives, or kOwnKey. The reader writes its
// keys in one order, so the search starts after the last key found.
unsigned char key_place(std::string_view key, std::size_t& after) noexcept {
  constexpr std::size_t count = std::size(kPairKeys);
  for (std::size_t step = 0; step < count; ++step) {
    const std::size_t place = (after + step) % count;
    if (kPairKeys[place] == key) {
      after = place + 1;
      return static_cast<unsigned char>(place);
    }
  }
  return kOwnKey;
}

// A value's header: 0 or 1 for a shared str, else its length plus 2.
std::uint64_t value_header(std::string_view value, const SharedText& first, const SharedText& second) noexcept {
  if (first.object != nullptr && value == first.text) return 0;
  if (second.object != nullptr && value == second.text) return 1;
  return static_cast<std::uint64_t>(value.size()) + 2;
}

}  // namespace

Ref deferred_pair_extensions(const varno::OrderedStringMap& pairs, const SharedText& first,
                             const SharedText& second) {
  PyTypeObject* type = pairs_type();
  // Measured first, then written straight into the object.
  std::size_t size = 0;
  std::size_t after = 0;
  for (const auto& [key, value] : pairs) {
    size += 1;
    if (key_place(key, after) == kOwnKey) size += number_size(key.size()) + key.size();
    const std::uint64_t header = value_header(value, first, second);
    size += number_size(header) + (header < 2 ? 0 : value.size());
  }
  // Made untracked, every field set below: it holds only strs until the
  // dict is built, so there is nothing to collect.
  PairsObject* self = PyObject_GC_NewVar(PairsObject, type, static_cast<Py_ssize_t>(size));
  if (self == nullptr) throw pyx::PythonErrorSet{};
  PyObject* made = reinterpret_cast<PyObject*>(self);
  self->built = nullptr;
  self->shared[0] = first.object != nullptr ? Py_NewRef(first.object) : nullptr;
  self->shared[1] = second.object != nullptr ? Py_NewRef(second.object) : nullptr;
  char* out = self->bytes;
  after = 0;
  for (const auto& [key, value] : pairs) {
    const unsigned char place = key_place(key, after);
    *out++ = static_cast<char>(place);
    if (place == kOwnKey) {
      out = write_number(out, key.size());
      if (!key.empty()) std::memcpy(out, key.data(), key.size());
      out += key.size();
    }
    const std::uint64_t header = value_header(value, first, second);
    out = write_number(out, header);
    if (header >= 2 && !value.empty()) {
      std::memcpy(out, value.data(), value.size());
      out += value.size();
    }
  }
  return Ref(made);
}

Ref deferred_json_extensions(PyObject* unit_id, std::size_t suffix_bytes, std::optional<std::string>& json_path) {
  PyTypeObject* type = deferred_type();
  Ref path;
  if (json_path) {
    path = Ref(pyx::check_created(
        PyUnicode_FromStringAndSize(json_path->data(), static_cast<Py_ssize_t>(json_path->size())), "str"));
    json_path.reset();
  }
  PyObject* made = PyType_GenericAlloc(type, 0);
  if (made == nullptr) throw pyx::PythonErrorSet{};
  // Holds only strs until the dict is built: nothing to collect.
  PyObject_GC_UnTrack(made);
  auto* self = reinterpret_cast<DeferredObject*>(made);
  self->unit_id = Py_NewRef(unit_id);
  self->json_path = path.release();
  self->built = nullptr;
  self->suffix_bytes = static_cast<Py_ssize_t>(suffix_bytes);
  return Ref(made);
}

std::optional<std::string_view> deferred_joined_path(PyObject* value) {
  if (type_storage == nullptr || !Py_IS_TYPE(value, type_storage)) return std::nullopt;
  auto* self = reinterpret_cast<DeferredObject*>(value);
  if (self->built != nullptr || self->json_path != nullptr) return std::nullopt;
  Py_ssize_t size = 0;
  const char* id = PyUnicode_AsUTF8AndSize(self->unit_id, &size);
  if (id == nullptr) {
    PyErr_Clear();
    return std::nullopt;
  }
  return std::string_view(id, static_cast<std::size_t>(size - std::min(size, self->suffix_bytes)));
}

std::optional<bool> each_deferred_pair(PyObject* value, const std::function<bool(PyObject*, PyObject*)>& visit) {
  if (pairs_type_storage == nullptr || !Py_IS_TYPE(value, pairs_type_storage)) return std::nullopt;
  auto* self = reinterpret_cast<PairsObject*>(value);
  if (self->built != nullptr) return std::nullopt;
  std::string_view rest(self->bytes, static_cast<std::size_t>(Py_SIZE(self)));
  while (!rest.empty()) {
    const auto place = static_cast<unsigned char>(rest.front());
    rest.remove_prefix(1);
    Ref key = place < std::size(kPairKeys) ? Ref::borrow(known_key(place)) : decoded(take_text(rest, take_number(rest)));
    const std::uint64_t header = take_number(rest);
    Ref text = header < 2 ? Ref::borrow(self->shared[header]) : decoded(take_text(rest, header - 2));
    if (!visit(key.get(), text.get())) return false;
  }
  return true;
}

PyObject* built_deferred_extensions(PyObject* value) {
  if (pairs_type_storage != nullptr && Py_IS_TYPE(value, pairs_type_storage)) {
    return build_pairs(reinterpret_cast<PairsObject*>(value)).release();
  }
  if (type_storage == nullptr || !Py_IS_TYPE(value, type_storage)) return nullptr;
  return build(reinterpret_cast<DeferredObject*>(value)).release();
}

}  // namespace ixn::convert
