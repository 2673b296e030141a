/*
 * Checks that CSV records and tabular status values are read as Python's csv module and str.strip
 * would read them. The helper writes each input to a temporary file and collects records until the
 * reader stops, either at the end or because it declines the input. Declining is a result of its
 * own, so the tests look at that flag as well as at the records.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "temp_file.hpp"
#include "varno/csv_records.hpp"
#include "varno/csv_units.hpp"

namespace {

using Records = std::vector<std::vector<std::string>>;
using varno::CsvRecordReader;
using varno_test::TempFile;

// The default limit is the csv module's own default field size. When the reader declines, the
// records before that point are still returned.
Records records(const std::string& content, bool* declined = nullptr, std::uint64_t limit = 131072) {
  TempFile file(content);
  CsvRecordReader reader(file.path(), limit);
  Records out;
  CsvRecordReader::Step step;
  while ((step = reader.next()) == CsvRecordReader::Step::Record) out.push_back(reader.fields());
  if (declined != nullptr) *declined = step == CsvRecordReader::Step::Declined;
  return out;
}

// Each case as the csv module reads it from a file opened with newline="".
TEST(CsvRecords, ReadAsTheCsvModuleReadsThem) {
  struct Case {
    std::string content;
    Records expected;
  };
  // A quote opens a quoted field only at its start, and text after the closing quote joins the
  // field: "ab"c gives abc. A lone CR ends a record, so a,b CR CR LF c holds an empty record in
  // the middle. A blank line is a record with no fields, and a leading byte order mark is dropped.
  const std::vector<Case> cases = {
      {"a,b\n", {{"a", "b"}}},
      {std::string("a\0b,c\n", 6), {{std::string("a\0b", 3), "c"}}},
      {"\"abc", {{"abc"}}},
      {"x,\"", {{"x", ""}}},
      {"\"ab\"c,d\n", {{"abc", "d"}}},
      {"a\"b,c\n", {{"a\"b", "c"}}},
      {"\r\n", {{}}},
      {"\n\n", {{}, {}}},
      {"a\rb\n", {{"a"}, {"b"}}},
      {"\"a\r\nb\"\r\n", {{"a\r\nb"}}},
      {"a,\"b\"  ,c", {{"a", "b  ", "c"}}},
      {"\"a\"\"b\"", {{"a\"b"}}},
      {"x\r", {{"x"}}},
      {" \"a\"", {{" \"a\""}}},
      {"a,b\r\r\nc", {{"a", "b"}, {}, {"c"}}},
      {"\"a\nb", {{"a\nb"}}},
      {",,\n", {{"", "", ""}}},
      {"\xEF\xBB\xBFid,en\r\n1,\"Gr\xC3\xB6\xC3\x9F\x65\"\r\n", {{"id", "en"}, {"1", "Gr\xC3\xB6\xC3\x9F" "e"}}},
      {"\"\"\n", {{""}}},
      {"\"a\"\"\"\n", {{"a\""}}},
      {"", {}},
  };
  for (const Case& c : cases) {
    // Starts as true so that the check below fails unless the helper really sets it.
    bool declined = true;
    EXPECT_EQ(records(c.content, &declined), c.expected) << c.content;
    EXPECT_FALSE(declined) << c.content;
  }
}

TEST(CsvRecords, FieldsUpToTheLimitPassLongerOnesDecline) {
  bool declined = true;
  // The second field has three characters in four bytes and passes a limit of 3, so the limit
  // counts characters. The literal is split because the f would otherwise be read as part of the
  // hex escape.
  EXPECT_EQ(records("abc,\"d\xC3\xA9" "f\"\n", &declined, 3), (Records{{"abc", "d\xC3\xA9" "f"}}));
  EXPECT_FALSE(declined);
  // The short field "ab" is lost too, since a record is delivered whole or not at all.
  EXPECT_EQ(records("ab,abcd\n", &declined, 3), (Records{}));
  EXPECT_TRUE(declined);
  EXPECT_EQ(records("a\nb\n\xC3(\n", &declined), (Records{{"a"}, {"b"}}));
  EXPECT_TRUE(declined);
}

TEST(CsvRecords, LongFieldsCrossTheReadWindow) {
  // Fields of up to the csv module's limit, three records past the window.
  const std::string text(65000, 'x');
  std::string content;
  // The first field holds 65,000 + 2 + 65,000 = 130,002 characters, just under the limit of
  // 131,072.
  for (int i = 0; i < 8; ++i) content += "\"" + text + "\"\"\n" + text + "\"," + text + "\r\n";
  const auto read = records(content);
  ASSERT_EQ(read.size(), 8u);
  for (const auto& record : read) EXPECT_EQ(record, (std::vector<std::string>{text + "\"\n" + text, text}));
}

TEST(TabularStatus, TrimsAsStrStripAndLowerCases) {
  using varno::NativeTranslationStatus;
  EXPECT_EQ(varno::tabular_status(" Translated\t"), NativeTranslationStatus::Translated);
  EXPECT_EQ(varno::tabular_status("\xC2\xA0" "draft\xE3\x80\x80"), NativeTranslationStatus::Draft);
  // 0x1c counts as white space for str.strip, though C's isspace does not include it in the
  // default locale.
  EXPECT_EQ(varno::tabular_status("\x1c" "NEW"), NativeTranslationStatus::New);
  EXPECT_EQ(varno::tabular_status("translated!"), NativeTranslationStatus::Unknown);
  EXPECT_EQ(varno::tabular_status(""), NativeTranslationStatus::Unknown);
  EXPECT_EQ(varno::tabular_status("\xE2\x80\x8B" "new"), NativeTranslationStatus::Unknown);  // U+200B is no space
  EXPECT_EQ(varno::python_stripped(" \xC2\x85 a b \xE2\x80\xA8"), "a b");
}

}  // namespace
