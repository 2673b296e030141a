#pragma once

// Compact records of a unit's or a target's inline tags. A reader's unit
// keeps its tags, parts and placeholder records as one small native object
// (the bytes of an encoding of the records, no Python object inside) in the
// record's private slot `_lean_tags`; the record builds its Python Tags or
// TargetTags from it on first access. The native writers read the encoding
// back without building anything. Every function needs the interpreter lock.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "convert/classes.hpp"
#include "pyx/ref.hpp"
#include "varno/interchange_record.hpp"
#include "varno/placeholder.hpp"
#include "varno/unit.hpp"

namespace ixn::convert {

// Writes the encoding of a compact record: lengths and counts as base-128
// varints, signed numbers zigzagged, texts as their length and UTF-8 bytes
// (or their place in a short vocabulary of texts that come back in nearly
// every placeholder record). A unit's record is its source tag map, target
// tag map, source parts and target parts, each as `tag_map` and `parts`
// write them; a target's is its tag map and parts. A reader that knows the
// shape of its tags may write the fields itself, in the same order.
class LeanEncoder {
 public:
  void number(std::uint64_t value);
  void signed_number(std::int64_t value);
  void byte(std::uint8_t value);
  void text(std::string_view value);
  void optional_text(const std::optional<std::string>& value);
  void tag_map(const varno::TagMap& map);
  void parts(const std::vector<varno::InterchangePart>& parts);
  void reserve(std::size_t size) { out_.reserve(size); }
  std::string& bytes() noexcept { return out_; }
  std::string_view view() const noexcept { return out_; }
  void clear() noexcept { out_.clear(); }
  // Fields encoded apart, by another encoder, in the order they belong here.
  void append(std::string_view encoded) { out_.append(encoded); }

 private:
  std::string out_;
};

// Puts the tags on `record` (a Data, or a TargetData for target tags): as a
// compact record in its `_lean_tags` slot, or, for a class without that slot,
// as the built records through its `tags` field. Nothing for absent tags.
// The tags are consumed.
void attach_tags(PyObject* record, std::optional<varno::InterchangeTags>& tags, const DataModelClasses& classes);
void attach_target_tags(PyObject* record, std::optional<varno::InterchangeTargetTags>& tags,
                        const DataModelClasses& classes);

// The tags as a compact record of their own, or None for absent tags, for
// a caller that puts it on a record itself (its `_lean_tags` slot). The
// tags are consumed.
pyx::Ref lean_tags_or_none(std::optional<varno::InterchangeTags>& tags);
pyx::Ref lean_target_tags_or_none(std::optional<varno::InterchangeTargetTags>& tags);

// The tags as the bytes of their compact record, or nothing for absent
// tags; the tags are consumed. Needs no interpreter lock.
std::optional<std::string> encode_tags(std::optional<varno::InterchangeTags>& tags);
std::optional<std::string> encode_target_tags(std::optional<varno::InterchangeTargetTags>& tags);
// The bytes encode_tags gives for the tags of a source and a target segment
// (none when neither is there), and encode_target_tags for those of one
// segment, read where they stand: nothing is moved or copied. Needs no
// interpreter lock.
std::optional<std::string> encode_segment_pair(const std::optional<varno::InterchangeSegment>& source,
                                               const std::optional<varno::InterchangeSegment>& target);
std::optional<std::string> encode_segment(const std::optional<varno::InterchangeSegment>& segment);
// lean_tags_or_none and lean_target_tags_or_none for tags encoded already
// (the bytes are consumed).
pyx::Ref encoded_lean_tags_or_none(std::optional<std::string>& bytes);
pyx::Ref encoded_lean_target_tags_or_none(std::optional<std::string>& bytes);

// Whether instances of the record class `cls` keep a compact record (the
// package's own Data and TargetData do); a class replaced by another is
// given its tags built, as its constructor's argument.
// While eager records are set, no class keeps them: the readers build every
// record at once (see eager_records). set_eager_records answers the setting
// it replaces.
bool keeps_lean_tags(PyObject* cls);
bool set_eager_records(bool eager) noexcept;

// A unit's tags and its targets' tags already encoded, so that the encoding
// and the release of the tag records are done where the unit was projected,
// without the interpreter lock; `targets` follows the unit's targets.
struct EncodedTags {
  std::optional<std::string> unit;
  std::vector<std::optional<std::string>> targets;
};

// Takes the tags of `unit` and of its targets out as their encoding, leaving
// them absent. Needs no interpreter lock.
EncodedTags encode_unit_tags(varno::InterchangeUnit& unit);

// Projects the placeholders of a unit whose texts carry no tags as
// project_unit_placeholders does, and encodes the tags that makes as
// encode_unit_tags encodes them: the same texts and bytes, without making
// the tag records in between. The engine's error where it refuses the unit.
// Needs no interpreter lock.
std::optional<varno::placeholder::PlaceholderError> project_plain_unit_encoded(
    varno::InterchangeUnit& unit, const varno::placeholder::PlaceholderOptions& options,
    const varno::placeholder::ProjectionFlags& flags, EncodedTags& out);

// The tags an encoding holds, decoded back, for a record class that is
// given its tags built.
std::optional<varno::InterchangeTags> decode_unit_tags(const std::optional<std::string>& bytes);
std::optional<varno::InterchangeTargetTags> decode_target_tags(const std::optional<std::string>& bytes);

// attach_tags and attach_target_tags for tags encoded already.
void attach_encoded_tags(PyObject* record, std::optional<std::string>& bytes);
void attach_encoded_target_tags(PyObject* record, std::optional<std::string>& bytes);
// The same for an encoding the caller keeps.
void attach_encoded_tags(PyObject* record, std::string_view bytes);
void attach_encoded_target_tags(PyObject* record, std::string_view bytes);

// A compact record read in place, for a reader that needs only some of its
// fields: texts are views into the record's bytes (or into the vocabulary),
// valid while the record lives. Never raises and needs no interpreter lock:
// a malformed record sets failed(), after which every read gives nothing.
class LeanView {
 public:
  explicit LeanView(std::string_view bytes) noexcept : rest_(bytes) {}

  // Defined here: a reader calls these for every field of every code, and
  // a call each would cost about what the read does.
  std::uint64_t number() noexcept {
    std::uint64_t value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (rest_.empty()) break;
      const auto next = static_cast<std::uint8_t>(rest_.front());
      rest_.remove_prefix(1);
      value |= static_cast<std::uint64_t>(next & 0x7F) << shift;
      if ((next & 0x80) == 0) return value;
    }
    fail();
    return 0;
  }
  void skip_signed_number() noexcept { number(); }
  std::uint8_t byte() noexcept {
    if (rest_.empty()) {
      fail();
      return 0;
    }
    const auto value = static_cast<std::uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return value;
  }
  std::string_view text() noexcept {
    const std::uint64_t header = number();
    if ((header & 1) != 0) return word(header >> 1);
    const std::uint64_t size = header >> 1;
    if (size > rest_.size()) {
      fail();
      return {};
    }
    const std::string_view value = rest_.substr(0, static_cast<std::size_t>(size));
    rest_.remove_prefix(static_cast<std::size_t>(size));
    return value;
  }
  std::optional<std::string_view> optional_text() noexcept {
    if (byte() == 0) return std::nullopt;
    return text();
  }
  // A count of entries that follow, each taking at least one byte.
  std::size_t count() noexcept {
    const std::uint64_t value = number();
    if (value > rest_.size()) {
      fail();
      return 0;
    }
    return static_cast<std::size_t>(value);
  }
  bool failed() const noexcept { return failed_; }
  // The bytes not read yet.
  std::size_t left() const noexcept { return rest_.size(); }
  // Whether the record was read whole and no further.
  bool finished() const noexcept { return !failed_ && rest_.empty(); }

 private:
  void fail() noexcept {
    failed_ = true;
    rest_ = {};
  }
  // The vocabulary's word at `place`; a place past it fails the view.
  std::string_view word(std::uint64_t place) noexcept;

  std::string_view rest_;
  bool failed_ = false;
};

// The bytes of `value` when it is an unbuilt compact record of a unit's (or
// a target's) tags; nullopt otherwise. The bytes live as long as `value`.
std::optional<std::string_view> unbuilt_unit_record(PyObject* value) noexcept;
std::optional<std::string_view> unbuilt_target_record(PyObject* value) noexcept;

// The tags a compact record holds, decoded, when `value` is an unbuilt
// compact record of that side; false otherwise (built records, or anything
// else, are read through the record's `tags` field).
bool lean_tags_record(PyObject* value, std::optional<varno::InterchangeTags>& out);
bool lean_target_tags_record(PyObject* value, std::optional<varno::InterchangeTargetTags>& out);

}  // namespace ixn::convert
