/*
 * Encodes and decodes UTF-8 and reports where a byte string stops being valid. check_sequence does
 * the validation: decode_utf8_char calls it before masking out payload bits, and utf8_error steps
 * through the text with it. ascii_prefix lets utf8_error and is_ascii pass over plain bytes eight
 * at a time.
 */
#include "varno/po_text.hpp"

#include <cstdint>
#include <cstring>

namespace varno {

// `out` needs room for four bytes; no terminator is written. The range of `c` is not checked here.
// For example, U+20AC takes the three-byte branch and gives E2 82 AC.
std::size_t encode_utf8(char32_t c, char* out) noexcept {
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (c >> 18));
  out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

namespace {

// Checks one sequence at `i`: its length when valid; otherwise 0 with
// `bad` the length of the invalid prefix (0 when the input ends inside it).
std::size_t check_sequence(std::string_view text, std::size_t i, std::size_t& bad) noexcept {
  const Utf8Lead lead = utf8_lead(static_cast<unsigned char>(text[i]));
  if (lead.length == 0) {
    bad = 1;
    return 0;
  }
  for (std::size_t k = 1; k < lead.length; ++k) {
    // Reached only while the earlier bytes fit, so a cut-off sequence counts as incomplete, not
    // invalid.
    if (i + k >= text.size()) {
      bad = 0;
      return 0;
    }
    const auto b = static_cast<std::uint8_t>(text[i + k]);
    // Only the second byte has limits that depend on the lead; in UTF-8 these exclude overlong
    // forms and surrogates.
    const std::uint8_t low = k == 1 ? lead.low : 0x80, high = k == 1 ? lead.high : 0xBF;
    if (b < low || b > high) {
      // The offending byte is not counted: E2 82 41 gives 2.
      bad = k;
      return 0;
    }
  }
  return lead.length;
}

}  // namespace

// Empty, invalid and incomplete input all return 0 and leave `c` untouched.
std::size_t decode_utf8_char(std::string_view text, char32_t& c) noexcept {
  if (text.empty()) return 0;
  std::size_t bad = 0;
  const std::size_t n = check_sequence(text, 0, bad);
  if (n == 0) return 0;
  const auto b0 = static_cast<std::uint8_t>(text[0]);
  if (n == 1) {
    c = b0;
  } else if (n == 2) {
    c = (static_cast<char32_t>(b0 & 0x1F) << 6) | (static_cast<std::uint8_t>(text[1]) & 0x3F);
  } else if (n == 3) {
    c = (static_cast<char32_t>(b0 & 0x0F) << 12) | (static_cast<char32_t>(static_cast<std::uint8_t>(text[1]) & 0x3F) << 6) |
        (static_cast<std::uint8_t>(text[2]) & 0x3F);
  } else {
    c = (static_cast<char32_t>(b0 & 0x07) << 18) | (static_cast<char32_t>(static_cast<std::uint8_t>(text[1]) & 0x3F) << 12) |
        (static_cast<char32_t>(static_cast<std::uint8_t>(text[2]) & 0x3F) << 6) |
        (static_cast<std::uint8_t>(text[3]) & 0x3F);
  }
  return n;
}

namespace {

constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// The length of the ASCII run at the start of `text`, eight bytes at a time.
std::size_t ascii_prefix(std::string_view text) noexcept {
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    // memcpy, because the text may start at an unaligned address.
    std::memcpy(&word, text.data() + i, 8);
    // `i` stays at this word's start; the byte loop below finds the exact end.
    if ((word & kHighBits) != 0) break;
  }
  while (i < text.size() && static_cast<std::uint8_t>(text[i]) < 0x80) ++i;
  return i;
}

}  // namespace

bool is_ascii(std::string_view text) noexcept { return ascii_prefix(text) == text.size(); }

std::string utf8_error(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    // Fast path over ASCII.
    if (static_cast<std::uint8_t>(text[i]) < 0x80) {
      i += ascii_prefix(text.substr(i));
      continue;
    }
    std::size_t bad = 0;
    const std::size_t n = check_sequence(text, i, bad);
    if (n == 0) {
      if (bad == 0) return "incomplete utf-8 byte sequence from index " + std::to_string(i);
      return "invalid utf-8 sequence of " + std::to_string(bad) + " bytes from index " + std::to_string(i);
    }
    i += n;
  }
  // An empty result means the text is valid, empty text included.
  return {};
}

// Zero width space, U+200B, falls just past the 0x2000 range and gives false.
bool is_unicode_white_space(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace varno
