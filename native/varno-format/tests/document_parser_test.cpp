/*
 * Checks the document parser from the header to the last unit, with most inputs kept in memory. A
 * helper opens a text, reads units until the end or the first error, and keeps both the units and
 * the error. Tables of malformed inputs then compare the full message, so code, line, column and
 * wording are all fixed by the tests. The tests after the tables cover line limits, block
 * scanning, buffer boundaries, source spans, accepted free forms, defaults, open failures and a
 * large number of unit ids.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "varno/parser.hpp"

namespace {

using namespace varno;
using namespace varno::ndoc;

const std::string kHeader = "@varno 1\ndocument {\n  source_locale = \"en\"\n}\n";

struct Parsed {
  DocumentHeader header;
  std::vector<UnitEntry> units;
  std::optional<DocumentError> error;
};

// An error from open leaves header and units empty. A later error keeps the header and the units
// read before it.
Parsed parse(const std::string& text) {
  Parsed out;
  OpenedDocument opened;
  out.error = open_document(memory_source(text), opened);
  if (out.error) return out;
  out.header = opened.header;
  for (;;) {
    std::optional<UnitEntry> next;
    out.error = opened.parser->read_next_unit(next);
    // Both ends of the loop meet here: an error, or no error and no unit, which means the end of
    // the input.
    if (out.error || !next) return out;
    out.units.push_back(std::move(*next));
  }
}

std::string error_text(const std::string& text) {
  const Parsed parsed = parse(text);
  // A text that parses yields "no error", so a case whose error has vanished fails with a readable
  // difference.
  return parsed.error ? parsed.error->text() : "no error";
}

// The closing brace is added after the body even if the body leaves inner blocks open; such cases
// expect an error before the parser gets that far.
std::string unit_doc(const std::string& body) { return kHeader + "unit \"u\" {\n" + body + "}\n"; }

// The name becomes part of the test's name, so it must be unique within its table and use only
// letters, digits and underscores.
struct ErrorCase {
  const char* name;
  std::string input;
  std::string expected;
};

class DocumentErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(DocumentErrors, ReportsCodePositionAndMessage) { EXPECT_EQ(error_text(GetParam().input), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Skeleton, DocumentErrors,
    ::testing::Values(
        ErrorCase{"empty", "", "VRX005 at line 1, column 1: missing Varno magic line"},
        ErrorCase{"magic_only", "@varno 1", "VRX007 at line 2, column 1: missing document block"},
        ErrorCase{"comments_then_magic_only", "# note\n\n@varno 1\n# more\n",
                  "VRX007 at line 5, column 1: missing document block"},
        ErrorCase{"version_2", "@varno 2\n", "VRX006 at line 1, column 1: unsupported Varno schema version \"2\""},
        ErrorCase{"version_text", "@varno beta\n",
                  "VRX006 at line 1, column 1: unsupported Varno schema version \"beta\""},
        ErrorCase{"version_01", "@varno 01\n", "VRX005 at line 1, column 1: expected magic line \"@varno 1\""},
        ErrorCase{"version_plus1", "@varno +1\n", "VRX005 at line 1, column 1: expected magic line \"@varno 1\""},
        ErrorCase{"other_magic", "hello\n", "VRX005 at line 1, column 1: expected magic line \"@varno 1\""},
        ErrorCase{"indented_magic", "  @varno 1\n",
                  "VRX004 at line 1, column 3: expected 0 spaces of indentation, found 2"},
        ErrorCase{"unit_before_document", "@varno 1\nunit \"a\" {\n",
                  "VRX007 at line 2, column 1: expected `document {` after the magic line"},
        ErrorCase{"not_a_unit", kHeader + "note \"a\" {\n",
                  "VRX014 at line 5, column 1: expected a top-level `unit \"id\" {` block"},
        ErrorCase{"unit_property", kHeader + "unit = \"a\"\n", "VRX014 at line 5, column 1: unit must be a named block"},
        ErrorCase{"duplicate_unit", kHeader + "unit \"a\" {\n  source = \"\"\n}\nunit \"a\" {\n  source = \"\"\n}\n",
                  "VRX009 at line 8, column 1: duplicate unit id \"a\""},
        ErrorCase{"unclosed_unit", kHeader + "unit \"a\" {\n  source = \"\"\n",
                  "VRX015 at line 7, column 1: unclosed unit block"},
        ErrorCase{"brace_too_deep", kHeader + "unit \"a\" {\n  source = \"\"\n  }\n",
                  "VRX004 at line 7, column 3: closing brace for unit has the wrong indentation"}),
    [](const auto& info) { return std::string(info.param.name); });

// Two spaces make one level, so 34 spaces are depth 17, one above the limit, and column 35 is the
// first character after them. Three spaces fail on their odd number before any depth is compared.
// Invalid UTF-8 is reported at the first byte of the bad sequence; the valid two-byte character
// before it counts as one column, which gives column 9.
INSTANTIATE_TEST_SUITE_P(
    Lines, DocumentErrors,
    ::testing::Values(
        ErrorCase{"tab_indent", "@varno 1\ndocument {\n\tx = 1\n",
                  "VRX004 at line 3, column 1: tab characters are not permitted in indentation"},
        ErrorCase{"spaces_then_tab", "@varno 1\ndocument {\n  \t\n",
                  "VRX004 at line 3, column 3: tab characters are not permitted in indentation"},
        ErrorCase{"odd_indent", "@varno 1\ndocument {\n   x = 1\n",
                  "VRX004 at line 3, column 4: indentation must use multiples of two spaces"},
        ErrorCase{"too_deep", "@varno 1\ndocument {\n" + std::string(34, ' ') + "x = 1\n",
                  "VRX016 at line 3, column 35: nesting depth 17 exceeds configured limit 16"},
        ErrorCase{"wrong_depth", "@varno 1\ndocument {\n    x = 1\n",
                  "VRX004 at line 3, column 5: expected 2 spaces of indentation, found 4"},
        ErrorCase{"invalid_utf8", "@varno 1\ndocument {\n  x = \"\xc3\xa9\xff\"\n",
                  "VRX002 at line 3, column 9: input is not valid UTF-8"},
        ErrorCase{"truncated_utf8", "@varno 1\n\xe2\x82", "VRX002 at line 2, column 1: input is not valid UTF-8"}),
    [](const auto& info) { return std::string(info.param.name); });

// Columns point at the first character that cannot be used, or one past the end if the line stops
// too soon: "  source =" has 10 characters, so the missing value is at column 11. The overflow
// case is one more than the largest signed 64-bit value. A plus sign does not begin a number,
// hence the complaint about an identifier, and 1.5 is read as the integer 1 followed by trailing
// content.
INSTANTIATE_TEST_SUITE_P(
    Statements, DocumentErrors,
    ::testing::Values(
        ErrorCase{"trailing_word", unit_doc("  source = \"x\" more\n"),
                  "VRX014 at line 6, column 16: unexpected trailing content"},
        ErrorCase{"trailing_after_brace", unit_doc("  meta { x\n"),
                  "VRX014 at line 6, column 10: unexpected trailing content"},
        ErrorCase{"no_identifier", unit_doc("  = \"x\"\n"), "VRX014 at line 6, column 3: expected identifier"},
        ErrorCase{"no_separator", unit_doc("  source\n"),
                  "VRX014 at line 6, column 9: expected `{`, `=`, or a quoted key"},
        ErrorCase{"key_without_separator", unit_doc("  extension \"k\" x\n"),
                  "VRX014 at line 6, column 17: expected `{` or `=`"},
        ErrorCase{"missing_value", unit_doc("  source =\n"), "VRX017 at line 6, column 11: missing property value"},
        ErrorCase{"column_counts_characters", unit_doc("  source = \"\xc3\xa9\xc3\xa9\" x\n"),
                  "VRX014 at line 6, column 17: unexpected trailing content"},
        ErrorCase{"array_trailing_comma", "@varno 1\ndocument {\n  target_locales = [\"a\",]\n",
                  "VRX017 at line 3, column 25: string arrays may contain only quoted strings"},
        ErrorCase{"array_missing_comma", "@varno 1\ndocument {\n  target_locales = [\"a\" \"b\"]\n",
                  "VRX014 at line 3, column 25: expected `,` or `]` in string array"},
        ErrorCase{"array_number", "@varno 1\ndocument {\n  target_locales = [1]\n",
                  "VRX017 at line 3, column 21: string arrays may contain only quoted strings"},
        ErrorCase{"integer_overflow", unit_doc("  meta {\n    usage_count = 9223372036854775808\n  }\n"),
                  "VRX012 at line 7, column 19: integer is outside the signed 64-bit range"},
        ErrorCase{"integer_sign_only", unit_doc("  meta {\n    usage_count = -\n  }\n"),
                  "VRX012 at line 7, column 19: integer requires decimal digits"},
        ErrorCase{"integer_plus", unit_doc("  meta {\n    usage_count = +1\n  }\n"),
                  "VRX014 at line 7, column 19: expected identifier"},
        ErrorCase{"integer_fraction", unit_doc("  meta {\n    usage_count = 1.5\n  }\n"),
                  "VRX014 at line 7, column 20: unexpected trailing content"}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    QuotedStrings, DocumentErrors,
    ::testing::Values(
        ErrorCase{"unterminated", unit_doc("  source = \"abc\n"),
                  "VRX011 at line 6, column 12: unterminated quoted string"},
        ErrorCase{"raw_tab", unit_doc("  source = \"a\tb\"\n"),
                  "VRX011 at line 6, column 14: unescaped control character in string"},
        ErrorCase{"escape_at_end", unit_doc("  source = \"a\\\n"),
                  "VRX011 at line 6, column 14: unterminated string escape"},
        ErrorCase{"short_unicode", unit_doc("  source = \"\\u12\n"),
                  "VRX011 at line 6, column 13: Unicode escape requires four hexadecimal digits"},
        ErrorCase{"bad_hex", unit_doc("  source = \"\\u12G4\"\n"),
                  "VRX011 at line 6, column 13: Unicode escape contains a non-hexadecimal digit"},
        ErrorCase{"lone_low", unit_doc("  source = \"\\uDE00\"\n"),
                  "VRX011 at line 6, column 13: lone low surrogate is invalid"},
        ErrorCase{"high_alone", unit_doc("  source = \"\\uD83Dx\"\n"),
                  "VRX011 at line 6, column 13: high surrogate must be followed by a low surrogate"},
        ErrorCase{"bad_low", unit_doc("  source = \"\\uD83D\\u0041\"\n"),
                  "VRX011 at line 6, column 13: invalid low surrogate"},
        ErrorCase{"unknown_escape", unit_doc("  source = \"\\x\"\n"),
                  "VRX011 at line 6, column 13: invalid JSON escape `\\x`"},
        ErrorCase{"unknown_escape_multibyte", unit_doc("  source = \"\\\xc3\xa9\"\n"),
                  "VRX011 at line 6, column 13: invalid JSON escape `\\\xc3\xa9`"}),
    [](const auto& info) { return std::string(info.param.name); });

// These inputs may stop in the middle of the block, because the error comes before the end is
// reached. A missing field can only be known at the closing brace and is reported there. Two empty
// arrays are still a duplicate, so a field counts as seen even when its value is empty.
INSTANTIATE_TEST_SUITE_P(
    Header, DocumentErrors,
    ::testing::Values(
        ErrorCase{"empty_block", "@varno 1\ndocument {\n}\n",
                  "VRX008 at line 3, column 1: document block is missing required field \"source_locale\""},
        ErrorCase{"repeated_array", "@varno 1\ndocument {\n  target_locales = []\n  target_locales = []\n",
                  "VRX009 at line 4, column 3: duplicate field \"target_locales\""},
        ErrorCase{"array_as_string", "@varno 1\ndocument {\n  target_locales = \"fr\"\n",
                  "VRX017 at line 3, column 3: target_locales requires a JSON string array"},
        ErrorCase{"unknown_field", "@varno 1\ndocument {\n  title = \"x\"\n",
                  "VRX010 at line 3, column 3: unknown field or block \"title\" in document"},
        ErrorCase{"field_as_block", "@varno 1\ndocument {\n  source_locale {\n",
                  "VRX014 at line 3, column 3: source_locale must be a property"},
        ErrorCase{"repeated_extension", "@varno 1\ndocument {\n  extension \"k\" = \"a\"\n  extension \"k\" = \"b\"\n",
                  "VRX009 at line 4, column 3: duplicate map key \"k\""}),
    [](const auto& info) { return std::string(info.param.name); });

// Missing fields are reported at the closing brace of their own block, and "id" is asked for
// before "type". In a parts block the kind of value is checked before the name: foo = 1 complains
// about the value, foo = "x" about the unknown name. An unclosed document names the innermost open
// block, here the target's tags. Field names and enum values are case-sensitive.
INSTANTIATE_TEST_SUITE_P(
    UnitSchema, DocumentErrors,
    ::testing::Values(
        ErrorCase{"missing_source", unit_doc(""),
                  "VRX008 at line 6, column 1: unit block is missing required field \"source\""},
        ErrorCase{"status_quoted", unit_doc("  source = \"\"\n  status = \"translated\"\n"),
                  "VRX017 at line 7, column 3: status requires a enum identifier"},
        ErrorCase{"status_case", unit_doc("  source = \"\"\n  status = Translated\n"),
                  "VRX013 at line 7, column 3: invalid status value \"Translated\""},
        ErrorCase{"target_plain_block", unit_doc("  target {\n"),
                  "VRX014 at line 6, column 3: target must be a named block"},
        ErrorCase{"second_target", unit_doc("  target = \"a\"\n  target = \"b\"\n"),
                  "VRX009 at line 7, column 3: duplicate field \"target\""},
        ErrorCase{"second_locale", unit_doc("  target \"de\" {\n  }\n  target \"de\" {\n  }\n"),
                  "VRX009 at line 8, column 3: duplicate target locale \"de\""},
        ErrorCase{"plural_without_variant", unit_doc("  plural {\n    count = 2\n  }\n"),
                  "VRX008 at line 8, column 3: plural block is missing required field \"variant\""},
        ErrorCase{"category_unknown", unit_doc("  plural {\n    category = several\n  }\n"),
                  "VRX013 at line 7, column 5: invalid category value \"several\""},
        ErrorCase{"extension_property", unit_doc("  extension = \"x\"\n"),
                  "VRX014 at line 6, column 3: extension must be a named property"},
        ErrorCase{"extension_integer", unit_doc("  extension \"k\" = 1\n"),
                  "VRX017 at line 6, column 3: map value requires a quoted string"},
        ErrorCase{"extension_twice", unit_doc("  extension \"k\" = \"a\"\n  extension \"k\" = \"b\"\n"),
                  "VRX009 at line 7, column 3: duplicate map key \"k\""},
        ErrorCase{"tag_empty", unit_doc("  tags {\n    source_tag \"1\" {\n    }\n"),
                  "VRX008 at line 8, column 5: tag block is missing required field \"id\""},
        ErrorCase{"tag_without_type", unit_doc("  tags {\n    source_tag \"1\" {\n      id = \"1\"\n    }\n"),
                  "VRX008 at line 9, column 5: tag block is missing required field \"type\""},
        ErrorCase{"tag_type_unknown", unit_doc("  tags {\n    source_tag \"1\" {\n      type = blink.open\n"),
                  "VRX013 at line 8, column 7: invalid type value \"blink.open\""},
        ErrorCase{"source_tag_twice",
                  unit_doc("  tags {\n    source_tag \"1\" {\n      id = \"1\"\n      type = b.open\n    }\n"
                           "    source_tag \"1\" {\n"),
                  "VRX009 at line 11, column 5: duplicate source tag key \"1\""},
        ErrorCase{"target_tags_unclosed", kHeader + "unit \"u\" {\n  target \"de\" {\n    tags {\n",
                  "VRX015 at line 8, column 1: unclosed target tags block"},
        ErrorCase{"target_tag_key_twice",
                  unit_doc("  target \"de\" {\n    tags {\n      tag \"1\" {\n        id = \"1\"\n"
                           "        type = b.open\n      }\n      tag \"1\" {\n"),
                  "VRX009 at line 12, column 7: duplicate tag key \"1\""},
        ErrorCase{"meta_unknown", unit_doc("  meta {\n    color = \"red\"\n"),
                  "VRX010 at line 7, column 5: unknown field \"color\" in meta"},
        ErrorCase{"parts_wrong_value", unit_doc("  tags {\n    source_parts {\n      foo = 1\n"),
                  "VRX017 at line 8, column 7: foo requires a quoted string"},
        ErrorCase{"parts_unknown", unit_doc("  tags {\n    source_parts {\n      foo = \"x\"\n"),
                  "VRX010 at line 8, column 7: unknown field or block \"foo\" in parts"},
        ErrorCase{"context_unknown", unit_doc("  next_context {\n    unit = \"x\"\n"),
                  "VRX010 at line 7, column 5: unknown field or block \"unit\" in context"},
        ErrorCase{"case_sensitive_name", unit_doc("  Source = \"x\"\n"),
                  "VRX010 at line 6, column 3: unknown field or block \"Source\" in unit"},
        ErrorCase{"comment_without_context", unit_doc("  source = \"\"\n  comment {\n  }\n"),
                  "VRX008 at line 8, column 3: comment block is missing required field \"context\""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DocumentParser, LineLimitCountsCarriageReturn) {
  // The line is a comment so that only its length matters.
  const std::string line = "#" + std::string(1'048'575, 'x');
  // The long comment passes, so the error is the one for the missing document block, on the line
  // after the magic line.
  EXPECT_EQ(error_text(line + "\n@varno 1"), "VRX007 at line 3, column 1: missing document block");
  // The carriage return is byte 1,048,577 of the line and takes it over the limit, although it
  // belongs to the line end.
  EXPECT_EQ(error_text(line + "\r\n@varno 1"), "VRX003 at line 1, column 1048577: line exceeds 1048576 bytes");
  // Past the limit inside a multi-byte character: the position stops before it.
  const std::string wide = "#" + std::string(1'048'574, 'x') + "\xc3\xa9";
  EXPECT_EQ(error_text(wide + "\n"), "VRX003 at line 1, column 1048576: line exceeds 1048576 bytes");
}

// Lines are scanned in blocks of eight and sixteen bytes: quotes, escapes,
// control characters, name ends and non-ASCII bytes must be found at every
// offset within a block, and the text between them copied unchanged.
TEST(DocumentParser, StringsAndNamesAtEveryBlockOffset) {
  // Runs of 0 to 39 put the byte looked for at every offset of a sixteen-byte block at least
  // twice, and also beyond the first block.
  for (std::size_t before = 0; before < 40; ++before) {
    const std::string run(before, 'a');
    SCOPED_TRACE("run of " + std::to_string(before));
    // An escape inside the string, the closing quote at the next offsets.
    Parsed parsed = parse(unit_doc("  source = \"" + run + "\\n" + run + "\"\n  status = draft\n"));
    ASSERT_FALSE(parsed.error) << parsed.error->text();
    EXPECT_EQ(parsed.units.at(0).second.source, run + "\n" + run);
    EXPECT_EQ(parsed.units.at(0).second.status, NativeTranslationStatus::Draft);
    // A two-byte character before the string's end and past it.
    parsed = parse(unit_doc("  source = \"" + run + "\xc3\xa9\"\n  target = \"" + run + "\"\n"));
    ASSERT_FALSE(parsed.error) << parsed.error->text();
    EXPECT_EQ(parsed.units.at(0).second.source, run + "\xc3\xa9");
    EXPECT_EQ(parsed.units.at(0).second.target, run);
    // A raw control character, reported at its column.
    EXPECT_EQ(error_text(unit_doc("  source = \"" + run + "\x01\"\n")),
              "VRX011 at line 6, column " + std::to_string(13 + before) + ": unescaped control character in string");
    // An unknown name of any length is named in full.
    const std::string name = "n" + run;
    EXPECT_EQ(error_text(unit_doc("  " + name + " = 1\n")),
              "VRX010 at line 6, column 3: unknown field or block \"" + name + "\" in unit");
    // A string that runs to the end of the content is unterminated.
    EXPECT_EQ(error_text(unit_doc("  source = \"" + run + "\n")),
              "VRX011 at line 6, column 12: unterminated quoted string");
  }
}

// Lines are handed out in place while they lie whole in the read buffer and
// assembled otherwise: every line, wherever a buffer boundary falls in it,
// must read the same.
TEST(DocumentParser, LinesAcrossReadBufferBoundaries) {
  std::string text = kHeader;
  std::vector<std::string> sources;
  // At least three buffers of text, so lines have to cross a boundary more than once.
  for (int i = 0; text.size() < 3 * kReadBufferBytes; ++i) {
    // Lengths cycle through every residue of a block, with and without a
    // carriage return and with a non-ASCII character now and then.
    std::string source = std::string(static_cast<std::size_t>(i % 37), 'x') + std::to_string(i);
    if (i % 5 == 0) source += "\xe2\x82\xac";
    // 37, 5 and 3 have no common factor, so a combination of length, extra character and line end
    // comes back only after 555 units.
    const std::string end = i % 3 == 0 ? "\r\n" : "\n";
    text += "unit \"u" + std::to_string(i) + "\" {" + end + "  source = \"" + source + "\"" + end + "}" + end;
    sources.push_back(std::move(source));
  }
  const Parsed parsed = parse(text);
  ASSERT_FALSE(parsed.error) << parsed.error->text();
  // Must hold before the loop, which indexes both vectors by the same i.
  ASSERT_EQ(parsed.units.size(), sources.size());
  for (std::size_t i = 0; i < sources.size(); ++i) {
    ASSERT_EQ(parsed.units[i].first, "u" + std::to_string(i));
    ASSERT_EQ(parsed.units[i].second.source, sources[i]);
  }
}

// Columns count characters; the ends of a statement's span follow from the
// line's character count, the indentation and the cut trailing spaces.
TEST(DocumentParser, SpansCountCharactersAtBothEnds) {
  // The first target line holds characters of two and three bytes, so the byte offset of the
  // second line is right only if bytes and characters are counted apart.
  const Parsed parsed = parse(unit_doc("  target = \"\xc3\xa9\xe2\x82\xac\"\n  target = \"\xc3\xa9\"   \n"));
  ASSERT_TRUE(parsed.error);
  EXPECT_EQ(parsed.error->text(), "VRX009 at line 7, column 3: duplicate field \"target\"");
  EXPECT_EQ(parsed.error->span.start, (SourcePosition{7, 3, 77}));
  // `target = "é"` is 12 characters and 13 bytes long.
  EXPECT_EQ(parsed.error->span.end, (SourcePosition{7, 15, 90}));
  // A line of spaces only is blank, but its indentation is still checked.
  EXPECT_EQ(error_text(unit_doc("  source = \"\"\n   \n")),
            "VRX004 at line 7, column 4: indentation must use multiples of two spaces");
  // 32 spaces are 16 levels, the deepest allowed, so this blank line passes, though no block is
  // open at that depth.
  EXPECT_FALSE(parse(unit_doc("  source = \"\"\n" + std::string(32, ' ') + "\n")).error);
}

TEST(DocumentParser, MinimalUnitHasReaderDefaults) {
  const Parsed parsed = parse(unit_doc("  source = \"\"\n"));
  ASSERT_FALSE(parsed.error) << parsed.error->text();
  ASSERT_EQ(parsed.units.size(), 1u);
  EXPECT_EQ(parsed.units[0].first, "u");
  // An empty source is the only field given, and the result must equal a unit built from nothing,
  // so the reader's defaults and the structure's own agree.
  EXPECT_EQ(parsed.units[0].second, InterchangeUnit{});
  DocumentHeader expected;
  expected.source_locale = "en";
  // The header text has no version; the reader supplies this one.
  expected.format_version = "0.1";
  EXPECT_EQ(parsed.header, expected);
}

TEST(DocumentParser, AcceptsFreeSpacingCommentsAndAnyOrder) {
  // Names, keys and braces need no spaces between them, CRLF may be mixed with LF, and a comment
  // may be indented by a tab, which is an error before a statement.
  const std::string text =
      "# leading comment\n\n@varno 1\r\n"
      "document{\n"
      "  extension \"b\" = \"2\"\n"
      "  target_locales = [ \"fr\" ,\"de\" ]   \n"
      "\t# a comment indented by a tab\n"
      "  source_locale=\"\"\n"
      "  extension\"a\"=\"1\"\n"
      "}\n"
      "unit\"x\"{\n"
      "  status   =   draft\n"
      "  target \"DE\" {\n  }\n"
      "  target = \"Hallo\"\n"
      "  target \"de\" {\n    text = \"\\uD83D\\uDE00 \\u00e9\\/\"\n  }\n"
      "  source = \"s\"\n"
      "  meta {\n    usage_count = -9223372036854775808\n    max_length = 007\n    min_length = -0\n  }\n"
      "  extension \"z\" = \"1\"\n"
      "  extension \"y\" = \"2\"\n"
      "  tags {\n    source_parts {\n      code = \"9\"\n      text = \"a\"\n      code = \"9\"\n    }\n  }\n"
      "}\n";
  const Parsed parsed = parse(text);
  ASSERT_FALSE(parsed.error) << parsed.error->text();
  EXPECT_EQ(parsed.header.source_locale, "");
  EXPECT_EQ(parsed.header.target_locales, (std::vector<std::string>{"fr", "de"}));
  // Extensions keep the order of the text, b before a.
  EXPECT_EQ(parsed.header.extensions, (OrderedStringMap{{"b", "2"}, {"a", "1"}}));
  ASSERT_EQ(parsed.units.size(), 1u);
  const InterchangeUnit& unit = parsed.units[0].second;
  EXPECT_EQ(unit.source, "s");
  // The unit's own target property and the named target blocks are stored separately and may both
  // be present.
  EXPECT_EQ(unit.target, "Hallo");
  EXPECT_EQ(unit.status, NativeTranslationStatus::Draft);
  // "DE" and "de" are two locales, since keys are compared with regard to case; otherwise this
  // would be a duplicate.
  ASSERT_EQ(unit.targets.size(), 2u);
  EXPECT_EQ(unit.targets[0].first, "DE");
  // An empty block leaves the text absent, which is not the same as an empty string.
  EXPECT_FALSE(unit.targets[0].second.text);
  EXPECT_EQ(unit.targets[1].second.text, "\xf0\x9f\x98\x80 \xc3\xa9/");
  // The smallest value has no positive counterpart in 64 bits, so it is lost if the digits are
  // read as a positive number and negated afterwards.
  EXPECT_EQ(unit.meta.usage_count, INT64_MIN);
  // Leading zeros do not mean octal, and -0 is accepted as 0.
  EXPECT_EQ(unit.meta.max_length, 7);
  EXPECT_EQ(unit.meta.min_length, 0);
  EXPECT_EQ(unit.extensions, (OrderedStringMap{{"z", "1"}, {"y", "2"}}));
  ASSERT_TRUE(unit.tags);
  // Parts form a list and not a map, so the code "9" may occur twice and the order is kept.
  EXPECT_EQ(unit.tags->source_parts,
            (std::vector<InterchangePart>{InterchangePart::code_part("9"), InterchangePart::text_part("a"),
                                          InterchangePart::code_part("9")}));
}

// A key has to be unique only within its own map: "k" is used by the unit and by its target, and
// tag "1" by both the source and the target map.
TEST(DocumentParser, SameKeyInUnitAndTargetAndBothTagMaps) {
  const Parsed parsed = parse(unit_doc(
      "  source = \"\"\n  extension \"k\" = \"u\"\n  target \"fr\" {\n    extension \"k\" = \"t\"\n  }\n"
      "  tags {\n    source_tag \"1\" {\n      id = \"1\"\n      type = b.open\n      position = -5\n    }\n"
      "    target_tag \"1\" {\n      id = \"1\"\n      type = placeholder.standalone\n    }\n  }\n"));
  ASSERT_FALSE(parsed.error) << parsed.error->text();
  const InterchangeUnit& unit = parsed.units.at(0).second;
  EXPECT_EQ(unit.targets.at(0).second.extensions, (OrderedStringMap{{"k", "t"}}));
  const InterchangeTag& tag = unit.tags->source_tag_map.at(0).second;
  EXPECT_EQ(tag.position, -5);
  // The tag sets neither order nor attribute data, so these are the reader's defaults.
  EXPECT_EQ(tag.order, 0);
  EXPECT_EQ(tag.attribute_data, "");
  EXPECT_EQ(unit.tags->target_tag_map.at(0).second.type, InlineTagKind::PlaceholderStandalone);
}

TEST(DocumentParser, ErrorAfterUnitsStopsAtThatUnit) {
  const std::string text = kHeader + "unit \"a\" {\n  source = \"1\"\n}\nunit \"b\" {\n  source = \"2\"\n}\n" +
                           "unit \"a\" {\n  source = \"3\"\n}\n";
  const Parsed parsed = parse(text);
  // The two units before the repeated id were delivered already and stay valid; the third is never
  // handed out.
  EXPECT_EQ(parsed.units.size(), 2u);
  ASSERT_TRUE(parsed.error);
  EXPECT_EQ(parsed.error->kind, ErrorKind::Duplicate);
  EXPECT_EQ(parsed.error->code(), "VRX009");
}

// After the last unit, further reads must keep answering with no unit and no error, so a caller
// may ask again.
TEST(DocumentParser, EndOfInputIsSticky) {
  OpenedDocument opened;
  ASSERT_FALSE(open_document(memory_source(kHeader), opened));
  for (int i = 0; i < 3; ++i) {
    std::optional<UnitEntry> next;
    EXPECT_FALSE(opened.parser->read_next_unit(next));
    EXPECT_FALSE(next);
  }
}

TEST(DocumentParser, OpenFailureCarriesPath) {
  OpenedDocument opened;
  // A plain string is taken as a path here, while memory_source wraps text to be parsed.
  auto error = open_document(std::string("/nonexistent/dir/x.varno"), opened);
  ASSERT_TRUE(error && error->open_failure);
  EXPECT_EQ(error->open_failure->path, "/nonexistent/dir/x.varno");
  EXPECT_EQ(error->open_failure->error.kind, IoErrorKind::NotFound);
  // The length of 3 is needed, because a C string would end at the NUL and the path would be just
  // "a". This failure, too, comes through open_failure and not as an error with a line and column.
  error = open_document(std::string("a\0b", 3), opened);
  ASSERT_TRUE(error && error->open_failure);
  EXPECT_EQ(error->open_failure->error.message, "file name contained an unexpected NUL byte");
}

}  // namespace

namespace {

// Past 16,384 ids the registry leaves memory; duplicates must still be found.
TEST(DocumentParser, DuplicateIdAfterTheRegistrySpills) {
  std::string text = kHeader;
  for (int i = 0; i < 20'000; ++i) text += "unit \"id-" + std::to_string(i) + "\" {\n  source = \"\"\n}\n";
  // An id from the start of the run, registered long before the limit was passed, must still be
  // found afterwards.
  text += "unit \"id-7\" {\n  source = \"\"\n}\n";
  const Parsed parsed = parse(text);
  EXPECT_EQ(parsed.units.size(), 20'000u);
  ASSERT_TRUE(parsed.error);
  // The header has 4 lines and each of the 20,000 units has 3, which makes 60,004 lines before the
  // repeated one.
  EXPECT_EQ(parsed.error->text(), "VRX009 at line 60005, column 1: duplicate unit id \"id-7\"");
}

}  // namespace
