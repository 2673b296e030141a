/*
 * Checks the canonical writer through real temporary files, both by comparing exact bytes and by
 * reading the output back with the document parser. Most tests open a writer on a descriptor,
 * offer it units and look at the error text and the writer's state. Two kinds of refusal are told
 * apart: a duplicate key leaves the writer open and the file untouched, while an overlong line or
 * an output error leaves it failed. The last tests cover calls after finish, a device that accepts
 * no data, and duplicate ids among many units.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "varno/parser.hpp"
#include "varno/writer.hpp"
#include "temp_file.hpp"

namespace {

using namespace varno;
using namespace varno::ndoc;

using varno_test::TempFile;

// The format version here equals the one the reader fills in when the text has none, so the writer
// leaves it out of the expected texts below.
DocumentHeader basic_header() {
  DocumentHeader header;
  header.source_locale = "en";
  header.format_version = "0.1";
  return header;
}

std::string write_document(const DocumentHeader& header, const std::vector<UnitEntry>& units) {
  TempFile file;
  {
    // The writer lives in an inner block so that it is finished and destroyed before the file's
    // contents are read.
    std::unique_ptr<CanonicalWriter> writer;
    auto error = CanonicalWriter::open(file.open_for_writing(), header, writer);
    EXPECT_FALSE(error) << error->text();
    for (const auto& [id, unit] : units) {
      error = writer->write_unit(id, unit);
      EXPECT_FALSE(error) << error->text();
    }
    error = writer->finish();
    EXPECT_FALSE(error);
  }
  return file.contents();
}

InterchangeTag tag(std::string id, InlineTagKind type) {
  InterchangeTag t;
  t.id = std::move(id);
  t.type = type;
  return t;
}

// A unit with every field set, values chosen to need escapes and to sit on
// the boundaries of what is left out.
InterchangeUnit full_unit() {
  // Used by the round trip, where any field that the writer drops or the reader misreads makes the
  // units differ.
  InterchangeUnit unit;
  // Covers a quote, tab, backslash, slash, the control character 0x1f, a two-byte character and a
  // newline in one string.
  unit.source = "Hello \"world\"\t\\ /\x1f\xc3\xa9\n";
  unit.target = "";
  InterchangeTarget de;
  de.text = "Hallo";
  de.status = NativeTranslationStatus::Reviewed;
  // The tag map entry and the part both refer to key "1"; a part stores only the code, not the tag
  // itself.
  de.tags = InterchangeTargetTags{{{"1", tag("1", InlineTagKind::BOpen)}}, {InterchangePart::code_part("1")}};
  de.plural = InterchangePlural{NativePluralCategory::Few, "v", -3, {{"pk", "pv"}}};
  de.meta.created = "2024";
  de.comments.push_back(InterchangeComment{"tc", std::nullopt, std::nullopt, std::nullopt, {}});
  de.extensions = {{"te", "1"}};
  unit.targets.emplace_back("de", std::move(de));
  // A target with nothing set must still come back as an entry for its locale.
  unit.targets.emplace_back("fr", InterchangeTarget{});
  unit.plural = InterchangePlural{std::nullopt, "", std::nullopt, {}};
  InterchangeTags tags;
  InterchangeTag full = tag("2", InlineTagKind::CustomStandalone);
  full.attributes = {{"href", "x"}, {"class", "y"}};
  full.attribute_data = "data";
  full.position = -1;
  full.order = 4;
  full.pair_id = "p";
  full.original_name = "";
  full.original_text = "<x/>";
  tags.source_tag_map = {{"2", full}, {"3", tag("3", InlineTagKind::BrStandalone)}};
  tags.target_tag_map = {{"2", tag("2", InlineTagKind::BClose)}};
  tags.source_parts = {InterchangePart::text_part("a"), InterchangePart::code_part("2")};
  unit.tags = std::move(tags);
  unit.meta.usage_count = 0;
  unit.meta.last_used = "l";
  unit.meta.first_used = "f";
  unit.meta.updated = "u";
  // The two ends of the signed 64-bit range, where a conversion to or from decimal digits would
  // overflow first.
  unit.meta.max_length = INT64_MAX;
  unit.meta.min_length = INT64_MIN;
  unit.meta.extensions = {{"m", "1"}};
  unit.status = NativeTranslationStatus::New;
  InterchangeComment comment{"c", "t", InterchangeOrigin{"s", "p", "c", {{"oe", "1"}}}, "k", {{"ce", "2"}}};
  // The second comment has only its context, so absent fields are tested beside filled ones.
  unit.comments = {comment, InterchangeComment{"second", {}, {}, {}, {}}};
  unit.previous_context = InterchangeContext{"p", "ps", std::nullopt, {}};
  unit.next_context = InterchangeContext{std::nullopt, std::nullopt, "nt", {{"ne", "v"}}};
  // The keys are not in alphabetical order, and the map must come back in the order given here.
  unit.extensions = {{"b", "2"}, {"a", "1"}};
  return unit;
}

// Reads until the parser returns no unit or an error. After an error it returns the units read so
// far, and the failed expectation has already marked the test.
std::vector<UnitEntry> read_back(const std::string& text, DocumentHeader& header) {
  OpenedDocument opened;
  auto error = open_document(memory_source(text), opened);
  EXPECT_FALSE(error) << error->text();
  std::vector<UnitEntry> units;
  // Without this return the loop would use a parser that a failed open need not have set.
  if (error) return units;
  header = opened.header;
  for (;;) {
    std::optional<UnitEntry> next;
    error = opened.parser->read_next_unit(next);
    EXPECT_FALSE(error) << error->text();
    if (error || !next) return units;
    units.push_back(std::move(*next));
  }
}

TEST(CanonicalWriter, RoundTripIsExactAndStable) {
  DocumentHeader header = basic_header();
  header.source_locale = "";
  header.target_locale = "";
  // A locale listed twice is kept: the uniqueness rule applies to keys, not to the entries of a
  // string array.
  header.target_locales = {"de", "de", "fr"};
  // The version is text, not a number: "0.10" differs from the default "0.1" and so has to be
  // written and read back unchanged.
  header.format_version = "0.10";
  header.export_origin = "o";
  header.export_timestamp = "ts";
  header.source_language = "English";
  header.target_languages = {"German"};
  header.extensions = {{"z", "1"}, {"a", "\"q\""}};
  const std::vector<UnitEntry> units = {{"one", full_unit()}, {"two \xe2\x80\x94 \"2\"", InterchangeUnit{}}};

  const std::string first = write_document(header, units);
  DocumentHeader read_header;
  const auto read_units = read_back(first, read_header);
  EXPECT_EQ(read_header, header);
  EXPECT_EQ(read_units, units);
  // Writing what was read must give the same bytes again, which also catches a loss that the
  // equality of the structures would not show.
  EXPECT_EQ(write_document(read_header, read_units), first);
}

TEST(CanonicalWriter, WritesTheCanonicalForm) {
  DocumentHeader header = basic_header();
  header.target_locale = "de";
  InterchangeUnit unit;
  unit.source = "a\tb\nc\x1f\"\\/\xc3\xa9";
  unit.status = NativeTranslationStatus::Translated;
  unit.meta.extensions = {{"k", "v"}};
  unit.tags = InterchangeTags{};
  unit.tags->source_tag_map = {{"1", tag("1", InlineTagKind::PlaceholderStandalone)}};
  // A position of -1 is an ordinary value and is written, while the order left at its default is
  // not.
  unit.tags->source_tag_map[0].second.position = -1;
  InterchangeTarget fr;
  // Tags that are present but empty are written as an empty block, so that the reader can tell
  // them from absent tags.
  fr.tags = InterchangeTargetTags{};
  unit.targets.emplace_back("fr", std::move(fr));
  EXPECT_EQ(write_document(header, {{"u", unit}}),
            "@varno 1\n"
            "document {\n"
            "  source_locale = \"en\"\n"
            "  target_locale = \"de\"\n"
            "}\n"
            "\n"
            "unit \"u\" {\n"
            "  source = \"a\\tb\\nc\\u001f\\\"\\\\/\xc3\xa9\"\n"
            "  target \"fr\" {\n"
            "    tags {\n"
            "    }\n"
            "  }\n"
            "  tags {\n"
            "    source_tag \"1\" {\n"
            "      id = \"1\"\n"
            "      type = placeholder.standalone\n"
            "      position = -1\n"
            "    }\n"
            "  }\n"
            "  meta {\n"
            "    extension \"k\" = \"v\"\n"
            "  }\n"
            "  status = translated\n"
            "}\n");
  // The blank line belongs to the unit that follows it, so a document without units ends right
  // after the header block.
  EXPECT_EQ(write_document(basic_header(), {}), "@varno 1\ndocument {\n  source_locale = \"en\"\n}\n");
}

// Each refused unit uses the id "u", and the valid one afterwards is still accepted under it. The
// final comparison shows the header and that single unit, so no refused unit left bytes behind.
TEST(CanonicalWriter, DuplicatesAreRefusedBeforeAnyByte) {
  TempFile file;
  std::unique_ptr<CanonicalWriter> writer;
  ASSERT_FALSE(CanonicalWriter::open(file.open_for_writing(), basic_header(), writer));
  InterchangeUnit shared_locale;
  shared_locale.targets.emplace_back("de", InterchangeTarget{});
  shared_locale.targets.emplace_back("de", InterchangeTarget{});
  auto error = writer->write_unit("u", shared_locale);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->text(), "duplicate key \"de\" in unit \"u\".targets");
  EXPECT_EQ(writer->state(), WriterState::Open);

  InterchangeUnit nested;
  nested.targets.emplace_back("fr", InterchangeTarget{});
  // Two comments, with the duplicate in the second, show that the path in the message counts from
  // zero: comments[1].
  nested.targets[0].second.comments.resize(2);
  nested.targets[0].second.comments[1].origin = InterchangeOrigin{{}, {}, {}, {{"k", "1"}, {"k", "2"}}};
  error = writer->write_unit("u", nested);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->text(), "duplicate key \"k\" in unit \"u\".targets[\"fr\"].comments[1].origin.extensions");

  InterchangeUnit attrs;
  attrs.tags = InterchangeTags{};
  attrs.tags->target_tag_map = {{"x", tag("x", InlineTagKind::BOpen)}};
  // Key and value are both the same here; a repeated key is refused even when nothing would be
  // lost.
  attrs.tags->target_tag_map[0].second.attributes = {{"a", "1"}, {"a", "1"}};
  error = writer->write_unit("u", attrs);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->text(), "duplicate key \"a\" in unit \"u\".tags.target_tag_map[\"x\"].attributes");

  ASSERT_FALSE(writer->write_unit("u", InterchangeUnit{}));
  error = writer->write_unit("u", InterchangeUnit{});
  ASSERT_TRUE(error);
  EXPECT_EQ(error->text(), "duplicate key \"u\" in document.units");
  ASSERT_FALSE(writer->finish());
  EXPECT_EQ(file.contents(), "@varno 1\ndocument {\n  source_locale = \"en\"\n}\n\nunit \"u\" {\n  source = \"\"\n}\n");
}

// Small and large key sets are checked in different ways; both must name
// the first key that repeats an earlier one, not the earlier one's partner.
TEST(CanonicalWriter, FirstRepeatedKeyIsReportedForAnySize) {
  for (const std::size_t size : {3u, 32u, 33u, 200u}) {
    TempFile file;
    std::unique_ptr<CanonicalWriter> writer;
    ASSERT_FALSE(CanonicalWriter::open(file.open_for_writing(), basic_header(), writer));
    InterchangeUnit unit;
    for (std::size_t i = 0; i < size; ++i) unit.extensions.emplace_back("k" + std::to_string(i), "v");
    // For size 32 the keys at 17 and 31 become k0 and k1, so reading forward the repeat of k0 at
    // 17 comes first. For size 3 both changes fall on index 2, which leaves k0, k1, k0.
    unit.extensions.back().first = "k1";    // repeats k1 at the very end
    unit.extensions[size / 2 + 1].first = "k0";  // and k0 earlier on
    if (size / 2 + 1 == size - 1) unit.extensions.back().first = "k0";
    auto error = writer->write_unit("u", unit);
    ASSERT_TRUE(error) << size;
    EXPECT_EQ(error->text(), "duplicate key \"k0\" in unit \"u\".extensions") << size;
    EXPECT_EQ(writer->state(), WriterState::Open);
  }
}

// A unit id written before is reported ahead of a duplicate key inside the
// unit, and a refused unit leaves its id free for a later valid unit.
TEST(CanonicalWriter, RepeatedIdComesBeforeInvalidUnit) {
  TempFile file;
  std::unique_ptr<CanonicalWriter> writer;
  ASSERT_FALSE(CanonicalWriter::open(file.open_for_writing(), basic_header(), writer));
  InterchangeUnit invalid;
  invalid.extensions = {{"k", "1"}, {"k", "2"}};
  ASSERT_FALSE(writer->write_unit("a", InterchangeUnit{}));
  // This unit breaks two rules at once, the used id "a" and the repeated key "k"; the message must
  // name the id.
  auto error = writer->write_unit("a", invalid);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->text(), "duplicate key \"a\" in document.units");
  error = writer->write_unit("b", invalid);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->text(), "duplicate key \"k\" in unit \"b\".extensions");
  // The refusal above must not have registered "b", or this valid unit would be reported as a
  // duplicate.
  EXPECT_FALSE(writer->write_unit("b", InterchangeUnit{}));
  error = writer->write_unit("b", InterchangeUnit{});
  ASSERT_TRUE(error);
  EXPECT_EQ(error->text(), "duplicate key \"b\" in document.units");
  EXPECT_EQ(writer->state(), WriterState::Open);
}

TEST(CanonicalWriter, HeaderExtensionKeysMustBeUnique) {
  TempFile file;
  DocumentHeader header = basic_header();
  header.extensions = {{"k", "1"}, {"k", "2"}};
  std::unique_ptr<CanonicalWriter> writer;
  auto error = CanonicalWriter::open(file.open_for_writing(), header, writer);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->text(), "duplicate key \"k\" in document.extensions");
  // A header that is refused gives the caller no writer at all, so there is no state to check
  // here.
  EXPECT_FALSE(writer);
}

TEST(CanonicalWriter, LineLengthLimit) {
  // "  source = " is 11 bytes and the quotes 2: the rest fills the line.
  const std::size_t fits = kMaxCanonicalLine - 13;
  InterchangeUnit unit;
  unit.source = std::string(fits, 'x');
  // The longest line allowed, 1,048,576 bytes without its newline, must be accepted by the writer
  // and by the reader alike.
  const std::string text = write_document(basic_header(), {{"u", unit}});
  DocumentHeader header;
  EXPECT_EQ(read_back(text, header).at(0).second.source.size(), fits);

  TempFile file;
  std::unique_ptr<CanonicalWriter> writer;
  ASSERT_FALSE(CanonicalWriter::open(file.open_for_writing(), basic_header(), writer));
  // One x fewer but an escape of two bytes: 13 + 1,048,562 + 2 = 1,048,577, one over. The limit
  // applies to the escaped line, not to the source text.
  unit.source = std::string(fits - 1, 'x') + "\n";  // the escape takes two bytes
  auto error = writer->write_unit("u", unit);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->text(), "canonical line is 1048577 bytes; maximum is 1048576 bytes");
  // Unlike a duplicate key, this error ends the writer: the next unit is refused though it is
  // valid itself.
  EXPECT_EQ(writer->state(), WriterState::Failed);
  error = writer->write_unit("v", InterchangeUnit{});
  ASSERT_TRUE(error);
  EXPECT_EQ(error->text(), "cannot write a unit while writer is failed");
}

TEST(CanonicalWriter, FinishedWriterRefusesMore) {
  TempFile file;
  std::unique_ptr<CanonicalWriter> writer;
  ASSERT_FALSE(CanonicalWriter::open(file.open_for_writing(), basic_header(), writer));
  ASSERT_FALSE(writer->finish());
  auto error = writer->write_unit("u", InterchangeUnit{});
  ASSERT_TRUE(error);
  EXPECT_EQ(error->text(), "cannot write a unit while writer is finished");
  // A second finish is an error too, not a repeat of the first result.
  error = writer->finish();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->text(), "cannot finish while writer is finished");
}

TEST(CanonicalWriter, OutputFailureReachesFinish) {
  // Linux provides this device, and every write to it fails with ENOSPC. Opening the document and
  // writing a small unit are still expected to succeed, so the failure has to be carried to
  // finish.
  const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (fd < 0) GTEST_SKIP() << "no /dev/full";
  std::unique_ptr<CanonicalWriter> writer;
  ASSERT_FALSE(CanonicalWriter::open(fd, basic_header(), writer));
  ASSERT_FALSE(writer->write_unit("u", InterchangeUnit{}));
  auto error = writer->finish();
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->is_output_failure());
  EXPECT_EQ(writer->state(), WriterState::Failed);
}

TEST(CanonicalWriter, DuplicateIdAfterTheRegistrySpills) {
  TempFile file;
  std::unique_ptr<CanonicalWriter> writer;
  ASSERT_FALSE(CanonicalWriter::open(file.open_for_writing(), basic_header(), writer));
  for (int i = 0; i < 20'000; ++i) ASSERT_FALSE(writer->write_unit("id-" + std::to_string(i), InterchangeUnit{}));
  // Repeats the newest id of 20,000, whereas the parser's test of the same name repeats an early
  // one.
  auto error = writer->write_unit("id-19999", InterchangeUnit{});
  ASSERT_TRUE(error);
  EXPECT_EQ(error->text(), "duplicate key \"id-19999\" in document.units");
  EXPECT_EQ(writer->state(), WriterState::Open);
}

}  // namespace
