/*
 * Turns UTF-8 text into quoted text for messages. quote_text does the main work: it decodes one
 * code point at a time and either copies its bytes or writes an escape, and invalid_value_message
 * and quote_name build on it. quote_name and quote_id also shorten input above a byte limit and
 * then state its full size.
 */
#include "varno/quote.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace varno {

namespace {

bool printable(UChar32 c) noexcept {
  // The plain space is itself a space separator, so it must be accepted before the switch rejects
  // that category.
  if (c == 0x20) return true;
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR: return false;
    default: return true;
  }
}

void append_hex_escape(std::string& out, UChar32 c) {
  static constexpr char kDigits[] = "0123456789abcdef";
  char buffer[8];
  int n = 0;
  auto value = static_cast<std::uint32_t>(c);
  do {
    buffer[n++] = kDigits[value & 0xF];
    value >>= 4;
  } while (value != 0);
  out += "\\u{";
  while (n > 0) out += buffer[--n];
  out += '}';
}

}  // namespace

std::string quote_text(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size() + 2);
  out += '"';
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(utf8.data());
  const auto length = static_cast<std::int32_t>(utf8.size());
  std::int32_t i = 0;
  while (i < length) {
    const std::int32_t start = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case 0: out += "\\0"; continue;
      default: break;
    }
    if (c < 0) {
      // Malformed bytes decode to a negative value and become U+FFFD, which keeps the output
      // well-formed.
      out += "\xEF\xBF\xBD";
    } else if (!printable(c) || u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND)) {
      append_hex_escape(out, c);
    } else {
      out.append(utf8.data() + start, static_cast<std::size_t>(i - start));
    }
  }
  out += '"';
  return out;
}

std::string invalid_value_message(std::string_view label, std::string_view value) {
  std::string message = "invalid ";
  message += label;
  message += ": ";
  message += quote_text(value);
  return message;
}

std::string quote_name(std::string_view utf8, std::size_t max_bytes) {
  if (utf8.size() <= max_bytes) return quote_text(utf8);
  // The size exceeds the limit, so utf8[cut] is in range. Stepping back to a lead byte keeps code
  // points whole: a limit of 4 on the 5 bytes of abcé keeps abc.
  std::size_t cut = max_bytes;
  while (cut > 0 && (static_cast<unsigned char>(utf8[cut]) & 0xC0) == 0x80) --cut;
  std::string out = quote_text(utf8.substr(0, cut));
  out.insert(out.size() - 1, "...");
  out += " (" + std::to_string(utf8.size()) + " bytes)";
  return out;
}

std::string quote_id(std::string_view utf8, std::size_t max_bytes) {
  if (utf8.size() <= max_bytes) return "'" + std::string(utf8) + "'";
  std::size_t cut = max_bytes;
  while (cut > 0 && (static_cast<unsigned char>(utf8[cut]) & 0xC0) == 0x80) --cut;
  return "'" + std::string(utf8.substr(0, cut)) + "...' (" + std::to_string(utf8.size()) + " bytes)";
}

}  // namespace varno
