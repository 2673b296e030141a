#pragma once

// Streaming reader of XLIFF 1.2, XLIFF 2.x and TMX 1.4: one record per
// translation unit, in batches under a count limit and a memory budget,
// while the document header fills in. No interpreter objects are touched.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "varno/interchange_error.hpp"
#include "varno/interchange_record.hpp"
#include "varno/unit.hpp"

namespace varno {

enum class ReaderMode : std::uint8_t { Full = 0, Text = 1, TextStatus = 2 };
std::optional<ReaderMode> parse_reader_mode(std::string_view text) noexcept;

// A unit's raw bytes beyond this are refused.
inline constexpr std::uint64_t kComplexUnitLimit = 67'108'864;
// The estimated bytes one batch may hold (plus one record).
inline constexpr std::uint64_t kBatchByteBudget = 16'777'216;

class InterchangeReader;

struct InterchangeReaderDeleter {
  void operator()(InterchangeReader* reader) const noexcept;
};
using InterchangeReaderPtr = std::unique_ptr<InterchangeReader, InterchangeReaderDeleter>;

struct InterchangeOpenOptions {
  bool is_xliff = true;
  std::optional<std::string> source_language;
  std::optional<std::string> target_language;
  ReaderMode mode = ReaderMode::Full;
  bool strict_validation = false;
  // Full mode: notes of plain text (XLIFF 1.2 and TMX unit notes, XLIFF 2
  // unit notes) are passed as reserved "__varno_native_*note." extensions
  // and leave the unit simple. Off, such a unit is complex and carries its
  // XML, for callers that read the notes from it themselves.
  bool read_notes = false;
  // Units the package's element readers would read from their XML are read
  // here as those readers read them: the inline codes of a segment are built
  // into the record's segments (namespaced inline markup aside), and an
  // XLIFF 1.2 unit's attributes and children those readers pass over
  // (`seg-source`, `alt-trans`, a tool's own elements) leave it simple. Off,
  // such a unit is complex and carries its XML.
  bool rich_units = false;
};

// Opens the file and reads up to the first unit.
IxResult<InterchangeReaderPtr> open_interchange_reader(const std::string& path, const InterchangeOpenOptions& options);

struct InterchangeBatch {
  std::vector<InterchangeRecord> records;
  std::optional<InterchangeError> error;
  bool finished = false;  // no record deferred and the input has ended
};
InterchangeBatch read_interchange_batch(InterchangeReader& reader, std::size_t max_units);

// The live header: it grows as units are read.
const DocumentHeader& interchange_reader_header(const InterchangeReader& reader) noexcept;

// The languages a TMX header names itself (`srclang`, `tgtlang`), as written
// and whatever languages the caller asked for; unset when absent. Complete
// once the reader is open, since the header comes before the first unit.
struct InterchangeHeaderLanguages {
  std::optional<std::string> source;
  std::optional<std::string> target;
};
const InterchangeHeaderLanguages& interchange_reader_header_languages(const InterchangeReader& reader) noexcept;

// True when the header phase reached the end of input with no unit pending.
bool interchange_reader_exhausted(const InterchangeReader& reader) noexcept;

// Releases the reader in `slot`, if any, and moves its header into `retained`.
void release_interchange_reader(InterchangeReaderPtr& slot, DocumentHeader& retained) noexcept;

// The estimated memory of one record, saturating.
std::uint64_t estimate_record_size(const InterchangeRecord& record) noexcept;

}  // namespace varno
