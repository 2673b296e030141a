#pragma once

// Placeholder projection of PO units as they are read, shared by the
// PoReader and the whole-file build: the units never make the round trip
// through Python objects and back that a separate projection costs.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pyx/python.hpp"
#include "varno/placeholder.hpp"
#include "varno/po_reader.hpp"

namespace ixn::po {

struct PoProjection {
  varno::placeholder::ProjectionFlags flags;
  std::optional<std::vector<std::string>> syntaxes;
  varno::placeholder::PlaceholderOptions plain;  // the options of a unit without gettext flags
  // The options of each flags text met so far: a catalog has few of them.
  std::vector<std::pair<std::string, varno::placeholder::PlaceholderOptions>> flagged;
};

// The projection the arguments ask for (two bools and None or a sequence of
// str named `syntaxes_name` in errors); nullopt when both switches are off.
// A null argument counts as False or None.
std::optional<PoProjection> projection_arguments(PyObject* runtime_placeholders, PyObject* inline_placeholders,
                                                 PyObject* syntaxes, const char* syntaxes_name);

// The value of the unit's "flags" extension, or null without one.
const std::string* gettext_flags(const varno::InterchangeUnit& unit) noexcept;

// The options for projecting `unit`: the plain ones, or those its gettext
// flags ask for; null, with the engine's message in `failure`, where the
// flags name no syntax the engine knows.
const varno::placeholder::PlaceholderOptions* options_for(PoProjection& projection, const varno::InterchangeUnit& unit,
                                                          std::string& failure);

// Whether a text may hold a placeholder: every placeholder of every syntax
// the engine knows begins at "%", "{", "$", a backslash or "~", so a text
// without any of them (and short of the engine's input limit) comes out of
// the projection as it went in, whatever the options.
bool may_hold_placeholder(std::string_view text) noexcept;
// Whether a text of the unit (its source, target or a target by locale) may.
bool may_hold_placeholder(const varno::InterchangeUnit& unit) noexcept;

// Projects the units of a chunk in place; the first failure stops it and
// gives the engine's message. A unit whose text passes one of the engine's
// limits on a text (placeholders in it, bytes of one placeholder or of the
// text) is left as read, with a message naming it in `warnings`. The tags
// the projection gives a unit are taken out of it already encoded as its
// compact record, into `encoded` (one place per unit; none for a unit
// without tags), so that building the records under the interpreter lock
// only wraps them: a unit read without tags is encoded as the engine
// projects it, and one whose texts may hold no placeholder is passed by.
// Runs without the interpreter lock.
std::optional<std::string> project_units(PoProjection& projection, std::vector<varno::UnitEntry>& units,
                                         std::vector<std::string>& warnings,
                                         std::vector<std::optional<std::string>>& encoded);

}  // namespace ixn::po
