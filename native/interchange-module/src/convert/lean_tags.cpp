#include "convert/lean_tags.hpp"

#include <array>
#include <atomic>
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

// Texts that come back in nearly every record (the keys and ids of the
// codes read, the attribute and element names of XLIFF and TMX and their
// usual values, the placeholder records' names, values, ids and tokens):
// written as their place in this list rather than spelled out, each name
// kept once here instead of once in every code that carries it. A place
// below 64 takes one byte, the others two.
constexpr std::string_view kVocabulary[] = {
    // One byte each: what nearly every code of a read XLIFF or TMX segment
    // spells (its key and id, its usual attribute names and values, pair ids,
    // element names) and the placeholder records' names.
    "",
    "c0", "c1", "c2", "c3", "c4", "c5", "c6", "c7", "c8", "c9", "c10", "c11", "c12", "c13", "c14", "c15",
    "0", "1", "2", "3", "4", "5", "6", "7", "8", "9",
    "inline", "varno.placeholder.kind", "varno.placeholder.sequence", "varno.placeholder.token",
    "id", "ctype", "rid", "i", "x", "type", "pos",
    "p0", "p1", "p2", "p3", "p4", "p5", "p6", "p7",
    "g", "bpt", "ept", "ph", "it", "hi", "ut", "bx", "ex", "mrk",
    "runtime", "varno.placeholder.syntax", "varno.placeholder.key", "varno.placeholder.role",
    "varno.placeholder.value_type", "value", "bold", "italic",
    // Two bytes each: longer runs of the same, the placeholders' tokens and ids,
    // and the rarer names and values.
    "c16", "c17", "c18", "c19", "c20", "c21", "c22", "c23", "c24", "c25", "c26", "c27", "c28", "c29", "c30", "c31",
    "c32", "c33", "c34", "c35", "c36", "c37", "c38", "c39", "c40", "c41", "c42", "c43", "c44", "c45", "c46", "c47",
    "c48", "c49", "c50", "c51", "c52", "c53", "c54", "c55", "c56", "c57", "c58", "c59", "c60", "c61", "c62", "c63",
    "p8", "p9", "p10", "p11", "p12", "p13", "p14", "p15", "p16", "p17", "p18", "p19", "p20", "p21", "p22", "p23", "p24", "p25", "p26", "p27", "p28", "p29", "p30", "p31",
    "10", "11", "12", "13", "14", "15", "16", "17", "18", "19", "20", "21", "22", "23", "24", "25", "26", "27",
    "28", "29", "30", "31", "32", "33", "34", "35", "36", "37", "38", "39", "40", "41", "42", "43", "44", "45",
    "46", "47", "48", "49", "50", "51", "52", "53", "54", "55", "56", "57", "58", "59", "60", "61", "62", "63",
    "{VARNO_P1}", "{VARNO_P2}", "{VARNO_P3}", "{VARNO_P4}", "{VARNO_P5}", "{VARNO_P6}", "{VARNO_P7}", "{VARNO_P8}",
    "{VARNO_P9}", "{VARNO_P10}", "{VARNO_P11}", "{VARNO_P12}", "{VARNO_P13}", "{VARNO_P14}", "{VARNO_P15}", "{VARNO_P16}",
    "{VARNO_P17}", "{VARNO_P18}", "{VARNO_P19}", "{VARNO_P20}", "{VARNO_P21}", "{VARNO_P22}", "{VARNO_P23}", "{VARNO_P24}",
    "{VARNO_P25}", "{VARNO_P26}", "{VARNO_P27}", "{VARNO_P28}", "{VARNO_P29}", "{VARNO_P30}", "{VARNO_P31}", "{VARNO_P32}",
    "varno-ph-1", "varno-ph-2", "varno-ph-3", "varno-ph-4", "varno-ph-5", "varno-ph-6", "varno-ph-7", "varno-ph-8",
    "varno-ph-9", "varno-ph-10", "varno-ph-11", "varno-ph-12", "varno-ph-13", "varno-ph-14", "varno-ph-15", "varno-ph-16",
    "varno-ph-17", "varno-ph-18", "varno-ph-19", "varno-ph-20", "varno-ph-21", "varno-ph-22", "varno-ph-23", "varno-ph-24",
    "varno-ph-25", "varno-ph-26", "varno-ph-27", "varno-ph-28", "varno-ph-29", "varno-ph-30", "varno-ph-31", "varno-ph-32",
    "@0", "@1", "@2", "@3", "@4", "@5", "@6", "@7",
    "xid", "equiv-text", "mid", "mtype", "crc", "assoc", "clone", "sub", "sc", "ec", "pc", "sm", "em", "cp",
    "startRef", "isolated", "dataRef", "begin", "end", "seg", "protected", "yes", "no", "lb",
    "x-bold", "x-italic", "x-tab", "x-font", "x-style", "underlined", "b", "strong",
    "{http://www.w3.org/XML/1998/namespace}lang", "xml:lang", "varno.code.markup",
    "string", "number", "integer", "c-printf", "python-format", "python-brace", "python-percent", "brace", "icu",
    "any", "%s", "%d", "{0}", "{1}", "width", "precision", "printf",
};
constexpr std::size_t kVocabularySize = std::size(kVocabulary);
constexpr std::size_t kOneBytePlaces = 64;

// The vocabulary's places by a hash of a few of a text's bytes (its length,
// its ends and its middle), open addressed: a text is compared with the
// words of its slot alone, and most texts (no word at all) with none.
constexpr std::size_t kLongestWord = 48;
constexpr std::size_t kSlots = 1024;

constexpr std::size_t word_hash(std::string_view text) noexcept {
  const std::size_t n = text.size();
  std::uint32_t h = static_cast<std::uint32_t>(n) * 0x9E3779B1u;
  if (n != 0) {
    const auto at = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(text[i])); };
    h ^= at(0) * 0x85EBCA77u;
    h ^= at(n - 1) * 0xC2B2AE3Du;
    h ^= at(n / 2) * 0x27D4EB2Fu;
    if (n >= 2) h ^= at(n - 2) * 0x165667B1u;
    if (n >= 3) h ^= at(n - 3) * 0xD3A2646Cu;
  }
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  return h & (kSlots - 1);
}

struct VocabularyIndex {
  // Each slot's place plus one; zero for an empty slot.
  std::array<std::uint16_t, kSlots> slots{};
};

constexpr VocabularyIndex make_vocabulary_index() {
  VocabularyIndex index;
  for (std::size_t i = 0; i < kVocabularySize; ++i) {
    std::size_t slot = word_hash(kVocabulary[i]);
    while (index.slots[slot] != 0) slot = (slot + 1) & (kSlots - 1);
    index.slots[slot] = static_cast<std::uint16_t>(i + 1);
  }
  return index;
}

constexpr bool vocabulary_is_sound() {
  for (std::size_t i = 0; i < kVocabularySize; ++i) {
    if (kVocabulary[i].size() > kLongestWord) return false;
    for (std::size_t j = 0; j < i; ++j) {
      if (kVocabulary[i] == kVocabulary[j]) return false;
    }
  }
  // Room to spare in the table, and every place within two bytes.
  return 2 * kVocabularySize <= kSlots && kVocabularySize < 8192;
}
static_assert(vocabulary_is_sound());
static_assert(kVocabulary[0].empty());
static_assert(kVocabularySize > kOneBytePlaces && kVocabulary[kOneBytePlaces - 1] == "italic");

constexpr VocabularyIndex kVocabularyIndex = make_vocabulary_index();

std::optional<std::size_t> vocabulary_place(std::string_view text) noexcept {
  if (text.size() > kLongestWord) return std::nullopt;
  for (std::size_t slot = word_hash(text);; slot = (slot + 1) & (kSlots - 1)) {
    const std::size_t entry = kVocabularyIndex.slots[slot];
    if (entry == 0) return std::nullopt;
    if (kVocabulary[entry - 1] == text) return entry - 1;
  }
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

// source_spelled(text): for a unit's record not built yet, whether its
// source side has parts and they spell `text` (a str) as `spells` reads
// them; None for a target's record or one built already (whose Python
// records may have changed since).
PyObject* lean_source_spelled(PyObject* self, PyObject* text) {
  return pyx::guarded([&]() -> PyObject* {
    auto* lean = reinterpret_cast<LeanTagsObject*>(self);
    if (lean->side != Side::Unit || lean->built != nullptr) Py_RETURN_NONE;
    const varno::InterchangeTags tags = decoded_tags(bytes_of(lean));
    const bool spelled = !tags.source_parts.empty() && parts_spell(tags.source_parts, tags.source_tag_map, text);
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
    {"source_spelled", lean_source_spelled, METH_O,
     "source_spelled(text)\n--\n\nWhether the source side has parts and they spell the text."},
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

// Set by eager_records (the package's own checks) only.
std::atomic<bool> eager{false};

}  // namespace

bool set_eager_records(bool value) noexcept { return eager.exchange(value, std::memory_order_relaxed); }

bool keeps_lean_tags(PyObject* cls) {
  static PyObject* const slot = interned("_lean_tags");
  if (eager.load(std::memory_order_relaxed) || !PyType_Check(cls)) return false;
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

std::optional<std::string> encode_segment_pair(const std::optional<varno::InterchangeSegment>& source,
                                               const std::optional<varno::InterchangeSegment>& target) {
  if (!source && !target) return std::nullopt;
  // As `encoded` writes the tags the two segments make, an absent one empty.
  static const varno::TagMap kNoMap;
  static const std::vector<varno::InterchangePart> kNoParts;
  LeanEncoder& encoder = scratch_encoder();
  encoder.tag_map(source ? source->tag_map : kNoMap);
  encoder.tag_map(target ? target->tag_map : kNoMap);
  encoder.parts(source ? source->parts : kNoParts);
  encoder.parts(target ? target->parts : kNoParts);
  return std::string(encoder.view());
}

std::optional<std::string> encode_segment(const std::optional<varno::InterchangeSegment>& segment) {
  if (!segment) return std::nullopt;
  LeanEncoder& encoder = scratch_encoder();
  encoder.tag_map(segment->tag_map);
  encoder.parts(segment->parts);
  return std::string(encoder.view());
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

std::string_view LeanView::word(std::uint64_t place) noexcept {
  if (place >= kVocabularySize) {
    fail();
    return {};
  }
  return kVocabulary[place];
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
