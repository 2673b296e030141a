#pragma once

// Small UTF-8 helpers of the PO code.

#include <cstddef>
#include <string>
#include <string_view>

#include "varno/utf8.hpp"

namespace varno {

// Decodes the character at the start of `text`; 0 when it is not valid UTF-8.
std::size_t decode_utf8_char(std::string_view text, char32_t& c) noexcept;

// Empty when `text` is valid UTF-8, else "invalid utf-8 sequence of N bytes
// from index I" or "incomplete utf-8 byte sequence from index I".
std::string utf8_error(std::string_view text);

bool is_unicode_white_space(char32_t c) noexcept;

// Whether every byte is below 0x80.
bool is_ascii(std::string_view text) noexcept;

}  // namespace varno
