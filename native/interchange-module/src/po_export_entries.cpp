// write_po_entries: the PO exporter's entries for the units of an in-memory
// document, built and laid out here instead of one unit at a time in Python.
//
// A batch of (unit id, Data) pairs is read in place, in order, up to the
// first unit this road does not take; their placeholders are undone as the
// export projection undoes them, each unit's entry is built as the Python
// entry builder builds it, held to the writer's limits, laid out as polib
// writes it, and its (context, msgid) pair claimed in the caller's key set.
// A plural form ends the run: its entry's fields and the form's facts are
// handed back for the caller's plural groups, whose entries are complete
// only once every unit is in. The unit the road stops at otherwise goes
// down the per-unit road, which builds, renames or refuses it with the
// messages that belong to it. This road stops at: a gettext header unit; a
// pair, record or field of an unexpected type (every extension key and value
// must be a str); a text holding NUL or a lone surrogate; several
// translations and no locale; a unit whose placeholders the engine refuses
// or whose edited text no longer matches its codes; a pair an earlier entry
// holds (the entry is renamed); a previous string with a numeric escape, a
// plural index that is not plain digits; an entry near a size limit.
//
// Units are read and their pairs claimed with the interpreter lock; the
// placeholders are undone and the entries built and laid out without it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "arg_values.hpp"
#include "convert/classes.hpp"
#include "convert/deferred_extensions.hpp"
#include "convert/from_python.hpp"
#include "convert/lean_tags.hpp"
#include "entries.hpp"
#include "plain_units.hpp"
#include "po_char_classes.hpp"
#include "pyx/args.hpp"
#include "pyx/entry.hpp"
#include "pyx/error.hpp"
#include "pyx/ref.hpp"
#include "varno/placeholder.hpp"
#include "varno/po_layout.hpp"
#include "varno/po_text.hpp"
#include "varno/unit.hpp"

namespace ixn {

namespace {

using pyx::Ref;
namespace ph = varno::placeholder;

// The writer's limits, as the Python entry builder holds them.
constexpr std::size_t kMaxEntryBytes = 16777216;
constexpr std::size_t kMaxEntryLines = 65536;
constexpr std::size_t kMaxRepeated = 65536;
// An entry whose texts pass this many bytes is left to the per-unit road,
// which counts characters as Python does: below it no limit can be reached.
constexpr std::size_t kMaxTakenBytes = kMaxEntryBytes / 4;
constexpr std::string_view kMarkerPrefix = "varno-unit-id-v1:";
constexpr std::string_view kFuzzy = "fuzzy";
constexpr std::size_t kBatchUnits = 512;

enum class Undo { AsTheyStand = 0, Resolve = 1, Literalize = 2 };

// ---- text ------------------------------------------------------------------

// Appends the UTF-8 of a str; false for a lone surrogate, which no UTF-8
// holds.
bool append_utf8(std::string& out, PyObject* text) {
  const Py_ssize_t length = PyUnicode_GET_LENGTH(text);
  const void* data = PyUnicode_DATA(text);
  if (PyUnicode_IS_ASCII(text)) {
    out.append(static_cast<const char*>(data), static_cast<std::size_t>(length));
    return true;
  }
  const int kind = PyUnicode_KIND(text);
  out.reserve(out.size() + static_cast<std::size_t>(length) * 2);
  char buffer[4];
  for (Py_ssize_t i = 0; i < length; ++i) {
    const Py_UCS4 c = PyUnicode_READ(kind, data, i);
    if (c >= 0xD800 && c <= 0xDFFF) return false;
    out.append(buffer, varno::encode_utf8(c, buffer));
  }
  return true;
}

// The text of an exact str; nullopt for anything else or a lone surrogate.
std::optional<std::string> exact_text(PyObject* value) {
  if (value == nullptr || !PyUnicode_CheckExact(value)) return std::nullopt;
  std::string out;
  if (!append_utf8(out, value)) return std::nullopt;
  return out;
}

bool is_continuation(char byte) noexcept { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// The code point that starts at `at` of well-formed UTF-8, and its length.
char32_t code_point_at(std::string_view text, std::size_t at, std::size_t& length) noexcept {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) {
    length = 1;
    return lead;
  }
  length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  char32_t code = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length && at + i < text.size(); ++i) {
    code = (code << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
  }
  return code;
}

bool is_space_at(std::string_view text, std::size_t at, std::size_t& length) noexcept {
  return po::is_space(code_point_at(text, at, length));
}

// str.strip(): white space as the interpreter knows it, off both ends.
std::string_view py_strip(std::string_view text) noexcept {
  std::size_t length = 0;
  while (!text.empty() && is_space_at(text, 0, length)) text.remove_prefix(length);
  while (!text.empty()) {
    std::size_t start = text.size() - 1;
    while (start > 0 && is_continuation(text[start])) --start;
    if (!is_space_at(text, start, length)) break;
    text.remove_suffix(text.size() - start);
  }
  return text;
}

bool starts_with_line_feed(std::string_view text) noexcept { return !text.empty() && text.front() == '\n'; }
bool ends_with_line_feed(std::string_view text) noexcept { return !text.empty() && text.back() == '\n'; }

// Whether every character is one XML 1.0 permits (the text is UTF-8, so it
// holds no surrogate).
bool is_xml_text(std::string_view text) noexcept {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') return false;
    if (byte == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
        (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xBE) {
      return false;  // U+FFFE, U+FFFF
    }
  }
  return true;
}

void append_hex(std::string& out, std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0x0F];
  }
}

// ---- units as read ------------------------------------------------------------

struct TargetRead {
  PyObject* key = nullptr;  // the locale as the dict holds it
  std::string locale;
  std::optional<std::string> text;
  PyObject* status = nullptr;
};

struct CommentRead {
  std::string context;
  std::optional<std::string> context_key;
  bool translator = false;
};

// The extensions the entry is built from.
struct ExtensionsRead {
  std::optional<std::string> po_msgctxt;
  std::optional<std::string> po_msgid;
  std::optional<std::string> flags;
  std::optional<std::string> references;
  std::optional<std::string> po_previous;
  std::optional<std::string> po_obsolete;
  std::optional<std::string> obsolete;
  std::optional<std::string> varno_unit_id;
  std::optional<std::string> po_entry_index;
  std::optional<std::string> po_msgid_plural;
  std::optional<std::string> gettext_index;
};

// A plural form's own facts, as the entry's plural group takes them.
struct PluralRead {
  std::string variant;
  PyObject* category = nullptr;  // None or a PluralCategory member
  std::optional<std::string> gettext_index;  // the form's own, else the unit's
};

struct UnitRead {
  std::string id;
  std::string source;
  std::optional<std::string> target;
  std::vector<TargetRead> targets;
  PyObject* status = nullptr;
  std::vector<CommentRead> comments;
  ExtensionsRead extensions;
  std::optional<PluralRead> plural;
  // The target of the exported locale, or -1 for the unit's own target.
  std::ptrdiff_t selected = -1;
  // The unit's texts and tag records while its placeholders wait to be undone.
  std::optional<varno::InterchangeUnit> pending;
};

struct LocaleArgs {
  std::optional<std::string> locale;
  std::string folded;  // the locale as str.lower() gives it
};

// Reads units as the entry builder sees them once the projection made them
// ready, or says that a unit is not one this road takes.
class UnitReader {
 public:
  UnitReader(const convert::DataModelClasses& classes, const LocaleArgs& locale, Undo undo)
      : classes_(classes), locale_(locale), undo_(undo) {}

  // False, with no exception left set, for a unit left to the per-unit road.
  bool read(PyObject* pair, UnitRead& unit, std::vector<Ref>& keep) {
    try {
      return read_pair(pair, unit, keep);
    } catch (const pyx::PythonErrorSet&) {
      // The per-unit road reads the unit again and raises what belongs to it.
      PyErr_Clear();
      return false;
    } catch (const pyx::ErrorValue&) {
      return false;
    }
  }

 private:
  bool read_pair(PyObject* pair, UnitRead& unit, std::vector<Ref>& keep) {
    if (!PyTuple_CheckExact(pair) || PyTuple_GET_SIZE(pair) != 2) return false;
    PyObject* key = PyTuple_GET_ITEM(pair, 0);
    PyObject* data = PyTuple_GET_ITEM(pair, 1);
    if (!Py_IS_TYPE(data, type_of(classes_.Data))) return false;
    auto id = exact_text(key);
    if (!id) return false;
    unit.id = std::move(*id);
    convert::HeldUnitFields fields = convert::py_held_unit_fields(data, false);
    if (fields.plural.get() != Py_None && !read_plural(fields.plural.get(), unit, keep)) return false;
    auto source = exact_text(fields.source.get());
    if (!source) return false;
    unit.source = std::move(*source);
    if (fields.target.get() != Py_None) {
      unit.target = exact_text(fields.target.get());
      if (!unit.target) return false;
    }
    if (!is_status(fields.status.get())) return false;
    unit.status = fields.status.get();
    bool tagged = fields.lean_tags || fields.tags.get() != Py_None;
    std::vector<std::pair<PyObject*, convert::HeldTargetFields>> targets;
    if (fields.targets && !read_targets(fields.targets.get(), unit, targets, tagged, keep)) return false;
    if (!locale_.locale && unit.targets.size() > 1) return false;
    if (fields.comments && !read_comments(fields.comments.get(), unit)) return false;
    if (fields.extensions && !read_extensions(fields.extensions.get(), unit.extensions)) return false;
    unit.selected = select_target(unit, keep);
    if (tagged && undo_ != Undo::AsTheyStand && !hold_pending(data, fields, targets, unit)) return false;
    keep.push_back(std::move(fields.status));
    return true;
  }

  static PyTypeObject* type_of(const Ref& cls) noexcept { return reinterpret_cast<PyTypeObject*>(cls.get()); }

  bool is_status(PyObject* value) const noexcept {
    return Py_TYPE(value) == Py_TYPE(classes_.status_member(varno::NativeTranslationStatus::Unknown));
  }

  bool read_targets(PyObject* targets, UnitRead& unit,
                    std::vector<std::pair<PyObject*, convert::HeldTargetFields>>& fields_out, bool& tagged,
                    std::vector<Ref>& keep) {
    if (!PyDict_CheckExact(targets)) return false;
    PyTypeObject* target_type = type_of(classes_.TargetData);
    Py_ssize_t position = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(targets, &position, &key, &value)) {
      if (!Py_IS_TYPE(value, target_type)) return false;
      TargetRead target;
      auto locale = exact_text(key);
      if (!locale) return false;
      target.locale = std::move(*locale);
      keep.push_back(Ref::borrow(key));
      target.key = key;
      convert::HeldTargetFields fields = convert::py_held_target_fields(value);
      if (fields.text.get() != Py_None) {
        target.text = exact_text(fields.text.get());
        if (!target.text) return false;
      }
      if (!is_status(fields.status.get())) return false;
      target.status = fields.status.get();
      keep.push_back(Ref::borrow(fields.status.get()));
      if (fields.lean_tags || fields.tags.get() != Py_None) tagged = true;
      unit.targets.push_back(std::move(target));
      keep.push_back(Ref::borrow(value));
      fields_out.emplace_back(value, std::move(fields));
    }
    return true;
  }

  bool read_plural(PyObject* plural, UnitRead& unit, std::vector<Ref>& keep) {
    if (!Py_IS_TYPE(plural, type_of(classes_.Plural))) return false;
    convert::PluralFields fields = convert::py_plural_fields(plural);
    PluralRead read;
    auto variant = exact_text(fields.variant.get());
    if (!variant) return false;
    read.variant = std::move(*variant);
    if (fields.category.get() != Py_None && !Py_IS_TYPE(fields.category.get(), type_of(classes_.PluralCategory))) {
      return false;
    }
    read.category = fields.category.get();
    keep.push_back(std::move(fields.category));
    if (!each_text_pair(fields.extensions.get(), [&](PyObject* key, PyObject* value) {
          if (!key_is(key, "gettext_index")) return true;
          read.gettext_index = exact_text(value);
          return read.gettext_index.has_value();
        })) {
      return false;
    }
    unit.plural = std::move(read);
    return true;
  }

  bool read_comments(PyObject* comments, UnitRead& unit) {
    if (!PyList_CheckExact(comments)) return false;
    const Py_ssize_t count = PyList_GET_SIZE(comments);
    if (static_cast<std::size_t>(count) > kMaxRepeated) return false;
    PyTypeObject* comment_type = type_of(classes_.Comment);
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(comments); ++i) {
      Ref comment = Ref::borrow(PyList_GET_ITEM(comments, i));
      if (!Py_IS_TYPE(comment.get(), comment_type)) return false;
      convert::HeldCommentFields fields = convert::py_held_comment_fields(comment.get());
      CommentRead read;
      auto context = exact_text(fields.context.get());
      if (!context) return false;
      read.context = std::move(*context);
      if (fields.context_key.get() != Py_None) {
        read.context_key = exact_text(fields.context_key.get());
        if (!read.context_key) return false;
      }
      if (fields.extensions) {
        std::optional<std::string> kind;
        if (!read_comment_kind(fields.extensions.get(), kind)) return false;
        read.translator = kind && *kind == "translator";
      }
      unit.comments.push_back(std::move(read));
    }
    return true;
  }

  // Every key and value of the dict a str; `visit` sees each pair's texts.
  template <class Visit>
  static bool each_text_pair(PyObject* dict, Visit&& visit) {
    if (!PyDict_CheckExact(dict)) return false;
    Py_ssize_t position = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(dict, &position, &key, &value)) {
      if (!PyUnicode_CheckExact(key) || !PyUnicode_CheckExact(value)) return false;
      if (!visit(key, value)) return false;
    }
    return true;
  }

  static bool key_is(PyObject* key, std::string_view name) {
    return PyUnicode_IS_ASCII(key) && static_cast<std::size_t>(PyUnicode_GET_LENGTH(key)) == name.size() &&
           std::string_view(static_cast<const char*>(PyUnicode_DATA(key)), name.size()) == name;
  }

  static bool read_comment_kind(PyObject* extensions, std::optional<std::string>& kind) {
    return each_text_pair(extensions, [&](PyObject* key, PyObject* value) {
      if (!key_is(key, "po_comment_kind")) return true;
      kind = exact_text(value);
      return kind.has_value();
    });
  }

  // The fields an entry takes from the unit's extensions: a dict, or the
  // reader's deferred pairs, read without building the dict the unit would
  // then keep.
  static bool read_extensions(PyObject* extensions, ExtensionsRead& out) {
    struct Wanted {
      std::string_view name;
      std::optional<std::string> ExtensionsRead::*field;
    };
    static constexpr std::array<Wanted, 11> kWanted{{
        {"po_msgid", &ExtensionsRead::po_msgid},
        {"po_entry_index", &ExtensionsRead::po_entry_index},
        {"po_msgctxt", &ExtensionsRead::po_msgctxt},
        {"po_msgid_plural", &ExtensionsRead::po_msgid_plural},
        {"flags", &ExtensionsRead::flags},
        {"references", &ExtensionsRead::references},
        {"po_previous", &ExtensionsRead::po_previous},
        {"varno_unit_id", &ExtensionsRead::varno_unit_id},
        {"gettext_index", &ExtensionsRead::gettext_index},
        {"po_obsolete", &ExtensionsRead::po_obsolete},
        {"obsolete", &ExtensionsRead::obsolete},
    }};
    const auto take = [&](PyObject* key, PyObject* value) {
      // A gettext header unit is the per-unit road's.
      if (key_is(key, "xliff_restype")) return false;
      for (const Wanted& wanted : kWanted) {
        if (!key_is(key, wanted.name)) continue;
        out.*wanted.field = exact_text(value);
        return (out.*wanted.field).has_value();
      }
      // Every text is held to UTF-8, as the projection's conversion holds it.
      std::string ignored;
      return append_utf8(ignored, value);
    };
    if (const std::optional<bool> deferred = convert::each_deferred_pair(extensions, take)) return *deferred;
    if (PyObject* built = convert::built_deferred_extensions(extensions)) {
      const Ref dict(built);
      return each_text_pair(dict.get(), take);
    }
    return each_text_pair(extensions, take);
  }

  // The target of the exported locale: its exact key, else the first key
  // equal to it once lowered; without a locale, the only target.
  std::ptrdiff_t select_target(const UnitRead& unit, std::vector<Ref>& keep) const {
    if (!locale_.locale) return unit.targets.size() == 1 ? 0 : -1;
    for (std::size_t i = 0; i < unit.targets.size(); ++i) {
      if (unit.targets[i].locale == *locale_.locale) return static_cast<std::ptrdiff_t>(i);
    }
    for (std::size_t i = 0; i < unit.targets.size(); ++i) {
      const TargetRead& target = unit.targets[i];
      if (PyUnicode_IS_ASCII(target.key)) {
        if (plain::ascii_lower_equal(target.locale, locale_.folded)) return static_cast<std::ptrdiff_t>(i);
        continue;
      }
      Ref lowered(PyObject_CallMethod(target.key, "lower", nullptr));
      if (!lowered) throw pyx::PythonErrorSet{};
      const auto text = exact_text(lowered.get());
      keep.push_back(std::move(lowered));
      if (text && *text == locale_.folded) return static_cast<std::ptrdiff_t>(i);
    }
    return -1;
  }

  // The unit's texts and tag records, for the engine to undo. A compact
  // record is read as it stands; anything else in its slot (a copy holds its
  // tags built) through the `tags` field, as the projection reads it.
  bool hold_pending(PyObject* data, const convert::HeldUnitFields& fields,
                    const std::vector<std::pair<PyObject*, convert::HeldTargetFields>>& targets, UnitRead& unit) {
    varno::InterchangeUnit pending;
    pending.source = unit.source;
    pending.target = unit.target;
    if (!fields.lean_tags || !convert::lean_tags_record(fields.lean_tags.get(), pending.tags)) {
      Ref tags = fields.lean_tags ? tags_field(data) : Ref::borrow(fields.tags.get());
      if (tags.get() != Py_None) pending.tags = convert::py_tags_for_texts(tags.get());
    }
    for (std::size_t i = 0; i < targets.size(); ++i) {
      const auto& [record, held] = targets[i];
      varno::InterchangeTarget target;
      target.text = unit.targets[i].text;
      if (!held.lean_tags || !convert::lean_target_tags_record(held.lean_tags.get(), target.tags)) {
        Ref tags = held.lean_tags ? tags_field(record) : Ref::borrow(held.tags.get());
        if (tags.get() != Py_None) target.tags = convert::py_target_tags_for_texts(tags.get());
      }
      pending.targets.emplace_back(unit.targets[i].locale, std::move(target));
    }
    unit.pending = std::move(pending);
    return true;
  }

  static Ref tags_field(PyObject* record) {
    Ref tags(PyObject_GetAttrString(record, "tags"));
    if (!tags) throw pyx::PythonErrorSet{};
    return tags;
  }

  const convert::DataModelClasses& classes_;
  const LocaleArgs& locale_;
  Undo undo_;
};

// Undoes the unit's placeholders as the projection does; false when the
// engine refuses, or finds anything to warn about (a text whose parts no
// longer spell it, a translation that leaves out, invents or unpairs a code):
// the projection then undoes the unit and gives the warning.
bool undo_placeholders(UnitRead& unit, Undo undo) {
  if (!unit.pending) return true;
  ph::UnitReport report;
  auto done = undo == Undo::Resolve ? ph::resolve_unit_placeholders(std::move(*unit.pending), &report)
                                    : ph::literalize_unit_placeholders(std::move(*unit.pending), &report);
  unit.pending.reset();
  // A translation edited after reading is taken as its text; with every code
  // in place the projection writes it without a word, and so does this road.
  if (!done.ok() || !report.only_edited_targets()) return false;
  varno::InterchangeUnit undone = std::move(done).value();
  if (undone.targets.size() != unit.targets.size()) return false;
  unit.source = std::move(undone.source);
  unit.target = std::move(undone.target);
  for (std::size_t i = 0; i < unit.targets.size(); ++i) unit.targets[i].text = std::move(undone.targets[i].second.text);
  return true;
}

// Whether a text the file cannot carry is left: NUL, which the export refuses.
bool holds_nul(const UnitRead& unit) noexcept {
  auto nul = [](std::string_view text) { return text.find('\0') != std::string_view::npos; };
  if (nul(unit.source) || (unit.target && nul(*unit.target))) return true;
  for (const TargetRead& target : unit.targets) {
    if (target.text && nul(*target.text)) return true;
  }
  for (const CommentRead& comment : unit.comments) {
    if (nul(comment.context)) return true;
  }
  return false;
}

// ---- the entry -------------------------------------------------------------------

// One quoted PO string's text, for the escapes the Python builder reads the
// same way whatever follows them; false for a literal it refuses or an
// escape left to it (numeric escapes, which must together form UTF-8).
bool decode_literal(std::string_view literal, std::string& out) {
  if (literal.size() < 2 || literal.front() != '"' || literal.back() != '"') return false;
  const std::string_view body = literal.substr(1, literal.size() - 2);
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (c != '\\') {
      out += c;
      continue;
    }
    if (i + 1 >= body.size()) return false;
    const char letter = body[++i];
    switch (letter) {
      case 'a': out += '\a'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'v': out += '\v'; break;
      case '\\': out += '\\'; break;
      case '"': out += '"'; break;
      default:
        if ((letter >= '0' && letter <= '7') || letter == 'x' || letter == 'u' || letter == 'U') return false;
        if (static_cast<unsigned char>(letter) >= 0x80) return false;
        out += letter;  // an unknown escape stands for its letter
    }
  }
  return true;
}

// The previous strings from their raw lines ("msgid \"...\"" and the string
// lines that continue it); false where the Python builder would refuse them
// or an escape is left to it.
bool apply_previous(std::string_view raw, varno::PoLayoutEntry& entry) {
  if (raw.empty()) return true;
  std::optional<std::string>* current = nullptr;
  std::size_t number = 0;
  while (true) {
    const std::size_t end = raw.find('\n');
    std::string_view line = raw.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (++number > kMaxRepeated) return false;
    line = py_strip(line);
    struct Keyword {
      std::string_view prefix;
      std::optional<std::string> varno::PoLayoutEntry::*field;
    };
    static constexpr std::array<Keyword, 3> kKeywords{{
        {"msgctxt ", &varno::PoLayoutEntry::previous_msgctxt},
        {"msgid_plural ", &varno::PoLayoutEntry::previous_msgid_plural},
        {"msgid ", &varno::PoLayoutEntry::previous_msgid},
    }};
    bool matched = false;
    for (const Keyword& keyword : kKeywords) {
      if (!line.starts_with(keyword.prefix)) continue;
      std::string value;
      if (!decode_literal(py_strip(line.substr(keyword.prefix.size())), value)) return false;
      current = &(entry.*keyword.field);
      *current = std::move(value);
      matched = true;
      break;
    }
    if (!matched && line.starts_with('"') && current != nullptr) {
      std::string value = current->value_or(std::string());
      if (!decode_literal(line, value)) return false;
      *current = std::move(value);
    }
    if (end == std::string_view::npos) break;
    raw.remove_prefix(end + 1);
  }
  return true;
}

// The flags of the stored text: its comma-separated items, trimmed, without
// empty ones and "fuzzy" (which the status gives).
void append_stored_flags(std::string_view raw, std::vector<std::string>& flags) {
  while (true) {
    const std::size_t comma = raw.find(',');
    const std::string_view flag = py_strip(raw.substr(0, comma));
    if (!flag.empty() && flag != kFuzzy) flags.emplace_back(flag);
    if (comma == std::string_view::npos) break;
    raw.remove_prefix(comma + 1);
  }
}

// The references of the stored text: items joined with ", " (as the PO
// reader keeps them) or a "#:" line (as XLIFF or TMX may carry it), each as
// (path, line) split at its last colon when a line number follows it.
void append_stored_references(std::string_view raw, std::vector<std::pair<std::string, std::string>>& out) {
  std::vector<std::string_view> tokens;
  std::size_t at = 0;
  std::size_t length = 0;
  while (at < raw.size()) {
    while (at < raw.size() && is_space_at(raw, at, length)) at += length;
    const std::size_t start = at;
    while (at < raw.size() && !is_space_at(raw, at, length)) at += length;
    const std::string_view token = raw.substr(start, at - start);
    // A lone comma joins nothing.
    if (token.find_first_not_of(',') != std::string_view::npos) tokens.push_back(token);
  }
  bool joined = true;
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) joined = joined && tokens[i].ends_with(',');
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    std::string_view reference = tokens[i];
    if (joined && i + 1 < tokens.size()) reference.remove_suffix(1);
    const std::size_t colon = reference.rfind(':');
    const std::string_view line = colon == std::string_view::npos ? std::string_view() : reference.substr(colon + 1);
    const bool numbered = !line.empty() && line.find_first_not_of("0123456789") == std::string_view::npos;
    if (numbered) {
      out.emplace_back(std::string(reference.substr(0, colon)), std::string(line));
    } else {
      out.emplace_back(std::string(reference), std::string());
    }
  }
}

// Whether a stored mark reads as true, as str.strip().casefold() and the
// true words read it; nullopt for a word with a non-ASCII character, which
// may fold onto an ASCII one and is left to the per-unit road.
std::optional<bool> true_word(std::string_view raw) {
  const std::string_view value = py_strip(raw);
  std::string folded;
  for (const char c : value) {
    if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
    folded += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return folded == "1" || folded == "on" || folded == "true" || folded == "yes";
}

// A comment's text with every CR, alone or before LF, turned into LF: a CR
// would end the comment line for readers that take it as a line end.
void append_comment_text(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out += text[i];
    } else if (i + 1 >= text.size() || text[i + 1] != '\n') {
      out += '\n';
    }
  }
}

std::size_t entry_bytes(const varno::PoLayoutEntry& entry) noexcept {
  std::size_t total = entry.msgid.size() + entry.msgstr.size() + entry.comment.size() + entry.tcomment.size();
  for (const auto* optional : {&entry.msgctxt, &entry.previous_msgctxt, &entry.previous_msgid,
                               &entry.previous_msgid_plural}) {
    if (*optional) total += (*optional)->size();
  }
  for (const std::string& flag : entry.flags) total += flag.size();
  for (const auto& [path, line] : entry.occurrences) total += path.size() + line.size();
  return total;
}

// A plural form's facts for its group, beside its entry's fields.
struct FormFacts {
  std::string base_id;
  std::string plural_source;
  std::string target;
  std::optional<std::uint32_t> explicit_index;
  std::optional<std::uint32_t> suffix_index;
  PyObject* category = nullptr;
};

struct BuiltEntry {
  varno::PoLayoutEntry entry;
  std::string key;  // its (context, msgid) pair as the key set holds it
  bool marked_fuzzy = false;  // written fuzzy for its line feeds
  std::optional<FormFacts> form;  // for a plural form, which is not laid out here
  std::size_t end = 0;  // where its text ends in the run
};

constexpr std::uint64_t kMaxGettextIndex = 4294967295ULL;

// Plain ASCII digits as a gettext index; nullopt for anything else (the
// per-unit road reads it as int() does, or refuses it) or past the limit.
std::optional<std::uint32_t> plain_index(std::string_view digits) {
  if (digits.empty() || digits.size() > 10) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value > kMaxGettextIndex) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

// The "[N]" suffix of a plural form's id as `^(.*)\[(\d+)\]$` reads it:
// the base and the index; `matched` false when there is none. False when
// the digits are not plain ASCII or the index is past the limit.
bool plural_suffix(std::string_view id, std::string_view& base, std::optional<std::uint32_t>& index) {
  index.reset();
  if (!id.ends_with(']')) return true;
  const std::size_t open = id.rfind('[');
  if (open == std::string_view::npos) return true;
  const std::string_view digits = id.substr(open + 1, id.size() - open - 2);
  if (digits.empty()) return true;
  bool ascii_digits = true;
  for (const char c : digits) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;  // maybe a Unicode digit: \d matches it
    ascii_digits = ascii_digits && c >= '0' && c <= '9';
  }
  // `.` matches no line feed.
  if (!ascii_digits || id.substr(0, open).find('\n') != std::string_view::npos) return true;
  index = plain_index(digits);
  if (!index) return false;
  base = id.substr(0, open);
  return true;
}

// The entry of a unit whose placeholders are undone, as the Python builder
// gives it (for a plural form, the entry its group opens with, and the
// form's facts); nullopt where the per-unit road must take the unit. The
// unit's texts are moved into the entry.
std::optional<BuiltEntry> build_entry(UnitRead& unit, PyObject* draft, PyObject* unknown) {
  if (holds_nul(unit)) return std::nullopt;
  BuiltEntry built;
  varno::PoLayoutEntry& entry = built.entry;
  const ExtensionsRead& extensions = unit.extensions;
  // A plural form's entry is its group's: it takes its context and msgid
  // from the group's id, and gives back the form's id without its index.
  std::string_view entry_id = unit.id;
  std::string_view identity = unit.id;
  if (unit.plural) {
    FormFacts form;
    std::string_view base;
    if (!plural_suffix(unit.id, base, form.suffix_index)) return std::nullopt;
    if (form.suffix_index) identity = base;
    if (extensions.po_entry_index) {
      form.base_id = "po-entry-" + *extensions.po_entry_index;
    } else {
      form.base_id = form.suffix_index ? std::string(base) : unit.id;
    }
    form.plural_source = extensions.po_msgid_plural ? *extensions.po_msgid_plural : unit.plural->variant;
    const std::optional<std::string>& raw_index =
        unit.plural->gettext_index ? unit.plural->gettext_index : extensions.gettext_index;
    if (raw_index) {
      form.explicit_index = plain_index(*raw_index);
      if (!form.explicit_index) return std::nullopt;
    }
    form.category = unit.plural->category;
    if (form.base_id.size() > kMaxTakenBytes || form.plural_source.size() > kMaxTakenBytes) return std::nullopt;
    built.form = std::move(form);
    entry_id = built.form->base_id;
  }
  const std::size_t separator = entry_id.find('\x04');
  if (separator != std::string_view::npos) entry.msgctxt = std::string(entry_id.substr(0, separator));
  if (extensions.po_msgctxt) entry.msgctxt = *extensions.po_msgctxt;
  if (extensions.po_msgid) {
    entry.msgid = *extensions.po_msgid;
  } else if (separator != std::string_view::npos) {
    entry.msgid = std::string(entry_id.substr(separator + 1));
  } else {
    entry.msgid = std::move(unit.source);
  }
  // The context key of the first comment with one wins over the id's.
  for (CommentRead& comment : unit.comments) {
    if (comment.context_key) {
      entry.msgctxt = std::move(*comment.context_key);
      break;
    }
  }
  std::size_t translator = 0;
  std::size_t extracted = 0;
  for (const CommentRead& comment : unit.comments) {
    std::string& block = comment.translator ? entry.tcomment : entry.comment;
    std::size_t& count = comment.translator ? translator : extracted;
    if (count++ > 0) block += '\n';
    append_comment_text(block, comment.context);
  }
  TargetRead* selected = unit.selected >= 0 ? &unit.targets[static_cast<std::size_t>(unit.selected)] : nullptr;
  std::string translation;
  if (selected != nullptr) {
    if (selected->text) translation = std::move(*selected->text);
  } else if (unit.target) {
    translation = std::move(*unit.target);
  }
  PyObject* status = selected != nullptr ? selected->status : unit.status;
  if (status == unknown) status = unit.status;
  const bool fuzzy = status == draft;
  if (fuzzy) entry.flags.emplace_back(kFuzzy);
  if (extensions.flags) append_stored_flags(*extensions.flags, entry.flags);
  if (entry.flags.size() > kMaxRepeated) return std::nullopt;
  if (extensions.references) append_stored_references(*extensions.references, entry.occurrences);
  if (entry.occurrences.size() > kMaxRepeated) return std::nullopt;
  if (extensions.po_previous) {
    if (extensions.po_previous->size() > kMaxTakenBytes) return std::nullopt;
    if (!apply_previous(*extensions.po_previous, entry)) return std::nullopt;
  }
  const std::optional<std::string>& obsolete = extensions.po_obsolete ? extensions.po_obsolete : extensions.obsolete;
  if (obsolete) {
    const std::optional<bool> word = true_word(*obsolete);
    if (!word) return std::nullopt;
    entry.obsolete = *word;
  }
  // The marker of the unit id, unless reading the entry gives the id back.
  bool marked = true;
  if (extensions.varno_unit_id) {
    identity = *extensions.varno_unit_id;
  } else if (extensions.po_msgid) {
    marked = false;
  }
  if (marked && !entry.msgctxt && !entry.msgid.empty() && is_xml_text(entry.msgid) && identity == entry.msgid) {
    marked = false;
  }
  if (marked) {
    if (identity.size() > kMaxTakenBytes) return std::nullopt;
    if (!entry.comment.empty()) entry.comment += '\n';
    entry.comment += kMarkerPrefix;
    append_hex(entry.comment, identity);
  }
  if (entry_bytes(entry) + translation.size() > kMaxTakenBytes) return std::nullopt;
  // Gettext joins context and msgid with U+0004: the per-unit road refuses it.
  if (entry.msgid.find('\x04') != std::string::npos) return std::nullopt;
  if (entry.msgctxt && entry.msgctxt->find('\x04') != std::string::npos) return std::nullopt;
  if (built.form) {
    if (built.form->plural_source.find('\x04') != std::string::npos) return std::nullopt;
    built.form->target = std::move(translation);
    return built;
  }
  entry.msgstr = std::move(translation);
  // An entry whose texts disagree on a leading or trailing line feed is
  // written fuzzy: gettext refuses to compile it otherwise.
  if (!entry.obsolete && !fuzzy && !entry.msgstr.empty() &&
      (starts_with_line_feed(entry.msgid) != starts_with_line_feed(entry.msgstr) ||
       ends_with_line_feed(entry.msgid) != ends_with_line_feed(entry.msgstr))) {
    entry.flags.insert(entry.flags.begin(), std::string(kFuzzy));
    built.marked_fuzzy = true;
  }
  if (entry.msgctxt) {
    built.key = *entry.msgctxt;
    built.key += '\x04';
  }
  built.key += entry.msgid;
  return built;
}

// Lays the entry out after a line feed at the end of `out`; false, with
// `out` as it was, for an entry the PO readers would refuse as laid out
// (the per-unit road refuses it).
bool lay_out(std::string& out, const varno::PoLayoutEntry& entry) {
  const std::size_t start = out.size();
  out += '\n';
  varno::append_po_layout(out, entry, po::kPythonCharClasses);
  std::string_view laid_out = std::string_view(out).substr(start);
  while (laid_out.starts_with('\n')) laid_out.remove_prefix(1);
  while (laid_out.ends_with('\n')) laid_out.remove_suffix(1);
  bool fits = laid_out.size() + 1 <= kMaxEntryBytes;
  if (fits && laid_out.size() >= kMaxEntryLines) {
    std::size_t lines = 1;
    for (const char c : laid_out) lines += c == '\n';
    fits = lines <= kMaxEntryLines;
  }
  if (!fits) out.resize(start);
  return fits;
}

// ---- the call ----------------------------------------------------------------------

using arg_values::type_error;

std::optional<std::string> optional_text_arg(PyObject* value) {
  if (value == Py_None) return std::nullopt;
  if (!PyUnicode_Check(value)) type_error("str or None", value);
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(value, &size);
  if (data == nullptr) throw pyx::PythonErrorSet{};
  return std::string(data, static_cast<std::size_t>(size));
}

Ref new_text(std::string_view text) {
  return Ref(pyx::check_created(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr),
                                "str"));
}

Ref optional_text(const std::optional<std::string>& text) {
  return text ? new_text(*text) : Ref::borrow(Py_None);
}

Ref optional_index(const std::optional<std::uint32_t>& index) {
  if (!index) return Ref::borrow(Py_None);
  return Ref(pyx::check_created(PyLong_FromUnsignedLong(*index), "int"));
}

Ref new_tuple(std::initializer_list<PyObject*> items) {
  Ref tuple(pyx::check_created(PyTuple_New(static_cast<Py_ssize_t>(items.size())), "tuple"));
  Py_ssize_t i = 0;
  for (PyObject* item : items) PyTuple_SET_ITEM(tuple.get(), i++, Py_NewRef(item));
  return tuple;
}

// The entries of a run of units, read and built in rounds that double from
// a few units up to the batch: a run ends at the first unit this road does
// not take, and a unit left to the per-unit road (an edit that lost a code,
// a renamed entry) must not cost a read of the whole batch after it, or a
// document with many such units is read again for each of them.
class RunBuilder {
 public:
  RunBuilder(UnitReader& reader, Undo undo, const convert::DataModelClasses& classes)
      : reader_(reader),
        undo_(undo),
        draft_(classes.status_member(varno::NativeTranslationStatus::Draft)),
        unknown_(classes.status_member(varno::NativeTranslationStatus::Unknown)) {}

  void build(PyObject* items, Py_ssize_t start, Py_ssize_t end) {
    // Built entries view their units: the units never move once read.
    units_.reserve(static_cast<std::size_t>(end - start));
    built_.reserve(units_.capacity());
    Py_ssize_t next = start;
    Py_ssize_t round = kFirstRound;
    while (next < end) {
      const std::size_t first = units_.size();
      const Py_ssize_t stop = std::min(end, next + round);
      const bool read_all = read(items, next, stop);
      if (!build_from(first) || !read_all) return;
      next = stop;
      round = std::min<Py_ssize_t>(round * 2, static_cast<Py_ssize_t>(kBatchUnits));
    }
  }

  std::vector<BuiltEntry>& built() noexcept { return built_; }
  const std::string& out() const noexcept { return out_; }

 private:
  static constexpr Py_ssize_t kFirstRound = 8;

  // Reads items[from:to] with the interpreter lock; false when a unit ends the run.
  bool read(PyObject* items, Py_ssize_t from, Py_ssize_t to) {
    work_ = 0;
    for (Py_ssize_t i = from; i < to; ++i) {
      Ref pair = Ref::borrow(PyList_GET_ITEM(items, i));
      UnitRead unit;
      if (!reader_.read(pair.get(), unit, keep_)) return false;
      work_ += unit.source.size() + (unit.target ? unit.target->size() : 0);
      keep_.push_back(std::move(pair));
      const bool plural = unit.plural.has_value();
      units_.push_back(std::move(unit));
      // A plural form ends the run: the units after it are read by the next call.
      if (plural) return false;
    }
    return true;
  }

  // Builds the entries of the units read from `first` on, without the
  // interpreter lock; false when one ends the run.
  bool build_from(std::size_t first) {
    pyx::AllowThreadsFor unlocked(work_);
    for (std::size_t i = first; i < units_.size(); ++i) {
      UnitRead& unit = units_[i];
      if (!undo_placeholders(unit, undo_)) return false;
      std::optional<BuiltEntry> entry = build_entry(unit, draft_, unknown_);
      if (!entry) return false;
      if (entry->form) {
        // A plural form ends the run: its group's entry is written once
        // every form is in.
        built_.push_back(std::move(*entry));
        return false;
      }
      if (!lay_out(out_, entry->entry)) return false;
      entry->end = out_.size();
      built_.push_back(std::move(*entry));
    }
    return true;
  }

  UnitReader& reader_;
  Undo undo_;
  PyObject* draft_;
  PyObject* unknown_;
  std::vector<UnitRead> units_;
  std::vector<Ref> keep_;
  std::vector<BuiltEntry> built_;
  std::string out_;
  std::size_t work_ = 0;
};

// The entry a plural form's group opens with, as the fields of an entry
// record in the order of the exporter's entry rows (msgctxt, msgid, its
// msgid_plural and msgstr and the plural target, all three empty here, which
// the group sets; comment, tcomment, previous msgctxt, msgid and
// msgid_plural, obsolete, flags, occurrences), and the form's facts: (group
// id, plural source, translation, explicit index, category, suffix index,
// entry fields).
Ref form_tuple(const BuiltEntry& built) {
  const varno::PoLayoutEntry& entry = built.entry;
  const FormFacts& form = *built.form;
  Ref flags(pyx::check_created(PyList_New(0), "list"));
  for (const std::string& flag : entry.flags) {
    Ref text = new_text(flag);
    if (PyList_Append(flags.get(), text.get()) < 0) throw pyx::PythonErrorSet{};
  }
  Ref occurrences(pyx::check_created(PyList_New(0), "list"));
  for (const auto& [path, line] : entry.occurrences) {
    Ref pair = new_tuple({new_text(path).get(), new_text(line).get()});
    if (PyList_Append(occurrences.get(), pair.get()) < 0) throw pyx::PythonErrorSet{};
  }
  Ref empty = new_text("");
  Ref fields = new_tuple({optional_text(entry.msgctxt).get(), new_text(entry.msgid).get(), empty.get(), empty.get(),
                          empty.get(), new_text(entry.comment).get(), new_text(entry.tcomment).get(),
                          optional_text(entry.previous_msgctxt).get(), optional_text(entry.previous_msgid).get(),
                          optional_text(entry.previous_msgid_plural).get(), entry.obsolete ? Py_True : Py_False,
                          flags.get(), occurrences.get()});
  return new_tuple({new_text(form.base_id).get(), new_text(form.plural_source).get(), new_text(form.target).get(),
                    optional_index(form.explicit_index).get(), form.category, optional_index(form.suffix_index).get(),
                    fields.get()});
}

constexpr pyx::Param kParams[] = {{"items", true},          {"start", true}, {"target_locale", true},
                                  {"folded_locale", true}, {"undo", true},  {"keys", true}};
constexpr pyx::Signature kSignature{"write_po_entries", kParams};

PyObject* write_po_entries(PyObject*, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
  return pyx::guarded([&]() -> PyObject* {
    const auto bound = pyx::bind<6>(kSignature, argv, nargs, kwnames);
    PyObject* items = bound[0];
    if (!PyList_Check(items)) type_error("list", items);
    const long start = arg_values::integer(bound[1]);
    if (start < 0 || start > PyList_GET_SIZE(items)) {
      PyErr_SetString(PyExc_ValueError, "start lies outside the items");
      throw pyx::PythonErrorSet{};
    }
    LocaleArgs locale;
    locale.locale = optional_text_arg(bound[2]);
    const std::optional<std::string> folded = optional_text_arg(bound[3]);
    if (locale.locale.has_value() != folded.has_value()) {
      PyErr_SetString(PyExc_ValueError, "folded_locale must be given with target_locale, and only then");
      throw pyx::PythonErrorSet{};
    }
    locale.folded = folded.value_or(std::string());
    const long undo = arg_values::integer(bound[4]);
    if (undo < 0 || undo > 2) {
      PyErr_SetString(PyExc_ValueError, "undo must be 0, 1 or 2");
      throw pyx::PythonErrorSet{};
    }
    PyObject* keys = bound[5];
    if (!PySet_CheckExact(keys)) type_error("set", keys);

    const convert::DataModelClasses classes = convert::import_data_model_classes();
    UnitReader reader(classes, locale, static_cast<Undo>(undo));
    const Py_ssize_t end = std::min<Py_ssize_t>(PyList_GET_SIZE(items), start + static_cast<Py_ssize_t>(kBatchUnits));
    RunBuilder run(reader, static_cast<Undo>(undo), classes);
    run.build(items, start, end);
    std::vector<BuiltEntry>& built = run.built();
    const std::string& out = run.out();

    // Claimed in order: a pair an earlier entry holds ends the run, and the
    // per-unit road renames that entry.
    Ref warnings(pyx::check_created(PyList_New(0), "list"));
    std::size_t taken = 0;
    std::size_t written = 0;
    Ref form = Ref::borrow(Py_None);
    for (BuiltEntry& entry : built) {
      if (entry.form) {
        form = form_tuple(entry);
        break;
      }
      Ref key = new_text(entry.key);
      const int held = PySet_Contains(keys, key.get());
      if (held < 0) throw pyx::PythonErrorSet{};
      if (held > 0) break;
      if (PySet_Add(keys, key.get()) < 0) throw pyx::PythonErrorSet{};
      if (entry.marked_fuzzy) {
        Ref msgid = new_text(entry.entry.msgid);
        if (PyList_Append(warnings.get(), msgid.get()) < 0) throw pyx::PythonErrorSet{};
      }
      written = entry.end;
      ++taken;
    }
    Ref data(pyx::check_created(PyBytes_FromStringAndSize(out.data(), static_cast<Py_ssize_t>(written)), "bytes"));
    Ref stop(pyx::check_created(PyLong_FromSsize_t(start + static_cast<Py_ssize_t>(taken)), "int"));
    return PyTuple_Pack(4, data.get(), stop.get(), warnings.get(), form.get());
  });
}

PyMethodDef kDef{"write_po_entries", pyx::fastcall(write_po_entries), METH_FASTCALL | METH_KEYWORDS,
                 "write_po_entries(items, start, target_locale, folded_locale, undo, keys)\n--\n\n"};

}  // namespace

PyMethodDef* write_po_entries_def() { return &kDef; }

}  // namespace ixn
