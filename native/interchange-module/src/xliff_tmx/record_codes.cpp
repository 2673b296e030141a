/*
 * Turns the inline codes of a record's segments into encoded strings, and those into the Python
 * tuple item that carries them. The encoding step reads the source segment, the record's own
 * target segment and the pair segments, then empties what it used; the tuple step only works on
 * the encoded result, so the two can run at different times. Separate helpers move segments into
 * tag structures, and a process-wide counter is exposed to Python.
 */
#include "xliff_tmx/record_codes.hpp"

#include <atomic>
#include <utility>

#include "convert/lean_tags.hpp"
#include "entries.hpp"
#include "pyx/entry.hpp"

namespace ixn::lib {

std::optional<varno::InterchangeTags> unit_tags(std::optional<varno::InterchangeSegment>&& source,
                                                std::optional<varno::InterchangeSegment>&& target) {
  // One side is enough for a result: with only a source, the target fields keep their defaults.
  if (!source && !target) return std::nullopt;
  varno::InterchangeTags tags;
  if (source) {
    tags.source_tag_map = std::move(source->tag_map);
    tags.source_parts = std::move(source->parts);
  }
  if (target) {
    tags.target_tag_map = std::move(target->tag_map);
    tags.target_parts = std::move(target->parts);
  }
  // Moving out the members leaves the optional engaged, so without the reset a later has_codes
  // would still count the segment.
  source.reset();
  target.reset();
  return tags;
}

std::optional<varno::InterchangeTargetTags> target_tags(std::optional<varno::InterchangeSegment>&& segment) {
  if (!segment) return std::nullopt;
  varno::InterchangeTargetTags tags{std::move(segment->tag_map), std::move(segment->parts)};
  segment.reset();
  return tags;
}

namespace {

// One empty segment to stand for the codes of a record that has none.
const std::optional<varno::InterchangeSegment> kNoSegment;

}  // namespace

// Only a count of exactly one pair redirects an XLIFF record; with zero or two pairs it falls back
// to target_segment.
const std::optional<varno::InterchangeSegment>& own_target_segment(const varno::InterchangeRecord& record, bool xliff) {
  if (xliff && record.target_pairs.size() == 1) {
    return record.target_pair_segments.empty() ? kNoSegment : record.target_pair_segments.front();
  }
  return record.target_segment;
}

std::optional<varno::InterchangeSegment>& own_target_segment(varno::InterchangeRecord& record, bool xliff) {
  if (xliff && record.target_pairs.size() == 1) {
    // Unlike the const overload, this one grows the vector, so the caller gets a slot it can
    // assign to. The reference lasts only until the vector is resized or cleared.
    if (record.target_pair_segments.empty()) record.target_pair_segments.resize(1);
    return record.target_pair_segments.front();
  }
  return record.target_segment;
}

// A non-null result may still point to an empty optional; null means only that the index is past
// the stored segments.
std::optional<varno::InterchangeSegment>* pair_segment(varno::InterchangeRecord& record, std::size_t index) {
  if (index >= record.target_pair_segments.size()) return nullptr;
  return &record.target_pair_segments[index];
}

bool has_codes(const varno::InterchangeRecord& record) noexcept {
  if (record.source_segment || record.target_segment) return true;
  for (const auto& segment : record.target_pair_segments) {
    if (segment) return true;
  }
  return false;
}

EncodedCodes encode_codes(varno::InterchangeRecord& record, bool xliff) {
  EncodedCodes codes;
  if (!has_codes(record)) return codes;
  codes.any = true;
  // An XLIFF unit's one translation is also the target side of its tags:
  // its segment is encoded twice where it stands, for the unit and for its
  // entry.
  codes.unit = convert::encode_segment_pair(record.source_segment, own_target_segment(std::as_const(record), xliff));
  const std::size_t count = record.target_pairs.size();
  // Sized by the pairs, not the segments: with two pairs and one stored segment, targets[1] stays
  // empty and becomes None in the list, keeping positions aligned.
  codes.targets.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    if (auto* segment = pair_segment(record, i)) codes.targets[i] = convert::encode_segment(*segment);
  }
  // The segments are consumed as the records' tags would have taken them;
  // an XLIFF target segment that is not its one translation's stays.
  record.source_segment.reset();
  if (!xliff) record.target_segment.reset();
  record.target_pair_segments.clear();
  return codes;
}

pyx::Ref codes_item(EncodedCodes&& codes, bool projected) {
  if (!codes.any) return pyx::Ref::borrow(Py_None);
  pyx::Ref unit = convert::encoded_lean_tags_or_none(codes.unit);
  const std::size_t count = codes.targets.size();
  pyx::Ref targets(pyx::check_created(PyList_New(static_cast<Py_ssize_t>(count)), "list"));
  for (std::size_t i = 0; i < count; ++i) {
    // The macro takes over the reference, hence the release; a new list has null slots, so each
    // must be filled before Python code sees it.
    PyList_SET_ITEM(targets.get(), static_cast<Py_ssize_t>(i),
                    convert::encoded_lean_target_tags_or_none(codes.targets[i]).release());
  }
  pyx::Ref items[3] = {std::move(unit), std::move(targets), pyx::Ref::borrow(projected ? Py_True : Py_False)};
  pyx::Ref tuple(pyx::check_created(PyTuple_New(3), "tuple"));
  for (Py_ssize_t i = 0; i < 3; ++i) PyTuple_SET_ITEM(tuple.get(), i, items[i].release());
  return tuple;
}

// Encodes and builds in one call, so the encoding also runs under the interpreter lock.
pyx::Ref codes_item(varno::InterchangeRecord& record, bool xliff, bool projected) {
  return codes_item(encode_codes(record, xliff), projected);
}

namespace {

// Relaxed order suffices because the count guards no other data; concurrent increments are still
// not lost.
std::atomic<std::uint64_t> element_road_count{0};

PyObject* element_road_units(PyObject*, PyObject*) {
  return pyx::check_created(PyLong_FromUnsignedLongLong(element_road_count.load(std::memory_order_relaxed)), "int");
}

PyMethodDef kElementRoadDef{"element_road_units", element_road_units, METH_NOARGS,
                            "element_road_units()\n--\n\nThe units read so far whose records the readers left to "
                            "the package's element road."};

}  // namespace

void note_element_road_unit() noexcept { element_road_count.fetch_add(1, std::memory_order_relaxed); }

}  // namespace ixn::lib

namespace ixn {

// Python keeps the pointer to a method definition rather than a copy, so the definition needs
// static storage.
PyMethodDef* element_road_units_def() { return &lib::kElementRoadDef; }

}  // namespace ixn
