/*
 * Converts enum values to their texts and back, merges target tags into a unit's tags, and tests
 * whether a count exceeds a signed 64-bit integer. Each enum has one table whose positions are the
 * enum values: the parse functions search it through find_code, and the name functions index it
 * directly.
 */
#include "varno/unit.hpp"

#include <array>

namespace varno {

namespace {

// Reordering the texts would change what both directions return, so the order must follow the
// enum. A count raised without a new text leaves an empty entry that matches empty input.
constexpr std::array<std::string_view, kTranslationStatusCount> kStatusNames = {
    "new", "draft", "translated", "reviewed", "approved", "rejected", "unknown",
};

constexpr std::array<std::string_view, kPluralCategoryCount> kCategoryNames = {
    "generic", "zero", "one", "two", "few", "many", "other",
};

constexpr std::array<std::string_view, kInlineTagKindCount> kTagKindNames = {
    "a.open", "a.close", "abbr.open", "abbr.close", "b.open", "b.close", "bdi.open", "bdi.close",
    "bdo.open", "bdo.close", "br.standalone",
    "cite.open", "cite.close", "code.open", "code.close", "data.open", "data.close", "dfn.open",
    "dfn.close", "em.open", "em.close",
    "i.open", "i.close", "img.standalone", "kbd.open", "kbd.close", "mark.open", "mark.close",
    "q.open", "q.close",
    "rp.open", "rp.close", "rt.open", "rt.close", "ruby.open", "ruby.close", "s.open", "s.close",
    "samp.open", "samp.close",
    "small.open", "small.close", "span.open", "span.close", "strong.open", "strong.close",
    "sub.open", "sub.close", "sup.open", "sup.close",
    "time.open", "time.close", "u.open", "u.close", "var.open", "var.close", "wbr.standalone",
    "custom.open", "custom.close", "custom.standalone", "placeholder.standalone",
};

template <class Code, std::size_t N>
std::optional<Code> find_code(const std::array<std::string_view, N>& names, std::string_view text) noexcept {
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == text) return static_cast<Code>(i);
  }
  return std::nullopt;
}

}  // namespace

// A text outside the table gives nullopt, not the status named unknown.
std::optional<NativeTranslationStatus> parse_translation_status(std::string_view text) noexcept {
  return find_code<NativeTranslationStatus>(kStatusNames, text);
}

std::optional<NativePluralCategory> parse_plural_category(std::string_view text) noexcept {
  return find_code<NativePluralCategory>(kCategoryNames, text);
}

std::optional<InlineTagKind> parse_inline_tag_kind(std::string_view text) noexcept {
  // Every text holds a '.', and the part before it narrows the search little;
  // a linear scan over 61 short texts is cheap next to building the record.
  return find_code<InlineTagKind>(kTagKindNames, text);
}

std::string_view translation_status_name(NativeTranslationStatus status) noexcept {
  // The index is not checked, so the value must be below kTranslationStatusCount.
  return kStatusNames[static_cast<std::size_t>(status)];
}

std::string_view plural_category_name(NativePluralCategory category) noexcept {
  return kCategoryNames[static_cast<std::size_t>(category)];
}

std::string_view inline_tag_kind_name(InlineTagKind kind) noexcept {
  return kTagKindNames[static_cast<std::size_t>(kind)];
}

// Replaces only the target side of the tags and leaves other fields alone. Without target tags
// that side is cleared, and a unit that had no tags stays without.
void apply_target_tags(std::optional<InterchangeTags>& unit_tags, std::optional<InterchangeTargetTags>&& target_tags) {
  if (!unit_tags) {
    if (!target_tags) return;
    unit_tags.emplace();
  }
  if (target_tags) {
    unit_tags->target_tag_map = std::move(target_tags->tag_map);
    unit_tags->target_parts = std::move(target_tags->parts);
    target_tags.reset();
  } else {
    unit_tags->target_tag_map.clear();
    unit_tags->target_parts.clear();
  }
}

// Empty or non-digit text also gives false, so false alone does not mean that the text is a
// number.
bool usage_count_beyond_64_bits(std::string_view raw) noexcept {
  if (raw.empty() || raw.find_first_not_of("0123456789") != std::string_view::npos) return false;
  // Leading zeros would distort the length comparison below, and a text of zeros alone is in
  // range.
  const std::size_t first = raw.find_first_not_of('0');
  if (first == std::string_view::npos) return false;
  const std::string_view digits = raw.substr(first);
  constexpr std::string_view kMax = "9223372036854775807";
  // Digit strings of equal length sort as text in numeric order: 9223372036854775808 differs from
  // kMax only in its last digit, 8 against 7, and gives true.
  return digits.size() > kMax.size() || (digits.size() == kMax.size() && digits > kMax);
}

}  // namespace varno
