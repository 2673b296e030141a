#include "convert/lean_tags.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "convert/to_python.hpp"
#include "pyx/entry.hpp"
#include "pyx/error.hpp"
#include "pyx/reduced.hpp"
#include "varno/placeholder.hpp"

namespace ixn::convert {

namespace {

namespace ph = varno::placeholder;
using pyx::Ref;

// ---------------------------------------------------------------------------
// The encoding: lengths and counts as base-128 varints, signed numbers
// zigzagged, texts as their length and UTF-8 bytes. A unit's record is its
// source tag map, target tag map, source parts and target parts; a target's
// its tag map and parts.

// Texts that come back in nearly every placeholder record (the engine's
// attribute names, its usual values, the first few ids, keys and tokens):
// written as their place in this list rather than spelled out.
constexpr std::string_view kVocabulary[] = {
    "varno.placeholder.kind", "varno.placeholder.syntax", "varno.placeholder.key", "varno.placeholder.role",
    "varno.placeholder.value_type", "varno.placeholder.sequence", "varno.placeholder.token", "runtime", "inline",
    "value", "string", "number", "integer", "c-printf", "python-format", "brace", "icu", "%s", "%d", "{0}", "{1}",
    "@0", "@1", "@2", "@3", "1", "2", "3", "4", "varno-ph-1", "varno-ph-2", "varno-ph-3", "varno-ph-4",
    "{VARNO_P1}", "{VARNO_P2}", "{VARNO_P3}", "{VARNO_P4}", "",
};
constexpr std::size_t kVocabularySize = std::size(kVocabulary);

// The places of the vocabulary's texts by their length, so that a text is
// compared only with those of its own length (every text is written through
// here, most of them no vocabulary text at all).
constexpr std::size_t kLongestWord = 28;
constexpr std::size_t kMostOfOneLength = 12;

struct VocabularyIndex {
  std::array<std::array<std::uint8_t, kMostOfOneLength>, kLongestWord + 1> places{};
  std::array<std::uint8_t, kLongestWord + 1> counts{};
};

constexpr VocabularyIndex make_vocabulary_index() {
  VocabularyIndex index;
  for (std::size_t i = 0; i < kVocabularySize; ++i) {
    const std::size_t length = kVocabulary[i].size();
    index.places[length][index.counts[length]++] = static_cast<std::uint8_t>(i);
  }
  return index;
}

constexpr bool vocabulary_fits_index() {
  std::array<std::size_t, kLongestWord + 1> counts{};
  for (const std::string_view word : kVocabulary) {
    if (word.size() > kLongestWord || ++counts[word.size()] > kMostOfOneLength) return false;
  }
  return kVocabularySize < 256;
}
static_assert(vocabulary_fits_index());
// The empty text is one of the words: the only one of its length.
static_assert(kVocabulary[kVocabularySize - 1].empty());

constexpr VocabularyIndex kVocabularyIndex = make_vocabulary_index();

std::optional<std::size_t> vocabulary_place(std::string_view text) noexcept {
  if (text.size() > kLongestWord) return std::nullopt;
  const std::size_t length = text.size();
  if (length == 0) return kVocabularyIndex.places[0][0];
  for (std::size_t i = 0; i < kVocabularyIndex.counts[length]; ++i) {
    const std::size_t place = kVocabularyIndex.places[length][i];
    const std::string_view word = kVocabulary[place];
    if (word[0] == text[0] && word.back() == text.back() && word == text) return place;
  }
  return std::nullopt;
}

// The projection of one text without tags, encoded as it is made: the
// projected text, and the text's tag map and parts as LeanEncoder writes them.
class EncodingSink final : public ph::ProjectionSink {
 public:
  void reset() {
    text_.clear();
    entries_.clear();
    parts_.clear();
    entry_count_ = 0;
    part_count_ = 0;
  }

  void literal(std::string_view text) override {
    text_.append(text);
    parts_.byte(0);
    parts_.text(text);
    ++part_count_;
  }

  void placeholder(const ph::RuntimePlaceholder& placeholder) override {
    text_.append(placeholder.token);
    parts_.byte(1);
    parts_.text(placeholder.id);
    ++part_count_;
    // As LeanEncoder::tag_map writes an entry.
    entries_.text(placeholder.id);
    entries_.text(placeholder.id);
    entries_.byte(static_cast<std::uint8_t>(varno::InlineTagKind::PlaceholderStandalone));
    entries_.number(placeholder.attributes.size());
    for (const auto& [name, value] : placeholder.attributes) {
      entries_.text(name);
      entries_.text(value);
    }
    entries_.text({});
    entries_.signed_number(placeholder.position);
    entries_.signed_number(placeholder.order);
    entries_.byte(0);
    entries_.byte(0);
    entries_.byte(1);
    entries_.text(placeholder.original_text);
    ++entry_count_;
  }

  // Whether projection made tags, which the text then takes.
  bool took() const noexcept { return entry_count_ > 0; }
  std::string& text() noexcept { return text_; }
  // The text's tag map and parts where it took its projection; none else.
  void write_map(LeanEncoder& out) const {
    out.number(took() ? entry_count_ : 0);
    if (took()) out.append(entries_.view());
  }
  void write_parts(LeanEncoder& out) const {
    out.number(took() ? part_count_ : 0);
    if (took()) out.append(parts_.view());
  }

 private:
  std::string text_;
  LeanEncoder entries_;
  LeanEncoder parts_;
  std::size_t entry_count_ = 0;
  std::size_t part_count_ = 0;
};

[[noreturn]] void malformed() {
  pyx::raise_internal_failure("malformed compact tag record");
  throw pyx::PythonErrorSet{};
}

class Decoder {
 public:
  explicit Decoder(std::string_view bytes) : rest_(bytes) {}

  std::uint64_t number() {
    std::uint64_t value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      const std::uint8_t next = byte();
      value |= static_cast<std::uint64_t>(next & 0x7F) << shift;
      if ((next & 0x80) == 0) return value;
    }
    malformed();
  }
  std::int64_t signed_number() {
    const std::uint64_t bits = number();
    return static_cast<std::int64_t>((bits >> 1) ^ (~(bits & 1) + 1));
  }
  std::uint8_t byte() {
    if (rest_.empty()) malformed();
    const auto value = static_cast<std::uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return value;
  }
  std::string text() {
    const std::uint64_t header = number();
    if ((header & 1) != 0) {
      if ((header >> 1) >= kVocabularySize) malformed();
      return std::string(kVocabulary[header >> 1]);
    }
    const std::uint64_t size = header >> 1;
    if (size > rest_.size()) malformed();
    std::string value(rest_.substr(0, static_cast<std::size_t>(size)));
    rest_.remove_prefix(static_cast<std::size_t>(size));
    return value;
  }
  std::optional<std::string> optional_text() {
    if (byte() == 0) return std::nullopt;
    return text();
  }
  std::size_t count() {
    // Every entry takes at least one byte: a larger count is not ours.
    const std::uint64_t value = number();
    if (value > rest_.size()) malformed();
    return static_cast<std::size_t>(value);
  }
  varno::TagMap tag_map() {
    varno::TagMap map;
    map.resize(count());
    for (auto& [key, tag] : map) {
      key = text();
      tag.id = text();
      const std::uint8_t type = byte();
      if (type >= varno::kInlineTagKindCount) malformed();
      tag.type = static_cast<varno::InlineTagKind>(type);
      tag.attributes.resize(count());
      for (auto& [name, value] : tag.attributes) {
        name = text();
        value = text();
      }
      tag.attribute_data = text();
      tag.position = signed_number();
      tag.order = signed_number();
      tag.pair_id = optional_text();
      tag.original_name = optional_text();
      tag.original_text = optional_text();
    }
    return map;
  }
  std::vector<varno::InterchangePart> parts() {
    std::vector<varno::InterchangePart> result(count());
    for (auto& part : result) {
      part.kind = byte() == 0 ? varno::InterchangePart::Kind::Text : varno::InterchangePart::Kind::Code;
      part.text = text();
    }
    return result;
  }
  void finish() const {
    if (!rest_.empty()) malformed();
  }

 private:
  std::string_view rest_;
};

// The encoder of the thread, whose buffer keeps its room between records:
// a record is written without growing it, and handed out at its own size.
LeanEncoder& scratch_encoder() {
  thread_local LeanEncoder encoder;
  encoder.clear();
  return encoder;
}

std::string encoded(const varno::InterchangeTags& tags) {
  LeanEncoder& encoder = scratch_encoder();
  encoder.tag_map(tags.source_tag_map);
  encoder.tag_map(tags.target_tag_map);
  encoder.parts(tags.source_parts);
  encoder.parts(tags.target_parts);
  return std::string(encoder.view());
}

std::string encoded(const varno::InterchangeTargetTags& tags) {
  LeanEncoder& encoder = scratch_encoder();
  encoder.tag_map(tags.tag_map);
  encoder.parts(tags.parts);
  return std::string(encoder.view());
}

varno::InterchangeTags decoded_tags(std::string_view bytes) {
  Decoder decoder(bytes);
  varno::InterchangeTags tags;
  tags.source_tag_map = decoder.tag_map();
  tags.target_tag_map = decoder.tag_map();
  tags.source_parts = decoder.parts();
  tags.target_parts = decoder.parts();
  decoder.finish();
  return tags;
}

varno::InterchangeTargetTags decoded_target_tags(std::string_view bytes) {
  Decoder decoder(bytes);
  varno::InterchangeTargetTags tags;
  tags.tag_map = decoder.tag_map();
  tags.parts = decoder.parts();
  decoder.finish();
  return tags;
}

}  // namespace

void LeanEncoder::number(std::uint64_t value) {
  while (value >= 0x80) {
    out_.push_back(static_cast<char>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  out_.push_back(static_cast<char>(value));
}

void LeanEncoder::signed_number(std::int64_t value) {
  const auto bits = static_cast<std::uint64_t>(value);
  number((bits << 1) ^ (value < 0 ? ~std::uint64_t{0} : 0));
}

void LeanEncoder::byte(std::uint8_t value) { out_.push_back(static_cast<char>(value)); }

void LeanEncoder::text(std::string_view value) {
  if (const auto place = vocabulary_place(value)) {
    number((static_cast<std::uint64_t>(*place) << 1) | 1);
    return;
  }
  number(static_cast<std::uint64_t>(value.size()) << 1);
  out_.append(value);
}

void LeanEncoder::optional_text(const std::optional<std::string>& value) {
  byte(value ? 1 : 0);
  if (value) text(*value);
}

void LeanEncoder::tag_map(const varno::TagMap& map) {
  number(map.size());
  for (const auto& [key, tag] : map) {
    text(key);
    text(tag.id);
    byte(static_cast<std::uint8_t>(tag.type));
    number(tag.attributes.size());
    for (const auto& [name, value] : tag.attributes) {
      text(name);
      text(value);
    }
    text(tag.attribute_data);
    signed_number(tag.position);
    signed_number(tag.order);
    optional_text(tag.pair_id);
    optional_text(tag.original_name);
    optional_text(tag.original_text);
  }
}

void LeanEncoder::parts(const std::vector<varno::InterchangePart>& parts) {
  number(parts.size());
  for (const auto& part : parts) {
    byte(part.is_text() ? 0 : 1);
    text(part.text);
  }
}

namespace {

// ---------------------------------------------------------------------------
// The object: the encoding held inline, and the Python records once built,
// which every later request gets (a record and its shallow copies share the
// compact object, and so share the Tags built from it, as they would share
// a Tags). Not tracked by the collector until it holds a Python object.

enum class Side : std::uint8_t { Unit, Target };

struct LeanTagsObject {
  PyObject_VAR_HEAD
  PyObject* built;
  Side side;
  char bytes[1];
};

std::string_view bytes_of(const LeanTagsObject* self) noexcept {
  return {self->bytes, static_cast<std::size_t>(Py_SIZE(self))};
}

PyTypeObject* lean_type_or_null() noexcept;

Ref build(LeanTagsObject* self) {
  if (self->built != nullptr) return Ref::borrow(self->built);
  const DataModelClasses classes = import_data_model_classes();
  Ref made;
  if (self->side == Side::Unit) {
    std::optional<varno::InterchangeTags> tags(decoded_tags(bytes_of(self)));
    made = optional_tags_to_py(tags, classes);
  } else {
    std::optional<varno::InterchangeTargetTags> tags(decoded_target_tags(bytes_of(self)));
    made = optional_target_tags_to_py(tags, classes);
  }
  // Building may have run Python code that built the same object already.
  if (self->built == nullptr) {
    self->built = Ref::borrow(made.get()).release();
    PyObject_GC_Track(reinterpret_cast<PyObject*>(self));
  }
  return Ref::borrow(self->built);
}

PyObject* lean_build(PyObject* self, PyObject*) {
  return pyx::guarded([&]() -> PyObject* { return build(reinterpret_cast<LeanTagsObject*>(self)).release(); });
}

// Pickled and deep-copied as the records it stands for: restored by
// `operator.getitem([records], 0)`, which gives the records themselves.
PyObject* lean_reduce_ex(PyObject* self, PyObject*) {
  return pyx::guarded([&]() -> PyObject* { return pyx::reduced_as(build(reinterpret_cast<LeanTagsObject*>(self))); });
}

// Whether the parts spell `text` (a str) exactly, as the package's check of
// stale codes reads them: text parts as they stand, a code part as the
// placeholder token its tag records, any other code as nothing.
bool parts_spell(const std::vector<varno::InterchangePart>& parts, const varno::TagMap& tag_map, PyObject* text) {
  static constexpr std::string_view kToken = "varno.placeholder.token";
  std::string spelled;
  for (const auto& part : parts) {
    if (part.is_text()) {
      spelled += part.text;
      continue;
    }
    // A dict made of the map keeps the last entry of a repeated key.
    for (auto entry = tag_map.rbegin(); entry != tag_map.rend(); ++entry) {
      if (entry->first != part.text) continue;
      for (const auto& [name, value] : entry->second.attributes) {
        if (name == kToken) {
          spelled += value;
          break;
        }
      }
      break;
    }
  }
  if (!PyUnicode_Check(text)) return false;
  return PyUnicode_EqualToUTF8AndSize(text, spelled.data(), static_cast<Py_ssize_t>(spelled.size())) == 1;
}

// spells(text[, target]): false when the parts of a side that has parts no
// longer spell its text (None for an absent target or target text).
PyObject* lean_spells(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
  return pyx::guarded([&]() -> PyObject* {
    auto* lean = reinterpret_cast<LeanTagsObject*>(self);
    const Py_ssize_t wanted = lean->side == Side::Unit ? 2 : 1;
    if (nargs != wanted) {
      PyErr_Format(PyExc_TypeError, "spells() takes %zd arguments (%zd given)", wanted, nargs);
      throw pyx::PythonErrorSet{};
    }
    bool spelled = true;
    if (lean->side == Side::Unit) {
      const varno::InterchangeTags tags = decoded_tags(bytes_of(lean));
      if (!tags.source_parts.empty()) spelled = parts_spell(tags.source_parts, tags.source_tag_map, args[0]);
      if (spelled && args[1] != Py_None && !tags.target_parts.empty()) {
        spelled = parts_spell(tags.target_parts, tags.target_tag_map, args[1]);
      }
    } else if (args[0] != Py_None) {
      const varno::InterchangeTargetTags tags = decoded_target_tags(bytes_of(lean));
      if (!tags.parts.empty()) spelled = parts_spell(tags.parts, tags.tag_map, args[0]);
    }
    return Py_NewRef(spelled ? Py_True : Py_False);
  });
}

int lean_traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(reinterpret_cast<LeanTagsObject*>(self)->built);
  Py_VISIT(Py_TYPE(self));
  return 0;
}

int lean_clear(PyObject* self) {
  Py_CLEAR(reinterpret_cast<LeanTagsObject*>(self)->built);
  return 0;
}

void lean_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  PyObject_GC_UnTrack(self);
  lean_clear(self);
  type->tp_free(self);
  Py_DECREF(type);
}

PyMethodDef kLeanMethods[] = {
    {"build", lean_build, METH_NOARGS, "build()\n--\n\nThe Python records, made on the first call."},
    {"spells", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(lean_spells)), METH_FASTCALL,
     "spells(text[, target])\n--\n\nWhether the parts still spell the texts."},
    {"__reduce_ex__", lean_reduce_ex, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot kLeanSlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(lean_dealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(lean_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(lean_clear)},
    {Py_tp_methods, kLeanMethods},
    {0, nullptr},
};

PyType_Spec kLeanSpec = {"varno._interchange_native.LeanTags", static_cast<int>(offsetof(LeanTagsObject, bytes)), 1,
                         Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_DISALLOW_INSTANTIATION, kLeanSlots};

// Made once for the process and never released: records may outlive any one
// module object.
PyTypeObject* lean_type_storage = nullptr;

PyTypeObject* lean_type_or_null() noexcept { return lean_type_storage; }

PyTypeObject* lean_type() {
  if (lean_type_storage == nullptr) {
    PyObject* type = PyType_FromSpec(&kLeanSpec);
    if (type == nullptr) throw pyx::PythonErrorSet{};
    lean_type_storage = reinterpret_cast<PyTypeObject*>(type);
  }
  return lean_type_storage;
}

Ref make_lean(Side side, std::string_view bytes) {
  PyTypeObject* type = lean_type();
  PyObject* made = PyType_GenericAlloc(type, static_cast<Py_ssize_t>(bytes.size()));
  if (made == nullptr) throw pyx::PythonErrorSet{};
  PyObject_GC_UnTrack(made);
  auto* self = reinterpret_cast<LeanTagsObject*>(made);
  self->built = nullptr;
  self->side = side;
  if (!bytes.empty()) std::memcpy(self->bytes, bytes.data(), bytes.size());
  return Ref(made);
}

Ref make_lean(Side side, std::string&& bytes) {
  Ref made = make_lean(side, std::string_view(bytes));
  std::string().swap(bytes);
  return made;
}

LeanTagsObject* unbuilt(PyObject* value, Side side) noexcept {
  PyTypeObject* type = lean_type_or_null();
  if (type == nullptr || !Py_IS_TYPE(value, type)) return nullptr;
  auto* self = reinterpret_cast<LeanTagsObject*>(value);
  if (self->built != nullptr || self->side != side) return nullptr;
  return self;
}

PyObject* interned(const char* text) {
  PyObject* name = PyUnicode_InternFromString(text);
  if (name == nullptr) throw pyx::PythonErrorSet{};
  return name;
}

void attach(PyObject* record, Ref lean) {
  static PyObject* const slot = interned("_lean_tags");
  if (PyObject_SetAttr(record, slot, lean.get()) == 0) return;
  if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw pyx::PythonErrorSet{};
  // A record class of another make: it gets the built records.
  PyErr_Clear();
  static PyObject* const field = interned("tags");
  Ref built = build(reinterpret_cast<LeanTagsObject*>(lean.get()));
  if (PyObject_SetAttr(record, field, built.get()) < 0) throw pyx::PythonErrorSet{};
}

}  // namespace

bool keeps_lean_tags(PyObject* cls) {
  static PyObject* const slot = interned("_lean_tags");
  if (!PyType_Check(cls)) return false;
  const int present = PyObject_HasAttrWithError(cls, slot);
  if (present < 0) throw pyx::PythonErrorSet{};
  return present > 0;
}

void attach_tags(PyObject* record, std::optional<varno::InterchangeTags>& tags, const DataModelClasses&) {
  if (!tags) return;
  std::string bytes = encoded(*tags);
  tags.reset();
  attach(record, make_lean(Side::Unit, std::move(bytes)));
}

void attach_target_tags(PyObject* record, std::optional<varno::InterchangeTargetTags>& tags,
                        const DataModelClasses&) {
  if (!tags) return;
  std::string bytes = encoded(*tags);
  tags.reset();
  attach(record, make_lean(Side::Target, std::move(bytes)));
}

Ref lean_tags_or_none(std::optional<varno::InterchangeTags>& tags) {
  if (!tags) return Ref::borrow(Py_None);
  std::string bytes = encoded(*tags);
  tags.reset();
  return make_lean(Side::Unit, std::move(bytes));
}

Ref lean_target_tags_or_none(std::optional<varno::InterchangeTargetTags>& tags) {
  if (!tags) return Ref::borrow(Py_None);
  std::string bytes = encoded(*tags);
  tags.reset();
  return make_lean(Side::Target, std::move(bytes));
}

std::optional<std::string> encode_tags(std::optional<varno::InterchangeTags>& tags) {
  if (!tags) return std::nullopt;
  std::string bytes = encoded(*tags);
  tags.reset();
  return bytes;
}

std::optional<std::string> encode_target_tags(std::optional<varno::InterchangeTargetTags>& tags) {
  if (!tags) return std::nullopt;
  std::string bytes = encoded(*tags);
  tags.reset();
  return bytes;
}

Ref encoded_lean_tags_or_none(std::optional<std::string>& bytes) {
  if (!bytes) return Ref::borrow(Py_None);
  Ref made = make_lean(Side::Unit, std::move(*bytes));
  bytes.reset();
  return made;
}

Ref encoded_lean_target_tags_or_none(std::optional<std::string>& bytes) {
  if (!bytes) return Ref::borrow(Py_None);
  Ref made = make_lean(Side::Target, std::move(*bytes));
  bytes.reset();
  return made;
}

EncodedTags encode_unit_tags(varno::InterchangeUnit& unit) {
  EncodedTags result;
  if (unit.tags) {
    result.unit = encoded(*unit.tags);
    unit.tags.reset();
  }
  result.targets.reserve(unit.targets.size());
  for (auto& entry : unit.targets) {
    auto& tags = entry.second.tags;
    auto& slot = result.targets.emplace_back();
    if (!tags) continue;
    slot = encoded(*tags);
    tags.reset();
  }
  return result;
}

std::optional<varno::InterchangeTags> decode_unit_tags(const std::optional<std::string>& bytes) {
  if (!bytes) return std::nullopt;
  return decoded_tags(*bytes);
}

std::optional<varno::InterchangeTargetTags> decode_target_tags(const std::optional<std::string>& bytes) {
  if (!bytes) return std::nullopt;
  return decoded_target_tags(*bytes);
}

void attach_encoded_tags(PyObject* record, std::optional<std::string>& bytes) {
  if (!bytes) return;
  Ref lean = make_lean(Side::Unit, std::move(*bytes));
  bytes.reset();
  attach(record, std::move(lean));
}

void attach_encoded_target_tags(PyObject* record, std::optional<std::string>& bytes) {
  if (!bytes) return;
  Ref lean = make_lean(Side::Target, std::move(*bytes));
  bytes.reset();
  attach(record, std::move(lean));
}

std::optional<ph::PlaceholderError> project_plain_unit_encoded(varno::InterchangeUnit& unit,
                                                               const ph::PlaceholderOptions& options,
                                                               const ph::ProjectionFlags& flags, EncodedTags& out) {
  // As project_unit_placeholders projects a unit without tags, followed by
  // encode_unit_tags: a text takes its projection where it made tags.
  thread_local EncodingSink source;
  thread_local EncodingSink target;
  source.reset();
  target.reset();
  out = EncodedTags{};
  if (auto error = ph::project_plain_text(unit.source, options, flags, source)) return error;
  if (source.took()) unit.source.swap(source.text());
  if (flags.project_targets && unit.target) {
    if (auto error = ph::project_plain_text(*unit.target, options, flags, target)) return error;
    if (target.took()) unit.target->swap(target.text());
  }
  if (source.took() || target.took()) {
    LeanEncoder encoder;
    source.write_map(encoder);
    target.write_map(encoder);
    source.write_parts(encoder);
    target.write_parts(encoder);
    out.unit = std::move(encoder.bytes());
  }
  out.targets.resize(unit.targets.size());
  if (!flags.project_targets) return std::nullopt;
  for (std::size_t i = 0; i < unit.targets.size(); ++i) {
    auto& text = unit.targets[i].second.text;
    if (!text) continue;
    target.reset();
    if (auto error = ph::project_plain_text(*text, options, flags, target)) return error;
    if (!target.took()) continue;
    text->swap(target.text());
    LeanEncoder encoder;
    target.write_map(encoder);
    target.write_parts(encoder);
    out.targets[i] = std::move(encoder.bytes());
  }
  return std::nullopt;
}

void attach_encoded_tags(PyObject* record, std::string_view bytes) { attach(record, make_lean(Side::Unit, bytes)); }

void attach_encoded_target_tags(PyObject* record, std::string_view bytes) {
  attach(record, make_lean(Side::Target, bytes));
}

std::uint64_t LeanView::number() noexcept {
  std::uint64_t value = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    if (rest_.empty()) break;
    const auto next = static_cast<std::uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    value |= static_cast<std::uint64_t>(next & 0x7F) << shift;
    if ((next & 0x80) == 0) return value;
  }
  fail();
  return 0;
}

std::uint8_t LeanView::byte() noexcept {
  if (rest_.empty()) {
    fail();
    return 0;
  }
  const auto value = static_cast<std::uint8_t>(rest_.front());
  rest_.remove_prefix(1);
  return value;
}

std::string_view LeanView::text() noexcept {
  const std::uint64_t header = number();
  if ((header & 1) != 0) {
    if ((header >> 1) >= kVocabularySize) {
      fail();
      return {};
    }
    return kVocabulary[header >> 1];
  }
  const std::uint64_t size = header >> 1;
  if (size > rest_.size()) {
    fail();
    return {};
  }
  const std::string_view value = rest_.substr(0, static_cast<std::size_t>(size));
  rest_.remove_prefix(static_cast<std::size_t>(size));
  return value;
}

std::optional<std::string_view> LeanView::optional_text() noexcept {
  if (byte() == 0) return std::nullopt;
  return text();
}

std::size_t LeanView::count() noexcept {
  const std::uint64_t value = number();
  if (value > rest_.size()) {
    fail();
    return 0;
  }
  return static_cast<std::size_t>(value);
}

std::optional<std::string_view> unbuilt_unit_record(PyObject* value) noexcept {
  const LeanTagsObject* self = unbuilt(value, Side::Unit);
  if (self == nullptr) return std::nullopt;
  return bytes_of(self);
}

std::optional<std::string_view> unbuilt_target_record(PyObject* value) noexcept {
  const LeanTagsObject* self = unbuilt(value, Side::Target);
  if (self == nullptr) return std::nullopt;
  return bytes_of(self);
}

bool lean_tags_record(PyObject* value, std::optional<varno::InterchangeTags>& out) {
  const LeanTagsObject* self = unbuilt(value, Side::Unit);
  if (self == nullptr) return false;
  out = decoded_tags(bytes_of(self));
  return true;
}

bool lean_target_tags_record(PyObject* value, std::optional<varno::InterchangeTargetTags>& out) {
  const LeanTagsObject* self = unbuilt(value, Side::Target);
  if (self == nullptr) return false;
  out = decoded_target_tags(bytes_of(self));
  return true;
}

}  // namespace ixn::convert
