/*
 * Takes parsed units to Python records in two stages. First the placeholder projection runs over a
 * chunk, possibly shared with a helper thread, and the units' texts are copied into one byte
 * buffer addressed by spans and index ranges. Then `plain_pairs` reads that flat form under the
 * interpreter lock and builds a list of (id, data) tuples. Projection has to come before
 * flattening, since `append_unit` copies the encoded tags along with the texts.
 */
#include "plain_batches.hpp"

#include <array>
#include <string_view>

#include "convert/deferred_extensions.hpp"
#include "pyx/error.hpp"
#include "pyx/gc_pause.hpp"
#include "pyx/values.hpp"

namespace ixn::plain {

namespace {

using pyx::Ref;

// Explicit syntaxes always call for the engine; otherwise a unit needs gettext flags or text that
// may hold a placeholder. Units that fail all three tests skip option lookup and scanning.
bool needs_engine(const po::PoProjection& projection, const varno::InterchangeUnit& unit) noexcept {
  return projection.syntaxes || po::gettext_flags(unit) != nullptr || po::may_hold_placeholder(unit);
}

// An absent text adds no bytes and later becomes None, while an empty one gets a present span of
// length 0 and becomes an empty str.
FlatChunk::Span append_optional(FlatChunk& chunk, const std::optional<std::string>& text) {
  if (!text) return {};
  return append_text(chunk, *text);
}

// Short texts that come back in one place from unit to unit (locales,
// extension keys): the str made for one is handed out again while the same
// text keeps coming.
class RepeatedStrs {
 public:
  // Returns a new reference, and the entry keeps its own. With "de", "de", "fr" arriving at place
  // 0, the second call reuses the first str and the third replaces it. Places from 16 on are made
  // anew each time.
  PyObject* get(std::size_t place, std::string_view text) {
    if (place >= kPlaces) return pyx::new_str(text);
    Entry& entry = entries_[place];
    if (!entry.object || entry.text != text) {
      entry.object = Ref(pyx::new_str(text));
      entry.text.assign(text);
    }
    return Py_NewRef(entry.object.get());
  }

 private:
  static constexpr std::size_t kPlaces = 16;
  struct Entry {
    std::string text;
    Ref object;
  };
  std::array<Entry, kPlaces> entries_;
};

// The arguments are borrowed, so the caller's Refs must live until the call returns. A null result
// means the callable raised, and that exception is passed on as it stands.
template <std::size_t N>
Ref call(PyObject* callable, const std::array<PyObject*, N>& args) {
  Ref result(PyObject_Vectorcall(callable, args.data(), N, nullptr));
  if (!result) throw pyx::PythonErrorSet{};
  return result;
}

Ref str_of(const FlatChunk& chunk, const FlatChunk::Span& span) { return Ref(pyx::new_str(chunk.text(span))); }

Ref optional_str_of(const FlatChunk& chunk, const FlatChunk::Span& span) {
  if (!span.present) return Ref::borrow(Py_None);
  return str_of(chunk, span);
}

// Without tags the record keeps what its constructor was given. Units and targets go through
// different attach functions, so `unit_side` has to match the kind of record.
void attach(PyObject* record, const FlatChunk& chunk, const FlatChunk::Span& tags, bool unit_side) {
  if (!tags.present) return;
  if (unit_side) {
    convert::attach_encoded_tags(record, chunk.text(tags));
  } else {
    convert::attach_encoded_target_tags(record, chunk.text(tags));
  }
}

}  // namespace

std::optional<po::PoProjection> projection_arguments(PyObject* runtime_placeholders, PyObject* inline_placeholders,
                                                     PyObject* syntaxes) {
  return po::projection_arguments(runtime_placeholders, inline_placeholders, syntaxes, "syntaxes");
}

// Below this many units a chunk is projected on one thread: handing half of
// it over would cost more than it saves.
constexpr std::size_t kSplitUnits = 64;

// Returns false when the unit is refused, either because no options could be found for it or
// because the projection itself declined. The slot in `encoded` is also written when the engine is
// skipped, so tags from an earlier use cannot reach this unit.
bool project_and_encode(std::optional<po::PoProjection>& projection, varno::InterchangeUnit& unit,
                        convert::EncodedTags& encoded) {
  if (!projection || !needs_engine(*projection, unit)) {
    encoded.unit.reset();
    encoded.targets.assign(unit.targets.size(), std::nullopt);
    return true;
  }
  std::string failure;
  const auto* options = po::options_for(*projection, unit, failure);
  // The text in `failure` goes no further; the caller learns only that the unit was refused.
  if (options == nullptr) return false;
  // The readers' texts carry no tags: their projection is encoded as it is made.
  return !convert::project_plain_unit_encoded(unit, *options, projection->flags, encoded);
}

varno::InterchangeUnit& unit_of(varno::JsonI18nUnit& entry) noexcept { return entry.unit; }
varno::InterchangeUnit& unit_of(varno::UnitEntry& entry) noexcept { return entry.second; }

void add_own_fields(FlatChunk& chunk, varno::JsonI18nUnit& entry, FlatChunk::Unit& flat) {
  flat.id = append_text(chunk, entry.id);
  flat.suffix_bytes = entry.suffix_bytes;
  if (entry.json_path) flat.json_path = append_text(chunk, *entry.json_path);
}

// Sets only the id: the suffix length and path are read by `plain_pairs` just when
// `json_extensions` is true.
void add_own_fields(FlatChunk& chunk, varno::UnitEntry& entry, FlatChunk::Unit& flat) {
  flat.id = append_text(chunk, entry.first);
}

// The span is taken before the append, so it starts at the old end: with 5 bytes held, "abc" gets
// offset 5 and length 3. Offsets stay right when the buffer reallocates, which pointers would not.
FlatChunk::Span append_text(FlatChunk& chunk, std::string_view text) {
  FlatChunk::Span span{chunk.bytes.size(), text.size(), true};
  chunk.bytes.append(text);
  return span;
}

// Targets and extensions go into vectors shared by the whole chunk, and the unit keeps half-open
// ranges into them. With 4 targets already held, a unit with 2 gets the range 4 to 6. Units must
// therefore be appended one after another, never interleaved.
void append_unit(FlatChunk& chunk, varno::InterchangeUnit& unit, convert::EncodedTags& encoded, FlatChunk::Unit& flat) {
  flat.source = append_text(chunk, unit.source);
  flat.target = append_optional(chunk, unit.target);
  flat.status = unit.status;
  flat.tags = append_optional(chunk, encoded.unit);
  flat.targets_begin = chunk.targets.size();
  for (std::size_t i = 0; i < unit.targets.size(); ++i) {
    const auto& [locale, target] = unit.targets[i];
    FlatChunk::Target& made = chunk.targets.emplace_back();
    made.locale = append_text(chunk, locale);
    made.text = append_optional(chunk, target.text);
    made.status = target.status;
    if (i < encoded.targets.size()) made.tags = append_optional(chunk, encoded.targets[i]);
  }
  flat.targets_end = chunk.targets.size();
  // Only the first comment's context is carried over.
  if (!unit.comments.empty()) flat.comment = append_text(chunk, unit.comments.front().context);
  flat.extensions_begin = chunk.extensions.size();
  for (const auto& [key, value] : unit.extensions) {
    chunk.extensions.push_back({append_text(chunk, key), append_text(chunk, value)});
  }
  flat.extensions_end = chunk.extensions.size();
}

// The helper thread gets its own copy, so two threads never work on the same projection object. It
// is copied from `own_` because the parameter has already been moved from.
ChunkProjection::ChunkProjection(std::optional<po::PoProjection> projection) : own_(std::move(projection)) {
  if (own_) helper_copy_ = own_;
}

// Runs on the calling thread and the helper alike, each claiming blocks of 8 by the atomic
// counter. For 20 units the blocks are 0-7, 8-15 and 16-19, and the next claim, at 24, ends the
// loop. Blocks go out in ascending order and a thread stops only at or past a refused index, so
// every unit below the final `refused_` has been projected.
void ChunkProjection::share(std::optional<po::PoProjection>& projection) noexcept {
  constexpr std::size_t kStep = 8;
  while (true) {
    const std::size_t begin = next_.fetch_add(kStep);
    if (begin >= count_) return;
    const std::size_t end = std::min(count_, begin + kStep);
    for (std::size_t i = begin; i < end; ++i) {
      // A unit past one already refused is not worth projecting.
      if (i >= refused_.load(std::memory_order_relaxed)) return;
      bool projected = false;
      try {
        projected = project_and_encode(projection, (*unit_)(i), (*encoded_)[i]);
      } catch (...) {
        // Out of memory: the unit counts as refused, and the per-unit road
        // reads on from there.
      }
      if (!projected) {
        std::size_t known = refused_.load();
        // Lowers `refused_` to the smallest refused index. A failed exchange reloads `known`: if
        // this thread refuses 17 while the other has stored 5, the loop ends and 5 stands.
        while (i < known && !refused_.compare_exchange_weak(known, i)) {
        }
        return;
      }
    }
  }
}

// Returns how many leading units are ready: with 100 units and the first refusal at 37 the result
// is 37, and with none it is 100. `encoded` needs at least `count` slots, and the arguments must
// stay alive until the helper is finished, as only their addresses are stored.
std::size_t ChunkProjection::project(std::size_t count,
                                     const std::function<varno::InterchangeUnit&(std::size_t)>& unit,
                                     std::vector<convert::EncodedTags>& encoded) {
  unit_ = &unit;
  encoded_ = &encoded;
  count_ = count;
  next_.store(0);
  refused_.store(count);
  // The counters above are set first because the helper may start at once. The offer comes last in
  // the condition, so nothing is handed over unless the other tests pass.
  const bool offered = own_ && count >= kSplitUnits && room_.spare() && helper_.offer([this] { share(helper_copy_); });
  share(own_);
  // Every unit is taken: a helper still to begin has nothing left to do.
  if (offered) helper_.finish();
  // Read after the helper is finished, since its last block can still lower the value.
  return refused_.load();
}

// Builds the pairs for units `begin` up to but not including `end`, with `begin` not above `end`.
// The list is created at full length and filled by position, so for a range starting at 64, unit
// 64 lands in slot 0.
pyx::Ref plain_pairs(const FlatChunk& chunk, std::size_t begin, std::size_t end,
                     const convert::DataModelClasses& classes, bool json_extensions) {
  const pyx::GcPause no_collection;
  RepeatedStrs locales;
  RepeatedStrs keys;
  Ref list(pyx::check_created(PyList_New(static_cast<Py_ssize_t>(end - begin)), "list"));
  for (std::size_t i = begin; i < end; ++i) {
    const FlatChunk::Unit& unit = chunk.units[i];
    Ref id = str_of(chunk, unit.id);
    Ref source = str_of(chunk, unit.source);
    Ref target = optional_str_of(chunk, unit.target);
    Ref targets = Ref::borrow(classes.omitted_dict.get());
    if (unit.targets_end > unit.targets_begin) {
      targets = Ref(pyx::check_created(PyDict_New(), "dict"));
      for (std::size_t t = unit.targets_begin; t < unit.targets_end; ++t) {
        const FlatChunk::Target& entry = chunk.targets[t];
        Ref text = optional_str_of(chunk, entry.text);
        // Arguments are passed by position, so their order must follow the class's own parameters;
        // the same holds for the Comment and Data calls below.
        Ref record = call<7>(classes.TargetData.get(),
                             {text.get(), classes.status_member(entry.status), Py_None, Py_None,
                              classes.omitted_meta.get(), classes.omitted_list.get(), classes.omitted_dict.get()});
        attach(record.get(), chunk, entry.tags, false);
        // The place is the target's position within its unit, so units that list their locales in
        // the same order share the strs.
        Ref locale(locales.get(t - unit.targets_begin, chunk.text(entry.locale)));
        if (PyDict_SetItem(targets.get(), locale.get(), record.get()) < 0) throw pyx::PythonErrorSet{};
      }
    }
    Ref comments = Ref::borrow(classes.omitted_list.get());
    if (unit.comment.present) {
      Ref context = str_of(chunk, unit.comment);
      Ref comment = call<5>(classes.Comment.get(),
                            {context.get(), Py_None, Py_None, Py_None, classes.omitted_dict.get()});
      comments = Ref(pyx::check_created(PyList_New(1), "list"));
      PyList_SET_ITEM(comments.get(), 0, comment.release());
    }
    Ref extensions = Ref::borrow(classes.omitted_dict.get());
    // JSON units get their extensions from the id, suffix length and path, and any extension range
    // in the chunk is ignored.
    if (json_extensions) {
      std::optional<std::string> path;
      if (unit.json_path.present) path.emplace(chunk.text(unit.json_path));
      extensions = convert::deferred_json_extensions(id.get(), unit.suffix_bytes, path);
    } else if (unit.extensions_end > unit.extensions_begin) {
      extensions = Ref(pyx::check_created(PyDict_New(), "dict"));
      for (std::size_t e = unit.extensions_begin; e < unit.extensions_end; ++e) {
        const FlatChunk::Extension& entry = chunk.extensions[e];
        Ref key(keys.get(e - unit.extensions_begin, chunk.text(entry.key)));
        Ref value = str_of(chunk, entry.value);
        if (PyDict_SetItem(extensions.get(), key.get(), value.get()) < 0) throw pyx::PythonErrorSet{};
      }
    }
    Ref data = call<11>(classes.Data.get(),
                        {source.get(), target.get(), targets.get(), Py_None, Py_None, classes.omitted_meta.get(),
                         classes.status_member(unit.status), comments.get(), Py_None, Py_None, extensions.get()});
    attach(data.get(), chunk, unit.tags, true);
    Ref pair(pyx::check_created(PyTuple_New(2), "tuple"));
    // SET_ITEM takes over the reference, hence the release. The id is given up only here because
    // the deferred extensions above still needed it.
    PyTuple_SET_ITEM(pair.get(), 0, id.release());
    PyTuple_SET_ITEM(pair.get(), 1, data.release());
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i - begin), pair.release());
  }
  return list;
}

}  // namespace ixn::plain
