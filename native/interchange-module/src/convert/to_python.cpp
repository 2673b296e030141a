#include "convert/to_python.hpp"

#include "convert/lean_tags.hpp"

#include <array>
#include <optional>
#include <string>
#include <unordered_map>

#include "pyx/error.hpp"
#include "pyx/untracked.hpp"
#include "pyx/values.hpp"

namespace ixn::convert {

namespace {

using pyx::Ref;

// Whether a RecordsReleasedWhole lives on this thread.
thread_local bool released_whole = false;

// A converted text, optional or container is released at once, so that a
// unit is not held twice in full while it is converted; unless its records
// are released whole afterwards.
void release(std::string& text) noexcept {
  if (!released_whole) std::string().swap(text);
}
template <class T>
void release(std::optional<T>& value) noexcept {
  if (!released_whole) value.reset();
}
template <class T>
void release(std::vector<T>& items) noexcept {
  if (!released_whole) items.clear();
}

enum class Side { Unit, Target };

// Encoded tags put on their record: copied when the records are released
// whole, taken (and their buffer released) otherwise.
void attach_kept_or_taken(PyObject* record, std::optional<std::string>& bytes, Side side) {
  if (!bytes) return;
  if (!released_whole) {
    side == Side::Unit ? attach_encoded_tags(record, bytes) : attach_encoded_target_tags(record, bytes);
  } else if (side == Side::Unit) {
    attach_encoded_tags(record, std::string_view(*bytes));
  } else {
    attach_encoded_target_tags(record, std::string_view(*bytes));
  }
}

// A new str from the text.
Ref take_str(std::string& text) {
  Ref result(pyx::new_str(text));
  release(text);
  return result;
}

Ref take_optional_str(std::optional<std::string>& text) {
  if (!text) return Ref::borrow(Py_None);
  Ref result = take_str(*text);
  release(text);
  return result;
}

// The short texts of inline tags (ids, the placeholder attributes' names and
// values, the placeholders' own spelling) come from a small vocabulary and
// repeat in nearly every unit: one str each is shared by all the units
// converted while it is remembered, instead of a few dozen new strs per
// unit. A str is immutable, so the records are the same either way. Only
// called with the interpreter lock held, which guards the table.
class SharedTagTexts {
 public:
  Ref take(std::string& text) {
    if (text.size() > kMaxLength) return take_str(text);
    auto found = table_.find(text);
    if (found != table_.end()) {
      release(text);
      return Ref::borrow(found->second.get());
    }
    // A bounded table: a file whose tags never repeat starts it afresh
    // rather than growing it.
    if (table_.size() >= kMaxEntries) table_.clear();
    Ref made(pyx::new_str(text));
    table_.emplace(std::move(text), Ref::borrow(made.get()));
    release(text);
    return made;
  }

  Ref take_optional(std::optional<std::string>& text) {
    if (!text) return Ref::borrow(Py_None);
    Ref result = take(*text);
    release(text);
    return result;
  }

 private:
  static constexpr std::size_t kMaxLength = 32;
  static constexpr std::size_t kMaxEntries = 4096;
  std::unordered_map<std::string, Ref> table_;
};

SharedTagTexts& shared_tag_texts() {
  // Never destroyed: its strs must not be released after the interpreter
  // has finalised, which a static's destructor at exit would do.
  static SharedTagTexts& texts = *new SharedTagTexts();
  return texts;
}

Ref optional_int(const std::optional<std::int64_t>& value) {
  if (!value) return Ref::borrow(Py_None);
  return Ref(pyx::check_created(PyLong_FromLongLong(*value), "int"));
}

Ref new_list(std::size_t size) {
  return Ref(pyx::check_created(PyList_New(static_cast<Py_ssize_t>(size)), "list"));
}

Ref new_dict() { return Ref(pyx::check_created(PyDict_New(), "dict")); }

void dict_set(PyObject* dict, PyObject* key, PyObject* value) {
  if (PyDict_SetItem(dict, key, value) < 0) pyx::creation_failed("dict");
}

// Calls a data-model class with positional arguments only.
template <std::size_t N>
Ref call(PyObject* callable, const std::array<PyObject*, N>& args) {
  PyObject* const* items = nullptr;
  if constexpr (N > 0) items = args.data();
  Ref result(PyObject_Vectorcall(callable, items, N, nullptr));
  if (!result) throw pyx::PythonErrorSet{};
  return result;
}

Ref call_with_text(PyObject* callable, std::string_view text) {
  Ref argument(pyx::new_str(text));
  return call<1>(callable, {argument.get()});
}

// The member of an enumeration class for `text`, remembered in `memo` for the
// rest of the batch. Only a class with a metaclass of its own (an Enum) whose
// call gave an instance of the class itself is remembered: such a call gives
// the one member for a value, so the memo hands out the same object. Any
// other class is called every time, and errors are never remembered.
Ref enum_member(PyObject* cls, std::string_view text, Ref* memo) {
  if (memo != nullptr && *memo) return Ref::borrow(memo->get());
  Ref member = call_with_text(cls, text);
  if (memo != nullptr && PyType_Check(cls) && Py_TYPE(cls) != &PyType_Type &&
      Py_IS_TYPE(member.get(), reinterpret_cast<PyTypeObject*>(cls))) {
    *memo = Ref::borrow(member.get());
  }
  return member;
}

template <class Code, std::size_t N>
Ref* memo_slot(std::array<Ref, N>& memo, Code code) noexcept {
  const auto index = static_cast<std::size_t>(code);
  return index < N ? &memo[index] : nullptr;
}

Ref text_list_to_tuple(std::vector<std::string>&& texts) {
  Ref tuple(pyx::check_created(PyTuple_New(static_cast<Py_ssize_t>(texts.size())), "tuple"));
  for (std::size_t i = 0; i < texts.size(); ++i) {
    PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(i), take_str(texts[i]).release());
  }
  release(texts);
  return tuple;
}

bool meta_is_empty(const varno::InterchangeMeta& meta) noexcept {
  return !meta.usage_count && !meta.last_used && !meta.first_used && !meta.created && !meta.updated &&
         !meta.max_length && !meta.min_length && meta.extensions.empty();
}

// string_map_to_py, or the marker of an omitted dict when there is nothing
// to hold, for the records that keep no empty container.
Ref optional_string_map_to_py(varno::OrderedStringMap&& map, const DataModelClasses& classes) {
  if (map.empty()) return Ref::borrow(classes.omitted_dict.get());
  return string_map_to_py(std::move(map));
}

Ref origin_to_py(varno::InterchangeOrigin&& origin, const DataModelClasses& classes) {
  Ref system = take_optional_str(origin.system);
  Ref project = take_optional_str(origin.project);
  Ref creator_id = take_optional_str(origin.creator_id);
  Ref extensions = string_map_to_py(std::move(origin.extensions));
  return call<4>(classes.Origin.get(), {system.get(), project.get(), creator_id.get(), extensions.get()});
}

Ref optional_plural_to_py(std::optional<varno::InterchangePlural>& plural, const DataModelClasses& classes) {
  if (!plural) return Ref::borrow(Py_None);
  Ref result = plural_to_py(std::move(*plural), classes);
  release(plural);
  return result;
}

Ref optional_context_to_py(std::optional<varno::InterchangeContext>& context, const DataModelClasses& classes) {
  if (!context) return Ref::borrow(Py_None);
  Ref result = adjacent_context_to_py(std::move(*context), classes);
  release(context);
  return result;
}

// Places of RepeatedTexts: a unit's extension keys and values, alternating,
// then its target locales.
constexpr std::size_t kExtensionPlaces = 24;
constexpr std::size_t kLocalePlaces = RepeatedTexts::kPlaces - kExtensionPlaces;

Ref take_locale(std::string& locale, std::size_t index, UnitTexts* texts) {
  if (texts == nullptr || index >= kLocalePlaces) return take_str(locale);
  return texts->repeated.take(kExtensionPlaces + index, locale);
}

// string_map_to_py for a unit's own extensions, sharing the strs of texts
// that repeat.
Ref unit_extensions_to_py(varno::OrderedStringMap&& map, const DataModelClasses& classes, UnitTexts* texts) {
  if (map.empty()) return Ref::borrow(classes.omitted_dict.get());
  if (texts == nullptr) return string_map_to_py(std::move(map));
  Ref dict = new_dict();
  std::size_t place = 0;
  for (auto& [key, value] : map) {
    Ref py_key = place < kExtensionPlaces ? texts->repeated.take(place, key) : take_str(key);
    Ref py_value;
    if (texts->unit_id_object != nullptr && value == texts->unit_id) {
      release(value);
      py_value = Ref::borrow(texts->unit_id_object);
    } else {
      py_value = place + 1 < kExtensionPlaces ? texts->repeated.take(place + 1, value) : take_str(value);
    }
    dict_set(dict.get(), py_key.get(), py_value.get());
    place += 2;
  }
  release(map);
  return dict;
}

}  // namespace

Ref optional_target_tags_to_py(std::optional<varno::InterchangeTargetTags>& tags, const DataModelClasses& classes) {
  if (!tags) return Ref::borrow(Py_None);
  Ref tag_map = tie_data_to_py(std::move(tags->tag_map), classes);
  Ref parts = parts_to_py(std::move(tags->parts), classes);
  release(tags);
  return call<2>(classes.TargetTags.get(), {tag_map.get(), parts.get()});
}

Ref optional_tags_to_py(std::optional<varno::InterchangeTags>& tags, const DataModelClasses& classes) {
  if (!tags) return Ref::borrow(Py_None);
  Ref source_tag_map = tie_data_to_py(std::move(tags->source_tag_map), classes);
  Ref source_parts = parts_to_py(std::move(tags->source_parts), classes);
  // An empty target side passes the markers of omitted containers.
  Ref target_tag_map = tags->target_tag_map.empty() ? Ref::borrow(classes.omitted_dict.get())
                                                    : tie_data_to_py(std::move(tags->target_tag_map), classes);
  Ref target_parts = tags->target_parts.empty() ? Ref::borrow(classes.omitted_list.get())
                                                : parts_to_py(std::move(tags->target_parts), classes);
  release(tags);
  return call<4>(classes.Tags.get(),
                 {source_tag_map.get(), target_tag_map.get(), source_parts.get(), target_parts.get()});
}

namespace {

// keeps_lean_tags, asked once per call when the caller keeps the answer.
bool keeps_lean(PyObject* cls, signed char* known) {
  if (known != nullptr && *known >= 0) return *known != 0;
  const bool lean = keeps_lean_tags(cls);
  if (known != nullptr) *known = lean ? 1 : 0;
  return lean;
}

// A unit's or target's records, made for the package's own classes, taken
// out of the cyclic collector's lists (pyx/untracked.hpp); the markers of
// omitted containers are shared and stay as they are.
void untrack_records(PyObject* record, PyObject* plural, PyObject* meta, PyObject* comments,
                     const DataModelClasses& classes) {
  pyx::untrack(record);
  if (plural != Py_None) pyx::untrack(plural);
  if (meta != classes.omitted_meta.get()) pyx::untrack(meta);
  if (comments == classes.omitted_list.get() || !PyList_Check(comments)) return;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(comments); ++i) pyx::untrack(PyList_GET_ITEM(comments, i));
  pyx::untrack(comments);
}

// `encoded`, when given, holds the target's tags encoded already.
Ref target_to_py(varno::InterchangeTarget&& target, const DataModelClasses& classes,
                 std::optional<std::string>* encoded, UnitTexts* texts) {
  // The tags stay a compact record until they are read.
  const bool lean = keeps_lean(classes.TargetData.get(), texts != nullptr ? &texts->target_keeps_lean : nullptr);
  if (encoded != nullptr && !lean) target.tags = decode_target_tags(*encoded);
  Ref tags = lean ? Ref::borrow(Py_None) : optional_target_tags_to_py(target.tags, classes);
  Ref plural = optional_plural_to_py(target.plural, classes);
  PyObject* status = classes.status_member(target.status);
  Ref meta = meta_to_py(std::move(target.meta), classes);
  Ref comments = comments_to_py(std::move(target.comments), classes);
  Ref extensions = optional_string_map_to_py(std::move(target.extensions), classes);
  Ref text = take_optional_str(target.text);
  Ref record = call<7>(classes.TargetData.get(),
                       {text.get(), status, tags.get(), plural.get(), meta.get(), comments.get(), extensions.get()});
  if (lean && encoded != nullptr) {
    attach_kept_or_taken(record.get(), *encoded, Side::Target);
  } else if (lean) {
    attach_target_tags(record.get(), target.tags, classes);
  }
  if (lean) untrack_records(record.get(), plural.get(), meta.get(), comments.get(), classes);
  return record;
}

}  // namespace

Ref string_map_to_py(varno::OrderedStringMap&& map) {
  Ref dict = new_dict();
  for (auto& [key, value] : map) {
    Ref py_key = take_str(key);
    Ref py_value = take_str(value);
    dict_set(dict.get(), py_key.get(), py_value.get());
  }
  release(map);
  return dict;
}

Ref adjacent_context_to_py(varno::InterchangeContext&& context, const DataModelClasses& classes) {
  Ref unit_id = take_optional_str(context.unit_id);
  Ref source = take_optional_str(context.source);
  Ref target = take_optional_str(context.target);
  Ref extensions = string_map_to_py(std::move(context.extensions));
  return call<4>(classes.AdjacentContext.get(), {unit_id.get(), source.get(), target.get(), extensions.get()});
}

Ref meta_to_py(varno::InterchangeMeta&& meta, const DataModelClasses& classes) {
  // Most units carry no usage data: the record then gets the marker of an
  // omitted meta and holds no Meta until one is read.
  if (meta_is_empty(meta)) return Ref::borrow(classes.omitted_meta.get());
  Ref usage_count = optional_int(meta.usage_count);
  if (!meta.usage_count) {
    // A count beyond 64 bits is its written form, as the record keeps it.
    for (const auto& [key, value] : meta.extensions) {
      if (key != "usage_count_raw" || !varno::usage_count_beyond_64_bits(value)) continue;
      usage_count = Ref(PyLong_FromString(value.c_str(), nullptr, 10));
      if (!usage_count) throw pyx::PythonErrorSet{};
    }
  }
  Ref last_used = take_optional_str(meta.last_used);
  Ref first_used = take_optional_str(meta.first_used);
  Ref created = take_optional_str(meta.created);
  Ref updated = take_optional_str(meta.updated);
  Ref max_length = optional_int(meta.max_length);
  Ref min_length = optional_int(meta.min_length);
  Ref extensions = optional_string_map_to_py(std::move(meta.extensions), classes);
  return call<8>(classes.Meta.get(), {usage_count.get(), last_used.get(), first_used.get(), created.get(),
                                      updated.get(), max_length.get(), min_length.get(), extensions.get()});
}

Ref plural_to_py(varno::InterchangePlural&& plural, const DataModelClasses& classes) {
  Ref variant = take_str(plural.variant);
  Ref count = optional_int(plural.count);
  Ref category = plural.category
                     ? enum_member(classes.PluralCategory.get(), varno::plural_category_name(*plural.category),
                                   memo_slot(classes.plural_categories, *plural.category))
                     : Ref::borrow(Py_None);
  Ref extensions = string_map_to_py(std::move(plural.extensions));
  return call<4>(classes.Plural.get(), {variant.get(), count.get(), category.get(), extensions.get()});
}

Ref comments_to_py(std::vector<varno::InterchangeComment>&& comments, const DataModelClasses& classes) {
  if (comments.empty()) return Ref::borrow(classes.omitted_list.get());
  Ref list = new_list(comments.size());
  for (std::size_t i = 0; i < comments.size(); ++i) {
    auto& comment = comments[i];
    Ref context = take_str(comment.context);
    Ref timestamp = take_optional_str(comment.timestamp);
    Ref origin = Ref::borrow(Py_None);
    if (comment.origin) {
      origin = origin_to_py(std::move(*comment.origin), classes);
      release(comment.origin);
    }
    Ref context_key = take_optional_str(comment.context_key);
    Ref extensions = optional_string_map_to_py(std::move(comment.extensions), classes);
    Ref item = call<5>(classes.Comment.get(),
                       {context.get(), timestamp.get(), origin.get(), context_key.get(), extensions.get()});
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item.release());
  }
  release(comments);
  return list;
}

Ref parts_to_py(std::vector<varno::InterchangePart>&& parts, const DataModelClasses& classes) {
  Ref list = new_list(parts.size());
  SharedTagTexts& shared = shared_tag_texts();
  for (std::size_t i = 0; i < parts.size(); ++i) {
    auto& part = parts[i];
    // A code part holds a tag id; a text part the unit's own words.
    Ref text = part.is_text() ? take_str(part.text) : shared.take(part.text);
    PyObject* cls = part.is_text() ? classes.TextPart.get() : classes.CodePart.get();
    Ref item = call<1>(cls, {text.get()});
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item.release());
  }
  release(parts);
  return list;
}

Ref tie_data_to_py(varno::TagMap&& tag_map, const DataModelClasses& classes) {
  SharedTagTexts& shared = shared_tag_texts();
  Ref dict = new_dict();
  for (auto& [key, tag] : tag_map) {
    Ref py_key = shared.take(key);
    Ref id = shared.take(tag.id);
    Ref type = enum_member(classes.TieType.get(), varno::inline_tag_kind_name(tag.type),
                           memo_slot(classes.tie_types, tag.type));
    Ref attributes = new_dict();
    for (auto& [name, value] : tag.attributes) {
      Ref py_name = shared.take(name);
      Ref py_value = shared.take(value);
      dict_set(attributes.get(), py_name.get(), py_value.get());
    }
    release(tag.attributes);
    Ref attribute_data = shared.take(tag.attribute_data);
    Ref position(pyx::check_created(PyLong_FromLongLong(tag.position), "int"));
    Ref order(pyx::check_created(PyLong_FromLongLong(tag.order), "int"));
    Ref pair_id = shared.take_optional(tag.pair_id);
    Ref original_name = shared.take_optional(tag.original_name);
    Ref original_text = shared.take_optional(tag.original_text);
    Ref item = call<9>(classes.TieData.get(),
                       {id.get(), type.get(), attributes.get(), attribute_data.get(), position.get(), order.get(),
                        pair_id.get(), original_name.get(), original_text.get()});
    dict_set(dict.get(), py_key.get(), item.get());
  }
  release(tag_map);
  return dict;
}

namespace {

Ref convert_unit(varno::InterchangeUnit&& unit, const DataModelClasses& classes, UnitTexts* texts) {
  EncodedTags* encoded = texts != nullptr ? texts->encoded : nullptr;
  Ref targets = Ref::borrow(classes.omitted_dict.get());
  if (!unit.targets.empty()) {
    targets = new_dict();
    std::size_t index = 0;
    for (auto& [locale, target] : unit.targets) {
      std::optional<std::string>* target_tags =
          encoded != nullptr && index < encoded->targets.size() ? &encoded->targets[index] : nullptr;
      Ref item = target_to_py(std::move(target), classes, target_tags, texts);
      Ref key = take_locale(locale, index++, texts);
      dict_set(targets.get(), key.get(), item.get());
    }
    release(unit.targets);
  }
  Ref plural = optional_plural_to_py(unit.plural, classes);
  // The tags stay a compact record until they are read.
  const bool lean = keeps_lean(classes.Data.get(), texts != nullptr ? &texts->data_keeps_lean : nullptr);
  if (encoded != nullptr && !lean) unit.tags = decode_unit_tags(encoded->unit);
  Ref tags = lean ? Ref::borrow(Py_None) : optional_tags_to_py(unit.tags, classes);
  Ref comments = comments_to_py(std::move(unit.comments), classes);
  Ref previous_context = optional_context_to_py(unit.previous_context, classes);
  Ref next_context = optional_context_to_py(unit.next_context, classes);
  Ref meta = meta_to_py(std::move(unit.meta), classes);
  PyObject* status = classes.status_member(unit.status);
  Ref extensions = texts != nullptr && texts->extensions_object != nullptr
                       ? Ref::borrow(texts->extensions_object)
                       : unit_extensions_to_py(std::move(unit.extensions), classes, texts);
  Ref source = take_str(unit.source);
  Ref target = take_optional_str(unit.target);
  Ref record = call<11>(classes.Data.get(),
                        {source.get(), target.get(), targets.get(), plural.get(), tags.get(), meta.get(), status,
                         comments.get(), previous_context.get(), next_context.get(), extensions.get()});
  if (lean && encoded != nullptr) {
    attach_kept_or_taken(record.get(), encoded->unit, Side::Unit);
  } else if (lean) {
    attach_tags(record.get(), unit.tags, classes);
  }
  if (lean) untrack_records(record.get(), plural.get(), meta.get(), comments.get(), classes);
  return record;
}

}  // namespace

Ref RepeatedTexts::take(std::size_t place, std::string& text) {
  if (place >= kPlaces || text.size() > kMaxLength) return take_str(text);
  Entry& entry = entries_[place];
  if (entry.object && entry.text == text) {
    release(text);
    return Ref::borrow(entry.object.get());
  }
  Ref made(pyx::new_str(text));
  entry.text.assign(text);
  entry.object = Ref::borrow(made.get());
  release(text);
  return made;
}

RecordsReleasedWhole::RecordsReleasedWhole() noexcept : outer_(released_whole) { released_whole = true; }

RecordsReleasedWhole::~RecordsReleasedWhole() { released_whole = outer_; }

Ref unit_to_py_data(varno::InterchangeUnit&& unit, const DataModelClasses& classes) {
  return convert_unit(std::move(unit), classes, nullptr);
}

Ref unit_to_py_data(varno::InterchangeUnit&& unit, const DataModelClasses& classes, UnitTexts& texts) {
  return convert_unit(std::move(unit), classes, &texts);
}

Ref build_py_base_structure(const DataModelClasses& classes, varno::DocumentHeader&& header, PyObject* data) {
  Ref source_locale = take_str(header.source_locale);
  Ref target_locale = take_optional_str(header.target_locale);
  Ref target_locales = text_list_to_tuple(std::move(header.target_locales));
  Ref format_version = take_str(header.format_version);
  Ref export_origin = take_str(header.export_origin);
  Ref export_timestamp = take_str(header.export_timestamp);
  Ref source_language = take_optional_str(header.source_language);
  Ref target_language = take_optional_str(header.target_language);
  Ref target_languages = text_list_to_tuple(std::move(header.target_languages));
  Ref extensions = string_map_to_py(std::move(header.extensions));
  return call<11>(classes.BaseStructure.get(),
                  {source_locale.get(), target_locale.get(), data, target_locales.get(), format_version.get(),
                   export_origin.get(), export_timestamp.get(), source_language.get(), target_language.get(),
                   target_languages.get(), extensions.get()});
}

}  // namespace ixn::convert
