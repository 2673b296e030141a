#pragma once

// The frames that carry extracted units to the client: one UNIT frame per
// unit, or, for a client that asked for them, UNIT_BATCH frames that gather
// a run of units. In a batch the extension entries that every unit of a part
// begins with travel once, and each unit is a short array:
//
//   {"required":{"extensions":{...},"units":[[id,source,[codes],{own}],...]}}
//
// `codes` lists each stretch as three integers (id, start, end), `own` holds
// the unit's extension entries after the shared ones, in order. A unit whose
// mark codes carry read ranks has a fifth member, two integers per code
// (order, end_order; 0 for none). A unit of a batch is the UNIT frame's unit
// with status "unknown", no target, the shared entries followed by its own,
// and the stretches as its `codes`.

#include <cstddef>
#include <cstdint>
#include <string>

#include "varno_office/core.hpp"
#include "varno_office/protocol.hpp"

namespace varno_office::protocol {

// The payload of one UNIT frame.
void AppendUnitPayload(const OfficeUnit& unit, std::string& out);

// Gathers units into UNIT_BATCH frames and writes each when it is full, when
// the next unit begins with other shared entries, and at Finish.
class UnitBatchWriter {
 public:
  // A batch is written once it holds this many units or bytes.
  static constexpr std::size_t kMaxUnits = 512;
  static constexpr std::size_t kTargetBytes = 64 * 1024;

  // A batch shares the first `shared_entries` extension entries of the unit
  // that opens it; a unit whose first entries differ opens the next batch.
  UnitBatchWriter(ByteOutput& output, const RequestId& request, std::int64_t max_frame_bytes,
                  std::size_t shared_entries);
  void Add(const OfficeUnit& unit);
  // Writes the units still held.
  void Finish();

 private:
  bool Shares(const ExtensionMap& extensions) const;
  void Start(const ExtensionMap& extensions);
  // The unit's array, its own entries being those after the shared ones.
  void Element(const OfficeUnit& unit);
  void Write();

  ByteOutput& output_;
  RequestId request_;
  std::int64_t max_frame_bytes_;
  std::size_t shared_entries_;
  ExtensionMap shared_;
  std::string payload_;
  std::string element_;
  std::size_t units_ = 0;
};

}  // namespace varno_office::protocol
