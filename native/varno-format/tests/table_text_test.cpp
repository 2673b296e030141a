/*
 * Checks rows built by appending to a caller's string: CSV lines and spreadsheet XML rows. Two
 * helpers start from an empty string, so each expectation covers the exact bytes of one row. The
 * spreadsheet helper also strips the row element, leaving the cell markup to compare.
 */
#include "varno/table_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

using varno::table_text::append_csv_row;
using varno::table_text::append_xlsx_row;
using varno::table_text::column_letters;

std::string csv_row(std::vector<std::string_view> fields) {
  std::string out;
  append_csv_row(out, fields);
  return out;
}

std::string xlsx_cell(std::string_view value) {
  std::string out;
  // One cell in row 7, hence the reference A7 in the expected markup.
  const std::string_view cells[] = {value};
  append_xlsx_row(out, 7, cells);
  const std::string start = "<row r=\"7\">";
  EXPECT_EQ(out.substr(0, start.size()), start);
  EXPECT_EQ(out.substr(out.size() - 6), "</row>");
  return out.substr(start.size(), out.size() - start.size() - 6);
}

TEST(TableText, CsvQuotesOnlyFieldsThatNeedIt) {
  EXPECT_EQ(csv_row({"a", "b c", ""}), "a,b c,\r\n");
  EXPECT_EQ(csv_row({"x,y", "say \"hi\"", "two\nlines", "cr\r"}),
            "\"x,y\",\"say \"\"hi\"\"\",\"two\nlines\",\"cr\r\"\r\n");
  EXPECT_EQ(csv_row({"\"", "Größe ; ä"}), "\"\"\"\",Größe ; ä\r\n");
}

TEST(TableText, CsvRowOfOneEmptyFieldIsQuoted) {
  // Unquoted, this row would be a bare line end, the same as a blank line. With two empty fields
  // the comma already marks the row.
  EXPECT_EQ(csv_row({""}), "\"\"\r\n");
  EXPECT_EQ(csv_row({"", ""}), ",\r\n");
}

TEST(TableText, ColumnLetters) {
  EXPECT_EQ(column_letters(0), "A");
  EXPECT_EQ(column_letters(25), "Z");
  EXPECT_EQ(column_letters(26), "AA");
  // Zero-based: 26 single letters and 676 pairs cover 0 to 701, so 702 is the first with three.
  EXPECT_EQ(column_letters(701), "ZZ");
  EXPECT_EQ(column_letters(702), "AAA");
}

TEST(TableText, XlsxCellForms) {
  EXPECT_EQ(xlsx_cell(""), "<c r=\"A7\" t=\"inlineStr\"></c>");
  EXPECT_EQ(xlsx_cell("plain"), "<c r=\"A7\" t=\"inlineStr\"><is><t>plain</t></is></c>");
  EXPECT_EQ(xlsx_cell("#N/A"), "<c r=\"A7\" t=\"e\"><v>#N/A</v></c>");
  EXPECT_EQ(xlsx_cell("=SUM(A1)"), "<c r=\"A7\" t=\"inlineStr\"><is><t>=SUM(A1)</t></is></c>");
  EXPECT_EQ(xlsx_cell(" lead"), "<c r=\"A7\" t=\"inlineStr\"><is><t xml:space=\"preserve\"> lead</t></is></c>");
  EXPECT_EQ(xlsx_cell("trail\xE3\x80\x80"),
            "<c r=\"A7\" t=\"inlineStr\"><is><t xml:space=\"preserve\">trail&#12288;</t></is></c>");
}

TEST(TableText, XlsxTextIsAsciiWithReferences) {
  // A literal carriage return would be normalized away by an XML parser, so it is written as a
  // reference. The four-byte character gives one reference, 128512, not a surrogate pair.
  EXPECT_EQ(xlsx_cell("a & <b> \"c\"\r\n\t\xC3\xA9\xF0\x9F\x98\x80"),
            "<c r=\"A7\" t=\"inlineStr\"><is><t>a &amp; &lt;b&gt; \"c\"&#13;\n\t&#233;&#128512;</t></is></c>");
}

TEST(TableText, XlsxEscapesWhatCellsCannotHold) {
  // The literal is split because \x would otherwise take the b as another hex digit.
  EXPECT_EQ(xlsx_cell(std::string_view("a\x01" "b", 3)),
            "<c r=\"A7\" t=\"inlineStr\"><is><t>a_x0001_b</t></is></c>");
  // Text that already looks like an escape has its first underscore escaped, so it reads back as
  // itself; ZZ00 is not hexadecimal and stays.
  EXPECT_EQ(xlsx_cell("_x0041_ _xZZ00_"),
            "<c r=\"A7\" t=\"inlineStr\"><is><t>_x005F_x0041_ _xZZ00_</t></is></c>");
  EXPECT_EQ(xlsx_cell("\xEF\xBF\xBF"), "<c r=\"A7\" t=\"inlineStr\"><is><t>_xFFFF_</t></is></c>");
}

TEST(TableText, XlsxCutsAtTheCellLimitAfterEscaping) {
  // The control character becomes the seven characters _x0002_, of which three fit. The limit thus
  // counts escaped text, and the cut may fall inside an escape.
  std::string value(varno::table_text::kMaxCellCharacters - 3, 'a');
  value += '\x02';
  const std::string cell = xlsx_cell(value);
  const std::string expected_text = std::string(varno::table_text::kMaxCellCharacters - 3, 'a') + "_x0";
  EXPECT_EQ(cell, "<c r=\"A7\" t=\"inlineStr\"><is><t>" + expected_text + "</t></is></c>");
}

}  // namespace
