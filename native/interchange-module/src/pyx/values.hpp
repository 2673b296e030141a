#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pyx/error.hpp"
#include "pyx/ref.hpp"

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

// Identifiers and much of the text the readers hand out are plain ASCII: such
// a str is filled by one copy instead of a decoding pass. Texts of one
// character keep the interpreter's shared single-character strs.
inline PyObject* new_str(std::string_view text) {
  const auto size = static_cast<Py_ssize_t>(text.size());
  if (size > 1 && is_ascii(text)) {
    PyObject* str = check_created(PyUnicode_New(size, 127), "str");
    std::memcpy(PyUnicode_1BYTE_DATA(str), text.data(), text.size());
    return str;
  }
  return check_created(PyUnicode_FromStringAndSize(text.data(), size), "str");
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
