/*
 * Builds JSON text for office units by appending to strings, either one unit as an object with
 * named keys or many units as positional arrays packed into batch frames. A batch states the
 * leading extension entries its units have in common once, in its opening, and each element then
 * carries just the remaining ones. Add decides when a batch ends, Element renders a unit against
 * the current shared entries, and Write closes the payload and sends it as one frame. Finish has
 * to follow the last Add, because units still waiting in the payload are sent there.
 */
#include "varno_office/unit_frames.hpp"

#include <algorithm>

namespace varno_office::protocol {
namespace {

// Takes a range so that a caller can write just the head or the tail of a unit's entries; an empty
// range gives {}.
void AppendExtensionEntries(std::string& out, ExtensionMap::const_iterator begin, ExtensionMap::const_iterator end) {
  out += '{';
  for (auto it = begin; it != end; ++it) {
    if (it != begin) out += ',';
    AppendAsciiJsonString(out, it->first);
    out += ':';
    if (it->second) {
      AppendAsciiJsonString(out, *it->second);
    } else {
      out += "null";
    }
  }
  out += '}';
}

constexpr std::string_view kBatchOpening = R"({"required":{"extensions":)";
constexpr std::string_view kUnitsOpening = R"(,"units":[)";
constexpr std::string_view kBatchClosing = "]}}";

}  // namespace

// The assign replaces whatever out held, so one buffer can serve many units in turn.
void AppendUnitPayload(const OfficeUnit& unit, std::string& out) {
  out.assign(R"({"required":{"unit_id":)");
  AppendAsciiJsonString(out, unit.unit_id);
  out += R"(,"source":)";
  AppendAsciiJsonString(out, unit.source);
  out += R"(,"status":"unknown"},"optional":{"target":null,"extensions":)";
  AppendExtensionEntries(out, unit.extensions.begin(), unit.extensions.end());
  // Formatting stretches as inline code pairs, only where the text has
  // more than one formatting: a peer that knows nothing of them reads the
  // unit as before.
  if (!unit.codes.empty()) {
    out += R"(,"codes":[)";
    for (std::size_t i = 0; i < unit.codes.size(); ++i) {
      const CodeSpan& code = unit.codes[i];
      if (i > 0) out += ',';
      out += R"({"id":)" + std::to_string(code.id) + R"(,"start":)" + std::to_string(code.start) +
             R"(,"end":)" + std::to_string(code.end);
      // Zero orders are left out, so a missing key stands for 0.
      if (code.order != 0) out += R"(,"order":)" + std::to_string(code.order);
      if (code.end_order != 0) out += R"(,"end_order":)" + std::to_string(code.end_order);
      out += '}';
    }
    out += ']';
  }
  out += "}}";
}

UnitBatchWriter::UnitBatchWriter(ByteOutput& output, const RequestId& request, std::int64_t max_frame_bytes,
                                 std::size_t shared_entries)
    : output_(output), request_(request), max_frame_bytes_(max_frame_bytes), shared_entries_(shared_entries) {}

// Position matters: with a and b shared, a unit holding a, b, c fits, but b, a or a alone does
// not. The size test must come first, since this form of std::equal would run past the end of a
// shorter map.
bool UnitBatchWriter::Shares(const ExtensionMap& extensions) const {
  return extensions.size() >= shared_.size() && std::equal(shared_.begin(), shared_.end(), extensions.begin());
}

void UnitBatchWriter::Start(const ExtensionMap& extensions) {
  const auto count = static_cast<std::ptrdiff_t>(std::min(shared_entries_, extensions.size()));
  shared_.assign(extensions.begin(), extensions.begin() + count);
  payload_.assign(kBatchOpening);
  AppendExtensionEntries(payload_, shared_.begin(), shared_.end());
  payload_ += kUnitsOpening;
  units_ = 0;
}

void UnitBatchWriter::Add(const OfficeUnit& unit) {
  // A unit whose leading entries differ cannot join the open batch: its element would skip them by
  // count and they would be lost.
  if (units_ > 0 && !Shares(unit.extensions)) Write();
  if (units_ == 0) Start(unit.extensions);
  Element(unit);
  // A unit that would take the batch over the frame limit goes into the
  // next one; alone in a batch it is refused when that batch is written.
  const std::size_t size = payload_.size() + 1 + element_.size() + kBatchClosing.size();
  // The size includes a comma and the closing, so the batch can still be closed within the limit.
  // With a payload of 90, an element of 20 and a limit of 110, 90 + 1 + 20 + 3 = 114 sends the
  // batch first.
  if (units_ > 0 && static_cast<std::int64_t>(size) > max_frame_bytes_) {
    Write();
    Start(unit.extensions);
    // Start may now share more entries than before, so the element is rendered again. If the old
    // batch shared one entry and this unit brings three with three allowed, its tail shrinks from
    // two entries to none.
    Element(unit);
  }
  if (units_ > 0) payload_ += ',';
  payload_ += element_;
  ++units_;
  // Tested after appending, so a batch may pass kTargetBytes by part of its last unit.
  if (units_ >= kMaxUnits || payload_.size() >= kTargetBytes) Write();
}

// Codes are flattened to three numbers each: id 1 from 0 to 4, then id 2 from 4 to 9, gives
// [1,0,4,2,4,9]. The position in the element carries the meaning, so the order of the parts must
// not change.
void UnitBatchWriter::Element(const OfficeUnit& unit) {
  element_.assign("[");
  AppendAsciiJsonString(element_, unit.unit_id);
  element_ += ',';
  AppendAsciiJsonString(element_, unit.source);
  element_ += ",[";
  for (std::size_t i = 0; i < unit.codes.size(); ++i) {
    const CodeSpan& code = unit.codes[i];
    if (i > 0) element_ += ',';
    element_ += std::to_string(code.id);
    element_ += ',';
    element_ += std::to_string(code.start);
    element_ += ',';
    element_ += std::to_string(code.end);
  }
  element_ += "],";
  AppendExtensionEntries(element_, unit.extensions.begin() + static_cast<std::ptrdiff_t>(shared_.size()),
                         unit.extensions.end());
  // The codes' read ranks, a pair per code, where a mark carries them.
  if (std::any_of(unit.codes.begin(), unit.codes.end(),
                  [](const CodeSpan& code) { return code.order != 0 || code.end_order != 0; })) {
    // One ranked code makes pairs appear for every code, zeros included, so that pair i still
    // belongs to code i: (0,0) and (2,3) give [0,0,2,3].
    element_ += ",[";
    for (std::size_t i = 0; i < unit.codes.size(); ++i) {
      if (i > 0) element_ += ',';
      element_ += std::to_string(unit.codes[i].order);
      element_ += ',';
      element_ += std::to_string(unit.codes[i].end_order);
    }
    element_ += ']';
  }
  element_ += ']';
}

void UnitBatchWriter::Finish() {
  if (units_ > 0) Write();
}

// Resetting units_ to 0 makes the next Add call Start, which writes a new opening into the emptied
// payload.
void UnitBatchWriter::Write() {
  payload_ += kBatchClosing;
  ProtocolCodec::WriteSerializedFrame(output_, static_cast<std::uint16_t>(FrameType::UnitBatch), request_, payload_,
                                      max_frame_bytes_);
  payload_.clear();
  units_ = 0;
}

}  // namespace varno_office::protocol
