/*
 * Follows office units through their frames in both directions. A frame with a JSON payload is
 * decoded into a unit, its code spans become marks between text parts, and units in a batch are
 * linked to their neighbours. On the way back, the marks in a translation become spans again and
 * go into a payload. A payload that does not fit gives no unit, whereas codes that do not fit only
 * cost the unit its spans.
 */
#include "varno/office_frames.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace varno::office;

const RequestId kRequest = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

std::string unit_frame(const std::string& payload, std::uint16_t type = kUnitFrameType) {
  return frame_bytes(type, kRequest, payload);
}

TEST(OfficeFrames, DecodesTheWorkersUnitShape) {
  const auto unit = decode_unit_frame(
      unit_frame(R"({"required":{"unit_id":"docx:body:p/0","source":"Gr\u00F6\u00DFe \uD83D\uDE00 x","status":"unknown"},)"
                 R"("optional":{"target":null,"extensions":{"office.part":"word/document.xml","none":null},)"
                 R"("codes":[{"id":1,"start":0,"end":5},{"id":2,"start":6,"end":7}]}})"),
      kRequest, 1 << 24);
  ASSERT_TRUE(unit);
  EXPECT_EQ(unit->unit_id, "docx:body:p/0");
  // The literal is split before the e because e is a hex digit and would otherwise be read as part
  // of the escape \x9F.
  EXPECT_EQ(unit->source, "Gr\xC3\xB6\xC3\x9F" "e \xF0\x9F\x98\x80 x");
  EXPECT_FALSE(unit->target);
  // The extension with a null value is dropped, so one of the two remains.
  ASSERT_EQ(unit->extensions.size(), 1u);
  ASSERT_TRUE(unit->spans);
  EXPECT_EQ(unit->spans->size(), 2u);
}

TEST(OfficeFrames, LeavesWhatTheCodecMustRead) {
  const std::string cases[] = {
      R"({"required":null})",
      R"({"required":{"unit_id":1}})",
      R"({"required":{"status":"nope"}})",
      R"({"required":{},"optional":{"extensions":{"a":"b","a":"c"}}})",
      R"({"required":{},"optional":{"extensions":{"a":1}}})",
      R"({"required":{"source":"\uD800"}})",
      "\xEF\xBB\xBF{\"required\":{}}",
      R"([1])",
      R"({"required":{}} 1)",
  };
  for (const auto& payload : cases) {
    EXPECT_FALSE(decode_unit_frame(unit_frame(payload), kRequest, 1 << 24)) << payload;
  }
  // An empty required object is enough to decode, so the failures that follow come only from the
  // frame type, a limit one byte below the payload's size, and a request id that differs from the
  // expected one.
  const std::string good = R"({"required":{}})";
  EXPECT_TRUE(decode_unit_frame(unit_frame(good), kRequest, 1 << 24));
  EXPECT_FALSE(decode_unit_frame(unit_frame(good, 18), kRequest, 1 << 24));
  EXPECT_FALSE(decode_unit_frame(unit_frame(good), kRequest, good.size() - 1));
  RequestId other = kRequest;
  other[0] = 99;
  EXPECT_FALSE(decode_unit_frame(unit_frame(good), other, 1 << 24));
}

TEST(OfficeFrames, CodesThatDoNotFitGiveNoStretches) {
  // In turn: an end beyond the three characters of "abc", an end before its start, ids out of
  // order, an entry that is not an object, an empty list and a negative id. The unit itself
  // survives each of them.
  for (const std::string codes : {R"([{"id":1,"start":0,"end":9}])", R"([{"id":1,"start":2,"end":1}])",
                                  R"([{"id":2,"start":0,"end":2},{"id":1,"start":2,"end":3}])", R"([5])", "[]",
                                  R"([{"id":-1,"start":0,"end":1}])"}) {
    const auto unit = decode_unit_frame(
        unit_frame(R"({"required":{"source":"abc"},"optional":{"codes":)" + codes + "}}"), kRequest, 1 << 24);
    ASSERT_TRUE(unit) << codes;
    EXPECT_FALSE(unit->spans) << codes;
  }
}

TEST(OfficeFrames, MarksStandAloneAndRangesHoldStretches) {
  // A stretch (1), a range over it and the text before (2), an object at the range's end (3).
  const std::vector<CodeSpan> spans{{1, 2, 4}, {2, 0, 4}, {3, 4, 4}};
  const varno::InterchangeTags tags = source_tags("abcdef", spans);
  std::string spelled;
  for (const varno::InterchangePart& part : tags.source_parts) {
    spelled += part.is_text() ? part.text : "[" + part.text + "]";
  }
  EXPECT_EQ(spelled, "[b2]ab[b1]cd[e1][e2][x3]ef");
  // Marks are numbered from left to right, from 1 to 5, whatever the ids of their spans.
  EXPECT_EQ(projected_run_text("abcdef", spans), "{VARNO_P1}ab{VARNO_P2}cd{VARNO_P3}{VARNO_P4}{VARNO_P5}ef");
  const auto back = target_code_spans("abcdef", {}, tags.source_parts, &tags.source_tag_map);
  ASSERT_TRUE(back);
  // Spans come back in the order in which their marks open, 2, 1, 3, and not in the order of the
  // original list.
  EXPECT_EQ(*back, (std::vector<CodeSpan>{{2, 0, 4}, {1, 2, 4}, {3, 4, 4}}));
}

TEST(OfficeFrames, MarksThatMeetFollowTheirReadRanks) {
  // The fourth and fifth numbers of a span are its read ranks at its start and end. In the first
  // case below, x3 with rank 2 and e2 with rank 3 meet at offset 4, so x3 is written first. Ranks
  // do not override nesting, as the crossed pair shows.
  const auto spelled = [](const std::vector<CodeSpan>& spans) {
    std::string out;
    for (const varno::InterchangePart& part : source_tags("abcdef", spans).source_parts) {
      out += part.is_text() ? part.text : "[" + part.text + "]";
    }
    return out;
  };
  // The object (3) was read before the range's end (2); the stretch keeps its place.
  EXPECT_EQ(spelled({{1, 2, 4}, {2, 0, 4, 1, 3}, {3, 4, 4, 2, 0}}), "[b2]ab[b1]cd[e1][x3][e2]ef");
  // A range's start read before an object at its place.
  EXPECT_EQ(spelled({{1, 2, 2, 2, 0}, {2, 2, 4, 1, 3}}), "ab[b2][x1]cd[e2]ef");
  // Ranges read with crossed ends still nest: the last opened closes first.
  EXPECT_EQ(spelled({{1, 0, 4, 1, 3}, {2, 0, 4, 2, 4}}), "[b1][b2]abcd[e2][e1]ef");
  // Without ranks, the order of old.
  EXPECT_EQ(spelled({{1, 0, 4}, {2, 0, 4}}), "[b2][b1]abcd[e1][e2]ef");
}

TEST(OfficeFrames, RunCodesAreProjectedAndLinked) {
  // The link stands for the unit before this batch, so that even the first unit added has a
  // previous context.
  UnitAssembler assembler(AssemblyOptions{true, "sha256:f", true}, UnitLink{"before", "Before", "p"});
  FrameUnit first;
  first.unit_id = "a";
  first.source = "bold rest";
  first.extensions = {{"office.part", "p"}};
  first.spans = std::vector<CodeSpan>{{1, 0, 4}};
  FrameUnit second;
  second.unit_id = "b";
  second.source = "100% sure";
  second.extensions = {{"office.part", "p"}};
  assembler.add(std::move(first));
  assembler.add(std::move(second));
  // Unit a can get its next context only once b has been added. The batch's last link names the
  // unit at which it ended.
  const UnitBatch batch = std::move(assembler).finish();
  ASSERT_EQ(batch.units.size(), 2u);
  const varno::InterchangeUnit& a = batch.units[0].second;
  EXPECT_EQ(a.source, "{VARNO_P1}bold{VARNO_P2} rest");
  EXPECT_EQ(a.previous_context->source, "Before");
  // Contexts hold the plain source: b sees "bold rest" as its previous text, although a's own
  // source now carries marks. Unit b has no spans, and its index 1 is listed as unprojected.
  EXPECT_EQ(a.next_context->source, "100% sure");
  EXPECT_EQ(a.extensions.back().second, "sha256:f");
  EXPECT_EQ(batch.units[1].second.previous_context->source, "bold rest");
  EXPECT_EQ(batch.unprojected, std::vector<std::size_t>{1});
  EXPECT_EQ(batch.last->unit_id, "b");
}

TEST(OfficeFrames, TargetStretchesFollowTheParts) {
  varno::InterchangeTags tags = source_tags("ab", {{3, 0, 1}});
  std::vector<varno::InterchangePart> parts = {varno::InterchangePart::text_part("x"),
                                               varno::InterchangePart::code_part("b3"),
                                               varno::InterchangePart::text_part("\xC3\xBC"),
                                               varno::InterchangePart::code_part("e3")};
  // The marks b3 and e3 enclose only the second character. The expected span runs from 1 to 2
  // although that character takes two bytes, so offsets do not count bytes.
  const auto codes = target_code_spans("x\xC3\xBC", {}, parts, &tags.source_tag_map);
  ASSERT_TRUE(codes);
  EXPECT_EQ(*codes, (std::vector<CodeSpan>{{3, 1, 2}}));
  // The parts must spell the given text, and the source tags are needed to resolve the marks;
  // without either there is no result.
  EXPECT_FALSE(target_code_spans("other", {}, parts, &tags.source_tag_map));
  EXPECT_FALSE(target_code_spans("x\xC3\xBC", {}, parts, nullptr));
}

TEST(OfficeFrames, TranslationPayloadEscapesAsJsonNeeds) {
  const varno::OrderedStringMap extensions = {{"k", "v"}};
  EXPECT_EQ(translation_unit_payload("u", "s", "a\"b\\\n\x01\xC3\xBC", std::nullopt, &extensions, {{1, 0, 2}}),
            R"({"required":{"unit_id":"u","source":"s","target":"a\"b\\\n\u0001)"
            "\xC3\xBC"
            R"("},"optional":{"target_locale":null,"extensions":{"k":"v"},"target_codes":[{"id":1,"start":0,"end":2}]}})");
}

}  // namespace
