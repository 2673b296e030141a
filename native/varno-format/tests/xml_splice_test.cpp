/*
 * Drives XmlSplicer, which copies an XML document byte for byte while handing out its translation
 * records for editing. The cycle is feed, scan, emit, repeated, then a scan with the end flag and
 * finish; the helper run does this for any piece size and gathers records, start tags, output and
 * the first fault. Edits come from small answer functions that name an item by its index in the
 * current step. Tests compare the output with the input, or with the input changed at the edited
 * places alone, and cover ids, target states, limits, faults and record selection.
 */
#include "varno/xml_splice.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using varno::SpliceEdit;
using varno::SpliceFault;
using varno::SpliceFormat;
using varno::SpliceRecord;
using varno::SpliceStartTag;
using varno::SpliceStep;
using varno::SpliceTextState;
using varno::XmlSplicer;

constexpr const char* kNs12 = "urn:oasis:names:tc:xliff:document:1.2";

std::string xliff(const std::string& body, const std::string& file = "<file original=\"a\" target-language=\"de\">") {
  return std::string("<?xml version=\"1.0\"?>\n<xliff version=\"1.2\" xmlns=\"") + kNs12 + "\">" + file + "<body>" +
         body + "</body></file></xliff>\n";
}

// What one run over `input` gives: the records, start tags and output, fed
// in pieces of `piece` bytes, each step answered by `answer`.
struct Spliced {
  // Gathered over all steps of the run, in the order the splicer handed them out.
  std::vector<SpliceRecord> records;
  std::vector<SpliceStartTag> tags;
  std::string output;
  // The fault of the scan that stopped the run or, when no scan failed, whatever finish returned.
  SpliceFault fault = SpliceFault::None;
};

using Answer = std::vector<SpliceEdit> (*)(const std::vector<varno::SpliceItem>&);

std::vector<SpliceEdit> no_edits(const std::vector<varno::SpliceItem>&) { return {}; }

// The default piece of 1 << 20 bytes is larger than the inputs here, so by default everything goes
// in with one feed.
Spliced run(SpliceFormat format, const std::string& input, std::size_t piece = 1 << 20, Answer answer = no_edits,
        varno::SpliceLimits limits = {}, const std::function<void(XmlSplicer&)>& setup = {}) {
  XmlSplicer splicer(format, limits);
  // Runs before the first feed, so that a selection applies from the first byte. An empty
  // std::function tests false and is skipped.
  if (setup) setup(splicer);
  Spliced result;
  auto step = [&](bool eof) {
    // One feed may need several scans: a step that stops at a tag that may be held leaves the
    // input behind that tag unscanned.
    while (true) {
      const SpliceStep& scanned = splicer.scan(eof);
      // The answer, the items and the fault are all taken from the step before emit is called, so
      // nothing here relies on the step staying unchanged afterwards.
      std::vector<SpliceEdit> edits = answer(scanned.items);
      bool stopped = false;
      for (const auto& item : scanned.items) {
        if (const auto* record = std::get_if<SpliceRecord>(&item)) result.records.push_back(*record);
        if (const auto* tag = std::get_if<SpliceStartTag>(&item)) {
          result.tags.push_back(*tag);
          // Overwritten by each start tag, so the last one in the step decides whether to scan
          // again.
          stopped = tag->may_hold;
        }
      }
      const SpliceFault fault = scanned.fault;
      // Called for a faulted step too, so output up to the fault is still collected. An engaged
      // return value would mean the edits were refused.
      EXPECT_FALSE(splicer.emit(edits, result.output).has_value());
      if (fault != SpliceFault::None) {
        result.fault = fault;
        return false;
      }
      if (!stopped) return true;
    }
  };
  // substr shortens the last piece by itself. With piece 1 even a single character's bytes arrive
  // in separate feeds.
  for (std::size_t at = 0; at < input.size(); at += piece) {
    EXPECT_TRUE(splicer.feed(std::string_view(input).substr(at, piece)));
    if (!step(false)) return result;
  }
  // The scan with the end flag comes after all feeds, since only then can an unfinished construct
  // be told from one still arriving.
  if (!step(true)) return result;
  // Reached only without a scan fault. The output string is the one emit has been filling, so the
  // tail lands behind the copied bytes.
  result.fault = splicer.finish(result.output);
  return result;
}

TEST(XmlSpliceTest, CopiesEveryByteInAnyPieces) {
  // The literal is split after \x9F because a hex escape takes every hex digit that follows, and
  // the "e" of the German word would be read as part of it. Byte-order mark, mixed quotes, CRLF,
  // CDATA, an instruction and a trailing comment are all things a parse and rewrite would tend to
  // change.
  const std::string input =
      "\xEF\xBB\xBF" + xliff("<!-- c --><trans-unit id='a'>\r\n <source>Gr\xC3\xB6\xC3\x9F" "e</source>"
                             "<target state=\"x\">&lt;b&gt;<![CDATA[<i>]]></target></trans-unit>\n"
                             "<trans-unit id=\"b\"/><?pi x?>") +
      "<!-- after -->\n";
  // The output and records must not depend on where the input is cut; 1, 2 and 7 bytes split tags,
  // references and the two-byte letters.
  for (const std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{1} << 20}) {
    const Spliced result = run(SpliceFormat::Xliff12, input, piece);
    EXPECT_EQ(result.fault, SpliceFault::None);
    EXPECT_EQ(result.output, input) << piece;
    ASSERT_EQ(result.records.size(), 2u) << piece;
    EXPECT_EQ(result.records[0].unit_id, "a");
    EXPECT_EQ(result.records[0].target.state, SpliceTextState::Text);
    // Escaped and CDATA markup is plain text once decoded: &lt;b&gt; gives <b> and the CDATA
    // section gives <i>, so the state stays Text.
    EXPECT_EQ(result.records[0].target.text, "<b><i>");
    EXPECT_EQ(result.records[1].target.state, SpliceTextState::Absent);
    // An empty unit element has no place inside it to anchor a new target.
    EXPECT_FALSE(result.records[1].has_anchor);
  }
}

TEST(XmlSpliceTest, UnitIdsAreMadeUniqueAsTheReaderMakesThem) {
  const std::string input = std::string("<?xml version=\"1.0\"?><xliff xmlns=\"") + kNs12 + "\">" +
                            "<file original=\"a\"><body><trans-unit id=\"x\"/><trans-unit/><trans-unit id=\"\"/>"
                            "</body></file><file original=\"b\"><body><trans-unit/><trans-unit id=\"x\"/>"
                            "<trans-unit id=\"x\"/></body></file><trans-unit id=\"out\"/></xliff>";
  const Spliced result = run(SpliceFormat::Xliff12, input);
  std::vector<std::string> ids;
  for (const auto& record : result.records) ids.push_back(record.unit_id);
  // The first "x" keeps its id. Its repeat in the second file takes that file's zero-based index
  // in front, "1:x", and a repeat of that gains "#2". A missing and an empty id are treated alike
  // and fall back to the file index: "0", then "0:0" in the first file, "1" in the second. A unit
  // outside any file still gets its own id.
  EXPECT_EQ(ids, (std::vector<std::string>{"x", "0", "0:0", "1", "1:x", "1:x#2", "out"}));
  EXPECT_FALSE(result.records.back().in_file);

  // TMX has no files to prefix with, so a repeated tuid goes straight to "t#2". The automatic
  // number counts just the units lacking a tuid: the fourth tu becomes auto_1, not auto_3.
  const std::string tmx = "<tmx><body><tu><tuv xml:lang=\"en\"><seg>a</seg></tuv></tu><tu tuid=\"t\"/><tu tuid=\"t\"/>"
                          "<tu tuid=\"\"/></body></tmx>";
  ids.clear();
  // The loop binds to a member of the temporary that run returns, which keeps the whole temporary
  // alive until the loop ends.
  for (const auto& record : run(SpliceFormat::Tmx, tmx).records) ids.push_back(record.unit_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"auto_0", "t", "t#2", "auto_1"}));
}

TEST(XmlSpliceTest, TargetsReadAsAReaderReadsThem) {
  const std::string input = xliff(
      "<trans-unit id=\"a\"><target>a&#x41;&#66;&amp;\r\nb</target></trans-unit>"
      "<trans-unit id=\"b\"><target>&custom;</target></trans-unit>"
      "<trans-unit id=\"c\"><target>x<g id=\"1\">y</g></target></trans-unit>"
      "<trans-unit id=\"d\"><target>x<!-- c -->y<?p?></target></trans-unit>"
      "<trans-unit id=\"e\"><target>&custom;<!-- c --></target></trans-unit>"
      "<trans-unit id=\"f\"><target/></trans-unit>");
  const Spliced result = run(SpliceFormat::Xliff12, input);
  ASSERT_EQ(result.records.size(), 6u);
  // Both character references and &amp; are decoded, and CRLF becomes a single line feed as XML
  // line-end handling demands, though the copied output keeps the CRLF.
  EXPECT_EQ(result.records[0].target.text, "aAB&\nb");
  // An entity the document does not define leaves no text to report, which is kept apart from a
  // target with child elements.
  EXPECT_EQ(result.records[1].target.state, SpliceTextState::Unreadable);
  EXPECT_EQ(result.records[2].target.state, SpliceTextState::Markup);
  // Comments and instructions fall out of the text without turning the target into markup.
  EXPECT_EQ(result.records[3].target.text, "xy");
  // The same entity next to a comment is Markup, not Unreadable: the comment alone changes the
  // answer.
  EXPECT_EQ(result.records[4].target.state, SpliceTextState::Markup);
  EXPECT_EQ(result.records[5].target.state, SpliceTextState::Text);
  // A self-closed target exists, so it counts as empty text and not as Absent. The span's empty
  // flag tells an editor that there is no content range between two tags to overwrite.
  EXPECT_TRUE(result.records[5].target.span.empty);
}

std::vector<SpliceEdit> edit_every_record(const std::vector<varno::SpliceItem>& items) {
  std::vector<SpliceEdit> edits;
  // The index must be the position among all items of the step, start tags included, because that
  // is what a SpliceEdit refers to.
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto* record = std::get_if<SpliceRecord>(&items[i]);
    if (record == nullptr) continue;
    if (record->target.state == SpliceTextState::Absent) {
      // The indentation goes in front of the new element, so an inserted target lines up with its
      // siblings; in a unit written on one line it adds nothing.
      edits.push_back({i, SpliceEdit::Kind::Insert, 0, record->indentation + "<target>N</target>"});
    } else if (record->element_id == "whole") {
      edits.push_back({i, SpliceEdit::Kind::Record, 0, "<trans-unit id=\"whole\"/>"});
    } else {
      edits.push_back({i, SpliceEdit::Kind::Content, 0, "N"});
    }
  }
  return edits;
}

TEST(XmlSpliceTest, EditsReplaceContentAddTargetsAndWholeRecords) {
  const std::string input = xliff(
      "<trans-unit id=\"a\"><source>S</source><target state=\"new\">old</target></trans-unit>"
      "<trans-unit id=\"b\"><source>S</source><target  /></trans-unit>"
      "<trans-unit id=\"c\">\n  <source>S</source>\n  <note>n</note></trans-unit>"
      "<trans-unit id=\"d\"><source>S</source><seg-source>S</seg-source></trans-unit>"
      "<trans-unit id=\"e\"/><trans-unit id=\"f\"><note/></trans-unit>"
      "<trans-unit id=\"whole\"><target>t</target></trans-unit>");
  // Pieces of 5 bytes spread the records over many steps, so the edits of each step must be
  // matched to that step's items.
  const Spliced result = run(SpliceFormat::Xliff12, input, 5, edit_every_record);
  // Content edits keep the target's attributes, as state="new" shows, and open up a self-closed
  // one, losing its inner spaces. An inserted target goes after source, or after seg-source when
  // there is one; with neither, as in unit f, it comes first in the unit. The self-closed unit e
  // is opened to take its target.
  EXPECT_EQ(result.output,
            xliff("<trans-unit id=\"a\"><source>S</source><target state=\"new\">N</target></trans-unit>"
                  "<trans-unit id=\"b\"><source>S</source><target>N</target></trans-unit>"
                  "<trans-unit id=\"c\">\n  <source>S</source>\n  <target>N</target>\n  <note>n</note></trans-unit>"
                  "<trans-unit id=\"d\"><source>S</source><seg-source>S</seg-source><target>N</target></trans-unit>"
                  "<trans-unit id=\"e\"><target>N</target></trans-unit>"
                  "<trans-unit id=\"f\"><target>N</target><note/></trans-unit>"
                  "<trans-unit id=\"whole\"/>"));
  EXPECT_EQ(result.records[2].indentation, "\n  ");
  EXPECT_EQ(result.records[0].namespace_uri, kNs12);
}

std::vector<SpliceEdit> edit_second_variant(const std::vector<varno::SpliceItem>& items) {
  std::vector<SpliceEdit> edits;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // The third field picks the variant, counted from 0, so 1 is the second tuv. Every record
    // passed in must therefore have at least two variants.
    if (std::holds_alternative<SpliceRecord>(items[i])) edits.push_back({i, SpliceEdit::Kind::Content, 1, "N"});
  }
  return edits;
}

TEST(XmlSpliceTest, TmxVariantsTakeTheirLanguageAndSegment) {
  const std::string input =
      "<tmx><header srclang=\"en\"/><body><tu tuid=\"a\"><tuv xml:lang=\"en\"><seg>A</seg></tuv>"
      "<tuv xml:lang=\"\" lang=\"de\"><seg>a <bpt i=\"1\">&lt;b&gt;</bpt><hi>b</hi></seg></tuv><tuv><seg/></tuv>"
      "<tuv xml:lang=\"fr\"><seg>&e;<ph/></seg></tuv></tu></body></tmx>";
  const Spliced result = run(SpliceFormat::Tmx, input, 3, edit_second_variant);
  // Of the opening tags, just the header is reported; tmx and body pass through silently.
  ASSERT_EQ(result.tags.size(), 1u);
  EXPECT_EQ(result.tags[0].name, "header");
  ASSERT_EQ(result.records.size(), 1u);
  const auto& variants = result.records[0].variants;
  ASSERT_EQ(variants.size(), 4u);
  EXPECT_EQ(variants[0].language, "en");
  // An empty xml:lang does not count as a language, so the plain lang attribute is used. The third
  // variant has neither and reports an empty string.
  EXPECT_EQ(variants[1].language, "de");
  // The text a reader reads around the codes; an entity only a DTD defines
  // leaves the segment to the element road.
  EXPECT_EQ(variants[0].segment.state, SpliceTextState::Text);
  EXPECT_EQ(variants[1].segment.state, SpliceTextState::Coded);
  // The bpt element's content is native code and is left out, while the text inside hi is kept: "a
  // " plus "b".
  EXPECT_EQ(variants[1].segment.text, "a b");
  EXPECT_EQ(variants[1].segment.markup, "a <bpt i=\"1\">&lt;b&gt;</bpt><hi>b</hi>");
  EXPECT_EQ(variants[2].language, "");
  EXPECT_EQ(variants[3].segment.state, SpliceTextState::Markup);
  // The edit replaces the whole segment content, codes included, and leaves the language
  // attributes and the neighbouring variants as they were.
  EXPECT_NE(result.output.find("<tuv xml:lang=\"\" lang=\"de\"><seg>N</seg></tuv><tuv><seg/></tuv>"), std::string::npos);
}

TEST(XmlSpliceTest, AnXliffTargetWithCodesHandsItsContentAsWritten) {
  const std::string input = xliff(
      "<trans-unit id=\"a\"><source>A</source><target>x <g id='1'>y</g><x id=\"2\"/>&amp;</target></trans-unit>"
      "<trans-unit id=\"b\"><source>B</source><target>plain &amp; text</target></trans-unit>");
  const Spliced result = run(SpliceFormat::Xliff12, input, 7);
  ASSERT_EQ(result.records.size(), 2u);
  // The same kind of content that TMX reports as Coded is Markup for an XLIFF target.
  EXPECT_EQ(result.records[0].target.state, SpliceTextState::Markup);
  // The markup is the raw source: single quotes stay and &amp; is not decoded, so it can be
  // written back unchanged.
  EXPECT_EQ(result.records[0].target.markup, "x <g id='1'>y</g><x id=\"2\"/>&amp;");
  EXPECT_EQ(result.records[1].target.state, SpliceTextState::Text);
  EXPECT_EQ(result.records[1].target.text, "plain & text");
  // A plain target leaves markup empty; its content is in text, decoded.
  EXPECT_EQ(result.records[1].target.markup, "");
  EXPECT_EQ(result.output, input);
}

// Steps through by hand what run hides: the root tag is held back so that a caller can decide what
// to write in its place.
TEST(XmlSpliceTest, AnXliff2RootWithoutTrgLangEndsItsStep) {
  XmlSplicer splicer(SpliceFormat::Xliff2, {});
  const std::string input =
      "<?xml version=\"1.0\"?><xliff xmlns=\"urn:oasis:names:tc:xliff:document:2.0\" version=\"2.0\">"
      "<file><unit id=\"u\"><segment id=\"s\"><source>S</source></segment></unit></file></xliff>";
  ASSERT_TRUE(splicer.feed(input));
  // The end flag is already set and the whole document is fed, yet the step stops at the root tag,
  // with the unit not handed out yet.
  const SpliceStep& first = splicer.scan(true);
  ASSERT_EQ(first.items.size(), 1u);
  EXPECT_TRUE(std::get<SpliceStartTag>(first.items[0]).may_hold);
  std::string out;
  ASSERT_FALSE(splicer.emit({}, out).has_value());
  // Output ends just before the held tag, which is still the caller's to settle.
  EXPECT_EQ(out, "<?xml version=\"1.0\"?>");
  // Drops the held tag from the output for good; a caller would write its own version here. The
  // second scan then goes on behind it.
  splicer.skip_held_tag();
  const SpliceStep& second = splicer.scan(true);
  ASSERT_EQ(second.items.size(), 1u);
  // An XLIFF 2 record is a segment, named by its unit's id and its own, joined by a colon.
  EXPECT_EQ(std::get<SpliceRecord>(second.items[0]).unit_id, "u:s");
  out.clear();
  ASSERT_FALSE(splicer.emit({}, out).has_value());
  EXPECT_EQ(splicer.finish(out), SpliceFault::None);
  // The closing xliff tag is copied though its start tag was skipped, so whatever replaces the
  // start tag must have the same name.
  EXPECT_EQ(out, "<file><unit id=\"u\"><segment id=\"s\"><source>S</source></segment></unit></file></xliff>");
}

TEST(XmlSpliceTest, FaultsComeWhereThePythonSplicerRaisesThem) {
  struct Case {
    std::string input;
    SpliceFault fault;
    varno::SpliceLimits limits;
  };
  // The limits are exact. The first counts elements, the unit itself included: trans-unit, a and b
  // make 3, so 3 passes and 2 fails. The second counts characters, not bytes: 12 for the start
  // tag, 2 letters and 13 for the end tag make 27, though the text takes 29 bytes. An empty pair
  // of braces keeps the default limits.
  const std::vector<Case> cases = {
      {"<a/><b/>", SpliceFault::MultipleRoots, {}},
      {"<a></b>", SpliceFault::NotNested, {}},
      {"<a><b>", SpliceFault::EndedOpen, {}},
      {"<!-- nothing -->", SpliceFault::NoRoot, {}},
      {"<a><b", SpliceFault::Malformed, {}},
      {"<trans-unit/>", SpliceFault::RootIsRecord, {}},
      {xliff("<trans-unit><a/><b/></trans-unit>"), SpliceFault::TooManyNodes, {2, 1000}},
      {xliff("<trans-unit><a/><b/></trans-unit>"), SpliceFault::None, {3, 1000}},
      {xliff("<trans-unit>\xC3\xA9\xC3\xA9</trans-unit>"), SpliceFault::TooLong, {10, 26}},
      {xliff("<trans-unit>\xC3\xA9\xC3\xA9</trans-unit>"), SpliceFault::None, {10, 27}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run(SpliceFormat::Xliff12, c.input, 1 << 20, no_edits, c.limits).fault, c.fault) << c.input;
    // The same fault must come out when the input arrives in pieces of 3 bytes, where a tag is
    // often incomplete at a scan.
    EXPECT_EQ(run(SpliceFormat::Xliff12, c.input, 3, no_edits, c.limits).fault, c.fault) << c.input;
  }
}

TEST(XmlSpliceTest, OnlyUtf8IsFedAndACutCharacterWaits) {
  XmlSplicer splicer(SpliceFormat::Tmx, {});
  EXPECT_TRUE(splicer.feed("<tmx>\xC3"));
  // C3 opens a two-byte character, so it is held in carry until the next feed brings the rest.
  EXPECT_EQ(splicer.carry(), "\xC3");
  EXPECT_FALSE(splicer.feed("\x28"));
  // A refused piece leaves the carry untouched, so feeding the right continuation byte afterwards
  // still works.
  EXPECT_EQ(splicer.carry(), "\xC3");
  EXPECT_TRUE(splicer.feed("\xA9</tmx>"));
  EXPECT_EQ(splicer.carry(), "");
  // In turn an encoded surrogate (U+D800), an overlong form of "/", a value past U+10FFFF, and a
  // byte that UTF-8 never uses.
  for (const char* bad : {"\xED\xA0\x80", "\xC0\xAF", "\xF4\x90\x80\x80", "\xFF"}) {
    XmlSplicer other(SpliceFormat::Tmx, {});
    EXPECT_FALSE(other.feed(bad)) << bad;
  }
}

}  // namespace

namespace {

std::vector<std::string> ids_of(const Spliced& result) {
  std::vector<std::string> ids;
  for (const SpliceRecord& record : result.records) ids.push_back(record.unit_id);
  return ids;
}

// The content of the first record's target (XLIFF) or second variant's segment (TMX) replaced.
std::vector<SpliceEdit> edit_first(const std::vector<varno::SpliceItem>& items) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (const auto* record = std::get_if<SpliceRecord>(&items[i])) {
      // A record without variants has a single target, index 0; a TMX record has variants, and
      // index 1 is its second language. Returning at once leaves any later record of the step
      // unedited.
      return {SpliceEdit{i, SpliceEdit::Kind::Content, record->variants.empty() ? 0u : 1u, "NEW"}};
    }
  }
  return {};
}

}  // namespace

TEST(XmlSpliceTest, HandsOverOnlySelectedRecordsAndCopiesTheRest) {
  struct Case {
    const char* name;
    SpliceFormat format;
    std::string input;
    // The ids and contexts are the two arguments of select; handed lists the unit ids that must
    // come back, and edited is the output after edit_first has changed the first of them.
    std::vector<std::string> ids;
    std::vector<std::string> contexts;
    std::vector<std::string> handed;
    std::string edited;
  };
  const std::string two_files =
      std::string("<?xml version=\"1.0\"?><xliff version=\"1.2\" xmlns=\"") + kNs12 +
      "\"><file original=\"a\"><body><trans-unit id=\"a\"><source>A</source><target>x</target></trans-unit>"
      "<trans-unit id=\"b\"><source>B <g id=\"1\">b</g></source><target>y <g id=\"1\">b</g></target></trans-unit>"
      "</body></file><file original=\"b\"><body><trans-unit id=\"b\"><source>B</source><target>z</target>"
      "</trans-unit></body></file></xliff>\n";
  const std::string v2 =
      "<?xml version=\"1.0\"?><xliff version=\"2.0\" xmlns=\"urn:oasis:names:tc:xliff:document:2.0\" "
      "srcLang=\"en\" trgLang=\"de\"><file id=\"f\"><unit id=\"u\"><segment id=\"s1\"><source>A</source>"
      "<target>x</target></segment><segment id=\"s2\"><source>B</source><target>y</target></segment></unit>"
      "<unit id=\"v\"><segment><source>C</source><target>z</target></segment></unit></file></xliff>\n";
  const std::string tmx =
      "<?xml version=\"1.0\"?><tmx version=\"1.4\"><header srclang=\"en\"/><body>"
      "<tu tuid=\"a\"><tuv xml:lang=\"en\"><seg>A</seg></tuv><tuv xml:lang=\"de\"><seg>x</seg></tuv></tu>"
      "<tu><tuv xml:lang=\"en\"><seg>B <bpt i=\"1\">b</bpt></seg></tuv><tuv xml:lang=\"de\"><seg>y</seg></tuv></tu>"
      "</body></tmx>\n";
  // Changes the first match only, in a copy. The searched text must occur: find would otherwise
  // return npos and replace would throw.
  auto replaced = [](std::string text, const std::string& from, const std::string& to) {
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  // Selecting nothing hands over no record, unlike never calling select, which hands over all of
  // them. Choosing "b" brings "1:b" along, but choosing "1:b" does not bring "b". A context such
  // as "u" covers all segments of that unit, and generated ids like auto_0 can be selected as
  // well.
  const std::vector<Case> cases = {
      {"nothing selected", SpliceFormat::Xliff12, two_files, {}, {}, {}, two_files},
      // The unit of another file that a reader folds into "b" comes with it.
      {"an id and its folded twin", SpliceFormat::Xliff12, two_files, {"b"}, {}, {"b", "1:b"},
       replaced(two_files, "y <g id=\"1\">b</g>", "NEW")},
      {"a twin alone", SpliceFormat::Xliff12, two_files, {"1:b"}, {}, {"1:b"}, replaced(two_files, ">z<", ">NEW<")},
      {"a segment by id", SpliceFormat::Xliff2, v2, {"u:s2"}, {}, {"u:s2"}, replaced(v2, ">y<", ">NEW<")},
      {"every segment of a unit", SpliceFormat::Xliff2, v2, {}, {"u"}, {"u:s1", "u:s2"}, replaced(v2, ">x<", ">NEW<")},
      {"a tu without tuid", SpliceFormat::Tmx, tmx, {"auto_0"}, {}, {"auto_0"}, replaced(tmx, ">y<", ">NEW<")},
  };
  for (const Case& c : cases) {
    for (const std::size_t piece : {std::size_t{3}, std::size_t{1} << 20}) {
      const auto select = [&](XmlSplicer& splicer) { splicer.select(c.ids, c.contexts); };
      // Without edits the output must equal the input even for records that were passed over.
      const Spliced copied = run(c.format, c.input, piece, no_edits, {}, select);
      EXPECT_EQ(copied.fault, SpliceFault::None) << c.name;
      EXPECT_EQ(ids_of(copied), c.handed) << c.name;
      EXPECT_EQ(copied.output, c.input) << c.name;
      // With small pieces the records fall into separate steps, and edit_first would change one in
      // each: both u:s1 and u:s2 in the case that selects a whole unit.
      if (piece < c.input.size()) continue;
      // One step holds every record: the first handed over is edited.
      const Spliced edited = run(c.format, c.input, piece, edit_first, {}, select);
      EXPECT_EQ(edited.output, c.edited) << c.name;
    }
  }
}
