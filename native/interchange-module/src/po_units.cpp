#include "po_units.hpp"

#include <cstring>

#include "convert/deferred_extensions.hpp"
#include "convert/lean_tags.hpp"
#include "convert/to_python.hpp"
#include "pyx/error.hpp"
#include "pyx/untracked.hpp"
#include "pyx/values.hpp"

namespace ixn::po {

namespace {

using pyx::Ref;

// The key texts, in the order of UnitConverter's key table.
constexpr std::array<std::string_view, UnitConverter::kKeyCount> kKeys = {
    "po_msgid", "po_entry_index", "po_msgctxt", "po_msgid_plural", "flags",
    "references", "po_previous", "varno_unit_id", "gettext_index", "po_comment_kind",
};
constexpr std::size_t kCommentKindKey = 9;
// Values that come back unit after unit: a catalog has few distinct flag
// sets, contexts and plural indexes.
constexpr std::array<bool, UnitConverter::kKeyCount> kRepeats = {
    false, false, true, false, true, false, false, false, true, false,
};
constexpr std::size_t kMaxRepeatedLength = 64;

bool same(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size()) == 0;
}

Ref interned(std::string_view text) {
  PyObject* str = pyx::new_str(text);
  PyUnicode_InternInPlace(&str);
  return Ref(str);
}

// The strs already made for the unit at hand, by text: a later place with the
// same text takes the same str. The texts are the unit's own, which outlives
// this table.
class SeenTexts {
 public:
  PyObject* find(std::string_view text) const noexcept {
    for (std::size_t i = 0; i < count_; ++i) {
      if (same(texts_[i], text)) return objects_[i].get();
    }
    return nullptr;
  }
  void add(std::string_view text, PyObject* object) noexcept {
    if (count_ == kCapacity) return;
    texts_[count_] = text;
    objects_[count_] = Ref::borrow(object);
    ++count_;
  }

 private:
  static constexpr std::size_t kCapacity = 8;
  std::array<std::string_view, kCapacity> texts_;
  std::array<Ref, kCapacity> objects_;
  std::size_t count_ = 0;
};

// The str for `text`, shared with an earlier place of the unit.
Ref text_str(std::string_view text, SeenTexts& seen) {
  if (PyObject* known = seen.find(text)) return Ref::borrow(known);
  Ref made(pyx::new_str(text));
  seen.add(text, made.get());
  return made;
}

Ref optional_text_str(const std::optional<std::string>& text, SeenTexts& seen) {
  if (!text) return Ref::borrow(Py_None);
  return text_str(*text, seen);
}

void dict_set(PyObject* dict, PyObject* key, PyObject* value) {
  if (PyDict_SetItem(dict, key, value) < 0) pyx::creation_failed("dict");
}

template <std::size_t N>
Ref call(PyObject* callable, const std::array<PyObject*, N>& args) {
  PyObject* const* items = nullptr;
  if constexpr (N > 0) items = args.data();
  Ref result(PyObject_Vectorcall(callable, items, N, nullptr));
  if (!result) throw pyx::PythonErrorSet{};
  return result;
}

bool meta_is_empty(const varno::InterchangeMeta& meta) noexcept {
  return !meta.usage_count && !meta.last_used && !meta.first_used && !meta.created && !meta.updated &&
         !meta.max_length && !meta.min_length && meta.extensions.empty();
}

// Whether the unit holds only what a PO reader puts into one.
bool is_po_shaped(const varno::InterchangeUnit& unit) noexcept {
  if (!unit.targets.empty() || unit.tags || unit.previous_context || unit.next_context || !meta_is_empty(unit.meta)) {
    return false;
  }
  for (const auto& comment : unit.comments) {
    if (comment.origin) return false;
  }
  return true;
}

// The PluralCategory member of a code, remembered for the batch as the
// general conversion remembers it: only an enumeration class's own member.
Ref category_member(const convert::DataModelClasses& classes, varno::NativePluralCategory category) {
  const auto index = static_cast<std::size_t>(category);
  Ref* memo = index < classes.plural_categories.size() ? &classes.plural_categories[index] : nullptr;
  if (memo != nullptr && *memo) return Ref::borrow(memo->get());
  PyObject* cls = classes.PluralCategory.get();
  Ref name(pyx::new_str(varno::plural_category_name(category)));
  Ref member = call<1>(cls, {name.get()});
  if (memo != nullptr && PyType_Check(cls) && Py_TYPE(cls) != &PyType_Type &&
      Py_IS_TYPE(member.get(), reinterpret_cast<PyTypeObject*>(cls))) {
    *memo = Ref::borrow(member.get());
  }
  return member;
}

}  // namespace

UnitConverter::UnitConverter(const convert::DataModelClasses& classes)
    : classes_(classes),
      keeps_lean_tags_(convert::keeps_lean_tags(classes.Data.get())),
      untracked_(keeps_lean_tags_) {
  for (std::size_t i = 0; i < kKeyCount; ++i) {
    keys_[i].text = kKeys[i];
    keys_[i].repeats = kRepeats[i];
    keys_[i].object = interned(kKeys[i]);
  }
  translator_ = interned("translator");
  extracted_ = interned("extracted");
}

namespace {

UnitConverter::Key* find_key(std::array<UnitConverter::Key, UnitConverter::kKeyCount>& keys, std::string_view text) {
  for (auto& key : keys) {
    if (same(key.text, text)) return &key;
  }
  return nullptr;
}

}  // namespace

pyx::Ref UnitConverter::data(std::string_view unit_id, varno::InterchangeUnit&& unit, pyx::Ref& id,
                             std::optional<std::string>* tags) {
  bool encoded = tags != nullptr && tags->has_value();
  if (encoded && (!keeps_lean_tags_ || !is_po_shaped(unit))) {
    // The general conversion takes the tags as records (and gives a record
    // class of another maker its tags built).
    unit.tags = convert::decode_unit_tags(*tags);
    tags->reset();
    encoded = false;
  }
  if (!is_po_shaped(unit)) {
    id = Ref(pyx::new_str(unit_id));
    return convert::unit_to_py_data(std::move(unit), classes_);
  }
  SeenTexts seen;
  id = text_str(unit_id, seen);
  Ref source = text_str(unit.source, seen);
  Ref target = optional_text_str(unit.target, seen);

  // A map's values: shared with the unit's other texts, or with the value the
  // key had on the unit before.
  // An empty map passes the marker of an omitted dict: the record then holds
  // no dict of its own until one is read.
  auto map_to_py = [&](varno::OrderedStringMap& map) {
    if (map.empty()) return Ref::borrow(classes_.omitted_dict.get());
    Ref dict(pyx::check_created(PyDict_New(), "dict"));
    for (auto& [key_text, value] : map) {
      Key* key = find_key(keys_, key_text);
      Ref py_key = key != nullptr ? Ref::borrow(key->object.get()) : Ref(pyx::new_str(key_text));
      Ref py_value;
      if (PyObject* known = seen.find(value)) {
        py_value = Ref::borrow(known);
      } else if (key == &keys_[kCommentKindKey] && (same(value, "translator") || same(value, "extracted"))) {
        py_value = Ref::borrow(value == "translator" ? translator_.get() : extracted_.get());
      } else if (key != nullptr && key->repeats && value.size() <= kMaxRepeatedLength) {
        if (!key->last_object || !same(key->last_text, value)) {
          key->last_object = Ref(pyx::new_str(value));
          key->last_text.assign(value);
        }
        py_value = Ref::borrow(key->last_object.get());
        seen.add(value, py_value.get());
      } else {
        py_value = Ref(pyx::new_str(value));
        seen.add(value, py_value.get());
      }
      dict_set(dict.get(), py_key.get(), py_value.get());
    }
    return dict;
  };

  // The unit's own extensions stay the reader's pairs until they are asked
  // for, on the package's records (a record class of another make, which
  // keeps no compact tags either, gets the dict).
  Ref extensions = keeps_lean_tags_ && !unit.extensions.empty()
                       ? convert::deferred_pair_extensions(unit.extensions, {id.get(), unit_id},
                                                           {source.get(), unit.source})
                       : map_to_py(unit.extensions);
  Ref plural = Ref::borrow(Py_None);
  if (unit.plural) {
    varno::InterchangePlural& form = *unit.plural;
    Ref variant = text_str(form.variant, seen);
    Ref count = Ref::borrow(Py_None);
    if (form.count) count = Ref(pyx::check_created(PyLong_FromLongLong(*form.count), "int"));
    Ref category = form.category ? category_member(classes_, *form.category) : Ref::borrow(Py_None);
    Ref plural_extensions = map_to_py(form.extensions);
    plural = call<4>(classes_.Plural.get(), {variant.get(), count.get(), category.get(), plural_extensions.get()});
    if (untracked_) pyx::untrack(plural.get());
  }
  Ref comments = Ref::borrow(classes_.omitted_list.get());
  if (!unit.comments.empty()) {
    comments = Ref(pyx::check_created(PyList_New(static_cast<Py_ssize_t>(unit.comments.size())), "list"));
  }
  for (std::size_t i = 0; i < unit.comments.size(); ++i) {
    varno::InterchangeComment& comment = unit.comments[i];
    Ref context = text_str(comment.context, seen);
    Ref timestamp = optional_text_str(comment.timestamp, seen);
    Ref context_key = optional_text_str(comment.context_key, seen);
    Ref comment_extensions = map_to_py(comment.extensions);
    Ref item = call<5>(classes_.Comment.get(), {context.get(), timestamp.get(), Py_None, context_key.get(),
                                                comment_extensions.get()});
    if (untracked_) pyx::untrack(item.get());
    PyList_SET_ITEM(comments.get(), static_cast<Py_ssize_t>(i), item.release());
  }
  if (untracked_ && !unit.comments.empty()) pyx::untrack(comments.get());
  PyObject* status = classes_.status_member(unit.status);
  Ref record = call<11>(classes_.Data.get(), {source.get(), target.get(), classes_.omitted_dict.get(), plural.get(),
                                              Py_None, classes_.omitted_meta.get(), status, comments.get(), Py_None,
                                              Py_None, extensions.get()});
  if (encoded) convert::attach_encoded_tags(record.get(), *tags);
  if (untracked_) pyx::untrack(record.get());
  return record;
}

pyx::Ref UnitConverter::pair(std::string_view unit_id, varno::InterchangeUnit&& unit,
                             std::optional<std::string>* tags) {
  Ref id;
  Ref item = data(unit_id, std::move(unit), id, tags);
  Ref tuple(pyx::check_created(PyTuple_New(2), "tuple"));
  PyTuple_SET_ITEM(tuple.get(), 0, id.release());
  PyTuple_SET_ITEM(tuple.get(), 1, item.release());
  return tuple;
}

}  // namespace ixn::po
