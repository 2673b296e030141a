#pragma once

// The text of table rows as the plain table writers lay them out: a CSV
// row as Python's csv module writes it in its "excel" dialect, and a
// worksheet row of inline strings as openpyxl's write-only sheets write it
// through lxml. Cells come in as well-formed UTF-8 (no surrogates); both
// forms append to a caller's buffer, so a batch of rows is one string.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace varno::table_text {

// The number of code points of well-formed UTF-8 text.
std::size_t code_points(std::string_view utf8) noexcept;

// One CSV row: minimal quoting (a field holding a comma, a quote, CR or LF
// is quoted, its quotes doubled), fields joined by commas, CRLF at the end.
// A row of one empty field is written as "" so that it reads back as a row.
void append_csv_row(std::string& out, std::span<const std::string_view> fields);

// The spreadsheet letters of a zero-based column: 0 is A, 26 is AA.
std::string column_letters(std::size_t column);

// The longest text a worksheet cell holds; openpyxl cuts a longer one.
inline constexpr std::size_t kMaxCellCharacters = 32767;

// One worksheet row `row` (1-based) of text cells, as a write-only
// openpyxl sheet writes the values a table writer hands it: control
// characters and U+FFFE/U+FFFF as `_xHHHH_` (an underscore that would
// start such an escape as `_x005F_`), the result cut at kMaxCellCharacters
// code points; an empty cell as an empty inline-string cell, one of Excel's
// error words as an error cell, any other as an inline string (with
// xml:space="preserve" when it begins or ends with white space) in ASCII
// with character references.
void append_xlsx_row(std::string& out, std::uint64_t row, std::span<const std::string_view> cells);

}  // namespace varno::table_text
