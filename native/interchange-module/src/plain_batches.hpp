#pragma once

// What the native JSON i18n and CSV readers share between reading their
// units and handing them to Python. A thread of the reader's own reads a
// chunk of units, projects the placeholders of each that may hold one
// (without the interpreter lock), encodes their tags as compact records and
// lays the chunk out flat: every text in one buffer. The interpreter's
// thread makes the Python records from the flat chunk while the next one is
// read; it frees a few blocks per chunk, the reading thread everything else,
// so neither waits on the other's memory. A unit the engine refuses ends the
// chunk there, and the reader declines, so that the per-unit road reports
// the engine's error at that unit.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "convert/classes.hpp"
#include "convert/lean_tags.hpp"
#include "po_projection.hpp"
#include "pyx/entry.hpp"
#include "pyx/python.hpp"
#include "pyx/ref.hpp"
#include "varno/batch_prefetch.hpp"
#include "varno/helper_thread.hpp"
#include "varno/json_i18n_units.hpp"
#include "varno/unit.hpp"

namespace ixn::plain {

// The projection of the reader's `runtime_placeholders`,
// `inline_placeholders` and `syntaxes` arguments; nullopt when both
// switches are off.
std::optional<po::PoProjection> projection_arguments(PyObject* runtime_placeholders, PyObject* inline_placeholders,
                                                     PyObject* syntaxes);

// The reason a reader gives when the engine refused one of its units.
inline constexpr const char* kEngineRefused = "the placeholder engine refused a unit";

// Units a reader makes at a time, ahead of the batches Python asks for.
inline constexpr std::size_t kChunkUnits = 1024;

// A chunk of units laid out flat. Texts are spans of `bytes`.
struct FlatChunk {
  struct Span {
    std::size_t start = 0;
    std::size_t size = 0;
    bool present = false;
  };
  struct Target {
    Span locale;
    Span text;
    varno::NativeTranslationStatus status = varno::NativeTranslationStatus::Unknown;
    Span tags;
  };
  struct Extension {
    Span key;
    Span value;
  };
  struct Unit {
    Span id;
    Span source;
    Span target;
    varno::NativeTranslationStatus status = varno::NativeTranslationStatus::Unknown;
    Span tags;
    std::size_t targets_begin = 0;
    std::size_t targets_end = 0;
    Span comment;
    std::size_t extensions_begin = 0;
    std::size_t extensions_end = 0;
    // JSON i18n: the bytes of the id's "#" suffix, and the path's text where
    // the id cannot spell it.
    std::size_t suffix_bytes = 0;
    Span json_path;
  };

  std::string bytes;
  std::vector<Unit> units;
  std::vector<Target> targets;
  std::vector<Extension> extensions;
  bool ended = false;
  std::optional<std::string> declined;
  bool last() const noexcept { return ended || declined.has_value(); }
  // Empties the chunk, keeping its storage for the next one.
  void reset() noexcept {
    bytes.clear();
    units.clear();
    targets.clear();
    extensions.clear();
    ended = false;
    declined.reset();
  }
  std::string_view text(const Span& span) const noexcept { return std::string_view(bytes).substr(span.start, span.size); }
};

// The projection of a reader's units, run on two threads: the reader's own
// and a helper beside it, each taking the chunk's next few units until none
// are left. Each thread has its own copy of the projection (its options for
// gettext flags are remembered per thread). Where no helper can be started,
// or no core is free for one, the reader's thread projects the whole chunk;
// a helper that has not begun when the units run out is not waited for.
class ChunkProjection {
 public:
  explicit ChunkProjection(std::optional<po::PoProjection> projection);
  ChunkProjection(const ChunkProjection&) = delete;
  ChunkProjection& operator=(const ChunkProjection&) = delete;

  bool active() const noexcept { return own_.has_value(); }
  // Projects and encodes units [0, count), `unit(i)` giving unit i: the
  // index of the first unit the engine refused, or `count`.
  std::size_t project(std::size_t count, const std::function<varno::InterchangeUnit&(std::size_t)>& unit,
                      std::vector<convert::EncodedTags>& encoded);

 private:
  // Takes units of the chunk at hand until none are left.
  void share(std::optional<po::PoProjection>& projection) noexcept;

  std::optional<po::PoProjection> own_;
  std::optional<po::PoProjection> helper_copy_;
  // The chunk at hand, while it is projected.
  const std::function<varno::InterchangeUnit&(std::size_t)>* unit_ = nullptr;
  std::vector<convert::EncodedTags>* encoded_ = nullptr;
  std::size_t count_ = 0;
  std::atomic<std::size_t> next_{0};
  std::atomic<std::size_t> refused_{0};
  varno::CoreRoom room_;
  // Declared last: it finishes the job it has begun before the rest goes.
  varno::HelperThread helper_;
};

// Projects each unit that may need it, encodes its tags and appends it to
// the chunk, `extra` filling the reader's own fields of the flat unit; ends
// the chunk at a unit the engine refuses. Runs without the interpreter lock.
template <class Entry, class UnitOf, class Extra>
void add_units(ChunkProjection& projection, std::vector<Entry>& entries, FlatChunk& chunk, UnitOf unit_of,
               Extra extra);

// The units [begin, end) of a chunk as a list of (unit_id, Data); with
// `json_extensions`, each unit's extensions are its deferred JSON i18n ones.
pyx::Ref plain_pairs(const FlatChunk& chunk, std::size_t begin, std::size_t end,
                     const convert::DataModelClasses& classes, bool json_extensions);

// The chunks a reader's thread made, handed out in batches of the size
// Python asks for.
class HandedChunks {
 public:
  const std::optional<std::string>& declined() const noexcept { return declined_; }

  // The range [begin, end) of the chunk at hand that the next batch of up
  // to `count` units takes, `next` giving the next chunk (called without
  // the interpreter lock) once the one at hand is used up; an empty range
  // once every unit was handed out.
  template <class Next>
  std::pair<std::size_t, std::size_t> take(std::size_t count, Next&& next);
  const FlatChunk& chunk() const noexcept { return chunk_; }

 private:
  FlatChunk chunk_;
  std::size_t at_ = 0;
  bool done_ = false;
  std::optional<std::string> declined_;
};

// A reader's units from its first batch on: the reading thread, the
// projection, and the chunks handed out. `Reader` has read(count, out),
// giving Units, End or Declined, and declined(); it belongs to the thread
// once the first batch is asked for.
template <class Reader, class Entry>
class UnitStream {
 public:
  UnitStream(Reader& reader, std::unique_ptr<ChunkProjection> projection, bool json_extensions)
      : reader_(reader), projection_(std::move(projection)), json_extensions_(json_extensions) {}

  // Up to `batch_size` more units as a list of (unit_id, Data); an empty
  // list once every unit was handed out. Needs the interpreter lock.
  pyx::Ref read_batch(std::size_t batch_size);
  const std::optional<std::string>& declined() const noexcept { return handed_.declined(); }

 private:
  void fill(FlatChunk& chunk);

  Reader& reader_;
  std::unique_ptr<ChunkProjection> projection_;
  bool json_extensions_;
  std::vector<Entry> read_;  // the thread's units at hand
  // Declared after what its thread uses, so it stops first.
  std::unique_ptr<varno::BatchPrefetcher<FlatChunk>> prefetch_;
  HandedChunks handed_;
};

// The unit of a reader's entry, and the entry's own fields of its flat unit.
varno::InterchangeUnit& unit_of(varno::JsonI18nUnit& entry) noexcept;
varno::InterchangeUnit& unit_of(varno::UnitEntry& entry) noexcept;
void add_own_fields(FlatChunk& chunk, varno::JsonI18nUnit& entry, FlatChunk::Unit& flat);
void add_own_fields(FlatChunk& chunk, varno::UnitEntry& entry, FlatChunk::Unit& flat);

// ---- templates

template <class Reader, class Entry>
void UnitStream<Reader, Entry>::fill(FlatChunk& chunk) {
  chunk.reset();
  read_.clear();
  const auto step = reader_.read(kChunkUnits, read_);
  add_units(*projection_, read_, chunk, [](Entry& entry) -> varno::InterchangeUnit& { return unit_of(entry); },
            [&chunk](Entry& entry, FlatChunk::Unit& flat) { add_own_fields(chunk, entry, flat); });
  read_.clear();
  if (!chunk.declined && step == Reader::Step::Declined) chunk.declined = reader_.declined();
  chunk.ended = step == Reader::Step::End;
}

template <class Reader, class Entry>
pyx::Ref UnitStream<Reader, Entry>::read_batch(std::size_t batch_size) {
  if (!prefetch_) {
    prefetch_ = std::make_unique<varno::BatchPrefetcher<FlatChunk>>([this](FlatChunk& chunk) { fill(chunk); },
                                                                   [](const FlatChunk& chunk) { return chunk.last(); });
  }
  const auto [begin, end] =
      handed_.take(batch_size, [this](FlatChunk spent) { return prefetch_->next(std::move(spent)); });
  const auto classes = convert::import_data_model_classes();
  return plain_pairs(handed_.chunk(), begin, end, classes, json_extensions_);
}

void append_unit(FlatChunk& chunk, varno::InterchangeUnit& unit, convert::EncodedTags& encoded,
                 FlatChunk::Unit& flat);
FlatChunk::Span append_text(FlatChunk& chunk, std::string_view text);

template <class Entry, class UnitOf, class Extra>
void add_units(ChunkProjection& projection, std::vector<Entry>& entries, FlatChunk& chunk, UnitOf unit_of,
               Extra extra) {
  thread_local std::vector<convert::EncodedTags> encoded;
  encoded.resize(entries.size());
  const std::function<varno::InterchangeUnit&(std::size_t)> unit = [&](std::size_t i) -> varno::InterchangeUnit& {
    return unit_of(entries[i]);
  };
  const std::size_t kept = projection.project(entries.size(), unit, encoded);
  chunk.units.reserve(chunk.units.size() + kept);
  for (std::size_t i = 0; i < kept; ++i) {
    FlatChunk::Unit& flat = chunk.units.emplace_back();
    extra(entries[i], flat);
    append_unit(chunk, unit_of(entries[i]), encoded[i], flat);
  }
  // The units from a refused one on are left to the per-unit road.
  if (kept < entries.size()) chunk.declined = kEngineRefused;
}

template <class Next>
std::pair<std::size_t, std::size_t> HandedChunks::take(std::size_t count, Next&& next) {
  if (done_) return {0, 0};
  if (at_ == chunk_.units.size()) {
    {
      // The spent chunk is handed back to be freed where it was made.
      FlatChunk spent = std::move(chunk_);
      pyx::AllowThreads unlocked;
      chunk_ = next(std::move(spent));
    }
    at_ = 0;
  }
  const std::size_t begin = at_;
  at_ = std::min(chunk_.units.size(), at_ + count);
  if (at_ == chunk_.units.size() && chunk_.last()) {
    done_ = true;
    declined_ = chunk_.declined;
  }
  return {begin, at_};
}

}  // namespace ixn::plain
