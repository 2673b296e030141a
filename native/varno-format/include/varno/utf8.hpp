#pragma once

// UTF-8 encoding and the shape of a well-formed sequence, shared by every
// text reader and writer of the library.

#include <cstddef>
#include <string>

namespace varno {

// Writes the UTF-8 form of a scalar value into `out` and returns its length
// (1 to 4).
std::size_t encode_utf8(char32_t c, char* out) noexcept;

inline void append_utf8(std::string& out, char32_t c) {
  char buffer[4];
  out.append(buffer, encode_utf8(c, buffer));
}

// A well-formed sequence that begins with a given byte: its length (0 when
// none begins so) and the range its second byte must fall in, which rules
// out overlong forms, surrogates and values past U+10FFFF. Every later byte
// is a continuation byte (0x80 to 0xBF).
struct Utf8Lead {
  std::size_t length;
  unsigned char low;
  unsigned char high;
};

constexpr Utf8Lead utf8_lead(unsigned char lead) noexcept {
  if (lead < 0x80) return {1, 0x80, 0xBF};
  if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80, 0xBF};
  if (lead >= 0xE0 && lead <= 0xEF) {
    return {3, static_cast<unsigned char>(lead == 0xE0 ? 0xA0 : 0x80),
            static_cast<unsigned char>(lead == 0xED ? 0x9F : 0xBF)};
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    return {4, static_cast<unsigned char>(lead == 0xF0 ? 0x90 : 0x80),
            static_cast<unsigned char>(lead == 0xF4 ? 0x8F : 0xBF)};
  }
  return {0, 0x80, 0xBF};
}

}  // namespace varno
