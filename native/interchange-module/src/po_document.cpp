/*
 * Reads a Python document into native records for PO output. Locales come first, then extensions,
 * then units, so a document that does not qualify is turned away before its units are converted.
 * Header units met on the way can be merged into the extensions instead of being kept as units,
 * which makes the extensions complete only once the loop over the units has ended.
 */
#include "po_document.hpp"

#include <map>

#include "convert/from_python.hpp"
#include "pyx/error.hpp"
#include "pyx/ref.hpp"
#include "varno/po_parser.hpp"
#include "varno/po_writer.hpp"

namespace ixn::po {

namespace {

using pyx::Ref;

Ref attribute(PyObject* object, const char* name) {
  Ref value(PyObject_GetAttrString(object, name));
  if (!value) throw pyx::PythonErrorSet{};
  return value;
}

// Linear search for the first entry with the key; the pointer leads into the map, so writing
// through it changes the entry in place.
std::string* find(varno::OrderedStringMap& map, std::string_view key) {
  for (auto& [k, v] : map) {
    if (k == key) return &v;
  }
  return nullptr;
}

void store(varno::OrderedStringMap& map, std::string_view key, std::string value) {
  if (std::string* existing = find(map, key)) {
    *existing = std::move(value);
  } else {
    map.emplace_back(std::string(key), std::move(value));
  }
}

}  // namespace

void merge_po_header_unit(varno::OrderedStringMap& extensions, const varno::InterchangeUnit& unit) {
  // A target that is present wins even when empty; the source serves only when there is none.
  const std::string& text = unit.target ? *unit.target : unit.source;
  std::map<std::string, std::string> fields;
  // The map sorts fields by name and the last duplicate wins: "Language: de" followed by
  // "Language: fr" leaves fr.
  for (auto& [name, value] : varno::parse_po_header_fields(text)) fields.insert_or_assign(name, value);
  if (!fields.empty()) {
    std::vector<varno::StringPair> pairs(fields.begin(), fields.end());
    // A later header unit with fields replaces this value whole, whereas the comments below
    // accumulate across units.
    store(extensions, "po_metadata_json", varno::encode_po_metadata_json(pairs));
  }
  for (const auto& comment : unit.comments) {
    bool translator = false;
    for (const auto& [k, v] : comment.extensions) {
      if (k == "po_comment_kind") {
        // The first kind entry decides; a comment without one counts as extracted.
        translator = v == "translator";
        break;
      }
    }
    const char* key = translator ? "po_header_translator_comments" : "po_header_extracted_comments";
    if (std::string* existing = find(extensions, key)) {
      *existing += '\n';
      *existing += comment.context;
    } else {
      extensions.emplace_back(key, comment.context);
    }
  }
}

std::optional<PoDocument> read_po_document(PyObject* document, bool fold_header_units, bool require_po_input,
                                           const std::function<void(const varno::OrderedStringMap&)>& after_extensions,
                                           bool read_units) {
  PoDocument out;
  {
    Ref source_locale = attribute(document, "source_locale");
    out.source_locale = convert::py_text(source_locale.get());
  }
  {
    Ref target_locale = attribute(document, "target_locale");
    if (target_locale.get() != Py_None) out.target_locale = convert::py_text(target_locale.get());
  }
  std::size_t target_locale_count = 0;
  {
    Ref locales = attribute(document, "target_locales");
    // A str is itself a sequence, so it is refused first; otherwise "de" would pass as the locales
    // "d" and "e".
    if (PyUnicode_Check(locales.get()) || !PySequence_Check(locales.get())) {
      PyErr_Format(PyExc_TypeError, "target_locales must be a sequence of str, not '%s'",
                   Py_TYPE(locales.get())->tp_name);
      throw pyx::PythonErrorSet{};
    }
    Ref fast(PySequence_Fast(locales.get(), "target_locales must be a sequence of str"));
    if (!fast) throw pyx::PythonErrorSet{};
    target_locale_count = static_cast<std::size_t>(PySequence_Fast_GET_SIZE(fast.get()));
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(fast.get()); ++i) {
      // The converted text is dropped: only the conversion's errors and the count matter here.
      convert::py_text(PySequence_Fast_GET_ITEM(fast.get(), i));
    }
  }
  // A document with no target locales at all goes on with target_locale empty.
  if (!out.target_locale && target_locale_count > 0) return std::nullopt;
  {
    Ref extensions = attribute(document, "extensions");
    out.extensions = convert::py_extensions_to_map(extensions.get(), "extensions");
  }
  if (require_po_input) {
    const std::string* format = find(out.extensions, "input_format");
    if (format == nullptr || *format != "po") return std::nullopt;
  }
  // The callback sees the extensions before any header unit is merged into them, and does not run
  // for a document turned away above.
  if (after_extensions) after_extensions(out.extensions);
  if (!read_units) return out;
  Ref data = attribute(document, "data");
  PyObject* dict = convert::py_require_dict(data.get(), "BaseStructure.data");
  const Py_ssize_t size = PyDict_GET_SIZE(dict);
  out.units.reserve(static_cast<std::size_t>(size));
  Py_ssize_t pos = 0;
  PyObject *key = nullptr, *value = nullptr;
  while (PyDict_Next(dict, &pos, &key, &value)) {
    // PyDict_Next lends its references, and converting a unit can run Python code that drops them
    // from the dict, so both are held.
    Ref held_key = Ref::borrow(key), held_value = Ref::borrow(value);
    if (!fold_header_units) {
      std::string unit_id = convert::py_text(held_key.get());
      varno::InterchangeUnit unit = convert::py_data_to_unit(held_value.get());
      // Iteration relies on the dict keeping its size, so a change during the conversion stops the
      // read before PyDict_Next is called again.
      if (PyDict_GET_SIZE(dict) != size) throw pyx::ErrorValue::internal("dictionary changed size during iteration");
      out.units.emplace_back(std::move(unit_id), std::move(unit));
      continue;
    }
    varno::InterchangeUnit unit = convert::py_data_to_unit(held_value.get());
    if (PyDict_GET_SIZE(dict) != size) throw pyx::ErrorValue::internal("dictionary changed size during iteration");
    // The key of a header unit is not converted, and the unit takes no place in out.units.
    if (varno::is_gettext_domain_header_unit(unit.extensions)) {
      merge_po_header_unit(out.extensions, unit);
      continue;
    }
    out.units.emplace_back(convert::py_text(held_key.get()), std::move(unit));
  }
  return out;
}

}  // namespace ixn::po
