#pragma once

// A Python str made straight from UTF-8 bytes: one pass measures the text
// (code points, widest character) and checks that it is well formed, a
// second writes the characters into a str of the right width. The
// interpreter's own decoder grows its result as it meets wider characters,
// which costs a copy for every non-ASCII text; this one never copies twice.
// Anything that is not well-formed UTF-8 without surrogates is left to the
// caller's fallback decoder, so that errors and error handlers stay theirs.

#include <cstdint>
#include <cstring>
#include <string_view>

#include "pyx/python.hpp"

namespace pyx {

namespace utf8_detail {

struct Measure {
  Py_ssize_t count = 0;
  Py_UCS4 widest = 0;
};

inline bool continuation(unsigned char byte) noexcept { return (byte & 0xC0) == 0x80; }

// The code points and the widest one, or false for ill-formed input.
inline bool measure(std::string_view text, Measure& out) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
  Py_ssize_t count = 0;
  Py_UCS4 widest = 0;
  while (p < end) {
    while (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      if ((word & 0x8080808080808080ULL) != 0) break;
      p += 8;
      count += 8;
    }
    while (p < end && *p < 0x80) {
      ++p;
      ++count;
    }
    if (p == end) break;
    const unsigned char lead = *p;
    Py_UCS4 code;
    if (lead >= 0xC2 && lead <= 0xDF) {
      if (end - p < 2 || !continuation(p[1])) return false;
      code = (Py_UCS4{lead & 0x1Fu} << 6) | (p[1] & 0x3Fu);
      p += 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      if (end - p < 3 || !continuation(p[1]) || !continuation(p[2])) return false;
      if (lead == 0xE0 && p[1] < 0xA0) return false;  // overlong
      if (lead == 0xED && p[1] >= 0xA0) return false;  // surrogate
      code = (Py_UCS4{lead & 0x0Fu} << 12) | (Py_UCS4{p[1] & 0x3Fu} << 6) | (p[2] & 0x3Fu);
      p += 3;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      if (end - p < 4 || !continuation(p[1]) || !continuation(p[2]) || !continuation(p[3])) return false;
      if (lead == 0xF0 && p[1] < 0x90) return false;  // overlong
      if (lead == 0xF4 && p[1] >= 0x90) return false;  // beyond U+10FFFF
      code = (Py_UCS4{lead & 0x07u} << 18) | (Py_UCS4{p[1] & 0x3Fu} << 12) | (Py_UCS4{p[2] & 0x3Fu} << 6) |
             (p[3] & 0x3Fu);
      p += 4;
    } else {
      return false;
    }
    if (code > widest) widest = code;
    ++count;
  }
  out.count = count;
  out.widest = widest;
  return true;
}

// Writes the code points of measured (well-formed) UTF-8 into `out`.
template <class Char>
void decode(std::string_view text, Char* out) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
  while (p < end) {
    const unsigned char lead = *p;
    if (lead < 0x80) {
      *out++ = static_cast<Char>(lead);
      ++p;
    } else if (lead < 0xE0) {
      *out++ = static_cast<Char>((Py_UCS4{lead & 0x1Fu} << 6) | (p[1] & 0x3Fu));
      p += 2;
    } else if (lead < 0xF0) {
      *out++ = static_cast<Char>((Py_UCS4{lead & 0x0Fu} << 12) | (Py_UCS4{p[1] & 0x3Fu} << 6) | (p[2] & 0x3Fu));
      p += 3;
    } else {
      *out++ = static_cast<Char>((Py_UCS4{lead & 0x07u} << 18) | (Py_UCS4{p[1] & 0x3Fu} << 12) |
                                 (Py_UCS4{p[2] & 0x3Fu} << 6) | (p[3] & 0x3Fu));
      p += 4;
    }
  }
}

}  // namespace utf8_detail

// A new str for well-formed UTF-8 `text`, or nullptr (no exception set)
// when the text is ill-formed, holds a surrogate, or is a single character
// (those keep the interpreter's shared one-character strs): the caller then
// decodes it its own way. Also nullptr with MemoryError set when the str
// cannot be allocated; tell the two apart with PyErr_Occurred.
inline PyObject* try_new_str_utf8(std::string_view text) noexcept {
  utf8_detail::Measure measured;
  if (!utf8_detail::measure(text, measured) || measured.count == 1) return nullptr;
  PyObject* str = PyUnicode_New(measured.count, measured.widest);
  if (str == nullptr) return nullptr;
  if (measured.widest < 0x80) {
    std::memcpy(PyUnicode_1BYTE_DATA(str), text.data(), text.size());
  } else if (measured.widest < 0x100) {
    utf8_detail::decode(text, PyUnicode_1BYTE_DATA(str));
  } else if (measured.widest < 0x10000) {
    utf8_detail::decode(text, PyUnicode_2BYTE_DATA(str));
  } else {
    utf8_detail::decode(text, PyUnicode_4BYTE_DATA(str));
  }
  return str;
}

}  // namespace pyx
