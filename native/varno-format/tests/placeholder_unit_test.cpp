/*
 * Tests for swapping printf conversions and inline codes for numbered `{VARNO_Pn}` tokens, and for
 * the two ways back. A typical case builds a unit, projects it, edits the target text the way a
 * translator might, and then checks what resolving returns. Resolving restores conversions as text
 * and keeps inline codes as parts, while literalizing also turns codes that have markup of their
 * own into text. The tokens in a text, the parts and the tag map describe the same content, so
 * much of the checking is about what happens once they disagree. The report passed to the resolver
 * counts those disagreements without making the call fail.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "varno/placeholder.hpp"

namespace ph = varno::placeholder;
using varno::InlineTagKind;
using varno::InterchangePart;
using varno::InterchangeTag;
using varno::InterchangeUnit;

namespace {

// CPrintf is the one syntax enabled, so `%s`, `%d` and numbered forms such as `%1$s` are what
// projection finds in these tests.
ph::PlaceholderOptions c_printf() {
  ph::PlaceholderOptions options;
  options.syntaxes = {ph::Syntax::CPrintf};
  return options;
}

InterchangeUnit unit_with_source(std::string source) {
  InterchangeUnit unit;
  unit.source = std::move(source);
  return unit;
}

// With the default flags, inline codes and targets are projected along with the source. Tests that
// need less pass their own flags.
InterchangeUnit projected(InterchangeUnit unit, ph::ProjectionFlags flags = {}) {
  auto result = ph::project_unit_placeholders(std::move(unit), c_printf(), flags);
  // ASSERT_TRUE compiles only in functions returning void, so a failure here is recorded with its
  // error text but does not leave the helper.
  EXPECT_TRUE(result) << (result ? "" : result.error().text());
  return std::move(result).value();
}

// Folds success into "ok", so that a test can compare either outcome with one string.
std::string resolve_error(InterchangeUnit unit) {
  auto result = ph::resolve_unit_placeholders(std::move(unit));
  return result ? "ok" : result.error().text();
}

// The first target's resolved text, or the error.
std::string resolved_target(InterchangeUnit unit) {
  // The unit must have at least one entry in `targets`, because front() on an empty container is
  // undefined. An error comes back in the same string as a text would, which lets one table mix
  // both outcomes.
  auto result = ph::resolve_unit_placeholders(std::move(unit));
  if (!result) return result.error().text();
  return result.value().targets.front().second.text.value_or("<none>");
}

// A source "<b>Hi</b> %s" read with an inline pair of codes.
InterchangeUnit unit_with_pair() {
  // The source text holds no markup: `<b>` and `</b>` exist only as the original text of the two
  // codes. The text parts "Hi" and " %s" joined together give the source again, and the shared id
  // "p1" ties the two codes into a pair.
  InterchangeUnit unit = unit_with_source("Hi %s");
  varno::InterchangeTags tags;
  InterchangeTag open{"1", InlineTagKind::BOpen, {{"class", "x"}}, "", 0, 0, "p1", std::nullopt, "<b>"};
  InterchangeTag close{"2", InlineTagKind::BClose, {}, "", 2, 1, "p1", std::nullopt, "</b>"};
  tags.source_tag_map = {{"1", open}, {"2", close}};
  tags.source_parts = {InterchangePart::code_part("1"), InterchangePart::text_part("Hi"), InterchangePart::code_part("2"),
                       InterchangePart::text_part(" %s")};
  unit.tags = std::move(tags);
  return unit;
}

TEST(PlaceholderUnit, ProjectsAndResolvesTheSource) {
  // A text without conversions comes back equal to its input, so no empty tags are added to it.
  EXPECT_EQ(projected(unit_with_source("plain")), unit_with_source("plain"));

  const InterchangeUnit unit = projected(unit_with_source("Hello %s"));
  ASSERT_TRUE(unit.tags);
  EXPECT_EQ(unit.source, "Hello {VARNO_P1}");
  // The part refers to the placeholder by its tag-map key, while the text shows its token.
  // Resolving needs both to describe the same place.
  EXPECT_EQ(unit.tags->source_parts,
            (std::vector{InterchangePart::text_part("Hello "), InterchangePart::code_part("varno-ph-1")}));
  ASSERT_EQ(unit.tags->source_tag_map.size(), 1u);
  const InterchangeTag& tag = unit.tags->source_tag_map[0].second;
  EXPECT_EQ(tag.type, InlineTagKind::PlaceholderStandalone);
  EXPECT_EQ(tag.original_text, std::optional<std::string>("%s"));
  // "Hello " is six characters long, so the conversion starts at offset 6.
  EXPECT_EQ(tag.position, 6);

  // A second pass must neither wrap the token in another one nor move on to `{VARNO_P2}`.
  EXPECT_EQ(projected(unit), unit) << "projecting again starts from the restored text";

  auto resolved = ph::resolve_unit_placeholders(unit);
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved.value().source, "Hello %s");
  EXPECT_TRUE(resolved.value().tags->source_tag_map.empty());
  // The restored "%s" is merged into the text before it, which leaves one part rather than "Hello
  // " and "%s" side by side.
  EXPECT_EQ(resolved.value().tags->source_parts, (std::vector{InterchangePart::text_part("Hello %s")}));
}

TEST(PlaceholderUnit, SegmentsShareSequenceOffsetsAndImplicitKeys) {
  // The text is split in the middle to show that scanning each segment does not restart the
  // counters.
  ph::TextTriple triple{"a %s b %d", {}, {InterchangePart::text_part("a %s "), InterchangePart::text_part("b %d")}};
  auto result = ph::project_text_placeholders(triple, c_printf(), {});
  ASSERT_TRUE(result);
  const auto& map = result.value().triple.tag_map;
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map[1].first, "varno-ph-2");
  // Offsets are counted in the unprojected text across segments: "a %s " is 5 long and "%d" stands
  // 2 into "b %d", giving 7. Counting from the start of the segment would give 2.
  EXPECT_EQ(map[1].second.position, 7);
  // The key for a conversion without an argument number also runs on from the first segment, so
  // `%s` and `%d` are not taken for the same argument.
  EXPECT_EQ(map[1].second.attributes[2].second, "@1");
}

TEST(PlaceholderUnit, IdCollisionsFallBackToTheHashedNamespace) {
  // This code already owns the key that the first placeholder would get. Reusing the key would
  // make two parts point at one entry.
  InterchangeTag existing{"varno-ph-1", InlineTagKind::BrStandalone, {}, "", 0, 0, {}, {}, {}};
  ph::TextTriple triple{"%s", {{"varno-ph-1", existing}},
                        {InterchangePart::code_part("varno-ph-1"), InterchangePart::text_part("%s")}};
  // The second flag is false, so the existing code is not turned into a token and `%s` is the
  // first placeholder, hence the "-ph-1" ending.
  auto result = ph::project_text_placeholders(triple, c_printf(), {true, false, true});
  ASSERT_TRUE(result);
  const std::string key = result.value().triple.tag_map.back().first;
  // The length is 6 for "varno-", 16 for the characters in between and 5 for "-ph-1", 27 in all.
  // The new entry is appended, which is why back() finds it.
  EXPECT_TRUE(key.starts_with("varno-") && key.ends_with("-ph-1") && key.size() == 6 + 16 + 5) << key;
}

TEST(PlaceholderUnit, InlineCodesBecomeTokens) {
  const InterchangeUnit unit = projected(unit_with_pair());
  // Codes and conversions share one sequence in reading order: the opening code is 1, the closing
  // code 2 and `%s` 3.
  EXPECT_EQ(unit.source, "{VARNO_P1}Hi{VARNO_P2} {VARNO_P3}");
  const auto& open = unit.tags->source_tag_map[0].second;
  // Projection adds its own attributes after those the code was read with. Resolving has to take
  // exactly these away again, or the round trip at the end of this test would not compare equal.
  EXPECT_EQ(open.attributes, (varno::OrderedStringMap{{"class", "x"},
                                                       {"varno.placeholder.kind", "inline"},
                                                       {"varno.placeholder.sequence", "1"},
                                                       {"varno.placeholder.token", "{VARNO_P1}"}}));
  // With inline codes excluded they stay in the parts without a token, so the numbering starts at
  // `%s`.
  const InterchangeUnit kept = projected(unit_with_pair(), {true, false, true});
  EXPECT_EQ(kept.source, "Hi {VARNO_P1}");

  auto resolved = ph::resolve_unit_placeholders(unit);
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved.value(), unit_with_pair());
}

TEST(PlaceholderUnit, TranslatedTargets) {
  InterchangeUnit source = projected(unit_with_source("Hello %s"));
  // Each call copies the projected unit, so no case sees another's edits. The added target has no
  // tags of its own, so its tokens are looked up among the source's codes.
  auto with_target = [&](std::string text) {
    InterchangeUnit unit = source;
    varno::InterchangeTarget target;
    target.text = std::move(text);
    unit.targets.emplace_back("fr", std::move(target));
    return unit;
  };
  auto resolved = ph::resolve_unit_placeholders(with_target("Bonjour {VARNO_P1}"));
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved.value().targets[0].second.text, std::optional<std::string>("Bonjour %s"));

  struct Case {
    std::string target;
    std::string outcome;
  };
  // The translation is the translator's: placeholders may be dropped,
  // repeated or reordered; a token naming none of the unit's is text.
  const Case cases[] = {
      {"Bonjour %s", "Bonjour %s"},  // never projected: kept as it is
      {"{VARNO_P1} {VARNO_P1}", "%s %s"},
      {"{VARNO_P2}", "{VARNO_P2}"},
      {"{VARNO_P1} {VARNO_Px} {VARNO_P1 x}", "%s {VARNO_Px} {VARNO_P1 x}"},
      {"Bonjour {VARNO_P1", "invalid projected placeholder token {VARNO_P1"},
      {"Bonjour", "Bonjour"},
      {"", ""},
  };
  // A closed token that cannot be matched, such as `{VARNO_Px}` or `{VARNO_P1 x}`, passes through
  // as text. A token prefix without a closing brace fails the whole call.
  for (const Case& c : cases) EXPECT_EQ(resolved_target(with_target(c.target)), c.outcome) << c.target;

  InterchangeUnit two = projected(unit_with_source("%s and %d"));
  varno::InterchangeTarget target;
  target.text = "{VARNO_P2} seulement";
  two.targets.emplace_back("fr", target);
  // Tokens are matched by number and not by where they stand: `{VARNO_P2}` is the first token in
  // this target and still gives `%d`.
  EXPECT_EQ(resolved_target(two), "%d seulement");
}

TEST(PlaceholderUnit, InlinePairsMustNest) {
  InterchangeUnit unit = projected(unit_with_pair());
  auto with_target = [&](std::string text) {
    InterchangeUnit copy = unit;
    // This fills the unit's single `target`, whose parts live beside the source's in the unit's
    // tags, unlike an entry of `targets`, which carries its own.
    copy.target = std::move(text);
    return copy;
  };
  auto good = ph::resolve_unit_placeholders(with_target("{VARNO_P1}Salut{VARNO_P2} {VARNO_P3}"));
  ASSERT_TRUE(good);
  EXPECT_EQ(good.value().target, std::optional<std::string>("Salut %s"));
  // The four parts are the opening code, "Salut", the closing code and " %s". The map keeps just
  // the two codes, since a resolved placeholder is plain text.
  EXPECT_EQ(good.value().tags->target_parts.size(), 4u);
  EXPECT_EQ(good.value().tags->target_tag_map.size(), 2u);
  // A pair the translation no longer balances is left out; a repeated code
  // stands once.
  auto crossed = ph::resolve_unit_placeholders(with_target("{VARNO_P2}Salut{VARNO_P1} {VARNO_P3}"));
  ASSERT_TRUE(crossed);
  EXPECT_EQ(crossed.value().target, std::optional<std::string>("Salut %s"));
  EXPECT_EQ(crossed.value().tags->target_parts, (std::vector{InterchangePart::text_part("Salut %s")}));
  EXPECT_TRUE(crossed.value().tags->target_tag_map.empty());
  auto repeated = ph::resolve_unit_placeholders(with_target("{VARNO_P1}Sa{VARNO_P1}lut{VARNO_P2}"));
  ASSERT_TRUE(repeated);
  EXPECT_EQ(repeated.value().target, std::optional<std::string>("Salut"));
  // The second `{VARNO_P1}` vanishes and "Sa" and "lut" join up, leaving code, "Salut", code.
  // Without that merge there would be four parts.
  EXPECT_EQ(repeated.value().tags->target_parts.size(), 3u);
  EXPECT_EQ(repeated.value().tags->target_tag_map.size(), 2u);
}

TEST(PlaceholderUnit, UnpairedCodesAreLeftOutOrKept) {
  // A translation that drops one code of a pair, or puts its end before its
  // start: a writer of pairs only loses the other code too; a writer of
  // isolated codes keeps it, in the translator's place. Either way the
  // report counts the text; the code the translator deleted counts as left
  // out, the one the rule leaves out does not.
  InterchangeUnit unit = projected(unit_with_pair());
  // Giving the target the source's codes and parts makes it a target that was read with them. That
  // is what lets the report count a missing code as dropped; the bare unit at the end of this test
  // has no such parts and counts none.
  unit.tags->target_tag_map = unit.tags->source_tag_map;
  unit.tags->target_parts = unit.tags->source_parts;
  struct Case {
    std::string target;
    ph::UnpairedCodes rule;
    std::vector<std::string> codes;  // the refs of the target's code parts
    // Both counters count texts, not codes. "Salut{VARNO_P2}" has lost the opening code and `%s`,
    // yet `dropping` is 1; the crossed target has two codes out of order, yet `unpaired` is 1.
    std::size_t unpaired;
    std::size_t dropping;
  };
  const Case cases[] = {
      {"{VARNO_P2}Salut{VARNO_P1} {VARNO_P3}", ph::UnpairedCodes::Drop, {}, 1, 0},
      {"{VARNO_P2}Salut{VARNO_P1} {VARNO_P3}", ph::UnpairedCodes::Keep, {"2", "1"}, 1, 0},
      {"{VARNO_P1}Salut {VARNO_P3}", ph::UnpairedCodes::Drop, {}, 1, 1},
      {"{VARNO_P1}Salut {VARNO_P3}", ph::UnpairedCodes::Keep, {"1"}, 1, 1},
      {"Salut{VARNO_P2}", ph::UnpairedCodes::Keep, {"2"}, 1, 1},
      {"{VARNO_P1}Salut{VARNO_P2} {VARNO_P3}", ph::UnpairedCodes::Keep, {"1", "2"}, 0, 0},
  };
  for (const Case& c : cases) {
    InterchangeUnit edited = unit;
    edited.target = c.target;
    ph::UnitReport report;
    auto result = ph::resolve_unit_placeholders(edited, &report, c.rule);
    ASSERT_TRUE(result) << c.target;
    std::vector<std::string> codes;
    for (const auto& part : result.value().tags->target_parts) {
      if (part.is_code()) codes.push_back(part.text);
    }
    EXPECT_EQ(codes, c.codes) << c.target;
    // The map must hold one entry for each code part that is left. An entry without a part, or a
    // part without an entry, would mean the two were not trimmed together.
    EXPECT_EQ(result.value().tags->target_tag_map.size(), c.codes.size()) << c.target;
    EXPECT_EQ(report.unpaired_texts, c.unpaired) << c.target;
    EXPECT_EQ(report.dropping_texts, c.dropping) << c.target;
    // The pair id stays: the writer sees the partner missing.
    for (const auto& [key, code] : result.value().tags->target_tag_map) {
      EXPECT_EQ(code.pair_id, std::optional<std::string>("p1")) << c.target;
    }
  }
  // A translation set without parts of its own is resolved against the
  // source and reported the same; what it leaves out it may.
  InterchangeUnit bare = projected(unit_with_pair());
  bare.target = "Salut{VARNO_P2} {VARNO_P3}";
  ph::UnitReport report;
  auto kept = ph::resolve_unit_placeholders(bare, &report, ph::UnpairedCodes::Keep);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept.value().target, std::optional<std::string>("Salut %s"));
  // The parts are "Salut", the lone closing code and " %s".
  EXPECT_EQ(kept.value().tags->target_parts.size(), 3u);
  EXPECT_EQ(report.unpaired_texts, 1u);
  EXPECT_EQ(report.dropping_texts, 0u);
  // One unpaired text is enough to make the report not quiet, even though nothing counts as
  // dropped.
  EXPECT_FALSE(report.quiet());
}

TEST(PlaceholderUnit, HalfAnAnnotationIsClosedAroundTheText) {
  // A `g` around a segment marker: a translation that keeps one end of the
  // marker gets the other back, inside the `g` when the `g` still stands,
  // on either rule; the report counts the text as closed, not unpaired.
  InterchangeUnit unit = unit_with_source("Hi %s");
  varno::InterchangeTags tags;
  const auto code = [](std::string id, InlineTagKind kind, std::string name, std::string pair) {
    varno::OrderedStringMap attributes;
    // The name is compared here, before the return statement moves it away.
    if (name == "mrk") attributes = {{"mtype", "seg"}};
    return InterchangeTag{std::move(id), kind, attributes, "", 0, 0, std::move(pair), std::move(name), std::nullopt};
  };
  tags.source_tag_map = {{"1", code("1", InlineTagKind::CustomOpen, "g", "p0")},
                         {"2", code("2", InlineTagKind::CustomOpen, "mrk", "p1")},
                         {"3", code("3", InlineTagKind::CustomClose, "mrk", "p1")},
                         {"4", code("4", InlineTagKind::CustomClose, "g", "p0")}};
  tags.source_parts = {InterchangePart::code_part("1"), InterchangePart::code_part("2"), InterchangePart::text_part("Hi"),
                       InterchangePart::code_part("3"), InterchangePart::code_part("4"), InterchangePart::text_part(" %s")};
  unit.tags = std::move(tags);
  unit = projected(std::move(unit));
  // The token numbers 1 to 4 match the refs of the four codes, which makes the case table
  // readable. `%s` takes number 5.
  ASSERT_EQ(unit.source, "{VARNO_P1}{VARNO_P2}Hi{VARNO_P3}{VARNO_P4} {VARNO_P5}");
  unit.tags->target_tag_map = unit.tags->source_tag_map;
  unit.tags->target_parts = unit.tags->source_parts;
  struct Case {
    std::string target;
    std::vector<std::string> codes;
    // In the first case `{VARNO_P3}` is missing and code 3 is put back before code 4, so that the
    // inner pair still nests in the outer one. In the third and fourth cases both ends of the `g`
    // are gone, which leaves nothing unpaired, and the marker alone is completed.
    std::size_t closed;
    std::size_t unpaired;
  };
  const Case cases[] = {
      {"{VARNO_P1}{VARNO_P2}Salut{VARNO_P4} {VARNO_P5}", {"1", "2", "3", "4"}, 1, 0},
      {"{VARNO_P1}Salut{VARNO_P3}{VARNO_P4} {VARNO_P5}", {"1", "2", "3", "4"}, 1, 0},
      {"{VARNO_P2}Salut {VARNO_P5}", {"2", "3"}, 1, 0},
      {"Salut{VARNO_P3}", {"2", "3"}, 1, 0},
      {"{VARNO_P1}{VARNO_P2}Salut{VARNO_P3}{VARNO_P4} {VARNO_P5}", {"1", "2", "3", "4"}, 0, 0},
  };
  // The rule decides about codes left without a partner. Once the marker is closed there are none
  // in these cases, so both rules have to give the same table.
  for (const auto rule : {ph::UnpairedCodes::Drop, ph::UnpairedCodes::Keep}) {
    for (const Case& c : cases) {
      InterchangeUnit edited = unit;
      edited.target = c.target;
      ph::UnitReport report;
      auto result = ph::resolve_unit_placeholders(edited, &report, rule);
      ASSERT_TRUE(result) << c.target;
      std::vector<std::string> codes;
      for (const auto& part : result.value().tags->target_parts) {
        if (part.is_code()) codes.push_back(part.text);
      }
      EXPECT_EQ(codes, c.codes) << c.target;
      EXPECT_EQ(report.closed_texts, c.closed) << c.target;
      EXPECT_EQ(report.unpaired_texts, c.unpaired) << c.target;
    }
  }
}

TEST(PlaceholderUnit, StalePartsGiveWayToTheText) {
  // A target edited after reading keeps the parts of its old text: they are
  // not used, the text is, with the tokens it still holds.
  InterchangeUnit unit = projected(unit_with_pair());
  unit.target = unit.source;
  unit.tags->target_tag_map = unit.tags->source_tag_map;
  unit.tags->target_parts = unit.tags->source_parts;
  // The parts still spell out the old text, "Hi" between two codes, so they no longer reproduce
  // this one. Both pair codes are gone from the text, so none survive in the result.
  unit.target = "Salut {VARNO_P3} !";
  ph::UnitReport report;
  auto taken = ph::resolve_unit_placeholders(unit, &report);
  ASSERT_TRUE(taken);
  EXPECT_EQ(report.stale_texts, 1u);
  EXPECT_EQ(taken.value().target, std::optional<std::string>("Salut %s !"));
  EXPECT_EQ(taken.value().tags->target_parts, (std::vector{InterchangePart::text_part("Salut %s !")}));
  EXPECT_TRUE(taken.value().tags->target_tag_map.empty());

  // The parts are still the old ones, but the text now holds both codes, and the three parts of
  // the result are built from it.
  unit.target = "{VARNO_P1}Salut{VARNO_P2}";
  auto coded = ph::resolve_unit_placeholders(unit);
  ASSERT_TRUE(coded);
  EXPECT_EQ(coded.value().target, std::optional<std::string>("Salut"));
  EXPECT_EQ(coded.value().tags->target_parts.size(), 3u);

  ph::UnitReport literal_report;
  auto literal = ph::literalize_unit_placeholders(unit, &literal_report);
  ASSERT_TRUE(literal);
  EXPECT_EQ(literal_report.stale_texts, 1u);
  // Literalizing falls back to the text in the same way, then writes each code's original text.
  // Nothing is left to refer to, so there is a single text part and an empty map.
  EXPECT_EQ(literal.value().target, std::optional<std::string>("<b>Salut</b>"));
  EXPECT_EQ(literal.value().tags->target_parts, (std::vector{InterchangePart::text_part("<b>Salut</b>")}));
  EXPECT_TRUE(literal.value().tags->target_tag_map.empty());
}

TEST(PlaceholderUnit, EditedTargetsReportAPositionalFormatTheyChange) {
  // Placeholders that take their argument by place: one dropped, or two of
  // another kind swapped, hands the arguments to other placeholders, even
  // where the texts left hold every placeholder's own text.
  InterchangeUnit unit = projected(unit_with_source("%s of %d and %s"));
  unit.tags->target_tag_map = unit.tags->source_tag_map;
  unit.tags->target_parts = unit.tags->source_parts;
  struct Case {
    std::string target;
    std::string written;
    // The order of argument types is compared with the source's `%s`, `%d`, `%s`. Swapping the two
    // `%s` tokens keeps that order and gives 0. Repeating the first gives `%s`, `%s`, `%d`, `%s`,
    // where the second argument would be read as a string, and gives 1.
    std::size_t dropping;
  };
  const Case cases[] = {
      {"{VARNO_P1} von {VARNO_P2} und {VARNO_P3}", "%s von %d und %s", 0},
      {"{VARNO_P3} von {VARNO_P2} und {VARNO_P1}", "%s von %d und %s", 0},
      {"%s von {VARNO_P2} und {VARNO_P3}", "%s von %d und %s", 0},
      {"von {VARNO_P2} und {VARNO_P3}", "von %d und %s", 1},
      {"{VARNO_P1} von {VARNO_P2}", "%s von %d", 1},
      {"{VARNO_P2} von {VARNO_P1} und {VARNO_P3}", "%d von %s und %s", 1},
      {"{VARNO_P1} von {VARNO_P1} und {VARNO_P2} {VARNO_P3}", "%s von %s und %d %s", 1},
  };
  for (const Case& c : cases) {
    InterchangeUnit edited = unit;
    edited.target = c.target;
    ph::UnitReport report;
    auto result = ph::resolve_unit_placeholders(edited, &report);
    ASSERT_TRUE(result) << c.target;
    EXPECT_EQ(result.value().target, std::optional<std::string>(c.written)) << c.target;
    EXPECT_EQ(report.dropping_texts, c.dropping) << c.target;
  }
  // Numbered placeholders name their argument: their order is free.
  InterchangeUnit numbered = projected(unit_with_source("%1$s of %2$d"));
  numbered.tags->target_tag_map = numbered.tags->source_tag_map;
  numbered.tags->target_parts = numbered.tags->source_parts;
  // Reversed tokens would be reported for plain `%s` and `%d`; here `%2$d` and `%1$s` still fetch
  // the same arguments.
  numbered.target = "{VARNO_P2} von {VARNO_P1}";
  ph::UnitReport report;
  auto result = ph::resolve_unit_placeholders(numbered, &report);
  ASSERT_TRUE(result);
  EXPECT_EQ(result.value().target, std::optional<std::string>("%2$d von %1$s"));
  EXPECT_EQ(report.dropping_texts, 0u);
}

TEST(PlaceholderUnit, EditedTargetsReportWhatTheyLose) {
  // A target edited after reading, against the codes it was read with:
  // only an edit that leaves a code out, or holds a token naming none, is
  // reported; a placeholder typed as its own text is kept.
  InterchangeUnit unit = projected(unit_with_pair());
  unit.tags->target_tag_map = unit.tags->source_tag_map;
  unit.tags->target_parts = unit.tags->source_parts;
  struct Case {
    std::string target;
    std::string written;
    std::size_t dropping;
    // Counts texts holding a token with no code left to stand for. `{VARNO_P9}` names none and
    // stays as text; a second `{VARNO_P1}` names a code that has already been used, so it is
    // removed but still counted.
    std::size_t inventing;
  };
  const Case cases[] = {
      {"{VARNO_P1}Salut{VARNO_P2} {VARNO_P3}", "Salut %s", 0, 0},
      {"{VARNO_P1}Salut{VARNO_P2} %s", "Salut %s", 0, 0},
      {"Salut %s", "Salut %s", 1, 0},
      {"{VARNO_P1}Salut{VARNO_P2}", "Salut", 1, 0},
      {"{VARNO_P1}Salut{VARNO_P2} {VARNO_P3} {VARNO_P9}", "Salut %s {VARNO_P9}", 0, 1},
      {"{VARNO_P1}Sa{VARNO_P1}lut{VARNO_P2} %s", "Salut %s", 0, 1},
  };
  for (const Case& c : cases) {
    InterchangeUnit edited = unit;
    edited.target = c.target;
    ph::UnitReport report;
    auto result = ph::resolve_unit_placeholders(edited, &report);
    ASSERT_TRUE(result) << c.target;
    EXPECT_EQ(result.value().target, std::optional<std::string>(c.written)) << c.target;
    // Each case is stale, even the one that keeps all tokens, because the parts say "Hi" where the
    // text says "Salut".
    EXPECT_EQ(report.stale_texts, 1u) << c.target;
    EXPECT_EQ(report.dropping_texts, c.dropping) << c.target;
    EXPECT_EQ(report.inventing_texts, c.inventing) << c.target;
  }
  InterchangeUnit emptied = unit;
  // An empty target has lost all its codes but is not reported as dropping them; it counts as
  // stale alone.
  emptied.target = "";
  ph::UnitReport report;
  ASSERT_TRUE(ph::resolve_unit_placeholders(emptied, &report));
  EXPECT_EQ(report.stale_texts, 1u);
  EXPECT_EQ(report.dropping_texts, 0u);

  InterchangeUnit open = unit;
  open.target = "Salut {VARNO_P1";
  // An unclosed token is an error on the stale path as well, where the parts are no longer used.
  EXPECT_EQ(resolve_error(open), "invalid projected placeholder token {VARNO_P1");
}

TEST(PlaceholderUnit, TargetPartsMayNameTheSourceCodes) {
  // Parts copied from the source, with a tag map of their own that lacks
  // those codes: the source's codes stand for them.
  InterchangeUnit unit = projected(unit_with_pair());
  // The refs are the source map's keys: the codes keep their own "1" and "2", and `%s`, third in
  // the sequence, has "varno-ph-3". The target's own map is left empty.
  unit.tags->target_parts = {InterchangePart::code_part("1"), InterchangePart::text_part("HI"),
                             InterchangePart::code_part("2"), InterchangePart::text_part(" "),
                             InterchangePart::code_part("varno-ph-3")};
  unit.target = "{VARNO_P1}HI{VARNO_P2} {VARNO_P3}";
  ph::UnitReport report;
  auto result = ph::resolve_unit_placeholders(unit, &report);
  ASSERT_TRUE(result) << result.error().text();
  // Replacing each ref by its token gives "{VARNO_P1}HI{VARNO_P2} {VARNO_P3}", exactly the target
  // text, so the parts are current and are used.
  EXPECT_EQ(report.stale_texts, 0u);
  EXPECT_EQ(result.value().target, std::optional<std::string>("HI %s"));
  EXPECT_EQ(result.value().tags->target_parts,
            (std::vector{InterchangePart::code_part("1"), InterchangePart::text_part("HI"),
                         InterchangePart::code_part("2"), InterchangePart::text_part(" %s")}));
  ASSERT_EQ(result.value().tags->target_tag_map.size(), 2u);
  // The entry taken over from the source has lost its projection attributes too, and just the
  // original "class" is left.
  EXPECT_EQ(result.value().tags->target_tag_map[0].second.attributes, (varno::OrderedStringMap{{"class", "x"}}));

  // In another order than their tokens, the text decides.
  unit.tags->target_parts = {InterchangePart::code_part("2"), InterchangePart::text_part("HI"),
                             InterchangePart::code_part("1")};
  // The parts now spell "{VARNO_P2}HI{VARNO_P1}", which is not this text. Rebuilding from the text
  // gives four parts with the pair in the right order.
  unit.target = "{VARNO_P1}HI{VARNO_P2} {VARNO_P3}";
  auto reordered = ph::resolve_unit_placeholders(unit);
  ASSERT_TRUE(reordered) << reordered.error().text();
  EXPECT_EQ(reordered.value().target, std::optional<std::string>("HI %s"));
  EXPECT_EQ(reordered.value().tags->target_parts.size(), 4u);
}

TEST(PlaceholderUnit, DamagedMetadata) {
  InterchangeUnit unit = projected(unit_with_source("Hello %s"));
  InterchangeUnit bad_kind = unit;
  // The first attribute of a placeholder entry is its kind. With a value that is not known the
  // entry can be neither restored nor replaced, so resolving and projecting both refuse the unit
  // with the same message.
  bad_kind.tags->source_tag_map[0].second.attributes[0].second = "other";
  const std::string metadata_error = "tag-map entry varno-ph-1 already contains Varno placeholder projection metadata";
  EXPECT_EQ(resolve_error(bad_kind), metadata_error);
  auto reprojected = ph::project_unit_placeholders(bad_kind, c_printf(), {});
  EXPECT_EQ(reprojected.error().text(), metadata_error);

  InterchangeUnit bad_text = unit;
  // The parts still hold "Hello " and the placeholder. Unlike damaged attributes this is no error:
  // the text wins and the report counts it as stale.
  bad_text.source = "Hello";
  ph::UnitReport report;
  auto taken = ph::resolve_unit_placeholders(bad_text, &report);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken.value().source, "Hello");
  EXPECT_EQ(report.stale_texts, 1u);

  // The same mismatch without metadata is left alone.
  InterchangeUnit foreign = unit_with_source("mismatch");
  foreign.tags = varno::InterchangeTags{};
  foreign.tags->source_parts = {InterchangePart::text_part("other")};
  // Parts and source differ here too, but no entry carries projection attributes, so there is
  // nothing to resolve and the unit passes through both calls.
  EXPECT_EQ(resolve_error(foreign), "ok");
  EXPECT_EQ(projected(foreign), foreign);

  InterchangeUnit no_text = unit_with_source("x");
  varno::InterchangeTarget empty;
  empty.tags = varno::InterchangeTargetTags{{}, {InterchangePart::text_part("y")}};
  no_text.targets.emplace_back("fr", empty);
  // Parts without a text belong to no translation: they are dropped.
  auto dropped = ph::resolve_unit_placeholders(no_text);
  ASSERT_TRUE(dropped);
  EXPECT_FALSE(dropped.value().targets.front().second.tags.has_value());
  auto literal_dropped = ph::literalize_unit_placeholders(no_text);
  ASSERT_TRUE(literal_dropped);
  EXPECT_FALSE(literal_dropped.value().targets.front().second.tags.has_value());
  // Resolving and literalizing discard such parts, but projection refuses them, because there is
  // no text they could reproduce. With the targets flag off, as in the next check, the target is
  // not looked at and the call succeeds.
  EXPECT_EQ(ph::project_unit_placeholders(no_text, c_printf(), {}).error().kind(), ph::ErrorKind::PartsDoNotReproduceText);
  EXPECT_TRUE(ph::project_unit_placeholders(no_text, c_printf(), {true, true, false}));

  auto limited = c_printf();
  // Two conversions against a limit of one must fail the call, rather than project the first and
  // leave the second as it is.
  limited.max_occurrences = 1;
  EXPECT_EQ(ph::project_unit_placeholders(unit_with_source("%s %d"), limited, {}).error().kind(),
            ph::ErrorKind::OccurrenceLimitExceeded);
}

TEST(PlaceholderUnit, Literalize) {
  // Placeholders and codes become the text they stand for, never a token.
  InterchangeUnit unit = projected(unit_with_source("Hello %s"));
  varno::InterchangeTarget fr;
  fr.text = "Salut {VARNO_P1} {VARNO_P1}";
  unit.targets.emplace_back("fr", fr);
  auto result = ph::literalize_unit_placeholders(unit);
  ASSERT_TRUE(result);
  EXPECT_EQ(result.value().source, "Hello %s");
  EXPECT_TRUE(result.value().tags->source_tag_map.empty());
  EXPECT_EQ(result.value().tags->source_parts, (std::vector{InterchangePart::text_part("Hello %s")}));
  EXPECT_EQ(result.value().targets[0].second.text, std::optional<std::string>("Salut %s %s"));

  auto coded = ph::literalize_unit_placeholders(projected(unit_with_pair()));
  ASSERT_TRUE(coded);
  // The codes' own markup goes back into the text here, where resolving the same unit gives "Hi
  // %s" and keeps them as parts.
  EXPECT_EQ(coded.value().source, "<b>Hi</b> %s");
  EXPECT_TRUE(coded.value().tags->source_tag_map.empty());

  // Codes read without markup of their own (XLIFF `g`, `x`) have no text
  // to stand for: they stay codes, in the source and in a retyped target.
  InterchangeUnit bare = unit_with_pair();
  // Without original text the codes cannot be written out. `%s` still can, so the expected source
  // is "Hi %s" with the two codes beside it.
  for (auto& entry : bare.tags->source_tag_map) entry.second.original_text.reset();
  InterchangeUnit bare_projected = projected(bare);
  varno::InterchangeTarget de;
  de.text = "{VARNO_P1}Hallo{VARNO_P2} {VARNO_P3}";
  bare_projected.targets.emplace_back("de", de);
  auto kept = ph::literalize_unit_placeholders(bare_projected);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept.value().source, "Hi %s");
  EXPECT_EQ(kept.value().tags->source_parts,
            (std::vector{InterchangePart::code_part("1"), InterchangePart::text_part("Hi"),
                         InterchangePart::code_part("2"), InterchangePart::text_part(" %s")}));
  ASSERT_EQ(kept.value().tags->source_tag_map.size(), 2u);
  const auto& target = kept.value().targets.front().second;
  EXPECT_EQ(target.text, std::optional<std::string>("Hallo %s"));
  // This target was added without tags. Its codes have to survive somewhere, so tags are created
  // for it, with four parts laid out like the source's.
  ASSERT_TRUE(target.tags);
  EXPECT_EQ(target.tags->parts.size(), 4u);
}

TEST(PlaceholderUnit, ProjectsTargetsUnlessAskedNot) {
  InterchangeUnit unit = unit_with_source("%s");
  unit.target = "%d";
  varno::InterchangeTarget fr;
  fr.text = "x %s";
  unit.targets.emplace_back("fr", fr);
  const InterchangeUnit all = projected(unit);
  // Numbering starts again in each text: `{VARNO_P1}` is `%s` in the source and `%d` here. A token
  // therefore has meaning only together with the tags of its own text.
  EXPECT_EQ(all.target, std::optional<std::string>("{VARNO_P1}"));
  ASSERT_TRUE(all.targets[0].second.tags);
  EXPECT_EQ(all.targets[0].second.text, std::optional<std::string>("x {VARNO_P1}"));
  // The third flag turns projection of targets off, both for the single `target` and for the
  // entries of `targets`.
  const InterchangeUnit source_only = projected(unit, {true, true, false});
  EXPECT_EQ(source_only.target, std::optional<std::string>("%d"));
  EXPECT_FALSE(source_only.targets[0].second.tags);

  auto back = ph::resolve_unit_placeholders(all);
  ASSERT_TRUE(back);
  // Since this target has codes of its own, its `{VARNO_P1}` gives `%d` back. Looking it up in the
  // source would give `%s`.
  EXPECT_EQ(back.value().target, std::optional<std::string>("%d"));
  EXPECT_EQ(back.value().targets[0].second.text, std::optional<std::string>("x %s"));
}

}  // namespace
