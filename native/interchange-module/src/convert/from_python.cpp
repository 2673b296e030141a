#include "convert/from_python.hpp"

#include "convert/deferred_extensions.hpp"

#include "convert/lean_tags.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

#include "pyx/error.hpp"
#include "pyx/ref.hpp"
#include "varno/placeholder.hpp"
#include "varno/quote.hpp"

namespace ixn::convert {

namespace {

using pyx::Ref;

// Attribute names, interned once for the life of the process: the
// conversion reads tens of attributes per unit.
#define VARNO_ATTRIBUTE_NAMES(X)                                                                                \
  X(source) X(target) X(targets) X(plural) X(tags) X(meta) X(status) X(comments) X(previous_context)          \
  X(next_context) X(extensions) X(text) X(tag_map) X(parts) X(category) X(variant) X(count)                   \
  X(source_tag_map) X(target_tag_map) X(source_parts) X(target_parts) X(id) X(type) X(attributes)             \
  X(attribute_data) X(position) X(order) X(pair_id) X(original_name) X(original_text) X(value) X(ref)         \
  X(usage_count) X(last_used) X(first_used) X(created) X(updated) X(max_length) X(min_length) X(context)      \
  X(timestamp) X(origin) X(context_key) X(system) X(project) X(creator_id) X(unit_id) X(source_locale)        \
  X(format_version) X(target_locale) X(source_language) X(target_language) X(target_locales)                  \
  X(target_languages) X(export_origin) X(export_timestamp) X(_targets) X(_meta) X(_comments) X(_extensions)    \
  X(_target_tag_map) X(_target_parts) X(_lean_tags) X(_tags)

struct Names {
#define VARNO_DECLARE(name) PyObject* name = nullptr;
  VARNO_ATTRIBUTE_NAMES(VARNO_DECLARE)
#undef VARNO_DECLARE
};

const Names& names() {
  static std::once_flag once;
  static Names table;
  static bool complete = false;
  std::call_once(once, [] {
    bool ok = true;
#define VARNO_INTERN(name) \
  if (ok) ok = (table.name = PyUnicode_InternFromString(#name)) != nullptr;
    VARNO_ATTRIBUTE_NAMES(VARNO_INTERN)
#undef VARNO_INTERN
    complete = ok;
  });
  if (!complete) pyx::creation_failed("str");
  return table;
}

[[noreturn]] void raise(PyObject* type, const std::string& message) {
  PyErr_SetString(type, message.c_str());
  throw pyx::PythonErrorSet{};
}

[[noreturn]] void raise_internal(const char* message) {
  pyx::raise_internal_failure(message);
  throw pyx::PythonErrorSet{};
}

std::string type_name(PyObject* value) {
  Ref name(PyType_GetQualName(Py_TYPE(value)));
  if (!name) throw pyx::PythonErrorSet{};
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(name.get(), &size);
  if (text == nullptr) throw pyx::PythonErrorSet{};
  return std::string(text, static_cast<std::size_t>(size));
}

[[noreturn]] void raise_wrong_type(PyObject* value, const char* expected) {
  std::string message = "'";
  message += value == Py_None ? "None' is not" : type_name(value) + "' object is not";
  message += " an instance of '";
  message += expected;
  message += '\'';
  raise(PyExc_TypeError, message);
}

// The UTF-8 bytes of a str or str subclass, valid while the object lives.
// ASCII text is its own UTF-8, so it is read in place; other text goes
// through the interpreter's cached UTF-8 form.
std::string_view text_view(PyObject* value) {
  if (!PyUnicode_Check(value)) raise_wrong_type(value, "str");
  if (PyUnicode_IS_ASCII(value)) {
    return {static_cast<const char*>(PyUnicode_DATA(value)), static_cast<std::size_t>(PyUnicode_GET_LENGTH(value))};
  }
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(value, &size);
  if (data == nullptr) throw pyx::PythonErrorSet{};
  return {data, static_cast<std::size_t>(size)};
}

// UTF-8 of `length` code points of one width into `out` (sized for the
// worst case); the bytes written, or -1 at a lone surrogate.
template <class Char>
Py_ssize_t encode_code_points(const Char* data, Py_ssize_t length, char* out) {
  char* at = out;
  for (Py_ssize_t i = 0; i < length; ++i) {
    const Py_UCS4 c = data[i];
    if (c < 0x80) {
      *at++ = static_cast<char>(c);
    } else if (c < 0x800) {
      *at++ = static_cast<char>(0xC0 | (c >> 6));
      *at++ = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      if (c >= 0xD800 && c <= 0xDFFF) return -1;
      *at++ = static_cast<char>(0xE0 | (c >> 12));
      *at++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *at++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
      *at++ = static_cast<char>(0xF0 | (c >> 18));
      *at++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      *at++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *at++ = static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return at - out;
}

// A copy of the UTF-8 of a str or str subclass. Unlike `text_view`, other
// than ASCII text is encoded here rather than through the interpreter's
// cached UTF-8 form, which would stay with the str for its life: a writer
// that reads every text of a document once would leave each holding a
// second copy. A lone surrogate raises the interpreter's own error.
std::string owned_text(PyObject* value) {
  if (!PyUnicode_Check(value)) raise_wrong_type(value, "str");
  const Py_ssize_t length = PyUnicode_GET_LENGTH(value);
  const void* data = PyUnicode_DATA(value);
  if (PyUnicode_IS_ASCII(value)) return std::string(static_cast<const char*>(data), static_cast<std::size_t>(length));
  const int kind = PyUnicode_KIND(value);
  std::string out(static_cast<std::size_t>(length) * (kind == PyUnicode_1BYTE_KIND ? 2 : kind == PyUnicode_2BYTE_KIND ? 3 : 4),
                  '\0');
  Py_ssize_t written = -1;
  if (kind == PyUnicode_1BYTE_KIND) {
    written = encode_code_points(static_cast<const Py_UCS1*>(data), length, out.data());
  } else if (kind == PyUnicode_2BYTE_KIND) {
    written = encode_code_points(static_cast<const Py_UCS2*>(data), length, out.data());
  } else {
    written = encode_code_points(static_cast<const Py_UCS4*>(data), length, out.data());
  }
  if (written < 0) {
    Py_ssize_t size = 0;
    if (PyUnicode_AsUTF8AndSize(value, &size) == nullptr) throw pyx::PythonErrorSet{};
    raise(PyExc_ValueError, "lone surrogate in a str that encodes as UTF-8");
  }
  out.resize(static_cast<std::size_t>(written));
  return out;
}

Ref attr(PyObject* owner, PyObject* name) {
  Ref value(PyObject_GetAttr(owner, name));
  if (!value) throw pyx::PythonErrorSet{};
  return value;
}

// ---------------------------------------------------------------------------
// Attribute reads by class.
//
// The data-model classes are compiled classes whose fields are getset
// descriptors, so a read by name costs a walk of the class's lookup order and
// a descriptor call per attribute. For each kind of record read here, the
// outcome of that lookup is kept per class: which descriptor getter serves
// each attribute, or that the attribute does not exist at all. The entry is
// bound to the class's version tag, which the interpreter changes whenever
// the class or one of its bases is modified, so an entry is only used while
// the lookup would still find the same thing. Anything else (a property, a
// class attribute, an instance dict, a custom __getattribute__ or
// __getattr__) is read by name as before.

enum class SlotKind : std::uint8_t { ByName, Getter, Member, Absent };

struct Slot {
  getter get = nullptr;
  void* closure = nullptr;
  PyMemberDef* member = nullptr;  // the field of a __slots__ class
  SlotKind kind = SlotKind::ByName;
};

template <std::size_t N>
struct Layout {
  PyTypeObject* type = nullptr;  // identity only: the version tag guards reuse of the address
  unsigned int version = 0;
  std::array<Slot, N> slots{};
};

// The attribute `name` of the class `type` as instance lookup finds it: the
// first entry along the method resolution order. 1 with a new reference in
// `found`, 0 when no class has it, -1 on error.
int lookup_in_mro(PyTypeObject* type, PyObject* name, PyObject** found) {
  *found = nullptr;
  PyObject* mro = type->tp_mro;
  if (mro == nullptr || !PyTuple_Check(mro)) return -1;
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(mro); ++i) {
    PyObject* base = PyTuple_GET_ITEM(mro, i);
    if (!PyType_Check(base)) return -1;
    Ref dict(PyType_GetDict(reinterpret_cast<PyTypeObject*>(base)));
    if (!dict) return -1;
    const int present = PyDict_GetItemRef(dict.get(), name, found);
    if (present != 0) return present;
  }
  return 0;
}

template <std::size_t N>
Layout<N> resolve_layout(PyTypeObject* type, const std::array<PyObject*, N>& names) {
  Layout<N> layout;
#ifndef Py_GIL_DISABLED
  if (type->tp_getattro != PyObject_GenericGetAttr) return layout;
  if (!PyUnstable_Type_AssignVersionTag(type)) return layout;
  const unsigned int version = type->tp_version_tag;
  const bool instance_dict = type->tp_dictoffset != 0 || PyType_HasFeature(type, Py_TPFLAGS_MANAGED_DICT);
  for (std::size_t i = 0; i < N; ++i) {
    PyObject* found = nullptr;
    const int present = lookup_in_mro(type, names[i], &found);
    if (present < 0) {
      PyErr_Clear();  // nothing cached: the read by name reports what is wrong
      return Layout<N>{};
    }
    Ref held(found);
    Slot& slot = layout.slots[i];
    if (present == 0) {
      if (!instance_dict) slot.kind = SlotKind::Absent;
    } else if (Py_IS_TYPE(found, &PyGetSetDescr_Type)) {
      auto* descriptor = reinterpret_cast<PyGetSetDescrObject*>(found);
      // A getset descriptor is a data descriptor, so an instance dict never
      // shadows it; it applies only to instances of its own class.
      if (descriptor->d_getset->get != nullptr && PyType_IsSubtype(type, descriptor->d_common.d_type)) {
        slot.kind = SlotKind::Getter;
        slot.get = descriptor->d_getset->get;
        slot.closure = descriptor->d_getset->closure;
      }
    } else if (Py_IS_TYPE(found, &PyMemberDescr_Type)) {
      // A member descriptor (a __slots__ field) is a data descriptor too.
      auto* descriptor = reinterpret_cast<PyMemberDescrObject*>(found);
      if (PyType_IsSubtype(type, descriptor->d_common.d_type)) {
        slot.kind = SlotKind::Member;
        slot.member = descriptor->d_member;
      }
    }
  }
  if (type->tp_version_tag != version) return Layout<N>{};
  layout.type = type;
  layout.version = version;
#else
  (void)type;
  (void)names;
#endif
  return layout;
}

// The attribute names of one kind of record and the layouts of the last two
// classes seen for it (parts come as two classes, everything else as one).
template <std::size_t N>
class RecordKind {
 public:
  explicit RecordKind(const std::array<PyObject*, N>& names) : names_(names) {}

  const std::array<PyObject*, N>& names() const noexcept { return names_; }

  // A copy, so that Python code run by a read (which may convert other
  // records and replace cache entries) cannot change it under the reader.
  Layout<N> layout_of(PyTypeObject* type) {
    for (const auto& entry : entries_) {
      if (entry.type == type && entry.version != 0 && entry.version == type->tp_version_tag) return entry;
    }
    Layout<N> fresh = resolve_layout(type, names_);
    if (fresh.type != nullptr) {
      entries_[next_] = fresh;
      next_ ^= 1;
    }
    return fresh;
  }

 private:
  std::array<PyObject*, N> names_;
  std::array<Layout<N>, 2> entries_{};
  std::size_t next_ = 0;
};

// The attributes of one record object, read through its class's layout.
template <std::size_t N>
class Fields {
 public:
  Fields(PyObject* owner, RecordKind<N>& kind)
      : owner_(owner), names_(kind.names()), layout_(kind.layout_of(Py_TYPE(owner))) {}

  PyObject* owner() const noexcept { return owner_; }

  // The attribute; a missing one raises the interpreter's AttributeError.
  Ref get(std::size_t i) const {
    const Slot& slot = layout_.slots[i];
    if (slot.kind == SlotKind::Getter) {
      Ref value(slot.get(owner_, slot.closure));
      if (!value) throw pyx::PythonErrorSet{};
      return value;
    }
    if (slot.kind == SlotKind::Member) {
      Ref value(PyMember_GetOne(reinterpret_cast<const char*>(owner_), slot.member));
      if (!value) throw pyx::PythonErrorSet{};
      return value;
    }
    return attr(owner_, names_[i]);
  }

  // 1 with the attribute in `out`, 0 when there is none; other errors throw.
  bool find(std::size_t i, Ref& out) const {
    const Slot& slot = layout_.slots[i];
    if (slot.kind == SlotKind::Absent) return false;
    if (slot.kind == SlotKind::Getter) {
      out = get(i);
      return true;
    }
    if (slot.kind == SlotKind::Member) {
      Ref value(PyMember_GetOne(reinterpret_cast<const char*>(owner_), slot.member));
      if (!value) {
        // An unset slot reads as no attribute, as by name.
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw pyx::PythonErrorSet{};
        PyErr_Clear();
        return false;
      }
      out = std::move(value);
      return true;
    }
    PyObject* found = nullptr;
    const int present = PyObject_GetOptionalAttr(owner_, names_[i], &found);
    if (present < 0) throw pyx::PythonErrorSet{};
    out = Ref(found);
    return present > 0;
  }

  // A container field of a lean record: false when the record holds none,
  // which its private slot `held` tells by holding None (reading the field
  // itself would make an empty one for good). Otherwise the field, in
  // `out`; a record without that slot is read by the field's name.
  bool container(std::size_t i, std::size_t held, Ref& out, bool build_deferred = true) const {
    Ref value;
    if (find(held, value)) {
      if (value.get() == Py_None) return false;
      // A reader's deferred extensions stand for their dict.
      if (!build_deferred) {
        out = std::move(value);
        return true;
      }
      if (PyObject* built = built_deferred_extensions(value.get())) value = Ref(built);
      out = std::move(value);
      return true;
    }
    out = get(i);
    return true;
  }

  std::string text(std::size_t i) const { return owned_text(get(i).get()); }

  std::optional<std::string> optional_text(std::size_t i) const {
    Ref value = get(i);
    if (value.get() == Py_None) return std::nullopt;
    return owned_text(value.get());
  }

  std::int64_t integer(std::size_t i) const { return integer_value(get(i).get()); }

  std::optional<std::int64_t> optional_integer(std::size_t i) const {
    Ref value = get(i);
    if (value.get() == Py_None) return std::nullopt;
    return integer_value(value.get());
  }

  varno::OrderedStringMap string_map(std::size_t i, const char* label) const {
    return py_extensions_to_map(get(i).get(), label);
  }

 private:
  static std::int64_t integer_value(PyObject* value) {
    const long long result = PyLong_AsLongLong(value);
    if (result == -1 && PyErr_Occurred()) throw pyx::PythonErrorSet{};
    return result;
  }

  PyObject* owner_;
  const std::array<PyObject*, N>& names_;
  Layout<N> layout_;
};

// One enumeration of attribute indexes and one RecordKind per record read.
// The held_ entries are the private slots of a lean record's containers.
struct UnitAttrs {
  enum : std::size_t {
    source, target, targets, plural, tags, meta, status, comments, previous_context, next_context, extensions,
    held_targets, held_meta, held_comments, held_extensions, held_tags, built_tags, count
  };
};
struct TargetAttrs {
  enum : std::size_t { text, status, tags, plural, meta, comments, extensions, held_meta, held_comments,
                       held_extensions, held_tags, built_tags, count };
};
struct TargetTagsAttrs {
  enum : std::size_t { tag_map, parts, count };
};
struct PluralAttrs {
  enum : std::size_t { category, variant, count_, extensions, count };
};
struct TagsAttrs {
  enum : std::size_t {
    source_tag_map, target_tag_map, source_parts, target_parts, held_target_tag_map, held_target_parts, count
  };
};
struct MetaAttrs {
  enum : std::size_t {
    usage_count, last_used, first_used, created, updated, max_length, min_length, extensions, held_extensions, count
  };
};
struct ContextAttrs {
  enum : std::size_t { unit_id, source, target, extensions, count };
};
struct TieAttrs {
  enum : std::size_t {
    id, type, attributes, attribute_data, position, order, pair_id, original_name, original_text, count
  };
};
struct PartAttrs {
  enum : std::size_t { value, ref, count };
};
struct CommentAttrs {
  enum : std::size_t { context, timestamp, origin, context_key, extensions, held_extensions, count };
};
struct OriginAttrs {
  enum : std::size_t { system, project, creator_id, extensions, count };
};

// Built on first use, after the names are interned; the interpreter lock
// serialises every use.
#define VARNO_RECORD_KIND(function, Attrs, ...)                                       \
  RecordKind<Attrs::count>& function() {                                              \
    static RecordKind<Attrs::count> kind([] {                                         \
      const Names& n = names();                                                       \
      return std::array<PyObject*, Attrs::count>{__VA_ARGS__};                        \
    }());                                                                             \
    return kind;                                                                      \
  }

VARNO_RECORD_KIND(unit_kind, UnitAttrs, n.source, n.target, n.targets, n.plural, n.tags, n.meta, n.status,
                  n.comments, n.previous_context, n.next_context, n.extensions, n._targets, n._meta, n._comments,
                  n._extensions, n._lean_tags, n._tags)
VARNO_RECORD_KIND(target_kind, TargetAttrs, n.text, n.status, n.tags, n.plural, n.meta, n.comments, n.extensions,
                  n._meta, n._comments, n._extensions, n._lean_tags, n._tags)
VARNO_RECORD_KIND(target_tags_kind, TargetTagsAttrs, n.tag_map, n.parts)
VARNO_RECORD_KIND(plural_kind, PluralAttrs, n.category, n.variant, n.count, n.extensions)
VARNO_RECORD_KIND(tags_kind, TagsAttrs, n.source_tag_map, n.target_tag_map, n.source_parts, n.target_parts,
                  n._target_tag_map, n._target_parts)
VARNO_RECORD_KIND(meta_kind, MetaAttrs, n.usage_count, n.last_used, n.first_used, n.created, n.updated,
                  n.max_length, n.min_length, n.extensions, n._extensions)
VARNO_RECORD_KIND(context_kind, ContextAttrs, n.unit_id, n.source, n.target, n.extensions)
VARNO_RECORD_KIND(tie_kind, TieAttrs, n.id, n.type, n.attributes, n.attribute_data, n.position, n.order,
                  n.pair_id, n.original_name, n.original_text)
VARNO_RECORD_KIND(part_kind, PartAttrs, n.value, n.ref)
VARNO_RECORD_KIND(comment_kind, CommentAttrs, n.context, n.timestamp, n.origin, n.context_key, n.extensions,
                  n._extensions)
VARNO_RECORD_KIND(origin_kind, OriginAttrs, n.system, n.project, n.creator_id, n.extensions)

#undef VARNO_RECORD_KIND

// Reads a dict's entries from its own storage in order. Reading an entry may
// run Python code (attribute hooks) that changes the dict; that is caught
// rather than read past.
template <class Visit>
void for_each_entry(PyObject* dict, Visit&& visit) {
  const Py_ssize_t expected = PyDict_GET_SIZE(dict);
  Py_ssize_t position = 0;
  Py_ssize_t seen = 0;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  while (PyDict_Next(dict, &position, &key, &value)) {
    if (++seen > expected) raise_internal("dictionary keys changed during iteration");
    Ref held_key = Ref::borrow(key);
    Ref held_value = Ref::borrow(value);
    visit(held_key.get(), held_value.get());
    if (PyDict_GET_SIZE(dict) != expected) raise_internal("dictionary changed size during iteration");
  }
}

// Calls `visit` on each element of an iterable, in iteration order. A list
// or tuple is walked by index exactly as its iterator would walk it (the
// length is read again before every step, so a list changed by a visit is
// seen as its iterator would see it).
template <class Visit>
void for_each_element(PyObject* iterable, Visit&& visit, Py_ssize_t* length_hint = nullptr) {
  if (PyList_CheckExact(iterable) || PyTuple_CheckExact(iterable)) {
    const bool list = PyList_CheckExact(iterable);
    Ref held = Ref::borrow(iterable);
    if (length_hint != nullptr) *length_hint = list ? PyList_GET_SIZE(iterable) : PyTuple_GET_SIZE(iterable);
    for (Py_ssize_t i = 0; i < (list ? PyList_GET_SIZE(iterable) : PyTuple_GET_SIZE(iterable)); ++i) {
      Ref item = Ref::borrow(list ? PyList_GET_ITEM(iterable, i) : PyTuple_GET_ITEM(iterable, i));
      visit(item.get());
    }
    return;
  }
  Ref iterator(PyObject_GetIter(iterable));
  if (!iterator) throw pyx::PythonErrorSet{};
  if (length_hint != nullptr) {
    *length_hint = PyObject_LengthHint(iterator.get(), 0);
    if (*length_hint < 0) {
      // Only a sizing aid: its failure is reported, not raised.
      PyErr_WriteUnraisable(iterator.get());
      *length_hint = 0;
    }
  }
  while (true) {
    Ref item(PyIter_Next(iterator.get()));
    if (!item) {
      if (PyErr_Occurred()) throw pyx::PythonErrorSet{};
      return;
    }
    visit(item.get());
  }
}

std::optional<varno::InterchangePlural> optional_plural(const Ref& plural) {
  if (plural.get() == Py_None) return std::nullopt;
  return py_plural_to_native(plural.get());
}

std::optional<varno::InterchangeContext> optional_context(const Ref& context) {
  if (context.get() == Py_None) return std::nullopt;
  return py_adjacent_context_to_native(context.get());
}

// The built tags of a record that holds no compact record (`lean` read as
// None): its private slot `kept`, read without the field, which counts as
// handing the tags out to be changed; else the field `tags`.
template <std::size_t N>
Ref unleaned_tags(const Fields<N>& fields, const Ref& lean, std::size_t kept, std::size_t tags) {
  if (lean && lean.get() == Py_None) {
    Ref built;
    if (fields.find(kept, built)) return built;
  }
  return fields.get(tags);
}

varno::InterchangeTarget target_to_native(PyObject* value) {
  using A = TargetAttrs;
  const Fields<A::count> fields(value, target_kind());
  varno::InterchangeTarget target;
  target.text = fields.optional_text(A::text);
  target.status = py_translation_status(fields.get(A::status).get());
  Ref lean;
  if (fields.find(A::held_tags, lean) && lean_target_tags_record(lean.get(), target.tags)) {
    // A reader's compact record, read as it stands.
  } else if (Ref tags = unleaned_tags(fields, lean, A::built_tags, A::tags); tags.get() != Py_None) {
    target.tags = py_target_tags_to_native(tags.get());
  }
  target.plural = optional_plural(fields.get(A::plural));
  Ref container;
  if (fields.container(A::meta, A::held_meta, container)) target.meta = py_meta_to_native(container.get());
  if (fields.container(A::comments, A::held_comments, container)) {
    target.comments = py_comments_to_native(container.get());
  }
  if (fields.container(A::extensions, A::held_extensions, container)) {
    target.extensions = py_extensions_to_map(container.get(), "extensions");
  }
  return target;
}

std::string text_attr(PyObject* owner, PyObject* name) { return owned_text(attr(owner, name).get()); }

std::optional<std::string> optional_text_attr(PyObject* owner, PyObject* name) {
  Ref value = attr(owner, name);
  if (value.get() == Py_None) return std::nullopt;
  return owned_text(value.get());
}

varno::OrderedStringMap extensions_attr(PyObject* owner, PyObject* name, const char* label) {
  return py_extensions_to_map(attr(owner, name).get(), label);
}

std::vector<std::string> text_sequence_attr(PyObject* owner, PyObject* name) {
  Ref value = attr(owner, name);
  if (PyUnicode_Check(value.get()) || !PySequence_Check(value.get())) raise_wrong_type(value.get(), "Sequence");
  Ref fast(PySequence_Fast(value.get(), "expected a sequence"));
  if (!fast) throw pyx::PythonErrorSet{};
  const Py_ssize_t size = PySequence_Fast_GET_SIZE(fast.get());
  std::vector<std::string> texts;
  texts.reserve(static_cast<std::size_t>(size));
  for (Py_ssize_t i = 0; i < size; ++i) texts.push_back(owned_text(PySequence_Fast_GET_ITEM(fast.get(), i)));
  return texts;
}

}  // namespace

std::string py_text(PyObject* value) { return owned_text(value); }

std::vector<std::string> py_texts(PyObject* sequence, const char* message) {
  pyx::Ref items(PySequence_Fast(sequence, message));
  if (!items) throw pyx::PythonErrorSet{};
  std::vector<std::string> out;
  const Py_ssize_t count = PySequence_Fast_GET_SIZE(items.get());
  out.reserve(static_cast<std::size_t>(count));
  for (Py_ssize_t i = 0; i < count; ++i) out.push_back(py_text(PySequence_Fast_GET_ITEM(items.get(), i)));
  return out;
}

PyObject* py_require_dict(PyObject* value, const char* label) {
  if (!PyDict_Check(value)) raise(PyExc_ValueError, std::string(label) + " must be a dict");
  return value;
}

varno::OrderedStringMap py_extensions_to_map(PyObject* value, const char* label) {
  PyObject* dict = py_require_dict(value, label);
  varno::OrderedStringMap map;
  map.reserve(static_cast<std::size_t>(PyDict_GET_SIZE(dict)));
  for_each_entry(dict, [&](PyObject* key, PyObject* item) {
    std::string key_text = owned_text(key);
    map.emplace_back(std::move(key_text), owned_text(item));
  });
  return map;
}

varno::NativeTranslationStatus py_translation_status(PyObject* value) {
  const std::string_view text = text_view(value);
  const auto code = varno::parse_translation_status(text);
  if (!code) raise(PyExc_ValueError, varno::invalid_value_message("translation status", text));
  return *code;
}

std::vector<std::pair<std::string, varno::InterchangeTarget>> py_targets_to_native(PyObject* targets) {
  PyObject* dict = py_require_dict(targets, "targets");
  std::vector<std::pair<std::string, varno::InterchangeTarget>> result;
  result.reserve(static_cast<std::size_t>(PyDict_GET_SIZE(dict)));
  for_each_entry(dict, [&](PyObject* key, PyObject* value) {
    std::string locale = owned_text(key);  // verbatim: no case change, no "_" to "-"
    result.emplace_back(std::move(locale), target_to_native(value));
  });
  return result;
}

varno::InterchangePlural py_plural_to_native(PyObject* plural) {
  using A = PluralAttrs;
  const Fields<A::count> fields(plural, plural_kind());
  varno::InterchangePlural result;
  Ref category = fields.get(A::category);
  if (category.get() != Py_None) {
    const std::string_view text = text_view(category.get());
    result.category = varno::parse_plural_category(text);
    if (!result.category) raise(PyExc_ValueError, varno::invalid_value_message("plural category", text));
  }
  result.variant = fields.text(A::variant);
  result.count = fields.optional_integer(A::count_);
  result.extensions = fields.string_map(A::extensions, "extensions");
  return result;
}

namespace {

// How a tag map is read: whole, or only what the writers' texts need.
using TagMapReader = varno::TagMap (*)(PyObject*, const char*);

varno::InterchangeTags tags_read_with(PyObject* tags, TagMapReader tag_map_of) {
  using A = TagsAttrs;
  const Fields<A::count> fields(tags, tags_kind());
  varno::InterchangeTags result;
  result.source_tag_map = tag_map_of(fields.get(A::source_tag_map).get(), "source_tag_map");
  Ref container;
  if (fields.container(A::target_tag_map, A::held_target_tag_map, container)) {
    result.target_tag_map = tag_map_of(container.get(), "target_tag_map");
  }
  result.source_parts = py_parts_to_native(fields.get(A::source_parts).get());
  if (fields.container(A::target_parts, A::held_target_parts, container)) {
    result.target_parts = py_parts_to_native(container.get());
  }
  return result;
}

varno::InterchangeTargetTags target_tags_read_with(PyObject* tags, TagMapReader tag_map_of) {
  using T = TargetTagsAttrs;
  const Fields<T::count> tag_fields(tags, target_tags_kind());
  varno::InterchangeTargetTags native_tags;
  native_tags.tag_map = tag_map_of(tag_fields.get(T::tag_map).get(), "tag_map");
  native_tags.parts = py_parts_to_native(tag_fields.get(T::parts).get());
  return native_tags;
}

}  // namespace

varno::InterchangeTags py_tags_to_native(PyObject* tags) { return tags_read_with(tags, py_tag_map_to_native); }

namespace {

// A usage count: the count the record holds, or the decimal text of one
// beyond 64 bits, which the record keeps as "usage_count_raw" (see
// InterchangeMeta): a count never fails a unit.
std::optional<std::int64_t> usage_count_of(PyObject* value, std::optional<std::string>& beyond) {
  if (value == Py_None) return std::nullopt;
  int overflow = 0;
  const long long count = PyLong_AsLongLongAndOverflow(value, &overflow);
  if (count == -1 && PyErr_Occurred()) throw pyx::PythonErrorSet{};
  if (overflow == 0) return count;
  Ref text(PyObject_Str(value));
  if (!text) throw pyx::PythonErrorSet{};
  beyond = py_text(text.get());
  return std::nullopt;
}

}  // namespace

varno::InterchangeMeta py_meta_to_native(PyObject* meta) {
  using A = MetaAttrs;
  const Fields<A::count> fields(meta, meta_kind());
  varno::InterchangeMeta result;
  std::optional<std::string> count_beyond;
  result.usage_count = usage_count_of(fields.get(A::usage_count).get(), count_beyond);
  result.last_used = fields.optional_text(A::last_used);
  result.first_used = fields.optional_text(A::first_used);
  result.created = fields.optional_text(A::created);
  result.updated = fields.optional_text(A::updated);
  result.max_length = fields.optional_integer(A::max_length);
  result.min_length = fields.optional_integer(A::min_length);
  Ref extensions;
  if (fields.container(A::extensions, A::held_extensions, extensions)) {
    result.extensions = py_extensions_to_map(extensions.get(), "extensions");
  }
  if (count_beyond) {
    auto held = std::find_if(result.extensions.begin(), result.extensions.end(),
                             [](const auto& entry) { return entry.first == "usage_count_raw"; });
    if (held == result.extensions.end()) {
      result.extensions.emplace_back("usage_count_raw", std::move(*count_beyond));
    } else {
      // The count as read stays written as read (leading zeros and all).
      const std::string_view written = held->second;
      const std::size_t digits = std::min(written.find_first_not_of('0'), written.size());
      if (written.substr(digits) != *count_beyond) held->second = std::move(*count_beyond);
    }
  }
  return result;
}

varno::InterchangeContext py_adjacent_context_to_native(PyObject* context) {
  using A = ContextAttrs;
  const Fields<A::count> fields(context, context_kind());
  varno::InterchangeContext result;
  result.unit_id = fields.optional_text(A::unit_id);
  result.source = fields.optional_text(A::source);
  result.target = fields.optional_text(A::target);
  result.extensions = fields.string_map(A::extensions, "extensions");
  return result;
}

namespace {

// A tie's type; a text that names no inline tag kind is refused with that text.
varno::InlineTagKind tie_type(const Fields<TieAttrs::count>& fields) {
  Ref type = fields.get(TieAttrs::type);
  const std::string_view text = text_view(type.get());
  const auto kind = varno::parse_inline_tag_kind(text);
  if (!kind) raise(PyExc_ValueError, varno::invalid_value_message("tie type", text));
  return *kind;
}

// A tag map read tie by tie with `read_tie`, in the dictionary's order.
template <typename ReadTie>
varno::TagMap tag_map_with(PyObject* value, const char* label, ReadTie&& read_tie) {
  PyObject* dict = py_require_dict(value, label);
  varno::TagMap map;
  map.reserve(static_cast<std::size_t>(PyDict_GET_SIZE(dict)));
  for_each_entry(dict, [&](PyObject* key, PyObject* tie) {
    std::string name = owned_text(key);
    map.emplace_back(std::move(name), read_tie(tie));
  });
  return map;
}

}  // namespace

varno::InterchangeTag py_tie_data_to_native(PyObject* tie) {
  using A = TieAttrs;
  const Fields<A::count> fields(tie, tie_kind());
  varno::InterchangeTag tag;
  tag.id = fields.text(A::id);
  tag.type = tie_type(fields);
  tag.attributes = fields.string_map(A::attributes, "attributes");
  tag.attribute_data = fields.text(A::attribute_data);
  tag.position = fields.integer(A::position);
  tag.order = fields.integer(A::order);
  tag.pair_id = fields.optional_text(A::pair_id);
  tag.original_name = fields.optional_text(A::original_name);
  tag.original_text = fields.optional_text(A::original_text);
  return tag;
}

varno::TagMap py_tag_map_to_native(PyObject* value, const char* label) {
  return tag_map_with(value, label, py_tie_data_to_native);
}

std::vector<varno::InterchangePart> py_parts_to_native(PyObject* parts) {
  using A = PartAttrs;
  RecordKind<A::count>& kind = part_kind();
  std::vector<varno::InterchangePart> result;
  if (PyList_CheckExact(parts)) result.reserve(static_cast<std::size_t>(PyList_GET_SIZE(parts)));
  if (PyTuple_CheckExact(parts)) result.reserve(static_cast<std::size_t>(PyTuple_GET_SIZE(parts)));
  for_each_element(parts, [&](PyObject* element) {
    const Fields<A::count> fields(element, kind);
    Ref found;
    if (fields.find(A::value, found)) {
      result.push_back(varno::InterchangePart::text_part(owned_text(found.get())));
      return;
    }
    if (!fields.find(A::ref, found)) raise(PyExc_ValueError, "segment part must be a TextPart or CodePart");
    result.push_back(varno::InterchangePart::code_part(owned_text(found.get())));
  });
  return result;
}

std::vector<varno::InterchangeComment> py_comments_to_native(PyObject* comments) {
  using A = CommentAttrs;
  RecordKind<A::count>& kind = comment_kind();
  std::vector<varno::InterchangeComment> result;
  Py_ssize_t hint = 0;
  bool sized = false;
  for_each_element(
      comments,
      [&](PyObject* element) {
        if (!sized) {
          // A hint is only a guess; cap it so a lying iterator cannot make us
          // reserve a huge block.
          result.reserve(static_cast<std::size_t>(std::min<Py_ssize_t>(hint, 1024)));
          sized = true;
        }
        const Fields<A::count> fields(element, kind);
        varno::InterchangeComment comment;
        comment.context = fields.text(A::context);
        comment.timestamp = fields.optional_text(A::timestamp);
        Ref origin = fields.get(A::origin);
        if (origin.get() != Py_None) {
          using O = OriginAttrs;
          const Fields<O::count> origin_fields(origin.get(), origin_kind());
          varno::InterchangeOrigin native_origin;
          native_origin.system = origin_fields.optional_text(O::system);
          native_origin.project = origin_fields.optional_text(O::project);
          native_origin.creator_id = origin_fields.optional_text(O::creator_id);
          native_origin.extensions = origin_fields.string_map(O::extensions, "extensions");
          comment.origin = std::move(native_origin);
        }
        comment.context_key = fields.optional_text(A::context_key);
        Ref extensions;
        if (fields.container(A::extensions, A::held_extensions, extensions)) {
          comment.extensions = py_extensions_to_map(extensions.get(), "extensions");
        }
        result.push_back(std::move(comment));
      },
      &hint);
  return result;
}

namespace {

// A unit's extensions as the native record holds them. A reader's deferred
// pairs are read where they stand: building their dict would leave every
// unit a writer reads holding one, which costs more than its texts.
varno::OrderedStringMap held_extensions_to_map(PyObject* held) {
  varno::OrderedStringMap map;
  const auto take = [&](PyObject* key, PyObject* value) {
    map.emplace_back(owned_text(key), owned_text(value));
    return true;
  };
  if (each_deferred_pair(held, take)) return map;
  if (PyObject* built = built_deferred_extensions(held)) {
    const Ref dict(built);
    return py_extensions_to_map(dict.get(), "extensions");
  }
  return py_extensions_to_map(held, "extensions");
}

}  // namespace

varno::InterchangeUnit py_data_to_unit(PyObject* data) {
  using A = UnitAttrs;
  const Fields<A::count> fields(data, unit_kind());
  varno::InterchangeUnit unit;
  unit.source = fields.text(A::source);
  unit.target = fields.optional_text(A::target);
  Ref container;
  if (fields.container(A::targets, A::held_targets, container)) unit.targets = py_targets_to_native(container.get());
  unit.plural = optional_plural(fields.get(A::plural));
  // Tags still held as a reader's compact record are read from it; built
  // ones through the field.
  Ref lean;
  if (!fields.find(A::held_tags, lean) || !lean_tags_record(lean.get(), unit.tags)) {
    Ref tags = unleaned_tags(fields, lean, A::built_tags, A::tags);
    if (tags.get() != Py_None) unit.tags = py_tags_to_native(tags.get());
  }
  if (fields.container(A::meta, A::held_meta, container)) unit.meta = py_meta_to_native(container.get());
  unit.status = py_translation_status(fields.get(A::status).get());
  if (fields.container(A::comments, A::held_comments, container)) {
    unit.comments = py_comments_to_native(container.get());
  }
  unit.previous_context = optional_context(fields.get(A::previous_context));
  unit.next_context = optional_context(fields.get(A::next_context));
  if (fields.container(A::extensions, A::held_extensions, container, false)) {
    unit.extensions = held_extensions_to_map(container.get());
  }
  return unit;
}

varno::InterchangeUnit py_data_texts_to_unit(PyObject* data) {
  using A = UnitAttrs;
  const Fields<A::count> fields(data, unit_kind());
  varno::InterchangeUnit unit;
  unit.source = fields.text(A::source);
  unit.target = fields.optional_text(A::target);
  Ref container;
  if (fields.container(A::targets, A::held_targets, container)) unit.targets = py_targets_to_native(container.get());
  Ref lean;
  if (!fields.find(A::held_tags, lean) || !lean_tags_record(lean.get(), unit.tags)) {
    Ref tags = unleaned_tags(fields, lean, A::built_tags, A::tags);
    if (tags.get() != Py_None) unit.tags = py_tags_to_native(tags.get());
  }
  return unit;
}

varno::DocumentHeader py_document_header(PyObject* document) {
  const Names& n = names();
  varno::DocumentHeader header;
  header.source_locale = text_attr(document, n.source_locale);
  header.format_version = text_attr(document, n.format_version);
  header.target_locale = optional_text_attr(document, n.target_locale);
  header.source_language = optional_text_attr(document, n.source_language);
  header.target_language = optional_text_attr(document, n.target_language);
  header.target_locales = text_sequence_attr(document, n.target_locales);
  header.target_languages = text_sequence_attr(document, n.target_languages);
  header.export_origin = text_attr(document, n.export_origin);
  header.export_timestamp = text_attr(document, n.export_timestamp);
  header.extensions = extensions_attr(document, n.extensions, "extensions");
  return header;
}

pyx::Ref py_held_container(PyObject* record, const char* slot, const char* field) {
  PyObject* found = nullptr;
  const int present = PyObject_GetOptionalAttrString(record, slot, &found);
  if (present < 0) throw pyx::PythonErrorSet{};
  pyx::Ref value(found);
  if (present > 0) {
    if (value.get() == Py_None) return pyx::Ref();
    if (PyObject* built = built_deferred_extensions(value.get())) return pyx::Ref(built);
    return value;
  }
  pyx::Ref named(PyObject_GetAttrString(record, field));
  if (!named) throw pyx::PythonErrorSet{};
  return named;
}

UnitFields py_unit_fields(PyObject* data) {
  using A = UnitAttrs;
  const Fields<A::count> fields(data, unit_kind());
  UnitFields result;
  result.source = fields.get(A::source);
  result.target = fields.get(A::target);
  fields.container(A::targets, A::held_targets, result.targets);
  result.tags = fields.get(A::tags);
  result.status = fields.get(A::status);
  fields.container(A::comments, A::held_comments, result.comments);
  fields.container(A::extensions, A::held_extensions, result.extensions);
  return result;
}

TargetFields py_target_fields(PyObject* target) {
  using A = TargetAttrs;
  const Fields<A::count> fields(target, target_kind());
  TargetFields result;
  result.text = fields.get(A::text);
  result.status = fields.get(A::status);
  result.tags = fields.get(A::tags);
  return result;
}

namespace {

// The compact tag record in `held` when the record keeps one that is not yet
// built, else the built record in `kept` (read without the field, which
// counts as handing the tags out to be changed), else the `tags` field;
// reading the field of a compact record would build it.
template <std::size_t N>
void held_tags(const Fields<N>& fields, std::size_t held, std::size_t kept, std::size_t tags, pyx::Ref& lean,
               pyx::Ref& built) {
  Ref value;
  if (fields.find(held, value)) {
    if (value.get() != Py_None) {
      lean = std::move(value);
      return;
    }
    if (fields.find(kept, built)) return;
  }
  built = fields.get(tags);
}

}  // namespace

HeldUnitFields py_held_unit_fields(PyObject* data, bool build_deferred) {
  using A = UnitAttrs;
  const Fields<A::count> fields(data, unit_kind());
  HeldUnitFields result;
  result.source = fields.get(A::source);
  result.target = fields.get(A::target);
  fields.container(A::targets, A::held_targets, result.targets);
  result.plural = fields.get(A::plural);
  held_tags(fields, A::held_tags, A::built_tags, A::tags, result.lean_tags, result.tags);
  result.status = fields.get(A::status);
  fields.container(A::comments, A::held_comments, result.comments);
  fields.container(A::extensions, A::held_extensions, result.extensions, build_deferred);
  return result;
}

HeldTargetFields py_held_target_fields(PyObject* target) {
  using A = TargetAttrs;
  const Fields<A::count> fields(target, target_kind());
  HeldTargetFields result;
  result.text = fields.get(A::text);
  result.status = fields.get(A::status);
  held_tags(fields, A::held_tags, A::built_tags, A::tags, result.lean_tags, result.tags);
  return result;
}

PluralFields py_plural_fields(PyObject* plural) {
  using A = PluralAttrs;
  const Fields<A::count> fields(plural, plural_kind());
  PluralFields result;
  result.variant = fields.get(A::variant);
  result.category = fields.get(A::category);
  result.extensions = fields.get(A::extensions);
  return result;
}

HeldCommentFields py_held_comment_fields(PyObject* comment) {
  using A = CommentAttrs;
  const Fields<A::count> fields(comment, comment_kind());
  HeldCommentFields result;
  result.context = fields.get(A::context);
  result.context_key = fields.get(A::context_key);
  fields.container(A::extensions, A::held_extensions, result.extensions);
  return result;
}

pyx::Ref py_comment_context(PyObject* comment) {
  using A = CommentAttrs;
  const Fields<A::count> fields(comment, comment_kind());
  return fields.get(A::context);
}

varno::InterchangeTargetTags py_target_tags_to_native(PyObject* tags) {
  return target_tags_read_with(tags, py_tag_map_to_native);
}

namespace {

varno::InterchangeTag tie_for_texts(PyObject* tie) {
  using A = TieAttrs;
  const Fields<A::count> fields(tie, tie_kind());
  varno::InterchangeTag tag;
  tag.type = tie_type(fields);
  Ref attributes = fields.get(A::attributes);
  PyObject* dict = py_require_dict(attributes.get(), "attributes");
  for_each_entry(dict, [&](PyObject* key, PyObject* item) {
    const std::string_view name = text_view(key);
    if (!varno::placeholder::is_placeholder_metadata_key(name)) return;
    tag.attributes.emplace_back(std::string(name), owned_text(item));
  });
  tag.pair_id = fields.optional_text(A::pair_id);
  tag.original_text = fields.optional_text(A::original_text);
  return tag;
}

varno::TagMap tag_map_for_texts(PyObject* value, const char* label) {
  return tag_map_with(value, label, tie_for_texts);
}

}  // namespace

varno::InterchangeTags py_tags_for_texts(PyObject* tags) { return tags_read_with(tags, tag_map_for_texts); }

varno::InterchangeTargetTags py_target_tags_for_texts(PyObject* tags) {
  return target_tags_read_with(tags, tag_map_for_texts);
}

TagsFields py_tags_fields(PyObject* tags) {
  using A = TagsAttrs;
  const Fields<A::count> fields(tags, tags_kind());
  TagsFields result;
  result.source_tag_map = fields.get(A::source_tag_map);
  fields.container(A::target_tag_map, A::held_target_tag_map, result.target_tag_map);
  result.source_parts = fields.get(A::source_parts);
  fields.container(A::target_parts, A::held_target_parts, result.target_parts);
  return result;
}

TargetTagsFields py_target_tags_fields(PyObject* tags) {
  using T = TargetTagsAttrs;
  const Fields<T::count> fields(tags, target_tags_kind());
  return TargetTagsFields{fields.get(T::tag_map), fields.get(T::parts)};
}

TieFields py_tie_fields(PyObject* tie) {
  using A = TieAttrs;
  const Fields<A::count> fields(tie, tie_kind());
  return TieFields{fields.get(A::type), fields.get(A::attributes), fields.get(A::original_text)};
}

pyx::Ref py_part_text(PyObject* part, bool& code) {
  using A = PartAttrs;
  const Fields<A::count> fields(part, part_kind());
  Ref found;
  if (fields.find(A::value, found)) {
    code = false;
    return found;
  }
  if (!fields.find(A::ref, found)) raise(PyExc_ValueError, "segment part must be a TextPart or CodePart");
  code = true;
  return found;
}

}  // namespace ixn::convert
