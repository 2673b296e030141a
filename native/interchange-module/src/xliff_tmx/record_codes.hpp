#pragma once

// The inline codes of a reader's record as the element readers attach them
// to a unit: the unit's tags hold the source's codes and those of its own
// target (for XLIFF the file's one translation, whether it is the target or
// the target of the file's language); each target entry holds its own.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pyx/ref.hpp"
#include "varno/interchange_record.hpp"
#include "varno/unit.hpp"

namespace ixn::lib {

// Tags of a source and a target segment (consumed); none when neither has codes.
std::optional<varno::InterchangeTags> unit_tags(std::optional<varno::InterchangeSegment>&& source,
                                                std::optional<varno::InterchangeSegment>&& target);
std::optional<varno::InterchangeTargetTags> target_tags(std::optional<varno::InterchangeSegment>&& segment);

// The segment of the record's own target as the element readers see it:
// for XLIFF the segment of the one target pair when there is one.
const std::optional<varno::InterchangeSegment>& own_target_segment(const varno::InterchangeRecord& record, bool xliff);
std::optional<varno::InterchangeSegment>& own_target_segment(varno::InterchangeRecord& record, bool xliff);

// The segment of target pair `index`, none when it has no codes.
std::optional<varno::InterchangeSegment>* pair_segment(varno::InterchangeRecord& record, std::size_t index);

// Whether the record carries any codes.
bool has_codes(const varno::InterchangeRecord& record) noexcept;

// A record's codes as the bytes of their compact records: the unit's tags
// and each target pair's, made (and the tag records released) where the
// record was read.
struct EncodedCodes {
  bool any = false;
  std::optional<std::string> unit;
  std::vector<std::optional<std::string>> targets;
};

// The record's codes encoded; `any` false for a record without codes. The
// segments are consumed. Needs no interpreter lock.
EncodedCodes encode_codes(varno::InterchangeRecord& record, bool xliff);

// The codes of a record as the last item of its tuple: (the unit's compact
// tags or None, [each target pair's compact tags or None], `projected`), or
// None for a record without codes. The segments (or the encoded codes) are
// consumed. Needs the interpreter lock.
pyx::Ref codes_item(varno::InterchangeRecord& record, bool xliff, bool projected);
pyx::Ref codes_item(EncodedCodes&& codes, bool projected);

// The units read by the element road: records a reader left complex,
// counted over the process.
void note_element_road_unit() noexcept;

}  // namespace ixn::lib
