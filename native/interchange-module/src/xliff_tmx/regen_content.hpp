#pragma once

// The content of an XLIFF 1.2 target as regeneration rebuilds it from a
// unit's parts and codes, spelled as lxml writes the rebuilt element: each
// code an element named as it was read, with the attributes it was read with
// (the package's own left out) and its own text, a container (`g`, `mrk`,
// `sub` and any other element read with content) around the content between
// its opening and closing codes, `bx`, `ex` and `it` read alone written as
// they stand.

#include <optional>
#include <string>

#include "varno/interchange_record.hpp"

namespace ixn::lib {

// Nothing when the content needs what only the Python step does: a code
// without a plain name or with a prefix, namespace declarations or markup in
// its content, an attribute name with a prefix, a container or a code of a
// pair written without its partner (which becomes an isolated code or is
// refused), text XML cannot hold, or nesting past the writers' bounds.
std::optional<std::string> xliff12_regen_content(const varno::InterchangeSegment& segment);

}  // namespace ixn::lib
