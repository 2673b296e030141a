#pragma once

// Helpers shared by VarnoReader and VarnoWriter: argument conversions with
// the parameter note, and the mapping of document errors to Python
// exceptions.

#include <optional>
#include <string>
#include <vector>

#include "pyx/error.hpp"
#include "pyx/ref.hpp"
#include "varno/document_error.hpp"

namespace ixn::varno_doc {

// ndoc_error_into_pyerr: "VRXnnn at line L, column C: message" as OSError
// for kind Io and ValueError otherwise; a failure to open goes through
// io_error_into_pyerr with the path.
pyx::ErrorValue ndoc_error_into_pyerr(varno::DocumentError&& error);

// Conversions of one argument; a failure carries the note
// "while processing '<name>'".
std::string arg_str(PyObject* value, const char* name);
std::optional<std::string> arg_optional_str(PyObject* value, const char* name);
std::vector<std::string> arg_str_sequence(PyObject* value, const char* name);
bool arg_bool(PyObject* value, const char* name);
unsigned long long arg_unsigned(PyObject* value, const char* name);

// batch_size: 256 when omitted; 1 to 16,384, else ValueError.
std::size_t arg_batch_size(PyObject* value);

}  // namespace ixn::varno_doc
