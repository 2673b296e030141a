#pragma once

// Shared pieces of the PO entry points: argument conversion with the
// parameter note, and the mapping of PO errors to Python exceptions.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "xliff_tmx/interchange_common.hpp"
#include "pyx/error.hpp"
#include "pyx/python.hpp"
#include "pyx/ref.hpp"
#include "varno/po_parser.hpp"
#include "varno/po_reader.hpp"

namespace ixn::po {

// A message error becomes ValueError; an I/O error the OSError the system
// would raise (errno, its description, the file), or OSError with the
// native text where it has no error number.
inline pyx::ErrorValue po_error_into_pyerr(const varno::PoError& error) {
  if (error.kind != varno::PoError::Kind::Io) return pyx::ErrorValue::value_error(error.message);
  if (error.io_error) return lib::os_error_into_pyerr(*error.io_error, error.path);
  return pyx::ErrorValue::os_error(error.message);
}

// str argument; TypeError with the note "while processing '<name>'".
std::string text_argument(PyObject* value, const char* name);
std::optional<std::string> optional_text_argument(PyObject* value, const char* name);
// batch_size: an int (TypeError/OverflowError with the note), 1 to 16384.
std::size_t batch_size_argument(PyObject* value, const char* name);

// Opens the PO input of the arguments path, source_locale, target_locale and
// mode ("auto" when omitted), read with the interpreter lock released, its
// plural categories applied.
std::unique_ptr<varno::PoReaderState> open_input(PyObject* path, PyObject* source_locale, PyObject* target_locale,
                                                 PyObject* mode);

// The category of each plural index, derived from the locale's CLDR rules by
// the package (needs the GIL; raises the Python error it meets).
void apply_plural_categories(varno::PoReaderState& reader);

// Each message through the package's logger, as a warning.
void log_warnings(const std::vector<std::string>& warnings);

}  // namespace ixn::po
