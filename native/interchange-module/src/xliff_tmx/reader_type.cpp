// The class Reader: XLIFF and TMX read in batches of plain tuples.

#include <array>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <memory>
#include <new>
#include <vector>

#include "entries.hpp"
#include "convert/classes.hpp"
#include "convert/lean_tags.hpp"
#include "convert/to_python.hpp"
#include "xliff_tmx/interchange_common.hpp"
#include "xliff_tmx/record_codes.hpp"
#include "placeholder_args.hpp"
#include "pyx/access.hpp"
#include "pyx/args.hpp"
#include "pyx/entry.hpp"
#include "pyx/gc_pause.hpp"
#include "pyx/values.hpp"
#include "varno/helper_thread.hpp"
#include "varno/interchange_prefetch.hpp"
#include "varno/placeholder.hpp"

namespace ixn {

namespace {

using pyx::Ref;

namespace ph = varno::placeholder;

// Placeholder projection applied to the plain records as they are read, so
// that an extraction's units never make the round trip through Python
// objects and back that a separate projection call costs.
struct ReaderProjection {
  ph::ProjectionFlags flags;
  ph::PlaceholderOptions options;
  // The threads a batch's records are projected on.
  std::size_t workers = 1;
};

// What projecting a plain record gave besides its projected texts, which
// replace the record's own: the unit's tags and those of each target pair,
// encoded as their compact records already, where they were projected,
// without the interpreter lock.
struct ProjectedTags {
  std::optional<std::string> tags;
  std::vector<std::optional<std::string>> targets;
};

// The record's texts and codes as the unit the element readers make of it:
// the unit's tags hold the source's codes and its own target's (an XLIFF
// unit's one translation), each target pair its own. The record's segments
// are copied: they stay the record's should the engine refuse the unit.
varno::InterchangeUnit unit_of_record(const varno::InterchangeRecord& record, bool xliff) {
  varno::InterchangeUnit unit;
  unit.source = record.source;
  unit.target = record.target;
  unit.tags = lib::unit_tags(std::optional<varno::InterchangeSegment>(record.source_segment),
                             std::optional<varno::InterchangeSegment>(lib::own_target_segment(record, xliff)));
  unit.targets.reserve(record.target_pairs.size());
  for (std::size_t i = 0; i < record.target_pairs.size(); ++i) {
    varno::InterchangeTarget target;
    target.text = record.target_pairs[i].second;
    if (i < record.target_pair_segments.size()) {
      target.tags = lib::target_tags(std::optional<varno::InterchangeSegment>(record.target_pair_segments[i]));
    }
    unit.targets.emplace_back(record.target_pairs[i].first, std::move(target));
  }
  return unit;
}

// Whether the record may be a form of a gettext plural entry ("id[N]"):
// the caller completes the entry's texts from the forms' sources as read,
// so these are projected only once the entry is complete.
bool may_be_plural_form(std::string_view unit_id) noexcept {
  return !unit_id.empty() && unit_id.back() == ']' && unit_id.find('[') != std::string_view::npos;
}

// Projects a plain record's texts in place. Complex records, records with
// gettext flags (whose options depend on them), plural forms and records the
// engine refuses are left as read, for the caller to project.
std::optional<ProjectedTags> project_record(varno::InterchangeRecord& record, const ReaderProjection& projection,
                                           bool xliff) {
  if (record.complex || varno::find_extension(record.extensions, "flags") != nullptr ||
      may_be_plural_form(record.unit_id)) {
    return std::nullopt;
  }
  auto projected = ph::project_unit_placeholders(unit_of_record(record, xliff), projection.options, projection.flags);
  if (!projected.ok()) return std::nullopt;
  varno::InterchangeUnit& result = projected.value();
  // The projection's codes take the place of those read.
  record.source_segment.reset();
  record.target_segment.reset();
  record.target_pair_segments.clear();
  record.source = std::move(result.source);
  record.target = std::move(result.target);
  ProjectedTags tags;
  tags.tags = convert::encode_tags(result.tags);
  tags.targets.reserve(result.targets.size());
  for (std::size_t i = 0; i < result.targets.size(); ++i) {
    record.target_pairs[i].second = std::move(*result.targets[i].second.text);
    tags.targets.push_back(convert::encode_target_tags(result.targets[i].second.tags));
  }
  return tags;
}

// What a record's last item is made of, encoded where the batch was read:
// its projected codes (`projected`), or the codes as read for a record left
// to the caller or read without projection.
struct RecordCodes {
  bool projected = false;
  lib::EncodedCodes codes;
};

// The projection's codes (encoded where they were projected), or the
// record's own, encoded, when it was left as read. Needs no interpreter lock.
RecordCodes encode_record_codes(varno::InterchangeRecord& record, std::optional<ProjectedTags>&& projected,
                                bool xliff) {
  RecordCodes made;
  if (!projected) {
    made.codes = lib::encode_codes(record, xliff);
    return made;
  }
  made.projected = true;
  made.codes.any = projected->tags.has_value();
  made.codes.unit = std::move(projected->tags);
  made.codes.targets.reserve(projected->targets.size());
  for (auto& target : projected->targets) {
    made.codes.any = made.codes.any || target.has_value();
    made.codes.targets.push_back(std::move(target));
  }
  return made;
}

// The last item of a record: for a projected one True when projection found
// nothing, else (compact tags or None, [compact tags or None for each target
// pair], True); for one left to the caller the codes as read,
// `lib::codes_item` with False, or None for a plain one.
Ref projection_to_py(RecordCodes&& made) {
  if (made.projected && !made.codes.any) return Ref::borrow(Py_True);
  return lib::codes_item(std::move(made.codes), made.projected);
}

// Helper threads that project a batch's records beside the caller's, one
// fewer than the workers asked for, used only while cores are free.
struct ProjectionHelpers {
  explicit ProjectionHelpers(std::size_t workers)
      : count(workers > 1 ? workers - 1 : 0), threads(std::make_unique<varno::HelperThread[]>(count)) {}
  std::size_t count;
  std::unique_ptr<varno::HelperThread[]> threads;
  varno::CoreRoom room{2};
};

// Projects the batch's records, in pieces taken by the caller's thread and
// the helpers when the batch is large enough to share and a core is free.
std::vector<std::optional<ProjectedTags>> project_batch(std::vector<varno::InterchangeRecord>& records,
                                                        const ReaderProjection& projection, bool xliff,
                                                        ProjectionHelpers* helpers) {
  std::vector<std::optional<ProjectedTags>> projected(records.size());
  const auto run = [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) projected[i] = project_record(records[i], projection, xliff);
  };
  constexpr std::size_t kLeastPerThread = 16;
  const std::size_t sharing = helpers == nullptr ? 0 : std::min(helpers->count, records.size() / kLeastPerThread);
  if (sharing == 0 || !helpers->room.spare()) {
    run(0, records.size());
    return projected;
  }
  varno::run_in_pieces(records.size(), kLeastPerThread, run, std::span<varno::HelperThread>(helpers->threads.get(), sharing));
  return projected;
}

// A batch as the reader read it, with its records' codes: projected, or as
// read, encoded (and their tag records released) without the interpreter
// lock.
struct ReadBatch {
  varno::InterchangeBatch batch;
  std::vector<RecordCodes> codes;
};

ReadBatch projected_batch(varno::InterchangeBatch&& batch, const std::optional<ReaderProjection>& projection,
                          bool xliff, ProjectionHelpers* helpers) {
  ReadBatch read;
  read.batch = std::move(batch);
  std::vector<std::optional<ProjectedTags>> projected;
  if (projection) projected = project_batch(read.batch.records, *projection, xliff, helpers);
  read.codes.resize(read.batch.records.size());
  for (std::size_t i = 0; i < read.batch.records.size(); ++i) {
    std::optional<ProjectedTags> done = projection ? std::move(projected[i]) : std::nullopt;
    read.codes[i] = encode_record_codes(read.batch.records[i], std::move(done), xliff);
  }
  return read;
}

struct ReaderState {
  pyx::AccessFlag access;
  bool xliff = true;
  // The file read, named by its refusals.
  std::string path;
  std::optional<ReaderProjection> projection;
  varno::InterchangeReaderPtr reader;
  varno::DocumentHeader retained;
  // Read with the header, before the first unit; kept after the release.
  varno::InterchangeHeaderLanguages header_languages;
  std::optional<varno::InterchangeError> deferred;
  bool exhausted = false;

  // With several projecting workers the stages overlap: a thread of its own
  // parses the batches ahead (the reader is that thread's until it is gone),
  // and the next batch is projected on the workers while the caller builds
  // its objects from this one. Declared last, so that both stop before the
  // reader goes.
  std::optional<varno::InterchangePrefetcher> prefetcher;
  std::optional<ProjectionHelpers> helpers;
  varno::CoreRoom room;
  varno::WorkAhead<ReadBatch> ahead{[this]() {
    return projected_batch(std::move(prefetcher->next().batch), projection, xliff, helpers ? &*helpers : nullptr);
  }};

  // While batches are parsed ahead, the header as it was before they were:
  // the parsing thread is changing the live one.
  const varno::DocumentHeader& header() const noexcept {
    return reader && !prefetcher ? varno::interchange_reader_header(*reader) : retained;
  }
  bool reads_ahead() const noexcept { return projection && projection->workers > 1; }
  ProjectionHelpers* batch_helpers() {
    if (!reads_ahead()) return nullptr;
    if (!helpers) helpers.emplace(projection->workers);
    return &*helpers;
  }
  // The next batch, parsed and projected; called without the interpreter lock.
  ReadBatch next_batch(std::size_t batch_size) {
    if (ahead.started()) return ahead.take();
    if (!reads_ahead()) {
      return projected_batch(varno::read_interchange_batch(*reader, batch_size), projection, xliff, nullptr);
    }
    if (!prefetcher) {
      retained = varno::interchange_reader_header(*reader);
      prefetcher.emplace(*reader, batch_size, 2);
    }
    return projected_batch(std::move(prefetcher->next().batch), projection, xliff, batch_helpers());
  }
  // Projects the batch after this one while the caller takes this one, on a
  // helper while a core is free; else the next call projects it in line.
  void project_ahead() {
    if (!prefetcher) return;
    batch_helpers();
    ahead.start(room.spare());
  }
  // Stops the stages ahead, their batches dropped; called without the
  // interpreter lock.
  void stop_ahead() noexcept {
    ahead.settle();
    prefetcher.reset();
  }
  void release() noexcept {
    stop_ahead();
    varno::release_interchange_reader(reader, retained);
  }
};

struct ReaderObject {
  PyObject_HEAD
  ReaderState* state;
};

ReaderState& state_of(PyObject* self) { return *reinterpret_cast<ReaderObject*>(self)->state; }

constexpr pyx::Param kNewParams[] = {{"path", true},           {"format_name", true}, {"source_language", false},
                                     {"target_language", false}, {"mode", false},       {"rich_units", false}};
constexpr pyx::Signature kNewSignature{"Reader", kNewParams};

PyObject* reader_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return pyx::guarded([&]() -> PyObject* {
    auto bound = pyx::bind_new<6>(kNewSignature, args, kwargs);
    const std::string path = pyx::path_arg(bound[0], "path");
    const std::string format = lib::text_arg(bound[1], "format_name");
    varno::InterchangeOpenOptions options;
    options.source_language = lib::optional_text_arg(bound[2], "source_language");
    options.target_language = lib::optional_text_arg(bound[3], "target_language");
    const std::string mode = bound.given(4) ? lib::text_arg(bound[4], "mode") : std::string("full");
    options.is_xliff = lib::parse_format_name(format) == varno::InterchangeKind::Xliff;
    options.mode = lib::parse_mode_name(mode);
    // Notes of plain text come as reserved extensions, turned into comments
    // as the element road builds them.
    options.read_notes = true;
    options.rich_units = !bound.given(5) || lib::bool_arg(bound[5], "rich_units");

    auto state = std::make_unique<ReaderState>();
    state->xliff = options.is_xliff;
    state->path = path;
    {
      pyx::AllowThreads unlocked;
      auto opened = varno::open_interchange_reader(path, options);
      if (!opened.ok()) throw lib::reading_error_into_pyerr(opened.error(), path);
      state->reader = std::move(opened).value();
      state->retained = varno::interchange_reader_header(*state->reader);
      state->header_languages = varno::interchange_reader_header_languages(*state->reader);
      if (varno::interchange_reader_exhausted(*state->reader)) {
        state->release();
        state->exhausted = true;
      }
    }
    PyObject* self = type->tp_alloc(type, 0);
    if (self == nullptr) throw pyx::PythonErrorSet{};
    reinterpret_cast<ReaderObject*>(self)->state = state.release();
    return self;
  });
}

void reader_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  delete reinterpret_cast<ReaderObject*>(self)->state;
  type->tp_free(self);
  Py_DECREF(type);
}

constexpr pyx::Param kBatchParams[] = {{"batch_size", false}};
constexpr pyx::Signature kBatchSignature{"Reader.read_batch", kBatchParams};

std::size_t batch_size_arg(PyObject* value) {
  if (value == nullptr) return 256;
  Ref index(PyNumber_Index(value));
  unsigned long long size = 0;
  if (index) size = PyLong_AsUnsignedLongLong(index.get());
  if (!index || (size == static_cast<unsigned long long>(-1) && PyErr_Occurred())) {
    pyx::add_parameter_note("batch_size");
    throw pyx::PythonErrorSet{};
  }
  if (size < 1 || size > 16384) throw pyx::ErrorValue::value_error("batch_size must be between 1 and 16384");
  return static_cast<std::size_t>(size);
}

PyObject* reader_read_batch(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return pyx::guarded([&]() -> PyObject* {
    auto bound = pyx::bind<1>(kBatchSignature, args, nargs, kwnames);
    ReaderState& state = state_of(self);
    pyx::AccessFlag::Exclusive use(state.access);
    const std::size_t batch_size = batch_size_arg(bound[0]);
    if (state.deferred) {
      varno::InterchangeError error = std::move(*state.deferred);
      state.deferred.reset();
      throw lib::reading_error_into_pyerr(error, state.path);
    }
    if (state.exhausted) return pyx::check_created(PyList_New(0), "list");
    if (!state.reader) throw pyx::ErrorValue::runtime_error("native interchange reader is closed");
    ReadBatch read;
    {
      pyx::AllowThreads unlocked;
      // Batches parsed ahead keep the size the first call asked for: the
      // size bounds a batch, and the records come in file order either way.
      read = state.next_batch(batch_size);
      if (read.batch.error) {
        state.release();
      } else if (read.batch.finished || (state.prefetcher && read.batch.records.empty())) {
        state.release();
        state.exhausted = true;
      } else {
        state.project_ahead();
      }
    }
    varno::InterchangeBatch& batch = read.batch;
    std::vector<RecordCodes>& codes = read.codes;
    if (batch.error) {
      if (batch.records.empty()) throw lib::reading_error_into_pyerr(*batch.error, state.path);
      state.deferred = std::move(batch.error);
    }
    pyx::GcPause no_collection;
    Ref list(pyx::check_created(PyList_New(static_cast<Py_ssize_t>(batch.records.size())), "list"));
    lib::RecordContext context;
    for (std::size_t i = 0; i < batch.records.size(); ++i) {
      // Each record is freed as soon as its tuple exists, while its memory
      // is still in cache.
      varno::InterchangeRecord& record = batch.records[i];
      if (record.complex) lib::note_element_road_unit();
      // Given projection, or codes, the record ends with what they gave.
      Ref projection;
      if (state.projection || codes[i].codes.any) projection = projection_to_py(std::move(codes[i]));
      PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i),
                      lib::record_to_tuple(record, context, std::move(projection)).release());
      record = varno::InterchangeRecord();
    }
    return list.release();
  });
}

// The number of projecting threads: 1 to 64.
std::size_t workers_arg(PyObject* value) {
  Ref index(PyNumber_Index(value));
  long long workers = 0;
  if (index) workers = PyLong_AsLongLong(index.get());
  if (!index || (workers == -1 && PyErr_Occurred())) {
    pyx::add_parameter_note("workers");
    throw pyx::PythonErrorSet{};
  }
  if (workers < 1 || workers > 64) throw pyx::ErrorValue::value_error("workers must be between 1 and 64");
  return static_cast<std::size_t>(workers);
}

constexpr pyx::Param kProjectParams[] = {{"runtime_placeholders", true}, {"inline_placeholders", true},
                                         {"syntaxes", false}, {"workers", false}};
constexpr pyx::Signature kProjectSignature{"Reader.project_placeholders", kProjectParams};

// From this call on, read_batch gives 9-tuples whose plain records were
// projected as they were read; with both switches off, 8-tuples again.
PyObject* reader_project_placeholders(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return pyx::guarded([&]() -> PyObject* {
    const auto bound = pyx::bind<4>(kProjectSignature, args, nargs, kwnames);
    ReaderProjection projection;
    projection.flags.runtime_placeholders = placeholder_args::flag(bound[0], "runtime_placeholders");
    projection.flags.inline_placeholders = placeholder_args::flag(bound[1], "inline_placeholders");
    placeholder_args::OptionArguments arguments;
    arguments.syntaxes = placeholder_args::texts(bound[2], "syntaxes");
    projection.options = placeholder_args::build_options(arguments);
    if (bound.given(3)) projection.workers = workers_arg(bound[3]);
    ReaderState& state = state_of(self);
    pyx::AccessFlag::Exclusive use(state.access);
    // Batches taken ahead keep the projection they were taken with.
    {
      pyx::AllowThreads unlocked;
      state.stop_ahead();
    }
    if (projection.flags.runtime_placeholders || projection.flags.inline_placeholders) {
      state.projection = std::move(projection);
    } else {
      state.projection.reset();
    }
    Py_RETURN_NONE;
  });
}


constexpr pyx::Signature kToEndSignature{"Reader.read_to_end", {}};

// Reads the units left to the end of the file without making them into
// Python objects, so that the header the whole file gives (the target
// languages of every `file`) is known at a stream's start at the cost of the
// parsing alone. The reader is released as read_batch releases it at the end;
// an error met on the way is raised.
PyObject* reader_read_to_end(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return pyx::guarded([&]() -> PyObject* {
    pyx::bind<0>(kToEndSignature, args, nargs, kwnames);
    ReaderState& state = state_of(self);
    pyx::AccessFlag::Exclusive use(state.access);
    if (state.deferred) {
      varno::InterchangeError error = std::move(*state.deferred);
      state.deferred.reset();
      throw lib::reading_error_into_pyerr(error, state.path);
    }
    if (state.exhausted) Py_RETURN_NONE;
    if (!state.reader) throw pyx::ErrorValue::runtime_error("native interchange reader is closed");
    std::optional<varno::InterchangeError> error;
    bool more = true;
    while (more) {
      {
        pyx::AllowThreads unlocked;
        ReadBatch read = state.next_batch(256);
        if (read.batch.error) {
          state.release();
          error = std::move(read.batch.error);
          more = false;
        } else if (read.batch.finished || (state.prefetcher && read.batch.records.empty())) {
          state.release();
          state.exhausted = true;
          more = false;
        } else if (read.batch.records.empty()) {
          more = false;
        } else {
          state.project_ahead();
        }
      }
      if (error) throw lib::reading_error_into_pyerr(*error, state.path);
      // A signal's handler runs between batches, as it does between the
      // calls of a loop over read_batch; what it raises ends the read.
      if (more && PyErr_CheckSignals() < 0) throw pyx::PythonErrorSet{};
    }
    Py_RETURN_NONE;
  });
}
constexpr pyx::Signature kCloseSignature{"Reader.close", {}};

PyObject* reader_close(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return pyx::guarded([&]() -> PyObject* {
    pyx::bind<0>(kCloseSignature, args, nargs, kwnames);
    ReaderState& state = state_of(self);
    pyx::AccessFlag::Exclusive use(state.access);
    {
      pyx::AllowThreads unlocked;
      state.release();
    }
    state.deferred.reset();
    state.exhausted = false;
    Py_RETURN_NONE;
  });
}

template <class F>
PyObject* header_property(PyObject* self, F&& f) {
  return pyx::guarded([&]() -> PyObject* {
    ReaderState& state = state_of(self);
    pyx::AccessFlag::Shared use(state.access);
    return f(state, state.header());
  });
}

PyObject* optional_str(const std::optional<std::string>& value) {
  if (!value) Py_RETURN_NONE;
  return lib::py_str(*value).release();
}

PyObject* optional_nonempty_str(const std::string& value) {
  if (value.empty()) Py_RETURN_NONE;
  return lib::py_str(value).release();
}

#define VARNO_READER_GETTER(name, expr)                                                              \
  PyObject* get_##name(PyObject* self, void*) {                                                      \
    return header_property(self, [](ReaderState& state, const varno::DocumentHeader& header) -> PyObject* { \
      (void)state;                                                                                   \
      (void)header;                                                                                  \
      return expr;                                                                                   \
    });                                                                                              \
  }

VARNO_READER_GETTER(closed, PyBool_FromLong(state.reader ? 0 : 1))
VARNO_READER_GETTER(version, lib::py_str(header.format_version).release())
VARNO_READER_GETTER(export_origin, lib::py_str(header.export_origin).release())
VARNO_READER_GETTER(export_timestamp, lib::py_str(header.export_timestamp).release())
VARNO_READER_GETTER(source_locale, optional_nonempty_str(header.source_locale))
VARNO_READER_GETTER(target_locale, optional_str(header.target_locale))
VARNO_READER_GETTER(source_language, optional_str(header.source_language))
VARNO_READER_GETTER(target_language, optional_str(header.target_language))
VARNO_READER_GETTER(target_locales, pyx::new_str_list(header.target_locales))
VARNO_READER_GETTER(target_languages, pyx::new_str_list(header.target_languages))
VARNO_READER_GETTER(header_srclang, optional_str(state.header_languages.source))
VARNO_READER_GETTER(header_tgtlang, optional_str(state.header_languages.target))
VARNO_READER_GETTER(extensions, ixn::convert::string_map_to_py(varno::OrderedStringMap(header.extensions)).release())

#undef VARNO_READER_GETTER

PyMethodDef kMethods[] = {
    {"read_batch", pyx::fastcall(reader_read_batch),
     METH_FASTCALL | METH_KEYWORDS, "read_batch($self, batch_size=...)\n--\n\n"},
    {"close", pyx::fastcall(reader_close), METH_FASTCALL | METH_KEYWORDS,
     "close($self)\n--\n\n"},
    {"read_to_end", pyx::fastcall(reader_read_to_end), METH_FASTCALL | METH_KEYWORDS,
     "read_to_end($self)\n--\n\n"},
    {"project_placeholders", pyx::fastcall(reader_project_placeholders), METH_FASTCALL | METH_KEYWORDS,
     "project_placeholders($self, runtime_placeholders, inline_placeholders, syntaxes=None, workers=1)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef kGetSet[] = {
    {"closed", get_closed, nullptr, nullptr, nullptr},
    {"version", get_version, nullptr, nullptr, nullptr},
    {"source_locale", get_source_locale, nullptr, nullptr, nullptr},
    {"target_locale", get_target_locale, nullptr, nullptr, nullptr},
    {"source_language", get_source_language, nullptr, nullptr, nullptr},
    {"target_language", get_target_language, nullptr, nullptr, nullptr},
    {"target_locales", get_target_locales, nullptr, nullptr, nullptr},
    {"target_languages", get_target_languages, nullptr, nullptr, nullptr},
    {"export_origin", get_export_origin, nullptr, nullptr, nullptr},
    {"export_timestamp", get_export_timestamp, nullptr, nullptr, nullptr},
    {"extensions", get_extensions, nullptr, nullptr, nullptr},
    {"header_srclang", get_header_srclang, nullptr, nullptr, nullptr},
    {"header_tgtlang", get_header_tgtlang, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(reader_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(reader_dealloc)},
    {Py_tp_methods, kMethods},
    {Py_tp_getset, kGetSet},
    {Py_tp_doc, const_cast<char*>(
                    "Reader(path, format_name, source_language=None, target_language=None, mode=\"full\", "
                    "rich_units=True)\n--\n\n")},
    {0, nullptr},
};

PyType_Spec kSpec = {"varno._interchange_native.Reader", sizeof(ReaderObject), 0, Py_TPFLAGS_DEFAULT, kSlots};

}  // namespace

PyObject* reader_type(PyObject* module) { return PyType_FromModuleAndSpec(module, &kSpec, nullptr); }

}  // namespace ixn
