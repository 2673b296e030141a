// The usage and change attributes of a TMX `tu`: read into reserved
// extensions when the reader reads notes, the unit then staying simple; a
// reader that does not read notes leaves such a unit to the element road.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "temp_file.hpp"
#include "varno/interchange_reader.hpp"

namespace {

// Writes a one-unit document, reads it in a single batch and returns the records, which outlive
// both the reader and the temporary file.
std::vector<varno::InterchangeRecord> read(const std::string& tu, bool notes) {
  varno_test::TempFile file("<tmx version=\"1.4\"><header srclang=\"en\"/><body>" + tu + "</body></tmx>");
  varno::InterchangeOpenOptions options;
  options.is_xliff = false;
  options.read_notes = notes;
  auto opened = varno::open_interchange_reader(file.path(), options);
  EXPECT_TRUE(opened.ok());
  auto reader = std::move(opened).value();
  auto batch = varno::read_interchange_batch(*reader, 16);
  EXPECT_FALSE(batch.error.has_value());
  // A member of a local is not moved implicitly on return, so without the move the vector would be
  // copied.
  return std::move(batch.records);
}

TEST(TmxUnitAttributes, AreReadWithNotesAndLeaveTheUnitSimple) {
  const std::string tu =
      "<tu tuid=\"a\" creationdate=\"20240101T000000Z\" changeid=\"b &amp; c\" usagecount=\"3\" srclang=\"en\" "
      "datatype=\"html\" x-tool=\"t\"><tuv xml:lang=\"en\"><seg>A</seg></tuv></tu>";
  // The expected list is not in file order: srclang precedes datatype in the unit but follows it
  // here. The entity in changeid arrives decoded, and x-tool leaves no extension and does not make
  // the unit complex.
  const auto records = read(tu, true);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_FALSE(records[0].complex);
  const std::vector<varno::StringPair> expected = {
      {"unit_id", "a"},
      {"__varno_native_tmx_attr.creationdate", "20240101T000000Z"},
      {"__varno_native_tmx_attr.changeid", "b & c"},
      {"__varno_native_tmx_attr.usagecount", "3"},
      {"__varno_native_tmx_attr.datatype", "html"},
      {"__varno_native_tmx_attr.srclang", "en"},
  };
  EXPECT_EQ(records[0].extensions, expected);
  EXPECT_TRUE(read(tu, false)[0].complex);
}

TEST(TmxUnitAttributes, CountsTheRecordsCannotCarryGoToTheElementRoad) {
  struct Case {
    const char* count;
    bool complex;
  };
  // Text that is no number, even an empty one, stays simple, and so do 18 digits. Nineteen digits
  // make the unit complex although this value would still fit a signed 64-bit integer. The last
  // case is a non-ASCII digit, U+0663.
  for (const Case& c : {Case{"", false}, Case{"seven", false}, Case{"123456789012345678", false},
                        Case{"1234567890123456789", true}, Case{"\xD9\xA3", true}}) {
    // The unit has no variants, yet it must still yield a record, since the check below takes the
    // first one.
    const std::string tu = std::string("<tu tuid=\"a\" usagecount=\"") + c.count + "\"/>";
    EXPECT_EQ(read(tu, true)[0].complex, c.complex) << c.count;
  }
}

}  // namespace
