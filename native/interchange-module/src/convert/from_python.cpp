#include "convert/from_python.hpp"

#include <algorithm>
#include <mutex>
#include <optional>

#include "pyx/error.hpp"
#include "pyx/ref.hpp"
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
  X(target_languages) X(export_origin) X(export_timestamp)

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

Ref attr(PyObject* owner, PyObject* name) {
  Ref value(PyObject_GetAttr(owner, name));
  if (!value) throw pyx::PythonErrorSet{};
  return value;
}

std::string text_attr(PyObject* owner, PyObject* name) { return py_text(attr(owner, name).get()); }

std::optional<std::string> optional_text(PyObject* value) {
  if (value == Py_None) return std::nullopt;
  return py_text(value);
}

std::optional<std::string> optional_text_attr(PyObject* owner, PyObject* name) {
  return optional_text(attr(owner, name).get());
}

std::int64_t integer(PyObject* value) {
  const long long result = PyLong_AsLongLong(value);
  if (result == -1 && PyErr_Occurred()) throw pyx::PythonErrorSet{};
  return result;
}

std::int64_t integer_attr(PyObject* owner, PyObject* name) { return integer(attr(owner, name).get()); }

std::optional<std::int64_t> optional_integer_attr(PyObject* owner, PyObject* name) {
  Ref value = attr(owner, name);
  if (value.get() == Py_None) return std::nullopt;
  return integer(value.get());
}

varno::OrderedStringMap extensions_attr(PyObject* owner, PyObject* name, const char* label) {
  return py_extensions_to_map(attr(owner, name).get(), label);
}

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

// Calls `visit` on each element of an iterable, in iteration order.
template <class Visit>
void for_each_element(PyObject* iterable, Visit&& visit, Py_ssize_t* length_hint = nullptr) {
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

varno::NativeTranslationStatus status_attr(PyObject* owner) {
  return py_translation_status(attr(owner, names().status).get());
}

std::vector<varno::InterchangeComment> comments_attr(PyObject* owner) {
  return py_comments_to_native(attr(owner, names().comments).get());
}

std::optional<varno::InterchangePlural> optional_plural_attr(PyObject* owner) {
  Ref plural = attr(owner, names().plural);
  if (plural.get() == Py_None) return std::nullopt;
  return py_plural_to_native(plural.get());
}

std::optional<varno::InterchangeContext> optional_context_attr(PyObject* owner, PyObject* name) {
  Ref context = attr(owner, name);
  if (context.get() == Py_None) return std::nullopt;
  return py_adjacent_context_to_native(context.get());
}

varno::InterchangeTarget target_to_native(PyObject* value) {
  const Names& n = names();
  varno::InterchangeTarget target;
  target.text = optional_text_attr(value, n.text);
  target.status = status_attr(value);
  Ref tags = attr(value, n.tags);
  if (tags.get() != Py_None) {
    varno::InterchangeTargetTags native_tags;
    native_tags.tag_map = py_tag_map_to_native(attr(tags.get(), n.tag_map).get(), "tag_map");
    native_tags.parts = py_parts_to_native(attr(tags.get(), n.parts).get());
    target.tags = std::move(native_tags);
  }
  target.plural = optional_plural_attr(value);
  target.meta = py_meta_to_native(attr(value, n.meta).get());
  target.comments = comments_attr(value);
  target.extensions = extensions_attr(value, n.extensions, "extensions");
  return target;
}

std::vector<std::string> text_sequence_attr(PyObject* owner, PyObject* name) {
  Ref value = attr(owner, name);
  if (PyUnicode_Check(value.get()) || !PySequence_Check(value.get())) raise_wrong_type(value.get(), "Sequence");
  Ref fast(PySequence_Fast(value.get(), "expected a sequence"));
  if (!fast) throw pyx::PythonErrorSet{};
  const Py_ssize_t size = PySequence_Fast_GET_SIZE(fast.get());
  std::vector<std::string> texts;
  texts.reserve(static_cast<std::size_t>(size));
  for (Py_ssize_t i = 0; i < size; ++i) texts.push_back(py_text(PySequence_Fast_GET_ITEM(fast.get(), i)));
  return texts;
}

}  // namespace

std::string py_text(PyObject* value) {
  if (!PyUnicode_Check(value)) raise_wrong_type(value, "str");
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(value, &size);
  if (data == nullptr) throw pyx::PythonErrorSet{};
  return std::string(data, static_cast<std::size_t>(size));
}

PyObject* py_require_dict(PyObject* value, const char* label) {
  if (!PyDict_Check(value)) raise(PyExc_ValueError, std::string(label) + " must be a dict");
  return value;
}

varno::OrderedStringMap py_extensions_to_map(PyObject* value, const char* label) {
  PyObject* dict = py_require_dict(value, label);
  varno::OrderedStringMap map;
  map.reserve(static_cast<std::size_t>(PyDict_GET_SIZE(dict)));
  for_each_entry(dict, [&](PyObject* key, PyObject* item) { map.emplace_back(py_text(key), py_text(item)); });
  return map;
}

varno::NativeTranslationStatus py_translation_status(PyObject* value) {
  const std::string text = py_text(value);
  const auto code = varno::parse_translation_status(text);
  if (!code) raise(PyExc_ValueError, varno::invalid_value_message("translation status", text));
  return *code;
}

std::vector<std::pair<std::string, varno::InterchangeTarget>> py_targets_to_native(PyObject* targets) {
  PyObject* dict = py_require_dict(targets, "targets");
  std::vector<std::pair<std::string, varno::InterchangeTarget>> result;
  result.reserve(static_cast<std::size_t>(PyDict_GET_SIZE(dict)));
  for_each_entry(dict, [&](PyObject* key, PyObject* value) {
    std::string locale = py_text(key);  // verbatim: no case change, no "_" to "-"
    result.emplace_back(std::move(locale), target_to_native(value));
  });
  return result;
}

varno::InterchangePlural py_plural_to_native(PyObject* plural) {
  const Names& n = names();
  varno::InterchangePlural result;
  Ref category = attr(plural, n.category);
  if (category.get() != Py_None) {
    const std::string text = py_text(category.get());
    result.category = varno::parse_plural_category(text);
    if (!result.category) raise(PyExc_ValueError, varno::invalid_value_message("plural category", text));
  }
  result.variant = text_attr(plural, n.variant);
  result.count = optional_integer_attr(plural, n.count);
  result.extensions = extensions_attr(plural, n.extensions, "extensions");
  return result;
}

varno::InterchangeTags py_tags_to_native(PyObject* tags) {
  const Names& n = names();
  varno::InterchangeTags result;
  result.source_tag_map = py_tag_map_to_native(attr(tags, n.source_tag_map).get(), "source_tag_map");
  result.target_tag_map = py_tag_map_to_native(attr(tags, n.target_tag_map).get(), "target_tag_map");
  result.source_parts = py_parts_to_native(attr(tags, n.source_parts).get());
  result.target_parts = py_parts_to_native(attr(tags, n.target_parts).get());
  return result;
}

varno::InterchangeMeta py_meta_to_native(PyObject* meta) {
  const Names& n = names();
  varno::InterchangeMeta result;
  result.usage_count = optional_integer_attr(meta, n.usage_count);
  result.last_used = optional_text_attr(meta, n.last_used);
  result.first_used = optional_text_attr(meta, n.first_used);
  result.created = optional_text_attr(meta, n.created);
  result.updated = optional_text_attr(meta, n.updated);
  result.max_length = optional_integer_attr(meta, n.max_length);
  result.min_length = optional_integer_attr(meta, n.min_length);
  result.extensions = extensions_attr(meta, n.extensions, "extensions");
  return result;
}

varno::InterchangeContext py_adjacent_context_to_native(PyObject* context) {
  const Names& n = names();
  varno::InterchangeContext result;
  result.unit_id = optional_text_attr(context, n.unit_id);
  result.source = optional_text_attr(context, n.source);
  result.target = optional_text_attr(context, n.target);
  result.extensions = extensions_attr(context, n.extensions, "extensions");
  return result;
}

varno::InterchangeTag py_tie_data_to_native(PyObject* tie) {
  const Names& n = names();
  varno::InterchangeTag tag;
  tag.id = text_attr(tie, n.id);
  const std::string type = text_attr(tie, n.type);
  const auto kind = varno::parse_inline_tag_kind(type);
  if (!kind) raise(PyExc_ValueError, varno::invalid_value_message("tie type", type));
  tag.type = *kind;
  tag.attributes = extensions_attr(tie, n.attributes, "attributes");
  tag.attribute_data = text_attr(tie, n.attribute_data);
  tag.position = integer_attr(tie, n.position);
  tag.order = integer_attr(tie, n.order);
  tag.pair_id = optional_text_attr(tie, n.pair_id);
  tag.original_name = optional_text_attr(tie, n.original_name);
  tag.original_text = optional_text_attr(tie, n.original_text);
  return tag;
}

varno::TagMap py_tag_map_to_native(PyObject* value, const char* label) {
  PyObject* dict = py_require_dict(value, label);
  varno::TagMap map;
  map.reserve(static_cast<std::size_t>(PyDict_GET_SIZE(dict)));
  for_each_entry(dict, [&](PyObject* key, PyObject* tie) {
    std::string name = py_text(key);
    map.emplace_back(std::move(name), py_tie_data_to_native(tie));
  });
  return map;
}

std::vector<varno::InterchangePart> py_parts_to_native(PyObject* parts) {
  const Names& n = names();
  std::vector<varno::InterchangePart> result;
  for_each_element(parts, [&](PyObject* element) {
    PyObject* found = nullptr;
    int present = PyObject_GetOptionalAttr(element, n.value, &found);
    if (present < 0) throw pyx::PythonErrorSet{};
    if (present > 0) {
      Ref value(found);
      result.push_back(varno::InterchangePart::text_part(py_text(value.get())));
      return;
    }
    present = PyObject_GetOptionalAttr(element, n.ref, &found);
    if (present < 0) throw pyx::PythonErrorSet{};
    if (present == 0) raise(PyExc_ValueError, "segment part must be a TextPart or CodePart");
    Ref ref(found);
    result.push_back(varno::InterchangePart::code_part(py_text(ref.get())));
  });
  return result;
}

std::vector<varno::InterchangeComment> py_comments_to_native(PyObject* comments) {
  const Names& n = names();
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
        varno::InterchangeComment comment;
        comment.context = text_attr(element, n.context);
        comment.timestamp = optional_text_attr(element, n.timestamp);
        Ref origin = attr(element, n.origin);
        if (origin.get() != Py_None) {
          varno::InterchangeOrigin native_origin;
          native_origin.system = optional_text_attr(origin.get(), n.system);
          native_origin.project = optional_text_attr(origin.get(), n.project);
          native_origin.creator_id = optional_text_attr(origin.get(), n.creator_id);
          native_origin.extensions = extensions_attr(origin.get(), n.extensions, "extensions");
          comment.origin = std::move(native_origin);
        }
        comment.context_key = optional_text_attr(element, n.context_key);
        comment.extensions = extensions_attr(element, n.extensions, "extensions");
        result.push_back(std::move(comment));
      },
      &hint);
  return result;
}

varno::InterchangeUnit py_data_to_unit(PyObject* data) {
  const Names& n = names();
  varno::InterchangeUnit unit;
  unit.source = text_attr(data, n.source);
  unit.target = optional_text_attr(data, n.target);
  unit.targets = py_targets_to_native(attr(data, n.targets).get());
  unit.plural = optional_plural_attr(data);
  Ref tags = attr(data, n.tags);
  if (tags.get() != Py_None) unit.tags = py_tags_to_native(tags.get());
  unit.meta = py_meta_to_native(attr(data, n.meta).get());
  unit.status = status_attr(data);
  unit.comments = comments_attr(data);
  unit.previous_context = optional_context_attr(data, n.previous_context);
  unit.next_context = optional_context_attr(data, n.next_context);
  unit.extensions = extensions_attr(data, n.extensions, "extensions");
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

}  // namespace ixn::convert
