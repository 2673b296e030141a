#pragma once

// Character classes of the placeholder grammars over UTF-8 bytes. The
// Unicode properties come from ICU so they follow the Unicode data rather
// than hand-kept ranges.

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace varno::placeholder::unicode {

struct Decoded {
  UChar32 code;       // negative for an ill-formed sequence
  std::size_t length;  // bytes consumed, at least 1
};

// Decodes the character at `at`; ill-formed bytes decode to a negative code
// so that fuzzed or damaged input is scanned safely.
inline Decoded decode(std::string_view text, std::size_t at) noexcept {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto first = bytes[at];
  if (first < 0x80) return {static_cast<UChar32>(first), 1};
  std::int32_t i = static_cast<std::int32_t>(at);
  const auto length = static_cast<std::int32_t>(text.size());
  UChar32 code = 0;
  U8_NEXT(bytes, i, length, code);
  return {code, static_cast<std::size_t>(i) - at};
}

inline bool is_white_space(UChar32 code) noexcept {
  if (code < 0x80) return code == ' ' || (code >= 0x09 && code <= 0x0d);
  return code > 0 && u_hasBinaryProperty(code, UCHAR_WHITE_SPACE);
}

// Non-ASCII characters of keys and identifiers: Alphabetic, or a numeric
// general category (Nd, Nl, No).
inline bool is_wide_alphanumeric(UChar32 code) noexcept {
  if (code < 0x80) return false;
  if (u_hasBinaryProperty(code, UCHAR_ALPHABETIC)) return true;
  const auto mask = U_GET_GC_MASK(code);
  return (mask & (U_GC_ND_MASK | U_GC_NL_MASK | U_GC_NO_MASK)) != 0;
}

inline bool is_ascii_alnum(UChar32 c) noexcept {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

inline bool is_identifier_char(UChar32 c) noexcept { return c == '_' || is_ascii_alnum(c) || is_wide_alphanumeric(c); }

}  // namespace varno::placeholder::unicode
