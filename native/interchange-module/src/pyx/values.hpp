#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pyx/error.hpp"
#include "pyx/ref.hpp"
#include "pyx/utf8_str.hpp"

namespace pyx {

// New references to the plain values the readers' attributes hand out.

inline bool is_ascii(std::string_view text) noexcept {
  std::uint64_t seen = 0;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    seen |= word;
  }
  for (; i < text.size(); ++i) seen |= static_cast<unsigned char>(text[i]);
  return (seen & 0x8080808080808080ULL) == 0;
}

// Texts are decoded in one pass into a str of the right width (ASCII by a
// plain copy); texts of one character keep the interpreter's shared
// single-character strs, and ill-formed ones get its error.
inline PyObject* new_str(std::string_view text) {
  if (PyObject* str = try_new_str_utf8(text)) return str;
  if (PyErr_Occurred()) throw PythonErrorSet{};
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
