#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pyx/error.hpp"
#include "pyx/ref.hpp"

namespace pyx {

// New references to the plain values the readers' attributes hand out.

inline PyObject* new_str(std::string_view text) {
  return check_created(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())), "str");
}

inline PyObject* new_optional_str(const std::optional<std::string>& text) {
  if (!text) Py_RETURN_NONE;
  return new_str(*text);
}

inline PyObject* new_str_list(const std::vector<std::string>& texts) {
  Ref list(check_created(PyList_New(static_cast<Py_ssize_t>(texts.size())), "list"));
  for (std::size_t i = 0; i < texts.size(); ++i) {
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), new_str(texts[i]));
  }
  return list.release();
}

}  // namespace pyx
