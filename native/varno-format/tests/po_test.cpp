/*
 * Tests the PO helpers one by one (id markers, references, header fields, escapes, metadata JSON,
 * natural ids, keyword order) and then PoInput on files written to the temp directory. A PoInput
 * test writes its text, opens the path and calls next_entry, which hands out entries in file
 * order; an ok result with an empty inner value is the end of the file, and a failed one carries
 * the message. Expected strings are UTF-8 even where the file is not.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>

#include "varno/po_parser.hpp"
#include "varno/po_reader.hpp"
#include "varno/po_writer.hpp"

namespace {

using varno::PoReference;

TEST(PoMarker, DecodesOnlyValidMarkers) {
  // In order: no digits, half a byte, a digit that is not hex, NUL, a broken UTF-8 sequence (C3
  // needs a continuation byte, 28 is none), a blank in front, and a control character.
  for (const char* text : {"varno-unit-id-v1:", "varno-unit-id-v1:4", "varno-unit-id-v1:4g", "varno-unit-id-v1:00",
                           "varno-unit-id-v1:c328", " varno-unit-id-v1:4a", "varno-unit-id-v1:04"}) {
    EXPECT_EQ(varno::decode_unit_id_marker(text), std::nullopt) << text;
  }
  // Digits are read in either case but written in lower case, so decoding and encoding again need
  // not give the same marker text.
  EXPECT_EQ(varno::decode_unit_id_marker("varno-unit-id-v1:4A6b"), "Jk");
  EXPECT_EQ(varno::encode_unit_id_marker("Jk\xc3\xa9"), "varno-unit-id-v1:4a6bc3a9");
}

TEST(PoReferences, SplitAtTheLastColon) {
  // What follows the last colon is a line only if it is a number: "a:b:7" gives "a:b" and "7",
  // while "a:b" and "C:dir" stay whole. A colon with nothing after it is dropped from the name.
  const auto refs = varno::parse_po_references("  src/a.c:12 a:b:7\ta.c: a:b C:dir  ");
  const std::vector<PoReference> expected = {
      {"src/a.c", "12"}, {"a:b", "7"}, {"a.c", ""}, {"a:b", ""}, {"C:dir", ""}};
  EXPECT_EQ(refs, expected);
}

TEST(PoReferences, StoredItemsKeepTheirCommas) {
  struct Case {
    const char* stored;
    std::vector<PoReference> expected;
  };
  // Two stored shapes are told apart. "name, of, a, month,, format" is split at comma and blank,
  // so the first of the two commas stays with "month"; "name of a month, format" is split at
  // blanks. Both give the same five references. Empty items, as in " , a.c:1 , ", vanish.
  for (const Case& c : {
           Case{"src/a,b.c:10, lib/x.py:3", {{"src/a,b.c", "10"}, {"lib/x.py", "3"}}},
           Case{"a,b.c", {{"a,b.c", ""}}},
           Case{"a.c,, b.c:1", {{"a.c,", ""}, {"b.c", "1"}}},
           Case{" , a.c:1 , ", {{"a.c", "1"}}},
           Case{"a.c:1 b.c:2", {{"a.c", "1"}, {"b.c", "2"}}},
           // A "#:" line: a comma ending a reference is its own.
           Case{"name of a month, format", {{"name", ""}, {"of", ""}, {"a", ""}, {"month,", ""}, {"format", ""}}},
           Case{"name, of, a, month,, format", {{"name", ""}, {"of", ""}, {"a", ""}, {"month,", ""}, {"format", ""}}},
       }) {
    EXPECT_EQ(varno::parse_stored_po_references(c.stored), c.expected) << c.stored;
  }
}

TEST(PoHeader, FieldsAndPluralCount) {
  // A line without a colon is skipped, but one with an empty name is kept. Blanks around name and
  // value go, and so does the CR of a CRLF.
  const auto fields = varno::parse_po_header_fields("A: 1\r\nno colon\n: empty\n  B  :  two  ");
  const std::vector<varno::StringPair> expected = {{"A", "1"}, {"", "empty"}, {"B", "two"}};
  EXPECT_EQ(fields, expected);
  struct Case {
    const char* value;
    std::optional<std::uint32_t> count;
  };
  // An nplurals that is no number is passed over and the search goes on, so "nplurals=x;
  // nplurals=4" gives 4. Blanks around the "=" and a plus sign are accepted.
  for (const Case& c : {Case{"nplurals=3; plural=n;", 3}, Case{" plural=n ; nplurals = +2 ;", 2},
                        Case{"nplurals=x; nplurals=4", 4}, Case{"", std::nullopt}, Case{"nplurals", std::nullopt}}) {
    EXPECT_EQ(varno::po_header_nplurals({{"Plural-Forms", c.value}}), c.count) << c.value;
  }
  // The field name is compared with its case.
  EXPECT_EQ(varno::po_header_nplurals({{"plural-forms", "nplurals=2"}}), std::nullopt);
}

TEST(PoWriter, EscapesAndIdSuffixes) {
  // Bell and tab have short escapes and get them; the control character 0x01 has none and goes
  // through as it is.
  EXPECT_EQ(varno::escape_po_string("\"\\\x01\a\t"), "\\\"\\\\\x01\\a\\t");
  struct Case {
    const char* id;
    std::optional<std::uint32_t> index;
  };
  // A suffix needs text before the bracket, a number without blanks or minus sign inside it, and
  // nothing after it.
  for (const Case& c : {Case{"x[1]", 1}, Case{"x[+2]", 2}, Case{"[1]", std::nullopt}, Case{"x[]", std::nullopt},
                        Case{"x[-1]", std::nullopt}, Case{"x[ 1]", std::nullopt}, Case{"x[1] ", std::nullopt}}) {
    EXPECT_EQ(varno::parse_plural_id_suffix(c.id), c.index) << c.id;
  }
  // Language in lower case, script with a capital, region in upper case, joined by hyphens.
  EXPECT_EQ(varno::normalize_po_locale("ZH_hant_tw"), "zh-Hant-TW");
}

TEST(PoWriter, MetadataJson) {
  // Keys are sorted, and for a repeated key the last value wins, so the first "b" leaves no trace.
  EXPECT_EQ(varno::encode_po_metadata_json({{"b", "x\n\x01/é"}, {"a", "1"}, {"b", "2"}}), R"({"a":"1","b":"2"})");
  // Only the quote and the control characters are escaped here; the slash and the non-ASCII letter
  // stay as they are.
  EXPECT_EQ(varno::encode_po_metadata_json({{"k", "x\n\x01/é\""}}), "{\"k\":\"x\\n\\u0001/é\\\"\"}");
  auto parsed = varno::parse_po_metadata_json(R"({"b":"2","a":"1"})");
  ASSERT_TRUE(parsed.ok());
  const std::vector<varno::StringPair> expected = {{"a", "1"}, {"b", "2"}};
  EXPECT_EQ(*parsed.value, expected);
  // The value must be an object, its members must be strings, and the text must be complete.
  for (const char* bad : {"[]", R"({"a":1})", "{"}) EXPECT_FALSE(varno::parse_po_metadata_json(bad).ok()) << bad;
}

TEST(PoIds, NaturalIdFollowsContextRule) {
  EXPECT_EQ(varno::po_entry_natural_id(std::nullopt, "a", 3), "a");
  // An empty context gives the same id as none, so two different entries can share a natural id;
  // making ids unique is a separate step.
  EXPECT_EQ(varno::po_entry_natural_id(std::string(), "a", 3), "a");
  EXPECT_EQ(varno::po_entry_natural_id(std::string("ctx"), "a", 3), "ctx\x04" "a");
  // A control character in the msgid or in the context rules the text out as an id, and the number
  // passed in is used instead: index 3 gives "po-3".
  EXPECT_EQ(varno::po_entry_natural_id(std::nullopt, "a\x01", 3), "po-3");
  EXPECT_EQ(varno::po_entry_natural_id(std::string("c\x01"), "a", 4), "po-4");
  // The ending of the file name decides, in any case. A name that is nothing but ".pot" has no
  // such ending and stays Gettext.
  EXPECT_EQ(varno::resolve_po_mode(varno::PoMode::Auto, "dir.pot/x.Pot"), varno::PoMode::Source);
  EXPECT_EQ(varno::resolve_po_mode(varno::PoMode::Auto, "dir/.pot"), varno::PoMode::Gettext);
}

// Lines are cut out of a 64 KiB read buffer; these files put line ends just
// before, at and after its edges, hold lines longer than the buffer, and let
// an entry open right after a msgstr (that line is read ahead and kept), in
// UTF-8 and in a character set that is converted.
TEST(PoInput, LinesAcrossTheReadBuffer) {
  const std::string path = (testing::TempDir().empty() ? std::string("/tmp/") : testing::TempDir()) + "po_lines_" +
                           std::to_string(::getpid()) + ".po";
  struct Expected {
    std::string msgid, msgstr, comment;
  };
  for (const bool latin1 : {false, true}) {
    // The padding line brings the text to pad + 3 bytes. With 65,533 its line end is the last byte
    // of the first 64 KiB, with 65,534 the first byte after it.
    for (const std::size_t pad : {65'500u, 65'533u, 65'534u, 65'535u, 65'536u, 65'537u, 131'070u}) {
      std::string text = latin1 ? "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=ISO-8859-1\\n\"\n\n"
                                : std::string();
      // Padding is measured from the text so far, so the Latin-1 header does not shift the line
      // ends away from the buffer's edges.
      text += "# " + std::string(pad - text.size(), 'p') + "\n";
      std::vector<Expected> expected;
      for (int k = 0; k < 40; ++k) {
        // For k = 3, 10, 17 and so on the msgid alone is longer than two buffers. The others grow
        // by 9 characters each, so their line ends fall at ever different offsets.
        const std::size_t length = k % 7 == 3 ? 150'000 : 9 * static_cast<std::size_t>(k) + 1;
        Expected entry{std::string(length, static_cast<char>('a' + k % 26)) + std::to_string(k),
                       "v" + std::to_string(k), "note " + std::to_string(k)};
        // Every third entry uses CRLF, so a CR and its LF can also fall on the two sides of an
        // edge.
        const std::string eol = k % 3 == 0 ? "\r\n" : "\n";
        text += "#. " + entry.comment + eol + "msgid \"" + entry.msgid + "\"" + eol;
        // A value continued on a second line that holds a non-ASCII letter.
        text += "msgstr \"" + entry.msgstr + "\"" + eol + "\"" + (latin1 ? "\xE9" : "\xC3\xA9") + "\"" + eol;
        // Added only after the text was built, as the file holds this letter on a line of its own.
        // Latin-1 E9 must arrive as the UTF-8 bytes C3 A9.
        entry.msgstr += "\xC3\xA9";
        if (k % 4 != 1) text += eol;  // else the next entry opens right after the msgstr
        expected.push_back(std::move(entry));
      }
      std::ofstream(path, std::ios::binary) << text;
      auto opened = varno::PoInput::open(path);
      ASSERT_TRUE(opened.ok()) << opened.error->message;
      varno::PoInput& input = **opened.value;
      // Only the Latin-1 text opens with a header entry, which names the charset; it has to be
      // read away before the list is compared.
      if (latin1) {
        auto header = input.next_entry();
        ASSERT_TRUE(header.ok() && *header.value);
      }
      for (const Expected& entry : expected) {
        auto next = input.next_entry();
        ASSERT_TRUE(next.ok()) << next.error->message;
        ASSERT_TRUE(*next.value) << "pad " << pad;
        const varno::PoEntry& got = **next.value;
        EXPECT_EQ(got.msgid, entry.msgid) << "pad " << pad << " latin1 " << latin1;
        EXPECT_EQ(got.msgstr, entry.msgstr) << "pad " << pad << " latin1 " << latin1;
        // The padding is a translator comment, so the extracted comments hold the note alone.
        EXPECT_EQ(got.extracted_comments, std::vector<std::string>{entry.comment}) << "pad " << pad;
      }
      auto end = input.next_entry();
      ASSERT_TRUE(end.ok());
      EXPECT_FALSE(*end.value);
    }
  }
  std::remove(path.c_str());
}

// Blank lines end no entry, as for gettext: comments before a blank line
// open the next entry, a blank line between msgid and msgstr, between
// plural forms or inside a continuation is read across, and an obsolete
// fragment is dropped. A keyword out of gettext's order is refused.
TEST(PoInput, BlankLinesEndNoEntry) {
  const std::string path = (testing::TempDir().empty() ? std::string("/tmp/") : testing::TempDir()) + "po_blank_" +
                           std::to_string(::getpid()) + ".po";
  // The line number in an error is that of the faulty keyword for a syntax error, but that of the
  // msgid when a translation is missing. first_comments belongs to the first entry read.
  struct Case {
    std::string text;
    std::vector<std::pair<std::string, std::string>> entries;  // msgid, msgstr
    std::vector<std::string> first_comments;
    std::string error;
  };
  // A plural entry is listed with an empty msgstr, since its forms are stored in plural_msgstrs.
  const Case cases[] = {
      {"# section\n\nmsgid \"a\"\nmsgstr \"A\"\n", {{"a", "A"}}, {"section"}, ""},
      {"# one\n\n# two\n\n\nmsgid \"a\"\nmsgstr \"A\"\n\n# trailing\n", {{"a", "A"}}, {"one", "two"}, ""},
      {"msgid \"b\"\n\nmsgstr \"B\"\n\nmsgid \"c\"\nmsgstr \"C\"\n", {{"b", "B"}, {"c", "C"}}, {}, ""},
      {"msgctxt \"x\"\n\nmsgid \"a\"\n\n\nmsgstr \"A\"\n", {{"a", "A"}}, {}, ""},
      {"#~| msgid \"x\"\n#~\n\n# kept\nmsgid \"live\"\nmsgstr \"L\"\n", {{"live", "L"}}, {"kept"}, ""},
      {"msgid \"a\"\n\nmsgid \"b\"\nmsgstr \"B\"\n", {}, {}, ":1: missing 'msgstr' section"},
      {"msgid \"a\"\n\n", {}, {}, ":1: missing 'msgstr' section"},
      {"msgid \"a\"\nmsgstr \"\"\n\"one \"\n\n\"two\"\n\nmsgid \"b\"\nmsgstr \"B\"\n", {{"a", "one two"}, {"b", "B"}}, {}, ""},
      {"msgid \"a\"\nmsgstr \"A\"\n\nmsgstr \"B\"\n", {}, {}, ":4: syntax error: 'msgstr' repeated; the entry begins on line 1"},
      {"msgctxt \"x\"\nmsgctxt \"y\"\nmsgid \"a\"\nmsgstr \"A\"\n", {}, {},
       ":2: syntax error: 'msgctxt' repeated; the entry begins on line 1"},
      {"msgid \"a\"\nmsgid_plural \"as\"\nmsgstr[0] \"x\"\nmsgstr \"y\"\n", {}, {},
       ":4: syntax error: 'msgstr' in a plural entry; the entry begins on line 1"},
      // An obsolete entry reads across a blank line as a live one does; a
      // message partly behind "#~" is refused.
      {"#~ msgid \"o\"\n\n#~ msgstr \"O\"\n\nmsgid \"a\"\nmsgstr \"A\"\n", {{"o", "O"}, {"a", "A"}}, {}, ""},
      {"#~ msgid \"a\"\nmsgstr \"x\"\n", {}, {}, ":2: inconsistent use of #~"},
      {"msgid \"a\"\n#~ msgid \"o\"\nmsgstr \"A\"\n", {}, {}, ":1: missing 'msgstr' section"},
      {"msgid \"a\"\nmsgstr \"\"\n#~ \"x\"\n", {}, {}, ":3: inconsistent use of #~"},
      // Plural forms come from 0 in order; white space may part the index's tokens.
      {"  msgid \"f\"\n  msgid_plural \"fs\"\nmsgstr [ 0 ] \"x\"\n\tmsgstr[1 ] \"y\"\n", {{"f", ""}}, {}, ""},
      {"msgid \"f\"\nmsgid_plural \"fs\"\nmsgstr[1] \"y\"\n", {}, {}, ":3: first plural form has nonzero index"},
      {"msgid \"f\"\nmsgid_plural \"fs\"\nmsgstr[0] \"x\"\nmsgstr[2] \"y\"\n", {}, {}, ":4: plural form has wrong index"},
      {"msgid \"f\"\nmsgid_plural \"fs\"\nmsgstr[+0] \"x\"\n", {}, {}, ":3: unsupported PO syntax"},
      {"# c\n\"x\"\nmsgid \"a\"\nmsgstr \"A\"\n", {}, {}, ":2: PO continuation appears before a field"},
      // A comment ends a message's strings: one between msgid and msgstr
      // leaves the message without translation; one after msgctxt breaks
      // the entry where its msgid follows.
      {"msgid \"a\"\n#. x\nmsgstr \"A\"\n", {}, {}, ":1: missing 'msgstr' section"},
      {"msgid \"f\"\nmsgid_plural \"fs\"\n#, fuzzy\nmsgstr[0] \"x\"\n", {}, {}, ":1: missing 'msgstr[]' section"},
      {"#~ msgid \"o\"\n#~ # x\n#~ msgstr \"O\"\n", {}, {}, ":1: missing 'msgstr' section"},
      {"#~ msgid \"o\"\n#~| msgid \"p\"\n#~ msgstr \"O\"\n", {}, {}, ":1: missing 'msgstr' section"},
      {"msgctxt \"k\"\n#. x\nmsgid \"a\"\nmsgstr \"A\"\n", {}, {},
       ":3: syntax error: a comment between 'msgctxt' and 'msgid'; the entry begins on line 1"},
      // An obsolete message needs its translation too, also at the end of the file.
      {"msgid \"a\"\nmsgstr \"A\"\n\n#~ msgid \"o\"\n", {{"a", "A"}}, {}, ":4: missing 'msgstr' section"},
      {"\xEF\xBB\xBFmsgid \"a\"\nmsgstr \"A\"\n", {}, {}, ":1: syntax error: a byte-order mark opens the file"},
  };
  for (const Case& c : cases) {
    // Opening for output empties the file, so one path serves all the cases.
    std::ofstream(path, std::ios::binary) << c.text;
    auto opened = varno::PoInput::open(path);
    ASSERT_TRUE(opened.ok()) << opened.error->message;
    varno::PoInput& input = **opened.value;
    std::vector<std::pair<std::string, std::string>> got;
    std::vector<std::string> comments;
    std::string error;
    while (true) {
      auto next = input.next_entry();
      if (!next.ok()) {
        error = next.error->message;
        break;
      }
      if (!*next.value) break;
      // This must come before emplace_back, because an empty list is the sign that this is the
      // first entry.
      if (got.empty()) comments = (*next.value)->translator_comments;
      got.emplace_back((*next.value)->msgid, (*next.value)->msgstr);
    }
    if (c.error.empty()) {
      EXPECT_EQ(error, "") << c.text;
      EXPECT_EQ(got, c.entries) << c.text;
      EXPECT_EQ(comments, c.first_comments) << c.text;
    } else {
      // The expected text begins at the colon before the line number, so whatever the message puts
      // in front does not matter. It may also go on after a further colon.
      EXPECT_TRUE(error.ends_with(c.error) || error.find(c.error + ":") != std::string::npos)
          << c.text << " gave " << error;
    }
  }
  std::remove(path.c_str());
}

TEST(PoInput, BlankLinesBetweenPluralFormsKeepEveryForm) {
  const std::string path = (testing::TempDir().empty() ? std::string("/tmp/") : testing::TempDir()) + "po_forms_" +
                           std::to_string(::getpid()) + ".po";
  std::ofstream(path, std::ios::binary) << "msgid \"f\"\nmsgid_plural \"fs\"\nmsgstr[0] \"x\"\n\n\nmsgstr[1] \"y\"\n\n"
                                           "msgid \"g\"\nmsgstr \"G\"\n";
  auto opened = varno::PoInput::open(path);
  ASSERT_TRUE(opened.ok()) << opened.error->message;
  auto first = (*opened.value)->next_entry();
  ASSERT_TRUE(first.ok() && *first.value);
  // The blank lines between the forms must neither drop the second form nor turn it into an entry
  // of its own.
  const std::map<std::uint32_t, std::string> forms = {{0, "x"}, {1, "y"}};
  EXPECT_EQ((*first.value)->plural_msgstrs, forms);
  // After the last form a blank line and a new msgid follow, and only the msgid opens the next
  // entry.
  auto second = (*opened.value)->next_entry();
  ASSERT_TRUE(second.ok() && *second.value);
  EXPECT_EQ((*second.value)->msgstr, "G");
  std::remove(path.c_str());
}

TEST(PoKeywords, FaultsFollowGettextsOrder) {
  using varno::po_keyword_fault;
  // keyword, context, msgid, msgid_plural, msgstr, forms
  EXPECT_EQ(po_keyword_fault("msgctxt", false, false, false, false, false), std::nullopt);
  // The flags tell which fields the entry already has, and the returned text is the part that
  // PoInput's "syntax error:" messages above contain.
  EXPECT_EQ(po_keyword_fault("msgctxt", true, false, false, false, false), "'msgctxt' repeated");
  EXPECT_EQ(po_keyword_fault("msgctxt", false, true, false, false, false), "'msgctxt' after 'msgid'");
  EXPECT_EQ(po_keyword_fault("msgstr", true, false, false, false, false), "'msgstr' without 'msgid'");
  EXPECT_EQ(po_keyword_fault("msgstr", false, true, false, false, false), std::nullopt);
  EXPECT_EQ(po_keyword_fault("msgstr", false, true, false, true, false), "'msgstr' repeated");
  EXPECT_EQ(po_keyword_fault("msgstr", false, true, true, false, false), "'msgstr' in a plural entry");
  EXPECT_EQ(po_keyword_fault("msgid_plural", false, true, true, false, false), "'msgid_plural' repeated");
  EXPECT_EQ(po_keyword_fault("msgid_plural", false, true, false, true, false), "'msgid_plural' after the translation");
  // Earlier forms are no fault, as more than one may follow. The index is not judged here; that a
  // form comes in the wrong order is a separate error of the reader.
  EXPECT_EQ(po_keyword_fault("msgstr[01]", false, true, true, false, true), std::nullopt);
  // The keyword is named as it was passed in, index included.
  EXPECT_EQ(po_keyword_fault("msgstr[0]", false, true, false, true, false), "'msgstr[0]' after 'msgstr'");
}

}  // namespace
