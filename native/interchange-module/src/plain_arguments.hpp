#pragma once

// Argument conversions of the native plain readers (JSON i18n, CSV): each
// throws PythonErrorSet with the note "while processing '<name>'" attached.

#include <cstdint>
#include <string>
#include <vector>

#include "pyx/ref.hpp"

namespace ixn::plain {

std::string text_argument(PyObject* value, const char* name);
std::uint64_t count_argument(PyObject* value, const char* name);
std::int64_t index_argument(PyObject* value, const char* name);
// A sequence argument's items, borrowed from `held`.
std::vector<PyObject*> items_of(PyObject* value, const char* name, pyx::Ref& held);
[[noreturn]] void type_error(const char* expected, PyObject* value, const char* name);

}  // namespace ixn::plain
