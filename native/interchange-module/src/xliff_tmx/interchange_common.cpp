#include "xliff_tmx/interchange_common.hpp"

#include <cstring>

#include "convert/from_python.hpp"
#include "convert/to_python.hpp"
#include "pyx/utf8_str.hpp"
#include "varno/quote.hpp"

namespace ixn::lib {

pyx::ErrorValue interchange_error_into_pyerr(const varno::InterchangeError& error,
                                             std::optional<std::string> filename) {
  switch (error.kind) {
    case varno::InterchangeError::Kind::Message: return pyx::ErrorValue::value_error(error.message);
    case varno::InterchangeError::Kind::Xml: return pyx::ErrorValue::value_error("invalid XML: " + error.message);
    case varno::InterchangeError::Kind::Io: return os_error_into_pyerr(error.io, error.path ? error.path : filename);
  }
  return pyx::ErrorValue::value_error(error.message);
}

pyx::ErrorValue reading_error_into_pyerr(const varno::InterchangeError& error, const std::string& path) {
  if (error.kind == varno::InterchangeError::Kind::Xml) {
    return pyx::ErrorValue::value_error("invalid XML: " + error.message + " in " + path);
  }
  // The reader's own refusals (a document cut before its root closes, an
  // entity it does not know) name the file they are about, once.
  if (error.kind == varno::InterchangeError::Kind::Message && error.message.find(path) == std::string::npos) {
    return pyx::ErrorValue::value_error(path + ": " + error.message);
  }
  return interchange_error_into_pyerr(error);
}

pyx::ErrorValue os_error_into_pyerr(const varno::IoError& error, std::optional<std::string> filename) {
  if (!error.os_errno) return pyx::ErrorValue::os_error(error.message);
  varno::IoError system = error;
  // A refusal the native code made with an error number (a path that is no
  // regular file) keeps its own text.
  if (error.kind != varno::IoErrorKind::InvalidInput) {
    char buffer[256];
    // GNU strerror_r may return a static string instead of filling the buffer.
    const char* text = strerror_r(*error.os_errno, buffer, sizeof buffer);
    system.message = text != nullptr ? text : "Unknown error";
  }
  return pyx::ErrorValue::io(std::move(system), std::move(filename));
}

std::string text_arg(PyObject* value, const char* name) {
  try {
    return convert::py_text(value);
  } catch (const pyx::PythonErrorSet&) {
    pyx::add_parameter_note(name);
    throw;
  }
}

std::optional<std::string> optional_text_arg(PyObject* value, const char* name) {
  if (value == nullptr || value == Py_None) return std::nullopt;
  return text_arg(value, name);
}

bool bool_arg(PyObject* value, const char* name) {
  if (value == nullptr) return false;
  if (!PyBool_Check(value)) {
    PyErr_Format(PyExc_TypeError, "'%s' object is not an instance of 'bool'", Py_TYPE(value)->tp_name);
    pyx::add_parameter_note(name);
    throw pyx::PythonErrorSet{};
  }
  return value == Py_True;
}

varno::InterchangeKind parse_format_name(const std::string& value) {
  if (value == "xliff") return varno::InterchangeKind::Xliff;
  if (value == "tmx") return varno::InterchangeKind::Tmx;
  throw pyx::ErrorValue::value_error("format_name must be 'tmx' or 'xliff', got " + varno::quote_text(value));
}

varno::ReaderMode parse_mode_name(const std::string& value) {
  if (auto mode = varno::parse_reader_mode(value)) return *mode;
  throw pyx::ErrorValue::value_error("mode must be 'full', 'text', or 'text_status', got " + varno::quote_text(value));
}

pyx::Ref py_str(std::string_view text) {
  if (PyObject* str = pyx::try_new_str_utf8(text)) return pyx::Ref(str);
  if (PyErr_Occurred()) throw pyx::PythonErrorSet{};
  return pyx::Ref(pyx::check_created(
      PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogatepass"), "str"));
}

namespace {

// A cheap mix of the length and the first and last eight bytes: the texts
// hashed here are at most kMaxLength bytes, and a full comparison follows.
std::uint64_t text_hash(std::string_view text) noexcept {
  std::uint64_t head = 0;
  std::uint64_t tail = 0;
  const std::size_t n = text.size();
  if (n >= 8) {
    std::memcpy(&head, text.data(), 8);
    std::memcpy(&tail, text.data() + n - 8, 8);
  } else if (n > 0) {
    std::memcpy(&head, text.data(), n);
  }
  std::uint64_t hash = (head ^ (n * 0x9e3779b97f4a7c15ull)) * 0xff51afd7ed558ccdull;
  hash ^= (tail + (hash >> 29)) * 0xc4ceb9fe1a85ec53ull;
  return hash ^ (hash >> 32);
}

// A new tuple that takes over the given references.
template <std::size_t N>
pyx::Ref steal_tuple(pyx::Ref (&items)[N]) {
  pyx::Ref tuple(pyx::check_created(PyTuple_New(static_cast<Py_ssize_t>(N)), "tuple"));
  for (std::size_t i = 0; i < N; ++i) PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(i), items[i].release());
  return tuple;
}

}  // namespace

pyx::Ref BatchStrings::get(std::string_view text) {
  if (text.size() > kMaxLength) return py_str(text);
  const std::uint64_t hash = text_hash(text);
  std::size_t slot = static_cast<std::size_t>(hash) & (kSlots - 1);
  while (slots_[slot] != kEmpty) {
    const Entry& entry = entries_[slots_[slot]];
    if (entry.hash == hash && entry.text == text) return pyx::Ref::borrow(entry.object.get());
    slot = (slot + 1) & (kSlots - 1);
  }
  pyx::Ref made = py_str(text);
  if (entries_.size() < kMaxEntries) {
    slots_[slot] = static_cast<std::uint8_t>(entries_.size());
    entries_.push_back(Entry{hash, std::string(text), pyx::Ref::borrow(made.get())});
  }
  return made;
}

namespace {

// Equality of two short texts without a library call for each: the kept
// maps are compared entry by entry for every record.
bool same_text(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  const std::size_t n = a.size();
  if (n >= 8) {
    std::uint64_t x;
    std::uint64_t y;
    for (std::size_t i = 0; i + 8 <= n; i += 8) {
      std::memcpy(&x, a.data() + i, 8);
      std::memcpy(&y, b.data() + i, 8);
      if (x != y) return false;
    }
    std::memcpy(&x, a.data() + n - 8, 8);
    std::memcpy(&y, b.data() + n - 8, 8);
    return x == y;
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

}  // namespace

bool ExtensionsTemplate::Kept::has_keys_of(const varno::OrderedStringMap& map) const noexcept {
  if (!dict || map.size() != entries.size()) return false;
  for (std::size_t i = 0; i < map.size(); ++i) {
    if (!same_text(map[i].first, entries[i].key)) return false;
  }
  return true;
}

pyx::Ref ExtensionsTemplate::make(const varno::OrderedStringMap& map, std::string_view unit_id_text,
                                  PyObject* unit_id, BatchStrings& strings) {
  // A map of one entry (a TMX unit's id) costs less to build than to look up.
  if (map.size() < 2) {
    pyx::Ref dict(pyx::check_created(PyDict_New(), "dict"));
    for (const auto& [key, value] : map) {
      pyx::Ref k = strings.get(key);
      pyx::Ref v = value == unit_id_text ? pyx::Ref::borrow(unit_id) : strings.get(value);
      if (PyDict_SetItem(dict.get(), k.get(), v.get()) < 0) pyx::creation_failed("dict");
    }
    return dict;
  }
  for (Kept& kept : kept_) {
    if (!kept.has_keys_of(map)) continue;
    // The copy has every key in place; a value that differs from the kept
    // one is put over it (the key keeps its place in the order).
    pyx::Ref dict(pyx::check_created(PyDict_Copy(kept.dict.get()), "dict"));
    for (std::size_t i = 0; i < map.size(); ++i) {
      Entry& entry = kept.entries[i];
      const std::string& value = map[i].second;
      pyx::Ref replacement;
      if (entry.kind == Kind::UnitId && same_text(value, unit_id_text)) {
        replacement = pyx::Ref::borrow(unit_id);
      } else if (entry.kind == Kind::Same && same_text(value, entry.value)) {
        continue;
      } else {
        // A value seen to change once is taken as changing from record to
        // record (a note's text, say) and no longer compared.
        if (entry.kind == Kind::Same) entry.kind = Kind::Changes;
        replacement = same_text(value, unit_id_text) ? pyx::Ref::borrow(unit_id) : py_str(value);
      }
      if (PyDict_SetItem(dict.get(), entry.key_object.get(), replacement.get()) < 0) pyx::creation_failed("dict");
    }
    return dict;
  }
  // Worth keeping only for a map whose copy saves two or more entries.
  std::size_t kept = 0;
  bool reusable = map.size() <= kMaxEntries;
  for (const auto& [key, value] : map) {
    if (value != unit_id_text) ++kept;
    if (key.size() > kMaxLength || value.size() > kMaxLength) reusable = false;
  }
  reusable = reusable && kept >= 2;
  pyx::Ref dict(pyx::check_created(PyDict_New(), "dict"));
  std::vector<Entry> entries;
  if (reusable) entries.reserve(map.size());
  for (const auto& [key, value] : map) {
    pyx::Ref k = strings.get(key);
    // The "unit_id" entry mostly repeats the unit id itself.
    const bool is_unit_id = value == unit_id_text;
    pyx::Ref v = is_unit_id ? pyx::Ref::borrow(unit_id) : strings.get(value);
    if (PyDict_SetItem(dict.get(), k.get(), v.get()) < 0) pyx::creation_failed("dict");
    if (reusable) {
      entries.push_back(Entry{key, is_unit_id ? std::string() : value, is_unit_id ? Kind::UnitId : Kind::Same,
                              std::move(k)});
    }
  }
  if (reusable) {
    Kept& slot = kept_[next_];
    next_ = (next_ + 1) % kept_.size();
    slot.entries = std::move(entries);
    slot.dict = pyx::Ref(pyx::check_created(PyDict_Copy(dict.get()), "dict"));
  }
  return dict;
}

pyx::Ref record_to_tuple(varno::InterchangeRecord& record, RecordContext& context, pyx::Ref projection) {
  BatchStrings& strings = context.strings;
  pyx::Ref pairs(pyx::check_created(PyList_New(static_cast<Py_ssize_t>(record.target_pairs.size())), "list"));
  for (std::size_t i = 0; i < record.target_pairs.size(); ++i) {
    pyx::Ref pair[2] = {strings.get(record.target_pairs[i].first), py_str(record.target_pairs[i].second)};
    pyx::Ref tuple = steal_tuple(pair);
    // A pair of strs can be in no reference cycle; the collector would
    // find that out itself on its first pass over it.
    PyObject_GC_UnTrack(tuple.get());
    PyList_SET_ITEM(pairs.get(), static_cast<Py_ssize_t>(i), tuple.release());
  }
  pyx::Ref unit_id = py_str(record.unit_id);
  pyx::Ref extensions = context.extensions.make(record.extensions, record.unit_id, unit_id.get(), strings);
  pyx::Ref items[8] = {
      pyx::Ref::borrow(record.complex ? Py_True : Py_False),
      std::move(unit_id),
      py_str(record.source),
      record.target ? py_str(*record.target) : pyx::Ref::borrow(Py_None),
      std::move(pairs),
      strings.get(record.status),
      std::move(extensions),
      record.raw_xml ? pyx::Ref(pyx::check_created(PyBytes_FromStringAndSize(
                                                       record.raw_xml->data(),
                                                       static_cast<Py_ssize_t>(record.raw_xml->size())),
                                                   "bytes"))
                     : pyx::Ref::borrow(Py_None),
  };
  if (!projection) return steal_tuple(items);
  pyx::Ref projected_items[9];
  for (std::size_t i = 0; i < 8; ++i) projected_items[i] = std::move(items[i]);
  projected_items[8] = std::move(projection);
  return steal_tuple(projected_items);
}

}  // namespace ixn::lib
