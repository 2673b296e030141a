#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "varno/string_map.hpp"
#include "varno/unit.hpp"

namespace varno {

// The parts and codes of one text. Parts that no longer spell the text (a
// translation edited after reading) are not written; the text is.
struct InterchangeSegment {
  std::vector<InterchangePart> parts;
  TagMap tag_map;
  bool operator==(const InterchangeSegment&) const = default;
};

// One translation unit as the XLIFF and TMX reader yields it and the XLIFF
// and TMX document writer consumes it.
struct InterchangeRecord {
  std::string unit_id;
  std::string source;
  std::vector<std::pair<std::string, std::string>> target_pairs;  // (locale, text) in document order
  std::string status = "unknown";
  std::optional<std::string> target;
  std::optional<std::string> raw_xml;  // the unit's XML in UTF-8, wrapped as a fragment; complex units only
  OrderedStringMap extensions;
  bool complex = false;
  // The `prop` elements (type, text) of the units around this one, written
  // after its status.
  std::vector<std::pair<std::string, std::string>> context_properties;
  // What the document writer adds from the unit's comments: the `prop`
  // elements (type, text) written after the unit's own, and the notes
  // (`from`, text; an empty `from` is written as none).
  std::vector<std::pair<std::string, std::string>> comment_properties;
  std::vector<std::pair<std::string, std::string>> notes;
  // The inline codes of the source, of `target` and of each entry of
  // `target_pairs` (none, or one per entry); a text without is plain.
  std::optional<InterchangeSegment> source_segment;
  std::optional<InterchangeSegment> target_segment;
  std::vector<std::optional<InterchangeSegment>> target_pair_segments;
  // TMX `tu` attributes (name, value) written after `tuid`: dates, creator,
  // usage count.
  std::vector<std::pair<std::string, std::string>> unit_attributes;
  // The props the unit read as TMX, to be written as read (type, value),
  // and the slots ("domain", "context", "property." keys) they cover.
  std::vector<std::pair<std::string, std::string>> recorded_properties;
  std::vector<std::string> covered_slots;
};

// The value of the first entry with `key`, or nothing.
const std::string* find_extension(const OrderedStringMap& map, std::string_view key) noexcept;
// Replaces the value of `key` in place, or appends the pair.
void set_extension(OrderedStringMap& map, std::string_view key, std::string value);

}  // namespace varno
