/*
 * Checks the small building blocks of a translation unit: the tables that turn statuses, plural
 * categories and inline tag kinds into names and back, the merging of string pairs, the
 * replacement of a unit's target-side tags, and the quoting of values in error messages. The table
 * tests walk the numeric codes from zero up to the count constant, so codes must stay dense and
 * names distinct. The tag tests pass an optional unit by reference and look at what changed in it.
 */
#include "varno/unit.hpp"

#include <gtest/gtest.h>

#include <string>

#include "varno/quote.hpp"
#include "varno/string_map.hpp"

namespace {

using varno::InlineTagKind;
using varno::NativePluralCategory;
using varno::NativeTranslationStatus;

TEST(CodeTables, StatusesParseExactly) {
  EXPECT_EQ(varno::parse_translation_status("new"), NativeTranslationStatus::New);
  EXPECT_EQ(varno::parse_translation_status("draft"), NativeTranslationStatus::Draft);
  EXPECT_EQ(varno::parse_translation_status("unknown"), NativeTranslationStatus::Unknown);
  // Matching is by exact bytes: neither case nor surrounding spaces are forgiven, and the empty
  // string names no status.
  for (const char* text : {"New", "", " new", "new ", "Draft"}) {
    EXPECT_FALSE(varno::parse_translation_status(text).has_value()) << '"' << text << '"';
  }
  // A round trip through the name catches an entry missing from either direction, or two codes
  // that share a name: the parser could return only one of them.
  for (std::size_t code = 0; code < varno::kTranslationStatusCount; ++code) {
    const auto status = static_cast<NativeTranslationStatus>(code);
    EXPECT_EQ(varno::parse_translation_status(varno::translation_status_name(status)), status);
  }
}

TEST(CodeTables, PluralCategoriesParseExactly) {
  EXPECT_EQ(varno::parse_plural_category("generic"), NativePluralCategory::Generic);
  EXPECT_EQ(varno::parse_plural_category("one"), NativePluralCategory::One);
  EXPECT_EQ(varno::parse_plural_category("other"), NativePluralCategory::Other);
  EXPECT_FALSE(varno::parse_plural_category("Other").has_value());
  EXPECT_FALSE(varno::parse_plural_category("").has_value());
}

TEST(CodeTables, EveryTagKindNamesItselfBack) {
  for (std::size_t code = 0; code < varno::kInlineTagKindCount; ++code) {
    const auto kind = static_cast<InlineTagKind>(code);
    const auto name = varno::inline_tag_kind_name(kind);
    EXPECT_EQ(varno::parse_inline_tag_kind(name), kind) << name;
  }
  EXPECT_EQ(varno::inline_tag_kind_name(InlineTagKind::AOpen), "a.open");
  EXPECT_EQ(varno::inline_tag_kind_name(InlineTagKind::BrStandalone), "br.standalone");
  EXPECT_EQ(varno::inline_tag_kind_name(InlineTagKind::ImgStandalone), "img.standalone");
  EXPECT_EQ(varno::inline_tag_kind_name(InlineTagKind::WbrStandalone), "wbr.standalone");
  // Pins the number itself, so inserting a kind ahead of this one fails here even if the names
  // still round-trip.
  EXPECT_EQ(static_cast<int>(InlineTagKind::PlaceholderStandalone), 60);
  EXPECT_EQ(varno::inline_tag_kind_name(InlineTagKind::PlaceholderStandalone), "placeholder.standalone");
  // Well-formed names are refused where the kind does not exist: img and br are void elements with
  // no opening or closing form, and a placeholder has no open form.
  for (const char* text : {"placeholder.open", "img.open", "br.close", "custom", ""}) {
    EXPECT_FALSE(varno::parse_inline_tag_kind(text).has_value()) << text;
  }
}

TEST(MergeStringPairs, ReplacesInPlaceAndAppendsNewKeys) {
  varno::OrderedStringMap map = {{"a", "1"}, {"b", "2"}};
  // The pair for a comes last but keeps its first place with the new value 5; b changes to 3 where
  // it stands, and only c, a new key, goes to the end.
  varno::merge_string_pairs(map, {{"b", "3"}, {"c", "4"}, {"a", "5"}});
  const varno::OrderedStringMap expected = {{"a", "5"}, {"b", "3"}, {"c", "4"}};
  EXPECT_EQ(map, expected);
}

// The tests give the tag an id different from its map key, such as t1 under key 1, and the fixed
// type merely fills the field.
varno::InterchangeTag tag(std::string id) {
  varno::InterchangeTag t;
  t.id = std::move(id);
  t.type = InlineTagKind::BOpen;
  return t;
}

TEST(ApplyTargetTags, NeitherSideLeavesTheUnitWithoutTags) {
  std::optional<varno::InterchangeTags> unit;
  // With nothing on either side the optional must stay disengaged, rather than become an engaged
  // but empty set of tags.
  varno::apply_target_tags(unit, std::nullopt);
  EXPECT_FALSE(unit.has_value());
}

TEST(ApplyTargetTags, TargetTagsBecomeTheTargetSide) {
  varno::InterchangeTargetTags target;
  target.tag_map.emplace_back("1", tag("t1"));
  target.parts = {varno::InterchangePart::text_part("x"), varno::InterchangePart::code_part("1")};
  // Copies are taken first because the target is moved from below and can't be compared with
  // afterwards.
  const auto expected_map = target.tag_map;
  const auto expected_parts = target.parts;

  // Starts disengaged, so applying target tags has to create the unit's tags, with an empty source
  // side.
  std::optional<varno::InterchangeTags> unit;
  varno::apply_target_tags(unit, std::move(target));
  ASSERT_TRUE(unit.has_value());
  EXPECT_TRUE(unit->source_tag_map.empty());
  EXPECT_TRUE(unit->source_parts.empty());
  EXPECT_EQ(unit->target_tag_map, expected_map);
  EXPECT_EQ(unit->target_parts, expected_parts);

  // Replacing keeps the source side.
  unit->source_tag_map.emplace_back("s", tag("s1"));
  // This one carries parts but no tag map. The target side is replaced as a whole, not merged, so
  // the earlier entry under key 1 must vanish.
  varno::InterchangeTargetTags other;
  other.parts = {varno::InterchangePart::text_part("y")};
  varno::apply_target_tags(unit, std::move(other));
  EXPECT_EQ(unit->source_tag_map.size(), 1u);
  EXPECT_TRUE(unit->target_tag_map.empty());
  ASSERT_EQ(unit->target_parts.size(), 1u);
  EXPECT_EQ(unit->target_parts[0].text, "y");
}

TEST(ApplyTargetTags, NoTargetTagsEmptiesOnlyTheTargetSide) {
  // std::in_place gives an engaged optional holding default tags; empty braces would leave it
  // disengaged, and the member accesses below would be undefined.
  std::optional<varno::InterchangeTags> unit{std::in_place};
  unit->source_tag_map.emplace_back("1", tag("s"));
  unit->source_parts = {varno::InterchangePart::code_part("1")};
  unit->target_tag_map.emplace_back("1", tag("t"));
  unit->target_parts = {varno::InterchangePart::text_part("old")};
  // No target tags here means clearing, not leaving as is: both target members are emptied, while
  // the source side and the engaged optional remain.
  varno::apply_target_tags(unit, std::nullopt);
  ASSERT_TRUE(unit.has_value());
  EXPECT_EQ(unit->source_tag_map.size(), 1u);
  EXPECT_EQ(unit->source_parts.size(), 1u);
  EXPECT_TRUE(unit->target_tag_map.empty());
  EXPECT_TRUE(unit->target_parts.empty());
}

TEST(QuoteText, EscapesLikeTheErrorMessagesShowValues) {
  const std::pair<std::string, std::string> cases[] = {
      {"Draft", "\"Draft\""},
      {"", "\"\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"it's", "\"it's\""},
      {std::string("t\tr\rn\nz\0", 8), "\"t\\tr\\rn\\nz\\0\""},
      {"\x01", "\"\\u{1}\""},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},      // printable non-ASCII stays
      {"e\xCC\x81", "\"e\\u{301}\""},          // combining acute accent
      {"\xE2\x80\x8B", "\"\\u{200b}\""},       // zero-width space (format)
      {"\xC2\xA0", "\"\\u{a0}\""},             // no-break space
      {"a b", "\"a b\""},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(varno::quote_text(input), expected) << input;
  EXPECT_EQ(varno::invalid_value_message("translation status", "Draft"), "invalid translation status: \"Draft\"");
}

}  // namespace
