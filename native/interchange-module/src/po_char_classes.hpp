#pragma once

// The interpreter's own character classes, which its textwrap, str.strip,
// str.isprintable and the re module's \s use: the PO layout and the PO
// exporter's entry building ask these so that they split and wrap as the
// Python code they stand in for. The functions read static tables and need
// no interpreter lock.

#include "pyx/python.hpp"
#include "varno/po_layout.hpp"

namespace ixn::po {

inline bool is_printable(char32_t c) { return Py_UNICODE_ISPRINTABLE(static_cast<Py_UCS4>(c)) != 0; }
inline bool is_alnum(char32_t c) { return Py_UNICODE_ISALNUM(static_cast<Py_UCS4>(c)) != 0; }
inline bool is_decimal(char32_t c) { return Py_UNICODE_ISDECIMAL(static_cast<Py_UCS4>(c)) != 0; }
inline bool is_space(char32_t c) { return Py_UNICODE_ISSPACE(static_cast<Py_UCS4>(c)) != 0; }

inline constexpr varno::PoCharClasses kPythonCharClasses{is_printable, is_alnum, is_decimal, is_space};

}  // namespace ixn::po
