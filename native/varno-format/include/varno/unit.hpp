#pragma once

// The native form of a translation unit and of a document header, shared by
// every native reader, writer and the placeholder engine. The records own all
// they hold and refer to no interpreter objects, so they can be handled with
// the interpreter lock released. The unit id travels beside a unit
// (`UnitEntry`), never inside it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "varno/string_map.hpp"

namespace varno {

enum class NativeTranslationStatus : std::uint8_t {
  New = 0,
  Draft = 1,
  Translated = 2,
  Reviewed = 3,
  Approved = 4,
  Rejected = 5,
  Unknown = 6,
};
inline constexpr std::size_t kTranslationStatusCount = 7;

enum class NativePluralCategory : std::uint8_t {
  Generic = 0,
  Zero = 1,
  One = 2,
  Two = 3,
  Few = 4,
  Many = 5,
  Other = 6,
};
inline constexpr std::size_t kPluralCategoryCount = 7;

// The codes follow the order of the Python enumeration TieType: the inline
// elements alphabetically, each with ".open" then ".close" (void elements one
// ".standalone"), then the kinds that name no element.
enum class InlineTagKind : std::uint8_t {
  AOpen, AClose, AbbrOpen, AbbrClose, BOpen, BClose, BdiOpen, BdiClose, BdoOpen, BdoClose, BrStandalone,
  CiteOpen, CiteClose, CodeOpen, CodeClose, DataOpen, DataClose, DfnOpen, DfnClose, EmOpen, EmClose,
  IOpen, IClose, ImgStandalone, KbdOpen, KbdClose, MarkOpen, MarkClose, QOpen, QClose,
  RpOpen, RpClose, RtOpen, RtClose, RubyOpen, RubyClose, SOpen, SClose, SampOpen, SampClose,
  SmallOpen, SmallClose, SpanOpen, SpanClose, StrongOpen, StrongClose, SubOpen, SubClose, SupOpen, SupClose,
  TimeOpen, TimeClose, UOpen, UClose, VarOpen, VarClose, WbrStandalone,
  CustomOpen, CustomClose, CustomStandalone, PlaceholderStandalone,
};
inline constexpr std::size_t kInlineTagKindCount = 61;

// Exact, byte-for-byte lookups: no trimming, case folding or aliases.
std::optional<NativeTranslationStatus> parse_translation_status(std::string_view text) noexcept;
std::optional<NativePluralCategory> parse_plural_category(std::string_view text) noexcept;
std::optional<InlineTagKind> parse_inline_tag_kind(std::string_view text) noexcept;

std::string_view translation_status_name(NativeTranslationStatus status) noexcept;
std::string_view plural_category_name(NativePluralCategory category) noexcept;
// Defined for the codes 0 to 60, the only ones a record may hold.
std::string_view inline_tag_kind_name(InlineTagKind kind) noexcept;

struct InterchangeOrigin {
  std::optional<std::string> system;
  std::optional<std::string> project;
  std::optional<std::string> creator_id;
  OrderedStringMap extensions;
  bool operator==(const InterchangeOrigin&) const = default;
};

struct InterchangeComment {
  std::string context;
  std::optional<std::string> timestamp;
  std::optional<InterchangeOrigin> origin;
  std::optional<std::string> context_key;
  OrderedStringMap extensions;
  bool operator==(const InterchangeComment&) const = default;
};

// A usage count beyond 64 bits has no `usage_count`: its decimal text stands
// in the extension "usage_count_raw", where the readers keep every count as
// written, and it is read and written from there.
struct InterchangeMeta {
  std::optional<std::int64_t> usage_count;
  std::optional<std::string> last_used;
  std::optional<std::string> first_used;
  std::optional<std::string> created;
  std::optional<std::string> updated;
  std::optional<std::int64_t> max_length;
  std::optional<std::int64_t> min_length;
  OrderedStringMap extensions;
  bool operator==(const InterchangeMeta&) const = default;
};

// Whether a "usage_count_raw" text is a count of ASCII digits beyond what a
// signed 64-bit `usage_count` holds.
bool usage_count_beyond_64_bits(std::string_view raw) noexcept;

struct InterchangePlural {
  std::optional<NativePluralCategory> category;
  std::string variant;
  std::optional<std::int64_t> count;
  OrderedStringMap extensions;
  bool operator==(const InterchangePlural&) const = default;
};

struct InterchangeContext {
  std::optional<std::string> unit_id;
  std::optional<std::string> source;
  std::optional<std::string> target;
  OrderedStringMap extensions;
  bool operator==(const InterchangeContext&) const = default;
};

struct InterchangeTag {
  std::string id;
  InlineTagKind type = InlineTagKind::CustomStandalone;
  OrderedStringMap attributes;
  std::string attribute_data;
  std::int64_t position = 0;
  std::int64_t order = 0;
  std::optional<std::string> pair_id;
  std::optional<std::string> original_name;
  std::optional<std::string> original_text;
  bool operator==(const InterchangeTag&) const = default;
};

// (key, tag) pairs in order; a code part refers to a tag by its key.
using TagMap = std::vector<std::pair<std::string, InterchangeTag>>;

// One part of a segment: a text part holding `value`, or a code part holding
// `ref`, the key of an entry of the matching TagMap (not checked here).
struct InterchangePart {
  enum class Kind : std::uint8_t { Text, Code };
  Kind kind = Kind::Text;
  std::string text;

  static InterchangePart text_part(std::string value) { return {Kind::Text, std::move(value)}; }
  static InterchangePart code_part(std::string ref) { return {Kind::Code, std::move(ref)}; }
  bool is_text() const noexcept { return kind == Kind::Text; }
  bool is_code() const noexcept { return kind == Kind::Code; }
  bool operator==(const InterchangePart&) const = default;
};

struct InterchangeTags {
  TagMap source_tag_map;
  TagMap target_tag_map;
  std::vector<InterchangePart> source_parts;
  std::vector<InterchangePart> target_parts;
  bool operator==(const InterchangeTags&) const = default;
};

struct InterchangeTargetTags {
  TagMap tag_map;
  std::vector<InterchangePart> parts;
  bool operator==(const InterchangeTargetTags&) const = default;
};

struct InterchangeTarget {
  std::optional<std::string> text;
  NativeTranslationStatus status = NativeTranslationStatus::Unknown;
  std::optional<InterchangeTargetTags> tags;
  std::optional<InterchangePlural> plural;
  InterchangeMeta meta;
  std::vector<InterchangeComment> comments;
  OrderedStringMap extensions;
  bool operator==(const InterchangeTarget&) const = default;
};

struct InterchangeUnit {
  std::string source;
  std::optional<std::string> target;  // held independently of `targets`
  // Locales as given, not normalised, each once, in order.
  std::vector<std::pair<std::string, InterchangeTarget>> targets;
  std::optional<InterchangePlural> plural;
  std::optional<InterchangeTags> tags;
  InterchangeMeta meta;
  NativeTranslationStatus status = NativeTranslationStatus::Unknown;
  std::vector<InterchangeComment> comments;
  std::optional<InterchangeContext> previous_context;
  std::optional<InterchangeContext> next_context;
  OrderedStringMap extensions;
  bool operator==(const InterchangeUnit&) const = default;
};

// A unit with its id, as units travel in batches and to the writers.
using UnitEntry = std::pair<std::string, InterchangeUnit>;

// The metadata of a whole document. `extensions` keeps the order in which a
// reader found them, or the dict's order for a header read from Python.
struct DocumentHeader {
  std::string source_locale;
  std::optional<std::string> target_locale;
  std::vector<std::string> target_locales;
  std::string format_version;
  std::string export_origin;
  std::string export_timestamp;
  std::optional<std::string> source_language;
  std::optional<std::string> target_language;
  std::vector<std::string> target_languages;
  OrderedStringMap extensions;
  bool operator==(const DocumentHeader&) const = default;
};

// Makes the tags of one target (consumed) the target side of a unit's tags:
// a unit without tags gains tags with an empty source side; a target without
// tags empties the unit's target side; with neither, nothing changes.
void apply_target_tags(std::optional<InterchangeTags>& unit_tags, std::optional<InterchangeTargetTags>&& target_tags);

}  // namespace varno
