#include "xliff_tmx/regen_unit.hpp"

#include <utility>

#include "convert/from_python.hpp"
#include "pyx/entry.hpp"
#include "varno/placeholder.hpp"

namespace ixn::lib {

namespace ph = varno::placeholder;

std::optional<varno::InterchangeUnit> regen_unit(PyObject* data, bool resolve) {
  std::optional<varno::InterchangeUnit> unit;
  try {
    unit.emplace(convert::py_data_texts_to_unit(data));
  } catch (const pyx::PythonErrorSet&) {
    PyErr_Clear();
    return std::nullopt;
  }
  ph::UnitReport report;
  auto undone = resolve ? ph::resolve_unit_placeholders(std::move(*unit), &report, ph::UnpairedCodes::Keep)
                        : ph::literalize_unit_placeholders(std::move(*unit), &report, ph::UnpairedCodes::Keep);
  if (!undone.ok() || !report.quiet()) return std::nullopt;
  return std::move(undone).value();
}

}  // namespace ixn::lib
