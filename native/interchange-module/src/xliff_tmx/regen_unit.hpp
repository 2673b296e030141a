#pragma once

// The unit a regeneration of XLIFF or TMX writes, as export preparation makes
// it ready.

#include <optional>

#include "pyx/python.hpp"
#include "varno/unit.hpp"

namespace ixn::lib {

// The texts of the Data `data` and their codes (all a regeneration writes
// into a target or segment, and all placeholder resolution reads: its meta,
// comments and extensions are never converted), its placeholders resolved (or, without
// `resolve`, made literal), a code a translation no longer pairs kept to be
// written as an isolated code; nullopt when the unit cannot be converted or
// resolved, or when the engine has anything to tell of it (a text its parts
// no longer spell, a translation that loses or unpairs a code): preparation
// itself then decides, with its warnings and errors. With `edited`, a text
// its parts no longer spell (a translation set after reading) is taken as
// preparation takes it, the tokens it holds made its codes again, when that
// is all there is to tell and the source still reads as its parts (so that
// preparation would find no codes rendered into the texts, and warn of nothing).
std::optional<varno::InterchangeUnit> regen_unit(PyObject* data, bool resolve, bool edited = false);

}  // namespace ixn::lib
