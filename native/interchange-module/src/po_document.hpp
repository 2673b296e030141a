#pragma once

// A Python document read for PO output: its units as native records, with
// the PO header units folded into the extensions.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pyx/python.hpp"
#include "varno/unit.hpp"

namespace ixn::po {

struct PoDocument {
  std::string source_locale;
  std::optional<std::string> target_locale;
  std::vector<varno::UnitEntry> units;
  varno::OrderedStringMap extensions;
};

// Nothing when the document lists target locales but selects none, or,
// with `require_po_input`, when its "input_format" extension is not "po".
// Header units are folded into the extensions when `fold_header_units`.
// Needs the interpreter lock; raises through PythonErrorSet or ErrorValue.
// `after_extensions` runs once the extensions are read, before the units;
// without `read_units` the units are left to the caller.
std::optional<PoDocument> read_po_document(
    PyObject* document, bool fold_header_units = true, bool require_po_input = false,
    const std::function<void(const varno::OrderedStringMap&)>& after_extensions = {}, bool read_units = true);

// Folds one PO header unit into the extensions.
void merge_po_header_unit(varno::OrderedStringMap& extensions, const varno::InterchangeUnit& unit);

}  // namespace ixn::po
