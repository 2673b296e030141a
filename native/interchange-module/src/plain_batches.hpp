#pragma once

// What the native JSON i18n and CSV readers share between reading a batch
// of units and handing it to Python: the placeholder projection the caller
// asked for, run on each unit that may need it, and its tags encoded as
// compact records, all without the interpreter lock; a unit the engine
// refuses ends the batch there, and the reader declines, so that the
// per-unit road reports the engine's error at that unit.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "convert/lean_tags.hpp"
#include "po_projection.hpp"
#include "pyx/python.hpp"
#include "varno/unit.hpp"

namespace ixn::plain {

// The projection of the reader's `runtime_placeholders`,
// `inline_placeholders` and `syntaxes` arguments; nullopt when both
// switches are off.
std::optional<po::PoProjection> projection_arguments(PyObject* runtime_placeholders, PyObject* inline_placeholders,
                                                     PyObject* syntaxes);

// Projects `unit` (when it may hold a placeholder, or the options are not
// the default ones) and encodes its tags into `encoded`: false when the
// engine refuses it. Runs without the interpreter lock.
bool project_and_encode(std::optional<po::PoProjection>& projection, varno::InterchangeUnit& unit,
                        convert::EncodedTags& encoded);

// The reason a reader gives when the engine refused one of its units.
inline constexpr const char* kEngineRefused = "the placeholder engine refused a unit";

}  // namespace ixn::plain
