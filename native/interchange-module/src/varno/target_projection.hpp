#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "varno/unit.hpp"

namespace ixn {

// Projects a unit on one target locale (compared byte for byte): the entry of
// `targets` for that locale, when there is one, becomes the unit's own
// target; otherwise the unit keeps its own target only when `legacy_locale`
// names the same locale. `targets` is emptied in every case. Returns false
// when the unit has no target for the locale and `include_missing` is false.
// Plain C++: runs with the interpreter lock released.
bool project_unit_on_locale(varno::InterchangeUnit& unit, std::string_view locale,
                            const std::optional<std::string>& legacy_locale, bool include_missing);

}  // namespace ixn
