/*
 * Feeds small XLIFF and TMX documents through the interchange reader and checks how inline markup
 * becomes text plus a list of codes. Each document is written to a temporary file, read in batches
 * to the end, and its segments are flattened into one string that can be compared with an expected
 * spelling. Units the reader can handle carry segments; others are marked complex and carry no
 * source segment. Further tests cover pairing in long segments, the limits on codes and nesting,
 * and codes in targets.
 */
#include "varno/inline_codes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "temp_file.hpp"
#include "varno/interchange_reader.hpp"

namespace {

using varno_test::TempFile;

// Reads a whole document into one list. A failed open or a batch error fails the test through
// EXPECT, which does not stop it, so the function still returns whatever it has gathered; callers
// that index into the result rely on it being non-empty.
std::vector<varno::InterchangeRecord> read_all(const std::string& xml, bool xliff, bool codes = true,
                                               std::optional<std::string> target_language = std::nullopt) {
  TempFile file(xml);
  varno::InterchangeOpenOptions options;
  options.is_xliff = xliff;
  options.rich_units = codes;
  options.read_notes = true;
  options.target_language = std::move(target_language);
  auto opened = varno::open_interchange_reader(file.path(), options);
  EXPECT_TRUE(opened.ok());
  std::vector<varno::InterchangeRecord> records;
  if (!opened.ok()) return records;
  auto reader = std::move(opened).value();
  while (true) {
    auto batch = varno::read_interchange_batch(*reader, 256);
    EXPECT_FALSE(batch.error.has_value());
    for (auto& record : batch.records) records.push_back(std::move(record));
    // Records are moved out before this check, so those delivered along with the final batch, or
    // along with an error, are kept.
    if (batch.finished || batch.error) break;
  }
  return records;
}

// A segment spelled out: text parts quoted, each code as
// [id kind @position pair name "own text" attributes].
std::string spelled(const std::optional<varno::InterchangeSegment>& segment) {
  // An absent segment means the text had no codes to record, which is different from a segment
  // whose parts are all text.
  if (!segment) return "plain";
  std::string out;
  for (const auto& part : segment->parts) {
    if (part.is_text()) {
      out += "'" + part.text + "'";
      continue;
    }
    // For a code, the part's text is the key into tag_map. The map is a sequence of pairs, so it
    // is scanned, and a key that matches nothing prints nothing, which makes the comparison fail.
    for (const auto& [key, tag] : segment->tag_map) {
      if (key != part.text) continue;
      out += "[" + tag.id + " " + std::string(varno::inline_tag_kind_name(tag.type)) + " @" +
             std::to_string(tag.position) + " " + tag.pair_id.value_or("-") + " " + tag.original_name.value_or("-");
      // Own text is printed only when present: <it>i</it> yields "i" in quotes, while <x/> yields
      // no quotes at all. A missing pair or name is printed as a dash instead.
      if (tag.original_text) out += " \"" + *tag.original_text + "\"";
      for (const auto& [name, value] : tag.attributes) out += " " + name + "=" + value;
      out += "]";
    }
  }
  return out;
}

std::string xliff12(const std::string& source) {
  return R"(<xliff version="1.2" xmlns="urn:oasis:names:tc:xliff:document:1.2"><file source-language="en" original="f">)"
         R"(<body><trans-unit id="u"><source>)" +
         source + "</source></trans-unit></body></file></xliff>";
}

std::string xliff2(const std::string& source) {
  return R"(<xliff version="2.0" xmlns="urn:oasis:names:tc:xliff:document:2.0" srcLang="en"><file id="f">)"
         R"(<unit id="u"><segment><source>)" +
         source + "</source></segment></unit></file></xliff>";
}

std::string tmx(const std::string& seg) {
  return R"(<tmx version="1.4"><header srclang="en"/><body><tu tuid="u"><tuv xml:lang="en"><seg>)" + seg +
         "</seg></tuv></tu></body></tmx>";
}

// One document with its two expected results: text is the plain source without markup, codes is
// what spelled() returns for the same segment.
struct Case {
  const char* name;
  std::string xml;
  bool xliff;
  std::string text;
  std::string codes;
};

TEST(InlineCodes, SegmentsAreBuiltAsTheElementReadersBuildThem) {
  // Positions count characters of the plain text, not bytes: Größe is seven bytes in UTF-8, yet
  // its closing code stands at 5. In "A b c d" the outer g opens after "A " at 2, the inner one
  // after "b " at 4, and both close after "c" at 5. Ids follow document order, and pair numbers
  // follow the order in which pairs open. A code without a partner gets no pair number. Comments
  // never reach the text, but an element holding just a comment still opens and closes, as baz
  // does.
  const Case cases[] = {
      {"plain", xliff12("Save me"), true, "Save me", "plain"},
      {"a comment only", xliff12("Save<!-- c --> me"), true, "Save me", "plain"},
      {"containers nest around their text", xliff12(R"(A <g id="1" ctype="Bold">b <g id="2">c</g></g> d)"), true,
       "A b c d",
       "'A '[c0 b.open @2 p0 g id=1 ctype=Bold]'b '[c1 custom.open @4 p1 g id=2]'c'[c2 custom.close @5 p1 g id=2]"
       "[c3 b.close @5 p0 g id=1 ctype=Bold]' d'"},
      {"atomic codes keep their whole content out of the text",
       xliff12(R"(<bpt id="1">&lt;b&gt;<sub>x<!--c--></sub>y</bpt>é<ept id="1">&lt;/b&gt;</ept><x id="2"/>)"), true, "é",
       "[c0 custom.open @0 p0 bpt \"<b>xy\" id=1 varno.code.markup=&lt;b&gt;<sub>x<!--c--></sub>y]'é'"
       "[c1 custom.close @1 p0 ept \"</b>\" id=1][c2 custom.standalone @1 - x id=2]"},
      {"a lone end pairs with nothing", xliff12(R"(a<ept id="7"/><bx id="3" rid="9"/>)"), true, "a",
       "'a'[c0 custom.close @1 - ept id=7][c1 custom.open @1 - bx id=3 rid=9]"},
      {"an unknown element with content is a container", xliff12(R"(<foo a="1">in</foo><bar/><baz><!--c--></baz>)"),
       true, "in",
       "[c0 custom.open @0 p0 foo a=1]'in'[c1 custom.close @2 p0 foo a=1][c2 custom.standalone @2 - bar]"
       "[c3 custom.open @2 p1 baz][c4 custom.close @2 p1 baz]"},
      {"a foreign element with content is a container", xliff12(R"(<ph xmlns="urn:f">in</ph><bpt xmlns="urn:f"/>)"),
       true, "in",
       "[c0 custom.open @0 p0 ph]'in'[c1 custom.close @2 p0 ph][c2 custom.open @2 - bpt]"},
      {"xml attributes keep their prefix", xliff12(R"(<g id="1" xml:lang="de">x</g>)"), true, "x",
       "[c0 custom.open @0 p0 g id=1 xml:lang=de]'x'[c1 custom.close @1 p0 g id=1 xml:lang=de]"},
      {"xliff 2 pairs by start reference", xliff2(R"(<sc id="1"/>a<ec startRef="1"/><sc id="2" isolated="yes"/><ph id="3"/>)"),
       true, "a",
       "[c0 custom.open @0 p0 sc id=1]'a'[c1 custom.close @1 p0 ec startRef=1][c2 custom.open @1 - sc id=2 isolated=yes]"
       "[c3 custom.standalone @1 - ph id=3]"},
      {"tmx", tmx(R"(<bpt i="1" x="1">&lt;b&gt;</bpt>Größe<ept i="1">&lt;/b&gt;</ept> <hi x="2">h</hi><it pos="END">i</it>)"),
       false, "Größe h",
       "[c0 custom.open @0 p0 bpt \"<b>\" i=1 x=1]'Größe'[c1 custom.close @5 p0 ept \"</b>\" i=1]' '"
       "[c2 custom.open @6 p1 hi x=2]'h'[c3 custom.close @7 p1 hi x=2][c4 custom.close @7 - it \"i\" pos=END]"},
      {"tmx names xml attributes as lxml does", tmx(R"(<ph xml:lang="de"/>)"), false, "",
       "[c0 custom.standalone @0 - ph {http://www.w3.org/XML/1998/namespace}lang=de]"},
  };
  for (const auto& c : cases) {
    const auto records = read_all(c.xml, c.xliff);
    ASSERT_EQ(records.size(), 1u) << c.name;
    // Checked first because a complex unit carries no segment, and its codes would be spelled
    // "plain".
    EXPECT_FALSE(records[0].complex) << c.name;
    EXPECT_EQ(records[0].source, c.text) << c.name;
    EXPECT_EQ(spelled(records[0].source_segment), c.codes) << c.name;
  }
}

TEST(InlineCodes, LongSegmentsPairTheirCodesAsShortOnes) {
  // A few pairs, and enough for the pairing to look codes up by key: ends
  // in reverse order, a lone end between them.
  for (const int pairs : {3, 40}) {
    std::string source;
    for (int k = 0; k < pairs; ++k) source += "<bpt id=\"" + std::to_string(k) + "\">b</bpt>";
    source += "<ept id=\"lone\"/>";
    // Closing in reverse puts the end of pair k at index 2 * pairs - k. With 3 pairs, openings
    // take 0 to 2, the lone end takes 3, and the ends of pairs 2, 1 and 0 take 4, 5 and 6. The
    // lone end therefore sits at index pairs.
    for (int k = pairs - 1; k >= 0; --k) source += "<ept id=\"" + std::to_string(k) + "\">e</ept>";
    const auto records = read_all(xliff12(source), true);
    ASSERT_EQ(records.size(), 1u);
    ASSERT_TRUE(records[0].source_segment.has_value());
    const auto& tags = records[0].source_segment->tag_map;
    ASSERT_EQ(tags.size(), static_cast<std::size_t>(2 * pairs + 1));
    for (int k = 0; k < pairs; ++k) {
      const std::optional<std::string> expected = "p" + std::to_string(k);
      EXPECT_EQ(tags[k].second.pair_id, expected) << pairs << " pairs, opening " << k;
      EXPECT_EQ(tags[2 * pairs - k].second.pair_id, expected) << pairs << " pairs, closing " << k;
    }
    EXPECT_FALSE(tags[pairs].second.pair_id.has_value()) << pairs << " pairs";
  }
}

TEST(InlineCodes, NamespacedMarkupAndRepeatedSegmentsAreLeftToTheElementRoad) {
  // Four reasons to leave a unit alone: a prefixed element, a prefixed attribute from a foreign
  // namespace, a unit nested inside a source, and a second source in the same unit.
  const std::string cases[] = {
      xliff12(R"(a <p:x xmlns:p="urn:p"/>)"),
      xliff12(R"(a <x id="1" p:k="v" xmlns:p="urn:p"/>)"),
      xliff12(R"(<trans-unit id="inner"/>)"),
      R"(<xliff version="1.2"><file source-language="en" original="f"><body><trans-unit id="u">)"
      R"(<source>a<x id="1"/></source><source>b</source></trans-unit></body></file></xliff>)",
  };
  for (const auto& xml : cases) {
    const auto records = read_all(xml, true);
    ASSERT_FALSE(records.empty()) << xml;
    EXPECT_TRUE(records[0].complex) << xml;
    EXPECT_FALSE(records[0].source_segment.has_value()) << xml;
  }
  // Off, every unit with inline markup is left to it.
  const auto off = read_all(xliff12(R"(a<x id="1"/>)"), true, false);
  EXPECT_TRUE(off[0].complex);
  // The text is still extracted when codes are switched off; just the segment is withheld.
  EXPECT_EQ(off[0].source, "a");
}

// The first code or element past a segment's bounds stops the reader,
// naming the file and the unit, with or without rich units.
TEST(InlineCodes, ReadingStopsAtTheBoundsOfASegment) {
  std::string codes;
  // The inclusive bound writes one code more than the limit, so the last one is the first to break
  // it. The nesting loop below does the same.
  for (std::size_t i = 0; i <= varno::kMaxSegmentCodes; ++i) codes += "<x/>";
  std::string nested = "a";
  // These elements are never closed, so the document is not well formed. The expected message is
  // about depth, which means the reader has to stop at the element that goes too deep, before it
  // meets the mismatched end tag.
  for (std::size_t i = 0; i <= varno::kMaxSegmentDepth; ++i) nested += "<g>";
  const struct {
    std::string xml;
    std::string cause;
  } cases[] = {
      {xliff12(codes), " holds more than 4096 inline codes in one segment"},
      {xliff12(nested), " nests inline elements more than 200 deep in one segment"},
  };
  for (const auto& c : cases) {
    for (const bool rich : {true, false}) {
      TempFile file(c.xml);
      varno::InterchangeOpenOptions options;
      options.rich_units = rich;
      auto opened = varno::open_interchange_reader(file.path(), options);
      // Opening succeeds even for these documents; the bound is reported by the first batch, as an
      // error value rather than an exception.
      ASSERT_TRUE(opened.ok());
      const auto batch = varno::read_interchange_batch(*opened.value(), 256);
      ASSERT_TRUE(batch.error.has_value());
      EXPECT_EQ(batch.error->message, file.path() + ": translation unit \"u\"" + c.cause);
    }
  }
}

TEST(InlineCodes, TargetsKeepTheirOwnCodes) {
  const std::string xliff =
      R"(<xliff version="1.2"><file source-language="en" target-language="de" original="f"><body>)"
      R"(<trans-unit id="u"><source>a</source><target>b<x id="1"/></target></trans-unit>)"
      R"(<trans-unit id="v"><source>a</source><target>b</target></trans-unit></body></file></xliff>)";
  const auto units = read_all(xliff, true);
  // The segment list stays empty when no target has codes, as in unit v. Once one target has them,
  // the list runs parallel to target_pairs, and targets without codes hold an empty entry: the
  // German variant below is spelled "plain" so that the French and Italian ones keep their
  // indexes.
  ASSERT_EQ(units[0].target_pair_segments.size(), 1u);
  EXPECT_EQ(spelled(units[0].target_pair_segments[0]), "'b'[c0 custom.standalone @1 - x id=1]");
  EXPECT_TRUE(units[1].target_pair_segments.empty());
  const std::string tmx_units =
      R"(<tmx version="1.4"><header srclang="en"/><body><tu tuid="u"><tuv xml:lang="en"><seg>s</seg></tuv>)"
      R"(<tuv xml:lang="de"><seg>d</seg></tuv><tuv xml:lang="fr"><seg>f<ph/></seg></tuv>)"
      R"(<tuv xml:lang="it"><seg>g<ut/></seg></tuv></tu></body></tmx>)";
  const auto variants = read_all(tmx_units, false);
  ASSERT_EQ(variants[0].target_pairs.size(), 3u);
  ASSERT_EQ(variants[0].target_pair_segments.size(), 3u);
  EXPECT_EQ(spelled(variants[0].target_pair_segments[0]), "plain");
  EXPECT_EQ(spelled(variants[0].target_pair_segments[1]), "'f'[c0 custom.standalone @1 - ph]");
  EXPECT_EQ(spelled(variants[0].target_pair_segments[2]), "'g'[c0 custom.standalone @1 - ut]");
  // The asked language's variant is the target, codes and all.
  const std::string asked_units =
      R"(<tmx version="1.4"><header srclang="en"/><body><tu tuid="u"><tuv xml:lang="en"><seg>s</seg></tuv>)"
      R"(<tuv xml:lang="de"><seg>d</seg></tuv><tuv xml:lang="fr"><seg>g<ut/></seg></tuv></tu></body></tmx>)";
  // Asking for "fr" moves that variant into target and target_segment. The remaining German
  // variant has no codes, so no pair segments are left.
  const auto asked = read_all(asked_units, false, true, "fr");
  EXPECT_FALSE(asked[0].complex);
  EXPECT_EQ(asked[0].target, "g");
  EXPECT_EQ(spelled(asked[0].target_segment), "'g'[c0 custom.standalone @1 - ut]");
  EXPECT_TRUE(asked[0].target_pair_segments.empty());
  // Two variants of one language (alternative translations) go to the
  // element road, which keeps the first: asked for or not.
  std::string twice = asked_units;
  // The search includes the quotes, so just the attribute value is hit, and both variants then
  // claim "fr".
  twice.replace(twice.find("\"de\""), 4, "\"fr\"");
  EXPECT_TRUE(read_all(twice, false)[0].complex);
  EXPECT_TRUE(read_all(twice, false, true, "fr")[0].complex);
}

}  // namespace
