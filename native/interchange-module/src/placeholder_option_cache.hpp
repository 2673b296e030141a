#pragma once

// The placeholder options of recent calls, resolved once. A caller that
// detects placeholders message by message passes the same syntax selection
// and limits every time; parsing the names and building the option record
// anew would cost more than scanning a short message. The last few
// resolutions are kept, keyed by the argument values themselves (the texts
// of the selections, the flag, the limits), so a changed list is never
// served a stale record. Needs the interpreter lock.

#include <memory>

#include "pyx/python.hpp"
#include "varno/placeholder.hpp"

namespace ixn::placeholder_args {

// The options that the seven option arguments ask for (syntaxes,
// gettext_flags, auto_detect, max_input_bytes, max_occurrences,
// max_placeholder_bytes, max_nesting; borrowed, nullptr where omitted), with
// the conversions, errors and notes of `option_arguments` and
// `build_options` when they are not known yet. The record is shared: it
// stays valid for as long as the caller holds it, also without the lock.
std::shared_ptr<const varno::placeholder::PlaceholderOptions> resolved_options(PyObject* const* arguments);

}  // namespace ixn::placeholder_args
