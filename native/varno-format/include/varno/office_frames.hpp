#pragma once

// The units of an Office worker's extraction reply, read from its UNIT
// frames without a Python object in between, and the records an Office
// export hands back to the worker.
//
// The decoder takes only the frames it can read to the letter as the
// client's own codec reads them: a well-formed header of the request, a
// payload of the UNIT shape in strict JSON with no repeated key and no value
// the client would turn into text. Any other frame is declined (nullopt),
// so the caller's codec reads it and raises what it raises.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "varno/string_map.hpp"
#include "varno/unit.hpp"

namespace varno::office {

using RequestId = std::array<unsigned char, 16>;

// A formatting stretch of a unit's text: offsets in code points, end exclusive.
// A paragraph mark's code may carry the ranks (from 1; 0 for none) of its
// start and its end among the paragraph's marks as read: codes that meet at
// one place follow them among themselves.
struct CodeSpan {
  std::uint64_t id = 0;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint64_t order = 0;
  std::uint64_t end_order = 0;
  bool operator==(const CodeSpan&) const = default;
};

// One UNIT payload as the client reads it.
struct FrameUnit {
  std::string unit_id;
  std::string source;
  std::optional<std::string> target;
  NativeTranslationStatus status = NativeTranslationStatus::Unknown;
  OrderedStringMap extensions;
  // The stretches when the payload's `codes` fit the text; none otherwise.
  std::optional<std::vector<CodeSpan>> spans;
};

inline constexpr std::uint16_t kUnitFrameType = 17;
inline constexpr std::uint16_t kUnitBatchFrameType = 23;
inline constexpr std::size_t kFrameHeaderBytes = 32;

// The unit of one whole frame (header and payload), or nullopt when the frame
// is anything but a UNIT frame of `request` that this decoder reads exactly
// (codes that fit the text but repeat an id included).
std::optional<FrameUnit> decode_unit_frame(std::string_view frame, const RequestId& request,
                                           std::uint64_t max_frame_bytes);

// The units of one whole UNIT_BATCH frame of `request`, each as the UNIT
// frame of the same unit reads (status unknown, no target, the batch's
// shared extension entries followed by the unit's own); nullopt for any
// other frame, and for a batch of any other shape (an entry repeated, a
// value of another type), which the caller's codec then reads.
std::optional<std::vector<FrameUnit>> decode_unit_batch_frame(std::string_view frame, const RequestId& request,
                                                              std::uint64_t max_frame_bytes);

// The id, text before projection and package part of a unit, as its
// neighbours' contexts name it.
struct UnitLink {
  std::string unit_id;
  std::string source;
  std::string part;
};

struct AssemblyOptions {
  // Link each unit to its neighbours in the same part and stamp the
  // fingerprint on units that carry none.
  bool link = false;
  std::string fingerprint;
  // Project the units that the default placeholder projection handles
  // without the engine: run codes alone on a text that can hold no
  // placeholder become "{VARNO_P<n>}" tokens, and a plain text without
  // placeholder characters stays as it is.
  bool project = false;
  // Leave the tags of units with stretches unbuilt: `UnitBatch::run_codes`
  // holds their stretches instead, for a caller that writes the tag record
  // itself. The text of a projected unit gets its tokens all the same.
  bool keep_run_codes = false;
};

// The stretches of one unit's text (before projection), and whether the
// default projection put a token for each of its codes into the unit's text.
struct RunCodes {
  std::vector<CodeSpan> spans;
  std::string text;
  bool projected = false;
};

// The units of a run of frames, linked to each other; the last one's next
// context is the caller's to set once the unit after it is known.
struct UnitBatch {
  std::vector<UnitEntry> units;
  // With `keep_run_codes`, one entry per unit: its stretches, when it has any.
  std::vector<std::optional<RunCodes>> run_codes;
  // Positions in `units` of the units left for the caller's projection.
  std::vector<std::size_t> unprojected;
  std::optional<UnitLink> first;
  std::optional<UnitLink> last;
};

class UnitAssembler {
 public:
  UnitAssembler(AssemblyOptions options, std::optional<UnitLink> previous);
  void add(FrameUnit&& unit);
  UnitBatch finish() &&;

 private:
  AssemblyOptions options_;
  std::optional<UnitLink> previous_;
  UnitBatch batch_;
};

// One code of a unit's stretches and marks in the order the unit's parts
// hold them: at one place the pairs that close (innermost first), then the
// codes that stand alone (a code whose start is its end), then the pairs
// that open (outermost first; a mark's range, numbered after the
// formatting, outside a stretch over the same text).
struct RunCodeEvent {
  enum class Kind { Close, Alone, Open };
  std::uint64_t place = 0;
  Kind kind = Kind::Alone;
  std::uint64_t id = 0;
};
std::vector<RunCodeEvent> run_code_events(const std::vector<CodeSpan>& spans);
// "b<id>", "e<id>" or "x<id>", and the code's kind.
std::string run_code_name(const RunCodeEvent& event);
InlineTagKind run_code_kind(const RunCodeEvent& event);

// The unit's tags as the client makes them from stretches: the text cut at
// each stretch, which stands between an opening code "b<id>" and a closing
// code "e<id>" paired by the id.
InterchangeTags source_tags(std::string_view source, const std::vector<CodeSpan>& spans);

// The text with the token "{VARNO_P<n>}" for each code of the stretches,
// numbered in order: each stretch has an opening and a closing code.
std::string projected_run_text(std::string_view text, const std::vector<CodeSpan>& spans);

// Whether the default projection may find a placeholder in the text.
bool may_hold_placeholder(std::string_view text) noexcept;

// The stretches a translation's code parts lay on `text`, as the worker
// takes them; none unless the parts spell exactly the text and pair up flat
// (`fallback` stands for codes the parts name but `tag_map` lacks).
std::optional<std::vector<CodeSpan>> target_code_spans(std::string_view text, const TagMap& tag_map,
                                                       const std::vector<InterchangePart>& parts,
                                                       const TagMap* fallback);

// The payload of one TRANSLATION_UNIT frame, compact JSON with the text as
// it stands (no escaping beyond what JSON needs), members in the client's
// order. `extensions` is written when given, `codes` when not empty.
std::string translation_unit_payload(std::string_view unit_id, std::string_view source, std::string_view target,
                                     const std::optional<std::string>& target_locale,
                                     const OrderedStringMap* extensions, const std::vector<CodeSpan>& codes);

// A whole frame: header (required flag set, protocol 1.0) and payload.
std::string frame_bytes(std::uint16_t frame_type, const RequestId& request, std::string_view payload);

}  // namespace varno::office
