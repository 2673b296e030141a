#include "xliff_tmx/regen_unit.hpp"

#include <string>
#include <string_view>
#include <utility>

#include "convert/from_python.hpp"
#include "pyx/entry.hpp"
#include "varno/placeholder.hpp"

namespace ixn::lib {

namespace ph = varno::placeholder;

namespace {

// Whether the unit's source has parts and they spell it, as preparation's
// check of rendered texts reads them: text parts as they stand, a code as
// the placeholder token its tag records (the last entry of a repeated key or
// attribute, as a dict made of them keeps), any other code as nothing.
bool source_spelled_by_parts(const varno::InterchangeUnit& unit) {
  static constexpr std::string_view kToken = "varno.placeholder.token";
  if (!unit.tags || unit.tags->source_parts.empty()) return false;
  const varno::TagMap& map = unit.tags->source_tag_map;
  std::string spelled;
  for (const auto& part : unit.tags->source_parts) {
    if (part.is_text()) {
      spelled += part.text;
      continue;
    }
    for (auto entry = map.rbegin(); entry != map.rend(); ++entry) {
      if (entry->first != part.text) continue;
      const std::string* token = nullptr;
      for (const auto& [name, value] : entry->second.attributes) {
        if (name == kToken) token = &value;
      }
      if (token != nullptr) spelled += *token;
      break;
    }
  }
  return spelled == unit.source;
}

}  // namespace

std::optional<varno::InterchangeUnit> regen_unit(PyObject* data, bool resolve, bool edited) {
  std::optional<varno::InterchangeUnit> unit;
  try {
    unit.emplace(convert::py_data_texts_to_unit(data));
  } catch (const pyx::PythonErrorSet&) {
    PyErr_Clear();
    return std::nullopt;
  }
  // Preparation looks for codes rendered into the texts only where a text
  // was taken as it stands, and finds none where the source reads as its parts.
  const bool plainly_read = edited && source_spelled_by_parts(*unit);
  ph::UnitReport report;
  auto undone = resolve ? ph::resolve_unit_placeholders(std::move(*unit), &report, ph::UnpairedCodes::Keep)
                        : ph::literalize_unit_placeholders(std::move(*unit), &report, ph::UnpairedCodes::Keep);
  if (!undone.ok()) return std::nullopt;
  if (!report.quiet()) {
    const bool told = report.dropping_texts != 0 || report.inventing_texts != 0 || report.unpaired_texts != 0 ||
                      report.closed_texts != 0;
    if (told || !plainly_read) return std::nullopt;
  }
  return std::move(undone).value();
}

}  // namespace ixn::lib
