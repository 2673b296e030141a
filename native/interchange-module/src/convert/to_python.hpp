#pragma once

// Native records to data-model objects. Every function needs the interpreter
// lock, consumes the records it is given (also on failure) and returns a new
// reference. A failure leaves the Python error pending and throws
// pyx::PythonErrorSet: a data-model class's own exception is passed on
// unchanged; a str, list or dict the interpreter cannot create becomes the
// internal-failure exception.

#include <vector>

#include "convert/classes.hpp"
#include "pyx/ref.hpp"
#include "varno/unit.hpp"

namespace ixn::convert {

pyx::Ref unit_to_py_data(varno::InterchangeUnit&& unit, const DataModelClasses& classes);

// BaseStructure from a header and the caller's dict of unit id to Data,
// which the result holds itself.
pyx::Ref build_py_base_structure(const DataModelClasses& classes, varno::DocumentHeader&& header, PyObject* data);

pyx::Ref adjacent_context_to_py(varno::InterchangeContext&& context, const DataModelClasses& classes);
pyx::Ref meta_to_py(varno::InterchangeMeta&& meta, const DataModelClasses& classes);
pyx::Ref plural_to_py(varno::InterchangePlural&& plural, const DataModelClasses& classes);
pyx::Ref comments_to_py(std::vector<varno::InterchangeComment>&& comments, const DataModelClasses& classes);
pyx::Ref parts_to_py(std::vector<varno::InterchangePart>&& parts, const DataModelClasses& classes);
pyx::Ref tie_data_to_py(varno::TagMap&& tag_map, const DataModelClasses& classes);

// A dict of str to str in the map's order.
pyx::Ref string_map_to_py(varno::OrderedStringMap&& map);

}  // namespace ixn::convert
