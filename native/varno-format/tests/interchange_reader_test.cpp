/*
 * Writes small TMX and XLIFF documents to temporary files, reads them back through the interchange
 * reader and checks records, header values and error text. Most cases go through read_all, which
 * opens the file, drains it in batches, keeps what came before an error and copies the header
 * last. The encoding cases turn one UTF-8 document into other byte forms and expect the same
 * records from each. The last case drives the pull parser directly with a handler of its own, to
 * see which converted bytes are still held after the end.
 */
#include "varno/interchange_reader.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <iconv.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "temp_file.hpp"
#include "varno/inline_codes.hpp"
#include "varno/xml_reader.hpp"

namespace {

using varno::InterchangeOpenOptions;
using varno::ReaderMode;

using varno_test::TempFile;

// What one complete read gave. Records read before a failure stay beside its error, and the header
// is filled in once the file could be opened, even if a later batch failed.
struct Read {
  std::vector<varno::InterchangeRecord> records;
  std::string error;  // "" when none; Xml errors get "invalid XML: "
  varno::DocumentHeader header;
};

// Folds the kind of the error into its text, so that one string comparison checks both.
std::string describe(const varno::InterchangeError& e) {
  return e.kind == varno::InterchangeError::Kind::Xml ? "invalid XML: " + e.message : e.message;
}

Read read_all(const std::string& xml, InterchangeOpenOptions options = {}) {
  TempFile file(xml);
  Read out;
  auto opened = varno::open_interchange_reader(file.path(), options);
  if (!opened.ok()) {
    out.error = describe(opened.error());
    return out;
  }
  auto reader = std::move(opened).value();
  while (true) {
    auto batch = varno::read_interchange_batch(*reader, 256);
    // Records are taken before the error is looked at, so the units ahead of a failure in the same
    // batch are not lost.
    for (auto& r : batch.records) out.records.push_back(std::move(r));
    if (batch.error) {
      out.error = describe(*batch.error);
      break;
    }
    // Ends on the finished flag, not on an empty batch, so the last records may arrive together
    // with the flag.
    if (batch.finished) break;
  }
  // Copied after the last batch, because part of it is known only from the units: a TMX header
  // names no target language, yet target_locale is expected to be de-DE once a unit with that
  // variant was read.
  out.header = varno::interchange_reader_header(*reader);
  return out;
}

// The default options read XLIFF, so every TMX document needs these; the mode stays at its
// default, which keeps statuses and raw XML.
InterchangeOpenOptions tmx() {
  InterchangeOpenOptions options;
  options.is_xliff = false;
  return options;
}

std::vector<std::string> ids(const Read& read) {
  std::vector<std::string> out;
  for (const auto& r : read.records) out.push_back(r.unit_id);
  return out;
}

TEST(InterchangeReader, DuplicateIdsAreQualifiedAndNumbered) {
  const auto xliff = read_all(
      R"(<xliff version="1.2"><file source-language="en"><body><trans-unit id="a"><source>1</source></trans-unit>)"
      R"(<trans-unit id="a"><source>2</source></trans-unit><trans-unit id="a"><source>3</source></trans-unit>)"
      R"(<trans-unit id="a"><source>4</source></trans-unit></body></file></xliff>)");
  ASSERT_EQ(xliff.error, "");
  // The first "a" keeps its id and the second gets the prefix "0:". That form is then taken as
  // well, so the third and fourth are numbered on from "#2".
  EXPECT_EQ(ids(xliff), (std::vector<std::string>{"a", "0:a", "0:a#2", "0:a#3"}));
  const auto units = read_all(R"(<tmx><header srclang="en"/><body><tu><tuv xml:lang="en"><seg>x</seg></tuv></tu>)"
                              R"(<tu/><tu></tu><tu tuid="auto_0"/></body></tmx>)",
                              tmx());
  ASSERT_EQ(units.error, "");
  // Units without a tuid are named auto_ and a number from zero, and both spellings of an empty
  // unit count. The explicit "auto_0" then meets the generated one and becomes "auto_0#2", without
  // the prefix XLIFF ids get.
  EXPECT_EQ(ids(units), (std::vector<std::string>{"auto_0", "auto_1", "auto_2", "auto_0#2"}));
}

TEST(InterchangeReader, FailuresCarryTheirMessages) {
  // No expected message here starts with the prefix describe adds, so each row also pins down that
  // the error is not of the Xml kind.
  struct Case {
    std::string xml;
    bool xliff;
    std::string message;
  };
  // Columns count from one and point just past what was read: the declaration is 21 characters
  // long, hence column 22, and an empty file gives column 1. An entity reference is refused even
  // when the DOCTYPE declares it, at the position of its ampersand: 47 characters come before
  // "&nbsp;" in the shorter document, hence column 48. Inside an attribute value the message has
  // no position.
  const std::vector<Case> cases = {
      {"<xliff/>", false, "expected TMX XML root, found xliff"},
      {"<?xml version=\"1.0\"?>", true, "XML document does not contain the expected root element at line 1, column 22"},
      {"", true, "XML document does not contain the expected root element at line 1, column 1"},
      {"<!DOCTYPE xliff [<!ENTITY nbsp \"&#160;\">]><xliff><file><body><trans-unit id=\"a\"><source>a&nbsp;b"
       "</source></trans-unit></body></file></xliff>",
       true, "unresolved XML entity reference: &nbsp; at line 1, column 90"},
      {"<xliff><file><body><trans-unit id=\"a\"><source>a&nbsp;b</source></trans-unit></body></file></xliff>", true,
       "unresolved XML entity reference: &nbsp; at line 1, column 48"},
      {"<!DOCTYPE xliff [<!ENTITY e \"x\">]><xliff><file original=\"&e;\"/></xliff>", true,
       "unresolved XML entity reference: &e;"},
      {"<xliff><file><body><trans-unit id=\"a\"><source>&#0;</source></trans-unit></body></file></xliff>", true,
       "XML character reference contains character U+0000, which is not permitted in XML 1.0"},
      {"<xliff><file><body><trans-unit id=\"a\"><source>x", true, "XML document ended inside a translation unit at line 1, column 48"},
      {"<xliff><file><body></body></file>", true, "XML document ended before the root element was closed at line 1, column 34"},
  };
  for (const auto& c : cases) {
    InterchangeOpenOptions options;
    options.is_xliff = c.xliff;
    EXPECT_EQ(read_all(c.xml, options).error, c.message) << c.xml;
  }
  // A second root element is a well-formedness error and so comes with the Xml kind; only the
  // prefix is compared, not the wording after it.
  EXPECT_TRUE(read_all("<xliff></xliff><xliff/>").error.starts_with("invalid XML: ")) << read_all("<xliff></xliff><xliff/>").error;
}

TEST(InterchangeReader, TheDocumentNestsNoDeeperThanRegenerationParses) {
  // xliff, file and body, then groups, then the unit and its source.
  const auto nested = [](std::size_t groups, std::string_view unit) {
    std::string xml = "<xliff><file source-language=\"en\"><body>";
    for (std::size_t i = 0; i < groups; ++i) xml += "<group>";
    xml += unit;
    for (std::size_t i = 0; i < groups; ++i) xml += "</group>";
    return xml + "</body></file></xliff>";
  };
  const std::string unit = R"(<trans-unit id="a"><source>x</source></trans-unit>)";
  // The five are xliff, file, body, trans-unit and source. With the limit of 256 that leaves 251
  // groups, and one group more puts source at depth 257.
  const std::size_t most = varno::kMaxDocumentDepth - 5;
  const auto kept = read_all(nested(most, unit));
  ASSERT_EQ(kept.error, "");
  EXPECT_EQ(ids(kept), (std::vector<std::string>{"a"}));
  EXPECT_TRUE(read_all(nested(most + 1, unit)).error.ends_with(
      R"(: translation unit "a" nests elements more than 256 deep in the document)"));
  // Past the bound before any unit, the refusal says where, and the parser
  // never reaches its own, much deeper, bound.
  const auto outside = read_all(nested(5000, unit));
  EXPECT_NE(outside.error.find(": elements nest more than 256 deep in the document (at byte "), std::string::npos)
      << outside.error;
}

TEST(InterchangeReader, TmxVariantsBecomeTargetPairs) {
  const std::string doc =
      R"(<tmx version="1.4"><header srclang="EN" creationtool="T" creationtoolversion="2"><prop type="Client Name">C</prop></header><body>)"
      R"(<tu tuid="x"><prop type="x-status"> final </prop><tuv xml:lang="en"><seg>Hello</seg></tuv>)"
      R"(<tuv xml:lang="de-de"><seg>Hallo</seg></tuv></tu></body></tmx>)";
  const auto full = read_all(doc, tmx());
  ASSERT_EQ(full.error, "");
  ASSERT_EQ(full.records.size(), 1u);
  const auto& r = full.records[0];
  EXPECT_EQ(r.source, "Hello");
  ASSERT_EQ(r.target_pairs.size(), 1u);
  // The header says "EN" and the variant "en", yet they match and that variant becomes the source,
  // so language codes are compared without regard to case. The other code is brought into its
  // usual form, "de-de" to "de-DE".
  EXPECT_EQ(r.target_pairs[0], (std::pair<std::string, std::string>{"de-DE", "Hallo"}));
  // The property holds " final " with spaces around it; it is trimmed before "final" is mapped to
  // "approved".
  EXPECT_EQ(r.status, "approved");
  EXPECT_TRUE(r.complex);
  ASSERT_TRUE(r.raw_xml.has_value());
  // The unit is handed over inside a varno-fragment element, with its own tags copied as they
  // stand in the document.
  EXPECT_TRUE(r.raw_xml->starts_with("<varno-fragment><tu tuid=\"x\">")) << *r.raw_xml;
  EXPECT_TRUE(r.raw_xml->ends_with("</tu></varno-fragment>"));
  EXPECT_EQ(full.header.target_locale, "de-DE");
  // The tool name and its version are joined by a space.
  EXPECT_EQ(full.header.export_origin, "T 2");
  // The property type "Client Name" turns into the key part "client_name": small letters, and an
  // underscore for the space.
  EXPECT_EQ(*varno::find_extension(full.header.extensions, "property.client_name"), "C");
  auto options = tmx();
  options.mode = ReaderMode::Text;
  const auto text = read_all(doc, options);
  // Text mode leaves out both the status and the complex mark, although the document is the same
  // as above.
  EXPECT_EQ(text.records[0].status, "unknown");
  EXPECT_FALSE(text.records[0].complex);
}

TEST(InterchangeReader, EmptyElementComplexUnitKeepsItsBytes) {
  const auto read = read_all(R"(<tmx><header srclang="en"/><body><tu tuid="a" extra="1"/></body></tmx>)", tmx());
  ASSERT_EQ(read.error, "");
  ASSERT_EQ(read.records.size(), 1u);
  // One tag is both start and end of this unit, so the copy has to begin and end with that tag.
  // The short form must survive: a version written out as a start and an end tag would not compare
  // equal.
  EXPECT_EQ(read.records[0].raw_xml, "<varno-fragment><tu tuid=\"a\" extra=\"1\"/></varno-fragment>");
}

TEST(InterchangeReader, AltTransTextStaysOutOfTheUnit) {
  const std::string doc =
      R"(<xliff version="1.2"><file source-language="en" target-language="de"><body><trans-unit id="a">)"
      R"(<source>Hello</source><target state="translated">Hallo</target>)"
      R"(<alt-trans><source>Hi</source><target state="final">Servus</target></alt-trans></trans-unit></body></file></xliff>)";
  for (auto mode : {ReaderMode::Full, ReaderMode::Text, ReaderMode::TextStatus}) {
    InterchangeOpenOptions options;
    options.mode = mode;
    const auto read = read_all(doc, options);
    ASSERT_EQ(read.error, "");
    const auto& r = read.records.at(0);
    EXPECT_EQ(r.source, "Hello");
    ASSERT_EQ(r.target_pairs.size(), 1u);
    // The alternative holds a source, a target and a state of its own, all read after the real
    // ones. If they leaked into the unit, the text would be "Servus" or hold both words, and the
    // state "final" would turn the status into "approved".
    EXPECT_EQ(r.target_pairs[0].second, "Hallo");
    // Of the three modes, Text alone gives no status, and Full alone marks the unit as complex.
    EXPECT_EQ(r.status, mode == ReaderMode::Text ? "unknown" : "translated");
    EXPECT_EQ(r.complex, mode == ReaderMode::Full);
  }
}

TEST(InterchangeReader, AttributesAreMatchedByTheirOwnNameAlsoOnCrowdedTags) {
  std::string many;
  // Twenty filler attributes push the ones the reader looks for to the end of the tag, so the
  // lookup is tried on long attribute lists as well as on short ones.
  for (int i = 0; i < 20; ++i) many += " a" + std::to_string(i) + "=\"v\"";
  // On the root, file and target tags each prefixed attribute stands before its plain twin. A
  // lookup that ignored the prefix and took the first match would find version 2.0, original "x",
  // language "fr" and state "new".
  const auto read = read_all(R"(<xliff q:version="2.0" version="1.2" xmlns:q="urn:q"><file)" + many +
                             R"( q:original="x" original="o" q:target-language="fr" source-language="en" target-language="de"><body><trans-unit)" + many +
                             R"( xml:space="preserve" id="m"><source>s</source><target)" + many +
                             R"( q:state="new" state="final">t</target></trans-unit><trans-unit id="k" q:space="p" q:id="z">)"
                             R"(<source>s</source></trans-unit></body></file></xliff>)");
  ASSERT_EQ(read.error, "");
  EXPECT_EQ(ids(read), (std::vector<std::string>{"m", "k"}));
  const auto& crowded = read.records[0];
  // The file's original attribute reaches each unit as its "resource" extension.
  EXPECT_EQ(*varno::find_extension(crowded.extensions, "resource"), "o");
  EXPECT_EQ(*varno::find_extension(crowded.extensions, "space"), "preserve");
  EXPECT_EQ(crowded.status, "approved");
  ASSERT_EQ(crowded.target_pairs.size(), 1U);
  EXPECT_EQ(crowded.target_pairs[0].first, "de");
  EXPECT_TRUE(crowded.complex);
  // A prefixed attribute is another vocabulary's: neither read nor a reason
  // to hand the unit over as XML.
  const auto& prefixed = read.records[1];
  EXPECT_EQ(*varno::find_extension(prefixed.extensions, "unit_id"), "k");
  EXPECT_EQ(varno::find_extension(prefixed.extensions, "space"), nullptr);
  EXPECT_FALSE(prefixed.complex);
}

TEST(InterchangeReader, UnitsTheElementRoadPairsAreHandedOverWhole) {
  // A second variant of a language (an alternative translation): the
  // element road keeps the first; a unit of one language per variant stays
  // a record.
  const auto memory = read_all(
      R"(<tmx><header srclang="en"/><body>)"
      R"(<tu tuid="a"><tuv xml:lang="en"><seg>A</seg></tuv><tuv xml:lang="fr"><seg>1</seg></tuv>)"
      R"(<tuv xml:lang="FR"><seg>2</seg></tuv></tu>)"
      R"(<tu tuid="b"><tuv xml:lang="en"><seg>B</seg></tuv><tuv xml:lang="fr"><seg>b</seg></tuv>)"
      R"(<tuv xml:lang="de"><seg>b</seg></tuv></tu></body></tmx>)",
      tmx());
  ASSERT_EQ(memory.error, "");
  ASSERT_EQ(memory.records.size(), 2U);
  // "fr" and "FR" count as one language, so unit a has two variants of it. Unit b has the same
  // text in fr and de, which is no clash: the language decides, not the text.
  EXPECT_TRUE(memory.records[0].complex);
  EXPECT_FALSE(memory.records[1].complex);
  // The forms of a gettext plural entry carry their group's id; an id that
  // only ends as a form's does not make one.
  const auto plurals = read_all(
      R"(<xliff version="1.2"><file original="f" source-language="en"><body>)"
      R"(<group id="g" restype="x-gettext-plurals"><trans-unit id="g[0]"><source>one</source></trans-unit></group>)"
      R"(<group id="o"><trans-unit id="p[0]"><source>two</source></trans-unit></group></body></file></xliff>)");
  ASSERT_EQ(plurals.error, "");
  ASSERT_EQ(plurals.records.size(), 2U);
  // Group g has the plural restype and its unit is called "g[0]", the group's id and an index. In
  // the second group "p[0]" has the same shape, but the group has no such restype and another id.
  EXPECT_TRUE(plurals.records[0].complex);
  EXPECT_EQ(*varno::find_extension(plurals.records[0].extensions, "__varno_native_xliff_plural_group"), "g");
  EXPECT_FALSE(plurals.records[1].complex);
  EXPECT_EQ(varno::find_extension(plurals.records[1].extensions, "__varno_native_xliff_plural_group"), nullptr);
}

TEST(InterchangeReader, Xliff2SegmentsTakeUnitAndSegmentIds) {
  const auto read = read_all(
      R"(<xliff version="2.1" srcLang="en" trgLang="fr"><file id="f"><unit id="u"><notes><note/><note>  hi  </note><note> </note></notes>)"
      R"(<segment id="s1" state="final"><source>A</source><target>B</target></segment><segment id="s2"><source>C</source></segment></unit>)"
      R"(<unit id="v"><segment><source>D</source></segment><segment><source>E</source></segment></unit></file></xliff>)");
  ASSERT_EQ(read.error, "");
  // A segment id is joined to the unit id with a colon. Segments without an id take the unit's id
  // alone, so the two in unit v clash and the second becomes "0:v", just as a repeated trans-unit
  // id would.
  EXPECT_EQ(ids(read), (std::vector<std::string>{"u:s1", "u:s2", "v", "0:v"}));
  EXPECT_EQ(read.records[0].status, "approved");
  // Three notes give two entries: the empty-element note gets no number, "  hi  " is trimmed and
  // becomes number 0, and the note holding one space is trimmed to an empty string but still kept
  // as number 1.
  EXPECT_EQ(*varno::find_extension(read.records[0].extensions, "__varno_native_xliff_unit_note.0"), "hi");
  EXPECT_EQ(*varno::find_extension(read.records[0].extensions, "__varno_native_xliff_unit_note.1"), "");
  EXPECT_EQ(varno::find_extension(read.records[0].extensions, "__varno_native_xliff_unit_note.2"), nullptr);
  EXPECT_TRUE(read.records[0].complex);
  // Unit v also has two segments, so having several of them is not in itself what makes a unit
  // complex.
  EXPECT_FALSE(read.records[2].complex);
  EXPECT_EQ(read.records[0].target_pairs.at(0).second, "B");
}

}  // namespace

namespace {

TEST(InterchangeReader, AnOversizedUnitTravelsInABatchOfItsOwn) {
  // 17 MiB of text for the middle one of three units. A limit of 256 units would take all three at
  // once, so the expected sizes 1, 1, 1 show that the amount of text ends a batch too, both before
  // the large unit and after it.
  const std::string big(17u << 20, 'x');
  TempFile file("<tmx><header srclang=\"en\"/><body><tu><tuv xml:lang=\"en\"><seg>a</seg></tuv></tu><tu><tuv "
                "xml:lang=\"en\"><seg>" +
                big + "</seg></tuv></tu><tu><tuv xml:lang=\"en\"><seg>c</seg></tuv></tu></body></tmx>");
  auto reader = std::move(varno::open_interchange_reader(file.path(), tmx())).value();
  std::vector<std::size_t> sizes;
  while (true) {
    auto batch = varno::read_interchange_batch(*reader, 256);
    ASSERT_FALSE(batch.error.has_value());
    if (batch.records.empty()) break;
    sizes.push_back(batch.records.size());
    if (batch.records.size() == 1 && batch.records[0].source.size() == big.size()) {
      // The number in a generated id runs on across batches: this is the second unit of the
      // document but the first of its batch.
      EXPECT_EQ(batch.records[0].unit_id, "auto_1");
    }
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{1, 1, 1}));
}

}  // namespace

namespace capture {

// The code points of UTF-8 `text` (well-formed input only).
std::vector<std::uint32_t> code_points(std::string_view text) {
  std::vector<std::uint32_t> out;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte gives the length of the sequence, and the mask in the next line clears its
    // length bits. For é, bytes C3 A9, the length is 2 and the mask 0x1F, which leaves 3; shifting
    // by six and adding the low six bits of A9, 0x29, gives 0xE9.
    const std::size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    std::uint32_t cp = n == 1 ? lead : lead & (0xFF >> (n + 1));
    for (std::size_t k = 1; k < n; ++k) cp = cp << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    out.push_back(cp);
    i += n;
  }
  return out;
}

// One byte for each code point, so the text must stay at or below U+00FF; anything higher would be
// cut to its low byte. The result also serves as windows-1252, which agrees with Latin-1 from 0xA0
// up, where é, ß and ü lie.
std::string latin1(std::string_view text) {
  std::string out;
  for (auto cp : code_points(text)) out += static_cast<char>(cp);
  return out;
}

std::string utf16(std::string_view text, bool little, bool bom) {
  std::string out;
  const auto put = [&](std::uint32_t unit) {
    const char hi = static_cast<char>(unit >> 8);
    const char lo = static_cast<char>(unit & 0xFF);
    out += little ? lo : hi;
    out += little ? hi : lo;
  };
  // The mark goes through the same byte swap as the text, so it comes out as FF FE in
  // little-endian order and FE FF in big-endian order.
  if (bom) put(0xFEFF);
  for (auto cp : code_points(text)) {
    if (cp < 0x10000) {
      put(cp);
    } else {
      // Characters beyond U+FFFF become a surrogate pair. For U+1F600 the rest after subtracting
      // 0x10000 is 0xF600; its upper bits give 0x3D and the high half D83D, its lower ten bits
      // 0x200 and the low half DE00.
      put(0xD800 + ((cp - 0x10000) >> 10));
      put(0xDC00 + ((cp - 0x10000) & 0x3FF));
    }
  }
  return out;
}

}  // namespace capture

TEST(InterchangeReader, ComplexUnitXmlIsUtf8WhateverTheDocumentEncoding) {
  // The CR LF between source and target is there on purpose: an XML parser reports line ends as a
  // single LF, so the expected text can be met only by copying the document's own characters, not
  // by writing the unit anew from parse events.
  const std::string unit =
      R"(<trans-unit id="u1"><source>Caf<g id="1">é</g> Stra<ph id="2"/>ße</source>)"
      "\r\n"
      R"(<target>Caf<g id="1">é</g> grüß</target></trans-unit>)";
  const std::string body = R"(<xliff version="1.2"><file original="f" source-language="en"><body>)"
                           R"(<trans-unit id="p"><source>plain é</source></trans-unit>)" +
                           unit + "</body></file></xliff>";
  // One expectation for every encoding: the fragment is compared in UTF-8 even when the file held
  // Latin-1 or UTF-16 bytes.
  const std::string expected = "<varno-fragment>" + unit + "</varno-fragment>";
  struct Case {
    std::string name;
    std::string bytes;
  };
  const auto declared = [&](std::string_view encoding) {
    return "<?xml version=\"1.0\" encoding=\"" + std::string(encoding) + "\"?>\n" + body;
  };
  // The encoding has to be recognised in different ways: from the declaration, from a byte order
  // mark with no declaration, and in the last row from neither, so that only the pattern of the
  // first bytes is left to tell it.
  const std::vector<Case> cases = {
      {"UTF-8", declared("UTF-8")},
      {"UTF-8 with BOM", "\xEF\xBB\xBF" + body},
      {"ISO-8859-1", capture::latin1(declared("ISO-8859-1"))},
      {"iso-8859-1 in small letters", capture::latin1(declared("iso-8859-1"))},
      // Not built into expat: decoded through a byte table from iconv.
      {"windows-1252", capture::latin1(declared("windows-1252"))},
      {"UTF-16LE with BOM", capture::utf16(declared("UTF-16"), true, true)},
      {"UTF-16BE with BOM", capture::utf16(declared("UTF-16"), false, true)},
      {"UTF-16LE without BOM", capture::utf16(declared("UTF-16LE"), true, false)},
      {"UTF-16BE without BOM, no declaration", capture::utf16(body, false, false)},
  };
  for (const auto& c : cases) {
    const auto read = read_all(c.bytes);
    ASSERT_EQ(read.error, "") << c.name;
    ASSERT_EQ(read.records.size(), 2u) << c.name;
    EXPECT_FALSE(read.records[0].complex) << c.name;
    EXPECT_EQ(read.records[0].source, "plain é") << c.name;
    const auto& r = read.records[1];
    EXPECT_TRUE(r.complex) << c.name;
    // The g tags drop out and their content stays, while the empty ph adds nothing, so "Stra" and
    // "ße" join into one word.
    EXPECT_EQ(r.source, "Café Straße") << c.name;
    EXPECT_EQ(r.target, "Café grüß") << c.name;
    EXPECT_EQ(r.raw_xml, expected) << c.name;
  }
}

TEST(InterchangeReader, LargeUtf16ComplexUnitsConvertAcrossReadPieces) {
  // Characters outside the BMP take two UTF-16 code units; with units
  // larger than one read piece, and their starts two bytes apart, one of the
  // two has a surrogate pair split between pieces.
  std::string emoji;
  // 40,000 characters of four bytes each make 160,000 bytes in UTF-8, and as many in UTF-16, where
  // each one is a pair of two-byte units.
  for (int i = 0; i < 40'000; ++i) emoji += "\xF0\x9F\x98\x80";
  const std::string first = "<trans-unit id=\"a\"><source><g id=\"1\">" + emoji + "</g></source></trans-unit>";
  const std::string second = "<trans-unit id=\"b\"><source>x<g id=\"1\">" + emoji + "</g></source></trans-unit>";
  const std::string doc = "<xliff version=\"1.2\"><file><body>" + first + second + "</body></file></xliff>";
  for (bool little : {true, false}) {
    const auto read = read_all(capture::utf16(doc, little, true));
    ASSERT_EQ(read.error, "");
    ASSERT_EQ(read.records.size(), 2u);
    EXPECT_EQ(read.records[0].source, emoji);
    EXPECT_EQ(read.records[0].raw_xml, "<varno-fragment>" + first + "</varno-fragment>");
    EXPECT_EQ(read.records[1].raw_xml, "<varno-fragment>" + second + "</varno-fragment>");
  }
}

TEST(InterchangeReader, TmxComplexUnitXmlIsUtf8) {
  const std::string unit = R"(<tu tuid="t"><tuv xml:lang="en"><seg>Gr<bpt i="1">&lt;b&gt;</bpt>üße</seg></tuv></tu>)";
  const std::string doc = R"(<?xml version="1.0" encoding="ISO-8859-1"?><tmx version="1.4"><header srclang="en"/><body>)" +
                          unit + "</body></tmx>";
  const auto read = read_all(capture::latin1(doc), tmx());
  ASSERT_EQ(read.error, "");
  ASSERT_EQ(read.records.size(), 1u);
  // The content of bpt counts as source text and its escapes are resolved, so "&lt;b&gt;" reads as
  // "<b>". The raw XML below must keep the escapes, or it would no longer parse as the same unit.
  EXPECT_EQ(read.records[0].source, "Gr<b>üße");
  EXPECT_EQ(read.records[0].raw_xml, "<varno-fragment>" + unit + "</varno-fragment>");
}

namespace multibyte {

// `text` (UTF-8) in the encoding `name`, through iconv.
std::string encode(const std::string& text, const char* name) {
  iconv_t handle = iconv_open(name, "UTF-8");
  EXPECT_NE(handle, reinterpret_cast<iconv_t>(-1)) << name;
  // Four output bytes for each input byte, plus some spare room, leave space for long characters
  // and for escape sequences; iconv would fail with an error if the buffer were too small.
  std::string out(text.size() * 4 + 16, '\0');
  // iconv asks for a pointer to non-const input but does not write through it; it only moves the
  // pointer forward.
  char* in = const_cast<char*>(text.data());
  std::size_t in_left = text.size();
  char* dest = out.data();
  std::size_t out_left = out.size();
  EXPECT_NE(iconv(handle, &in, &in_left, &dest, &out_left), static_cast<std::size_t>(-1)) << name;
  // A call without input writes whatever returns the output to its initial shift state. Encodings
  // that switch character sets by escape sequences, such as ISO-2022-JP, need this when a text
  // ends outside ASCII.
  iconv(handle, nullptr, nullptr, &dest, &out_left);
  iconv_close(handle);
  // out_left is the room iconv did not use, so the difference is the length actually written.
  out.resize(out.size() - out_left);
  return out;
}

std::string declared(const std::string& encoding, const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"" + encoding + "\"?>\n" + body;
}

// Compares a read with that of the UTF-8 twin, field by field. The sizes are asserted first, since
// the loop uses one index for both lists; a failed assertion leaves this helper but not the test
// that called it.
void expect_same_records(const Read& read, const Read& utf8, const std::string& name) {
  ASSERT_EQ(read.error, "") << name;
  ASSERT_EQ(read.records.size(), utf8.records.size()) << name;
  for (std::size_t i = 0; i < read.records.size(); ++i) {
    const auto& a = read.records[i];
    const auto& b = utf8.records[i];
    EXPECT_EQ(a.unit_id, b.unit_id) << name;
    EXPECT_EQ(a.source, b.source) << name << " " << a.unit_id;
    EXPECT_EQ(a.target, b.target) << name << " " << a.unit_id;
    EXPECT_EQ(a.target_pairs, b.target_pairs) << name << " " << a.unit_id;
    EXPECT_EQ(a.complex, b.complex) << name << " " << a.unit_id;
    EXPECT_EQ(a.raw_xml, b.raw_xml) << name << " " << a.unit_id;
    EXPECT_EQ(a.extensions, b.extensions) << name << " " << a.unit_id;
  }
}

}  // namespace multibyte

TEST(InterchangeReader, MultiByteLegacyEncodingsReadAsTheirUtf8Twin) {
  // Japanese, Chinese and Korean texts, each in an encoding that covers it;
  // the second unit has inline codes, so its XML is cut out of the document.
  struct Case {
    const char* encoding;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"Shift_JIS", "ファイルを開けません"}, {"EUC-JP", "ファイルを開けません"},
      {"ISO-2022-JP", "ファイルを開けません"}, {"GB18030", "无法打开文件 €"},
      {"Big5", "無法開啟檔案"},                 {"EUC-KR", "파일을 열 수 없습니다"},
  };
  for (const auto& c : cases) {
    const std::string xliff = R"(<xliff version="1.2"><file original="f" source-language="en" target-language="ja"><body>)"
                              R"(<trans-unit id="p"><source>)" + c.text + R"(</source><target>)" + c.text +
                              R"(</target><note>)" + c.text + R"(</note></trans-unit>)"
                              R"(<trans-unit id="c"><source>A <g id="1">)" + c.text + R"(</g><x id="2"/></source>)"
                              R"(<target><g id="1">)" + c.text + R"(</g></target></trans-unit></body></file></xliff>)";
    const std::string tmx_doc = R"(<tmx version="1.4"><header srclang="en"/><body>)"
                                R"(<tu tuid="p"><prop type="x-note">)" + c.text + R"(</prop><tuv xml:lang="en"><seg>)" +
                                c.text + R"(</seg></tuv><tuv xml:lang="ja"><seg>)" + c.text + R"(</seg></tuv></tu>)"
                                R"(<tu tuid="c"><tuv xml:lang="en"><seg><bpt i="1">&lt;b&gt;</bpt>)" + c.text +
                                R"(<ept i="1">&lt;/b&gt;</ept></seg></tuv></tu></body></tmx>)";
    InterchangeOpenOptions notes;
    // With notes switched on, the text in note and prop is read as well as the segments.
    notes.read_notes = true;
    InterchangeOpenOptions tmx_notes = tmx();
    tmx_notes.read_notes = true;
    const auto utf8_xliff = read_all(multibyte::declared("UTF-8", xliff), notes);
    const auto utf8_tmx = read_all(multibyte::declared("UTF-8", tmx_doc), tmx_notes);
    // The twin is checked on its own first. Otherwise two reads that went wrong in the same way
    // would agree, and the part about complex units would prove nothing if the second unit were
    // not complex.
    ASSERT_EQ(utf8_xliff.records.size(), 2u);
    ASSERT_TRUE(utf8_xliff.records[1].complex);
    ASSERT_EQ(utf8_xliff.records[0].source, c.text);
    ASSERT_TRUE(utf8_tmx.records[1].complex);
    // The declaration names the encoding the bytes are then really written in, so the reader has
    // to find the decoder by that name.
    multibyte::expect_same_records(read_all(multibyte::encode(multibyte::declared(c.encoding, xliff), c.encoding), notes),
                                   utf8_xliff, std::string(c.encoding) + " XLIFF");
    multibyte::expect_same_records(
        read_all(multibyte::encode(multibyte::declared(c.encoding, tmx_doc), c.encoding), tmx_notes), utf8_tmx,
        std::string(c.encoding) + " TMX");
  }
}

TEST(InterchangeReader, MultiByteDocumentsReadAcrossManyPieces) {
  // Units of two- and four-byte characters over many read pieces: characters
  // split between reads, and complex units cut out after the bytes before
  // them were dropped.
  std::string body = R"(<xliff version="1.2"><file original="f" source-language="en"><body>)";
  for (int i = 0; i < 6'000; ++i) {
    // The running number changes the length of the text and every third unit adds a four-byte
    // character, so characters fall on shifting offsets and the ends of read pieces cut them at
    // different places.
    const std::string text = "无法打开文件 " + std::to_string(i) + (i % 3 == 0 ? " \xF0\x9F\x98\x80" : "");
    body += "<trans-unit id=\"u" + std::to_string(i) + "\"><source>" +
            (i % 7 == 0 ? "<g id=\"1\">" + text + "</g>" : text) + "</source></trans-unit>\n";
  }
  // A complex unit larger than one read piece.
  std::string long_text;
  // 30,000 characters take 90,000 bytes in UTF-8 and 60,000 in GB18030.
  for (int i = 0; i < 30'000; ++i) long_text += "文";
  body += "<trans-unit id=\"long\"><source><ph id=\"1\"/>" + long_text + "</source></trans-unit>";
  body += "</body></file></xliff>";
  const auto utf8 = read_all(multibyte::declared("UTF-8", body));
  ASSERT_EQ(utf8.records.size(), 6'001u);
  multibyte::expect_same_records(read_all(multibyte::encode(multibyte::declared("GB18030", body), "GB18030")), utf8,
                                 "GB18030");
}

TEST(InterchangeReader, UndecodableAndUnknownEncodingsFailClearly) {
  const std::string head = R"(<xliff version="1.2"><file original="f" source-language="en"><body>)";
  const std::string tail = "</body></file></xliff>";
  // 0xFF is no Shift_JIS byte; 0x82 opens a character the end cuts short.
  const std::string bad = multibyte::encode(
      multibyte::declared("Shift_JIS", head + "\n<trans-unit id=\"a\"><source>ファイル"), "Shift_JIS");
  // The same with CR LF line ends, which count as one line break each.
  const std::string bad_crlf = multibyte::encode(
      "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\r\n" + head + "\r\n<trans-unit id=\"a\"><source>ファイル",
      "Shift_JIS");
  struct Case {
    std::string bytes;
    std::string error;
  };
  // Columns count characters, not bytes: the two tags take 27 and the four katakana 4, so the bad
  // byte stands at column 32, although each katakana is two bytes long. A further 44 characters of
  // closing tags bring the cut-off character to column 76. In the last row column 31 is where the
  // encoding name begins. The stray bytes are added after encoding, because iconv would not accept
  // them in UTF-8 input.
  const std::vector<Case> cases = {
      {bad_crlf + "\xFF</source></trans-unit>" + tail,
       "invalid XML: cannot decode input using Shift_JIS at line 3, column 32"},
      {bad + "\xFF</source></trans-unit>" + tail, "invalid XML: cannot decode input using Shift_JIS at line 3, column 32"},
      {bad + "</source></trans-unit>" + tail + "\x82", "invalid XML: cannot decode input using Shift_JIS at line 3, column 76"},
      {multibyte::declared("x-no-such-encoding", head + tail), "invalid XML: unknown encoding at line 1, column 31"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_all(c.bytes).error, c.error);
}

namespace {

// Marks the bytes of the element named "keep" and, once the document has
// ended, tells what the pull reader still holds.
class RetainProbe final : public varno::XmlEventHandler {
 public:
  explicit RetainProbe(varno::XmlPullReader& pull) : pull_(pull) {}
  std::uint64_t keep_begin = 0, keep_end = 0;
  varno::IxStatus start_element(std::string_view name, const varno::XmlAttributes&) override {
    // The mark has to be set during the start event, while the bytes of the tag are still held;
    // once the parser has moved on they may be gone. The position is noted as well, for asking for
    // the range later.
    if (name == "keep") pull_.retain_from(keep_begin = pull_.event_begin());
    return std::nullopt;
  }
  varno::IxStatus end_element(std::string_view name, bool) override {
    // The end position includes the closing tag, so the range covers the element as a whole.
    if (name == "keep") keep_end = pull_.event_end();
    return std::nullopt;
  }
  // An empty status means no error, so the parser goes on; the probe has no use for text.
  varno::IxStatus text(std::string_view, bool) override { return std::nullopt; }
  varno::IxStatus end_of_input(bool) override { return std::nullopt; }

 private:
  varno::XmlPullReader& pull_;
};

}  // namespace

TEST(XmlPullReader, AConvertedDocumentKeepsOnlyTheBytesStillWanted) {
  std::string doc = "<r>";
  // Enough elements before and after the marked one that the parser reads many pieces on either
  // side of it.
  for (int i = 0; i < 20'000; ++i) doc += "<e>无法打开文件 " + std::to_string(i) + "</e>";
  doc += "<keep>保留 <x/></keep>";
  for (int i = 0; i < 20'000; ++i) doc += "<e>无法打开文件</e>";
  doc += "</r>";
  TempFile file(multibyte::encode(multibyte::declared("GB18030", doc), "GB18030"));
  varno::XmlPullReader pull(::open(file.path().c_str(), O_RDONLY | O_CLOEXEC));
  RetainProbe probe(pull);
  ASSERT_TRUE(pull.run(probe).ok());
  // Makes sure the document went through conversion; a directly parsed one would not test the
  // converted bytes.
  EXPECT_EQ(pull.encoding(), varno::XmlEncoding::Transcoded);
  // The start of the document is gone; the marked element is still there,
  // in UTF-8, though far more was read after it.
  EXPECT_FALSE(pull.retained(0, 10).has_value());
  const auto kept = pull.retained(probe.keep_begin, probe.keep_end);
  ASSERT_TRUE(kept.has_value());
  // The inner x element has a start and an end event too, but the probe goes by name, so the range
  // still runs to the closing tag of keep.
  EXPECT_EQ(*kept, "<keep>保留 <x/></keep>");
  pull.release();
}
