/*
 * Appends table rows to a string the caller owns, as CSV or as row elements of an XLSX worksheet.
 * append_xlsx_row names each cell with column_letters and hands it to append_cell, which escapes
 * characters a cell cannot hold, cuts the result to the length limit, and then picks an empty,
 * error or inline string cell. The decoding helpers do not validate, so text for the XLSX path
 * must be well-formed UTF-8.
 */
#include "varno/table_text.hpp"

#include <array>
#include <charconv>

namespace varno::table_text {

namespace {

constexpr bool continuation(unsigned char byte) noexcept { return (byte & 0xC0) == 0x80; }

// The code point starting at `at` of well-formed UTF-8, and its length.
char32_t decode_at(std::string_view text, std::size_t at, std::size_t& length) noexcept {
  // The lead byte alone decides how many bytes are read, so the sequence must be complete. Each
  // later byte gives its low six bits: E2 82 AC yields 0x2000 | 0x80 | 0x2C, which is U+20AC.
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) {
    length = 1;
    return lead;
  }
  const auto byte = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(text[at + i]) & 0x3F); };
  if (lead < 0xE0) {
    length = 2;
    return (static_cast<char32_t>(lead & 0x1F) << 6) | byte(1);
  }
  if (lead < 0xF0) {
    length = 3;
    return (static_cast<char32_t>(lead & 0x0F) << 12) | (byte(1) << 6) | byte(2);
  }
  length = 4;
  return (static_cast<char32_t>(lead & 0x07) << 18) | (byte(1) << 12) | (byte(2) << 6) | byte(3);
}

// The last code point of non-empty well-formed UTF-8.
char32_t last_code_point(std::string_view text) noexcept {
  std::size_t at = text.size() - 1;
  while (at > 0 && continuation(static_cast<unsigned char>(text[at]))) --at;
  std::size_t length = 0;
  return decode_at(text, at, length);
}

// What Python's str.isspace takes for white space.
constexpr bool python_space(char32_t c) noexcept {
  if (c <= 0x20) return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20);
  if (c < 0x85) return false;
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

// The characters a worksheet cell cannot hold, which the format writes as
// `_xHHHH_`.
constexpr bool cell_escaped(char32_t c) noexcept {
  return c <= 0x08 || c == 0x0B || c == 0x0C || (c >= 0x0E && c <= 0x1F) || c == 0xFFFE || c == 0xFFFF;
}

constexpr bool hex_digit(char c) noexcept {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Whether the underscore at `at` would start an `_xHHHH_` escape.
bool starts_escape(std::string_view text, std::size_t at) noexcept {
  if (text.size() - at < 7 || text[at + 1] != 'x' || text[at + 6] != '_') return false;
  return hex_digit(text[at + 2]) && hex_digit(text[at + 3]) && hex_digit(text[at + 4]) && hex_digit(text[at + 5]);
}

void append_escape(std::string& out, char32_t c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += "_x";
  // Four digits suffice, since the characters passed here are at most U+FFFF: 0x0B gives _x000B_.
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 0xF];
  out += '_';
}

// Whether `text` holds anything that the cell escapes change.
bool needs_cell_escapes(std::string_view text) noexcept {
  // These tests must agree with cell_escaped: a character added there but missed here could reach
  // the cell unescaped.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') return true;
    if (byte == '_' && starts_escape(text, i)) return true;
    // U+FFFE and U+FFFF are EF BF BE and EF BF BF.
    if (byte == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
        static_cast<unsigned char>(text[i + 2]) >= 0xBE) {
      return true;
    }
  }
  return false;
}

std::string cell_escaped_text(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t length = 0;
    const char32_t c = decode_at(text, at, length);
    if (cell_escaped(c)) {
      append_escape(out, c);
    } else if (c == '_' && starts_escape(text, at)) {
      // Escaping the underscore keeps text that merely looks like an escape literal: _x0041_
      // becomes _x005F_x0041_, which reads back as the original.
      append_escape(out, c);
    } else {
      out.append(text.substr(at, length));
    }
    at += length;
  }
  return out;
}

// `text` cut to its first `limit` code points.
std::string_view first_code_points(std::string_view text, std::size_t limit) noexcept {
  if (text.size() <= limit) return text;
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (continuation(static_cast<unsigned char>(text[at]))) continue;
    // This is the lead byte of the first code point past the limit, so the one before it stays
    // whole: aéb with limit 2 gives the 3 bytes of aé.
    if (count == limit) return text.substr(0, at);
    ++count;
  }
  return text;
}

constexpr std::array<std::string_view, 7> kErrorWords = {"#NULL!", "#DIV/0!", "#VALUE!", "#REF!",
                                                         "#NAME?", "#NUM!",   "#N/A"};

bool error_word(std::string_view text) noexcept {
  for (const std::string_view word : kErrorWords) {
    if (text == word) return true;
  }
  return false;
}

void append_decimal(std::string& out, std::uint64_t value) {
  // The largest 64-bit value has 20 digits, so the conversion cannot run out of room.
  std::array<char, 24> digits{};
  const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), value);
  out.append(digits.data(), result.ptr);
}

// Text content as libxml2 writes it to an ASCII document.
void append_xml_text(std::string& out, std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
      switch (byte) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        // An XML parser turns a raw carriage return into a line feed, so it needs a character
        // reference to survive.
        case '\r': out += "&#13;"; break;
        default: out += static_cast<char>(byte);
      }
      ++at;
      continue;
    }
    std::size_t length = 0;
    const char32_t c = decode_at(text, at, length);
    out += "&#";
    append_decimal(out, c);
    out += ';';
    at += length;
  }
}

void append_cell(std::string& out, std::string_view reference, std::string_view value) {
  // Declared outside the branch because text may view it until the function ends.
  std::string escaped;
  std::string_view text = value;
  if (needs_cell_escapes(value)) {
    escaped = cell_escaped_text(value);
    text = escaped;
  }
  // Cutting after escaping makes the limit count the seven characters of each escape, not the one
  // it replaces.
  text = first_code_points(text, kMaxCellCharacters);
  out += "<c r=\"";
  out += reference;
  if (text.empty()) {
    out += "\" t=\"inlineStr\"></c>";
    return;
  }
  // Only a whole, exact match counts. These words hold no character that XML needs escaped, so
  // they go out as they are.
  if (error_word(text)) {
    out += "\" t=\"e\"><v>";
    out += text;
    out += "</v></c>";
    return;
  }
  std::size_t length = 0;
  // Without the attribute a reader may drop white space at either end. Both helpers need non-empty
  // text, which the early return above ensures.
  const bool preserve = python_space(decode_at(text, 0, length)) || python_space(last_code_point(text));
  out += preserve ? "\" t=\"inlineStr\"><is><t xml:space=\"preserve\">" : "\" t=\"inlineStr\"><is><t>";
  append_xml_text(out, text);
  out += "</t></is></c>";
}

}  // namespace

std::size_t code_points(std::string_view utf8) noexcept {
  std::size_t count = 0;
  for (const char byte : utf8) {
    if (!continuation(static_cast<unsigned char>(byte))) ++count;
  }
  return count;
}

void append_csv_row(std::string& out, std::span<const std::string_view> fields) {
  // A lone empty field is quoted so that its row differs from the bare line end that an empty span
  // writes.
  if (fields.size() == 1 && fields[0].empty()) {
    out += "\"\"\r\n";
    return;
  }
  bool first = true;
  for (const std::string_view field : fields) {
    if (!first) out += ',';
    first = false;
    const bool quoted = field.find_first_of(",\"\r\n") != std::string_view::npos;
    if (!quoted) {
      out += field;
      continue;
    }
    out += '"';
    std::size_t start = 0;
    while (true) {
      const std::size_t quote = field.find('"', start);
      if (quote == std::string_view::npos) {
        out.append(field.substr(start));
        break;
      }
      // Copies up to and including the quote, and the next line doubles it: a"b is written as
      // "a""b".
      out.append(field.substr(start, quote + 1 - start));
      out += '"';
      start = quote + 1;
    }
    out += '"';
  }
  out += "\r\n";
}

std::string column_letters(std::size_t column) {
  std::string letters;
  std::size_t number = column + 1;
  while (number > 0) {
    // The letters have no zero digit, hence the minus one in both steps. Column 27 gives number 28
    // and remainder 1 for B, then number 1 and remainder 0 for A: AB.
    const std::size_t remainder = (number - 1) % 26;
    letters.insert(letters.begin(), static_cast<char>('A' + remainder));
    number = (number - 1) / 26;
  }
  return letters;
}

// The row number is written as given, while columns count from zero: the second cell of row 3 is
// B3.
void append_xlsx_row(std::string& out, std::uint64_t row, std::span<const std::string_view> cells) {
  std::string row_number;
  append_decimal(row_number, row);
  out += "<row r=\"";
  out += row_number;
  out += "\">";
  std::string reference;
  for (std::size_t column = 0; column < cells.size(); ++column) {
    reference = column_letters(column);
    reference += row_number;
    append_cell(out, reference, cells[column]);
  }
  out += "</row>";
}

}  // namespace varno::table_text
