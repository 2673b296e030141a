/*
 * Checks how a tagged segment is written as XLIFF and TMX inline markup. The tests build codes
 * with `code`, lay them out among text with `segment`, and compare the exact markup that `xliff`
 * or `tmx` returns for one wrapping element. The text is handed over beside the segment, so both
 * parts that spell it and parts that do not are covered. The remaining checks ask the predicates
 * that tell whether a segment spells its text, nests, or has names XML can hold.
 */
#include "varno/interchange_segments.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace {

using varno::InlineTagKind;
using varno::InterchangePart;
using varno::InterchangeSegment;
using varno::InterchangeTag;

// The pair id joins an opening code to its closing one. Pair, name and text must be passed even
// when absent, so that a test shows which of them the writer has to do without.
InterchangeTag code(std::string id, InlineTagKind type, std::int64_t order, std::optional<std::string> pair,
                    std::optional<std::string> name, std::optional<std::string> text,
                    varno::OrderedStringMap attributes = {}) {
  InterchangeTag tag;
  tag.id = std::move(id);
  tag.type = type;
  tag.order = order;
  tag.pair_id = std::move(pair);
  tag.original_name = std::move(name);
  tag.original_text = std::move(text);
  tag.attributes = std::move(attributes);
  return tag;
}

// Parts from "@key" (a code) and plain strings (text).
InterchangeSegment segment(std::vector<std::string> items, std::vector<InterchangeTag> codes) {
  InterchangeSegment out;
  for (auto& item : items) {
    // The leading @ is cut off and the rest becomes the code's key, so a text item cannot begin
    // with @. Keys are not compared with `codes`, which lets a test place a code that has no
    // entry, such as @gone.
    out.parts.push_back(item.starts_with("@") ? InterchangePart::code_part(item.substr(1))
                                              : InterchangePart::text_part(item));
  }
  // Every code enters the map, placed or not. A partner that is only in the map does not complete
  // a pair: the tests below expect such a code to be written as isolated.
  for (auto& tag : codes) out.tag_map.emplace_back(tag.id, tag);
  return out;
}

// What `write` puts into an element named "e", written in memory.
std::string content(const std::function<void(varno::XmlWriter&)>& write) {
  varno::XmlWriter xml(varno::OutputFile::in_memory());
  xml.start("e");
  write(xml);
  xml.end_or_empty("e");
  return xml.take_markup();
}

std::string xliff(std::string_view text, const InterchangeSegment& seg) {
  // The lambda refers to the caller's arguments, which works because `content` runs it before
  // returning.
  return content([&](varno::XmlWriter& xml) { varno::write_xliff_segment_content(xml, text, &seg); });
}
std::string tmx(std::string_view text, const InterchangeSegment& seg) {
  return content([&](varno::XmlWriter& xml) { varno::write_tmx_segment_content(xml, text, &seg); });
}

// Tests copy this pair before adding codes to it. The ctype attribute shows up on a real <g>, but
// not on the bx that replaces it when the pair cannot nest.
const std::vector<InterchangeTag> kBold = {
    code("c0", InlineTagKind::BOpen, 0, "p0", "g", std::nullopt, {{"id", "1"}, {"ctype", "bold"}}),
    code("c1", InlineTagKind::BClose, 1, "p0", "g", std::nullopt, {{"id", "1"}}),
};

TEST(InterchangeSegments, XliffGroupsNestAndOtherCodesKeepTheirElements) {
  auto codes = kBold;
  codes.push_back(code("c2", InlineTagKind::CustomStandalone, 2, std::nullopt, "ph", "<br/>", {{"id", "2"}}));
  codes.push_back(code("c3", InlineTagKind::CustomOpen, 3, "p1", "bpt", "<i>", {}));
  codes.push_back(code("c4", InlineTagKind::CustomClose, 4, "p1", "ept", "</i>", {}));
  // This pair is the wrong way round, closing before it opens, and the closing code has an empty
  // rid. Neither is to be written with a rid.
  codes.push_back(code("c5", InlineTagKind::SpanClose, 5, "p2", std::nullopt, std::nullopt, {{"rid", ""}}));
  codes.push_back(code("c6", InlineTagKind::SpanOpen, 6, "p2", std::nullopt, std::nullopt, {}));
  // c0 and c1 nest and become a real <g>. c3 and c4 have no id attribute, so their keys serve as
  // ids and the pair id p1 becomes the rid. The key @gone has no entry in the map and leaves no
  // trace in the markup.
  EXPECT_EQ(xliff("a & b", segment({"@c0", "a", "@c1", " & ", "@c2", "@c3", "b", "@c4", "@gone"}, codes)),
            "<e><g id=\"1\" ctype=\"bold\">a</g> &amp; <ph id=\"2\">&lt;br/&gt;</ph><bpt id=\"c3\" rid=\"p1\">&lt;i&gt;"
            "</bpt>b<ept id=\"c4\" rid=\"p1\">&lt;/i&gt;</ept></e>");
  // A code whose partner is not in the segment, or stands before it, is an
  // isolated code: `it` with its native content, else `bx`/`ex` without `rid`.
  EXPECT_EQ(xliff("a b", segment({"@c0", "a", "@c3", " b", "@c5", "@c6"}, codes)),
            "<e><bx id=\"1\"/>a<it id=\"c3\" pos=\"open\">&lt;i&gt;</it> b<ex id=\"c5\"/><bx id=\"c6\"/></e>");
  // Crossing groups are written as bx/ex.
  auto crossing = kBold;
  // Placed as c0, c2, c1, c3, pair p0 ends inside p1, which nested elements cannot express. Both
  // pairs therefore fall back to single elements that are joined by rid.
  crossing.push_back(code("c2", InlineTagKind::IOpen, 2, "p1", "g", std::nullopt, {{"id", "2"}}));
  crossing.push_back(code("c3", InlineTagKind::IClose, 3, "p1", "g", std::nullopt, {{"id", "2"}}));
  EXPECT_EQ(xliff("ab", segment({"@c0", "a", "@c2", "@c1", "b", "@c3"}, crossing)),
            "<e><bx id=\"1\" rid=\"p0\"/>a<bx id=\"2\" rid=\"p1\"/><ex id=\"1\" rid=\"p0\"/>b<ex id=\"2\" rid=\"p1\"/></e>");
}

TEST(InterchangeSegments, PartsThatNoLongerSpellTheTextGiveWayToIt) {
  // For comparison with the text the placeholder counts as its token {P1}, not as its native
  // content {n}: "Hi " and {P1} together spell "Hi {P1}".
  InterchangeTag placeholder = code("ph", InlineTagKind::PlaceholderStandalone, 0, std::nullopt, std::nullopt, "{n}",
                                    {{"varno.placeholder.token", "{P1}"}});
  const auto seg = segment({"@c0", "Hi ", "@ph", "@c1"}, {kBold[0], kBold[1], placeholder});
  EXPECT_TRUE(varno::segment_parts_spell_text("Hi {P1}", seg));
  EXPECT_FALSE(varno::segment_parts_spell_text("Hi {P1}!", seg));
  // Once the parts no longer spell the text, the text is written alone and the codes are dropped.
  EXPECT_EQ(xliff("Neu <x>", seg), "<e>Neu &lt;x&gt;</e>");
  // An empty text that the parts do not spell leaves the element as <e/>, while a single empty
  // part, which does spell it, gives <e></e>.
  EXPECT_EQ(tmx("", seg), "<e/>");
  EXPECT_EQ(xliff("", segment({""}, {})), "<e></e>");
}

TEST(InterchangeSegments, TmxCodesKeepTheirNumbersOrAreNumberedAfresh) {
  std::vector<InterchangeTag> codes = {
      code("t0", InlineTagKind::CustomOpen, 0, "p0", "bpt", "<b>", {{"i", "5"}, {"type", "strong"}, {"q", "x"}}),
      code("t1", InlineTagKind::CustomClose, 1, "p0", "ept", "</b>", {{"i", "5"}}),
      code("t2", InlineTagKind::CustomStandalone, 2, std::nullopt, "ph", "", {{"type", "index"}}),
      code("t3", InlineTagKind::CustomStandalone, 3, std::nullopt, "it", "<u>", {{"pos", "open"}, {"type", ""}}),
  };
  // The number 5 is kept on both ends of the pair. On bpt the type strong becomes x-strong, on ph
  // the type index stays as it is, and an empty type is left out, as is the attribute q. The
  // position open is written as begin. The empty native text of t2 still gives a start and an end
  // tag.
  EXPECT_EQ(tmx("b", segment({"@t0", "b", "@t1", "@t2", "@t3"}, codes)),
            "<e><bpt i=\"5\" type=\"x-strong\">&lt;b&gt;</bpt>b<ept i=\"5\">&lt;/b&gt;</ept><ph type=\"index\"></ph>"
            "<it pos=\"begin\">&lt;u&gt;</it></e>");
  // Codes of another format: their kind gives the type, their tag the content.
  std::vector<InterchangeTag> html = {
      code("h0", InlineTagKind::AOpen, 0, "q0", "a", std::nullopt, {{"href", "x?a=1&b='2'\""}, {"varno.k", "v"}}),
      code("h1", InlineTagKind::AClose, 1, "q0", "a", std::nullopt),
      code("h2", InlineTagKind::BrStandalone, 2, std::nullopt, "br", std::nullopt),
      code("h3", InlineTagKind::SpanOpen, 3, "q1", std::nullopt, std::nullopt),
      code("h4", InlineTagKind::SpanClose, 4, "q1", std::nullopt, std::nullopt),
  };
  // Without an i attribute the pairs are numbered from 0, so q0 gets 0 and q1 gets 1. The href is
  // escaped twice, first as an HTML attribute and then as XML text, which turns & into &amp;amp;.
  // The varno.k attribute stays out of the rebuilt tag, and the nameless span has no content at
  // all.
  EXPECT_EQ(tmx("l", segment({"@h0", "l", "@h1", "@h2", "@h3", "@h4"}, html)),
            "<e><bpt i=\"0\" type=\"link\">&lt;a href=\"x?a=1&amp;amp;b=&amp;#x27;2&amp;#x27;&amp;quot;\"&gt;</bpt>l"
            "<ept i=\"0\">&lt;/a&gt;</ept><ph x=\"2\" type=\"lb\">&lt;br&gt;</ph><bpt i=\"1\"/><ept i=\"1\"/></e>");
  // A code without its partner is an isolated tag, `it`, with its content and
  // the `x` and `type` TMX allows.
  EXPECT_EQ(tmx("b l", segment({"@t1", "b", "@t0", " l", "@h0"}, {codes[0], codes[1], html[0]})),
            "<e><it pos=\"end\">&lt;/b&gt;</it>b<it pos=\"begin\" type=\"x-strong\">&lt;b&gt;</it> l"
            "<it pos=\"begin\" type=\"link\">&lt;a href=\"x?a=1&amp;amp;b=&amp;#x27;2&amp;#x27;&amp;quot;\"&gt;</it></e>");
}

TEST(InterchangeSegments, TmxHighlightsNestOrAreRefused) {
  std::vector<InterchangeTag> codes = {
      code("h0", InlineTagKind::CustomOpen, 0, "p0", "hi", std::nullopt, {{"type", "em"}, {"i", "9"}}),
      code("h1", InlineTagKind::CustomClose, 1, "p0", "hi", std::nullopt),
      code("s0", InlineTagKind::CustomOpen, 2, "p1", "sub", std::nullopt, {{"datatype", "html"}}),
      code("s1", InlineTagKind::CustomClose, 3, "p1", "sub", std::nullopt),
  };
  const auto nested = segment({"@h0", "a", "@s0", "b", "@s1", "@h1"}, codes);
  EXPECT_TRUE(varno::tmx_segment_nests("ab", nested));
  // The highlight keeps its type, but its i is not written.
  EXPECT_EQ(tmx("ab", nested), "<e><hi type=\"em\">a<sub datatype=\"html\">b</sub></hi></e>");
  // Here hi would end inside sub. In the next check hi never ends, and matching text does not save
  // it.
  EXPECT_FALSE(varno::tmx_segment_nests("ab", segment({"@h0", "a", "@s0", "@h1", "b", "@s1"}, codes)));
  EXPECT_FALSE(varno::tmx_segment_nests("a", segment({"@h0", "a"}, codes)));
  // The code is not placed among the parts, yet its attribute name with a space, which XML does
  // not allow, is enough to fail the segment.
  EXPECT_FALSE(varno::segment_is_xml_clean(segment({"a"}, {code("x", InlineTagKind::BrStandalone, 0, std::nullopt,
                                                                 std::nullopt, std::nullopt, {{"a b", "1"}})})));
}

}  // namespace
