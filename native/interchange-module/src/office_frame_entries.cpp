// The Office entry points over the worker's frames: the units of an
// extraction reply built straight from its UNIT frames, the translations of
// an export made ready for the worker once per document, and the frames that
// carry them. Each takes only what it reads exactly as the Python codec and
// export projection do, and answers None (or stops) for anything else, so
// that the Python road raises its own errors where they stand.

#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "convert/classes.hpp"
#include "convert/from_python.hpp"
#include "convert/lean_tags.hpp"
#include "convert/to_python.hpp"
#include "office_entries.hpp"
#include "pyx/args.hpp"
#include "pyx/entry.hpp"
#include "pyx/error.hpp"
#include "pyx/gc_pause.hpp"
#include "pyx/ref.hpp"
#include "pyx/values.hpp"
#include "varno/office_frames.hpp"
#include "varno/placeholder.hpp"

namespace ixn {

namespace {

namespace office = varno::office;
using pyx::Ref;

// Sets a TypeError that names the expected type and the type received, then throws. The exception
// carries no details because the Python error is already set. It never returns, so the checks
// below can go on to use the value without an else branch.
[[noreturn]] void type_error(const char* expected, PyObject* value) {
  PyErr_Format(PyExc_TypeError, "%s object expected; got %s", expected, Py_TYPE(value)->tp_name);
  throw pyx::PythonErrorSet{};
}

// Takes True or False and nothing looser: 0, 1 or None raises TypeError instead of being read for
// its truth.
bool flag_argument(PyObject* value) {
  if (!PyBool_Check(value)) type_error("bool", value);
  return value == Py_True;
}

// Reads an int as an unsigned 64-bit count. bool is a subclass of int in Python, so it has to be
// turned away explicitly; a negative or larger number raises the OverflowError that the conversion
// sets.
std::uint64_t count_argument(PyObject* value) {
  if (!PyLong_Check(value) || PyBool_Check(value)) type_error("int", value);
  const unsigned long long number = PyLong_AsUnsignedLongLong(value);
  // The error value -1 is also what the largest count, 2^64 - 1, converts to, so the pending error
  // is what tells the two apart.
  if (number == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw pyx::PythonErrorSet{};
  return number;
}

// The view points into the UTF-8 form cached inside the str object, so it must not outlive that
// object; callers that keep the text copy it into a std::string. A str with a lone surrogate has
// no UTF-8 and raises.
std::string_view text_argument(PyObject* value) {
  if (!PyUnicode_Check(value)) type_error("str", value);
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(value, &size);
  if (data == nullptr) throw pyx::PythonErrorSet{};
  return {data, static_cast<std::size_t>(size)};
}

// Checks the type first and then the exact length, so a wrong type is a TypeError and a wrong
// length a ValueError. The bytes are copied, and the result does not depend on the Python object
// afterwards.
office::RequestId request_argument(PyObject* value) {
  if (!PyBytes_Check(value)) type_error("bytes", value);
  if (PyBytes_GET_SIZE(value) != 16) {
    PyErr_SetString(PyExc_ValueError, "request_id must be 16 bytes");
    throw pyx::PythonErrorSet{};
  }
  office::RequestId id;
  std::memcpy(id.data(), PyBytes_AS_STRING(value), id.size());
  return id;
}

// Takes over the references passed in: PyTuple_SET_ITEM steals them, so each argument must be a
// new reference or one given up with release(). Passing a borrowed pointer would drop a reference
// that belongs to someone else.
Ref new_tuple(std::initializer_list<PyObject*> owned) {
  Ref tuple(pyx::check_created(PyTuple_New(static_cast<Py_ssize_t>(owned.size())), "tuple"));
  Py_ssize_t i = 0;
  for (PyObject* item : owned) PyTuple_SET_ITEM(tuple.get(), i++, item);
  return tuple;
}

Ref new_int(std::uint64_t value) {
  return Ref(pyx::check_created(PyLong_FromUnsignedLongLong(value), "int"));
}

// ---- decode_office_unit_frames

constexpr pyx::Param kDecodeParams[] = {{"frames", true},      {"start", true},       {"request_id", true},
                                        {"max_frame_bytes", true}, {"link", true},    {"fingerprint", true},
                                        {"project", true},     {"previous", true}};
constexpr pyx::Signature kDecode{"decode_office_unit_frames", kDecodeParams};

// Accepts None for no link, or a tuple of three str in the order `link_to_py` writes them, so a
// link returned by one call can be handed to a later one. The texts are copied out of the tuple.
std::optional<office::UnitLink> link_argument(PyObject* value) {
  if (value == Py_None) return std::nullopt;
  if (!PyTuple_Check(value) || PyTuple_GET_SIZE(value) != 3) type_error("tuple[str, str, str] or None", value);
  return office::UnitLink{std::string(text_argument(PyTuple_GET_ITEM(value, 0))),
                          std::string(text_argument(PyTuple_GET_ITEM(value, 1))),
                          std::string(text_argument(PyTuple_GET_ITEM(value, 2)))};
}

Ref link_to_py(const std::optional<office::UnitLink>& link) {
  if (!link) return Ref::borrow(Py_None);
  return new_tuple({pyx::new_str(link->unit_id), pyx::new_str(link->source), pyx::new_str(link->part)});
}

// The units of the frames from `start` on that are whole UNIT or UNIT_BATCH
// frames of the request the decoder reads, decoded without the interpreter
// lock once their bytes are held; `taken` counts those frames.
std::vector<office::FrameUnit> decode_frames(PyObject* frames, Py_ssize_t start, const office::RequestId& request,
                                             std::uint64_t max_frame_bytes, std::size_t& taken) {
  // These references keep the bytes objects alive while the views point into them. Without them
  // another thread could drop a frame from the list once the interpreter lock is released.
  std::vector<Ref> held;
  std::vector<std::string_view> views;
  const Py_ssize_t count = PyList_GET_SIZE(frames);
  for (Py_ssize_t i = start; i < count; ++i) {
    PyObject* frame = PyList_GET_ITEM(frames, i);
    // Anything but an exact bytes object ends the run without an error; the frames before it are
    // still decoded.
    if (!PyBytes_CheckExact(frame)) break;
    held.push_back(Ref::borrow(frame));
    views.emplace_back(PyBytes_AS_STRING(frame), static_cast<std::size_t>(PyBytes_GET_SIZE(frame)));
  }
  std::vector<office::FrameUnit> units;
  units.reserve(views.size());
  std::size_t bytes = 0;
  for (const auto view : views) bytes += view.size();
  // No Python API may be called from here to the end of the function, since the lock may be
  // released. `unlocked` is declared after `held` and so destroyed before it, which means the lock
  // is back when the references are dropped.
  pyx::AllowThreadsFor unlocked(bytes);
  for (const auto view : views) {
    // The length is tested before bytes 8 and 9 are read. They hold the frame type with its high
    // byte first, hence the zero in byte 8. A frame too short for a header falls through to the
    // single-unit decoder.
    if (view.size() >= office::kFrameHeaderBytes && static_cast<unsigned char>(view[8]) == 0 &&
        static_cast<unsigned char>(view[9]) == office::kUnitBatchFrameType) {
      auto batch = office::decode_unit_batch_frame(view, request, max_frame_bytes);
      // A refused frame stops the loop before `taken` moves, so the count covers an unbroken run
      // of decoded frames and the caller learns where it ended.
      if (!batch) break;
      for (auto& unit : *batch) units.push_back(std::move(unit));
    } else {
      auto unit = office::decode_unit_frame(view, request, max_frame_bytes);
      if (!unit) break;
      units.push_back(std::move(*unit));
    }
    // Counts frames, not units: a batch frame that yields twenty units adds one here.
    ++taken;
  }
  return units;
}

// The compact tag record of a unit's run codes, as the record of the tags
// `source_tags` makes (and the default projection marks) encodes: a pair of
// custom codes "b<id>" and "e<id>" around each stretch or range, a
// standalone "x<id>" for each mark at one place, the text cut at them.
std::string run_code_record(const office::RunCodes& codes) {
  convert::LeanEncoder out;
  // Each code takes some 40 bytes, or 90 with its projection's attributes.
  out.reserve(codes.text.size() + (codes.projected ? 100 : 50) * codes.spans.size() + 16);
  // The number of tags comes before the tags themselves, so it must equal the number of `code`
  // calls made below; both come from the same spans.
  out.number(office::run_code_events(codes.spans).size());
  std::size_t sequence = 0;
  // Writes one tag. The order and number of these writes are the record's format, so a field
  // added, dropped or moved here would shift everything a reader takes after it.
  const auto code = [&](std::string_view key, varno::InlineTagKind kind, std::uint64_t position,
                        std::size_t order, std::string_view pair) {
    out.text(key);
    out.text(key);
    out.byte(static_cast<std::uint8_t>(kind));
    if (codes.projected) {
      // The sequence is raised before use, so the first code gets number 1 and the token
      // {VARNO_P1}, the second {VARNO_P2}, in event order across the whole text.
      const std::string number = std::to_string(++sequence);
      // Announces the three key and value pairs that follow; the count must change together with
      // them.
      out.number(3);
      out.text("varno.placeholder.kind");
      out.text("inline");
      out.text("varno.placeholder.sequence");
      out.text(number);
      out.text("varno.placeholder.token");
      out.text("{VARNO_P" + number + "}");
    } else {
      out.number(0);
    }
    out.text("");
    out.signed_number(static_cast<std::int64_t>(position));
    out.signed_number(static_cast<std::int64_t>(order));
    out.byte(1);
    out.text(pair);
    out.byte(0);
    out.byte(1);
    out.text("");
  };
  const std::vector<office::RunCodeEvent> events = office::run_code_events(codes.spans);
  // Names are kept because the parts written further down refer to each code by the same name,
  // found by the same index k.
  std::vector<std::string> names;
  names.reserve(events.size());
  for (std::size_t k = 0; k < events.size(); ++k) {
    const office::RunCodeEvent& event = events[k];
    // The index k is passed as the order, which keeps codes that share one position distinct and
    // in sequence. The pair text is a temporary, but it lives until the call ends, which is as
    // long as the lambda needs its view.
    code(names.emplace_back(office::run_code_name(event)), office::run_code_kind(event), event.place, k,
         std::to_string(event.id));
  }
  out.number(0);  // no target tag map
  // The parts: the text before each code, then the code.
  const std::string_view text = codes.text;
  // Byte offsets in the UTF-8 text at which the codes stand, one for each event.
  std::vector<std::size_t> cuts;
  cuts.reserve(events.size());
  std::size_t count = 0;
  std::size_t done = 0;
  {
    // Event places count code points while the text is UTF-8, so the walk converts one to the
    // other. In "aéb" a place of 2 gives byte 3: "a" moves to byte 1, then "é" takes two bytes.
    // The walk goes forward and never back, so it relies on events in rising order of place.
    std::size_t byte = 0;
    std::uint64_t point = 0;
    for (const office::RunCodeEvent& event : events) {
      // A place past the end of the text stops at the end, so no cut lies outside the text.
      while (point < event.place && byte < text.size()) {
        ++byte;
        while (byte < text.size() && (static_cast<unsigned char>(text[byte]) & 0xC0) == 0x80) ++byte;
        ++point;
      }
      // One part for the code, and one more if text stands between the previous cut and this one.
      // Two codes at the same place therefore have no empty text part between them.
      count += (byte > done ? 1 : 0) + 1;
      cuts.push_back(byte);
      done = std::max(done, byte);
    }
    // Text left after the last code is one more part. For "abcd" with codes at 1 and 3 the count
    // is 2 + 2 + 1 = 5: "a", code, "bc", code, "d".
    count += done < text.size() ? 1 : 0;
  }
  // The count precedes the parts in the record, which is why the cuts are worked out in a first
  // pass. The loop below must split the text by the same tests, or the count would no longer
  // match.
  out.number(count);
  done = 0;
  for (std::size_t k = 0; k < cuts.size(); ++k) {
    if (cuts[k] > done) {
      out.byte(0);
      out.text(text.substr(done, cuts[k] - done));
      done = cuts[k];
    }
    out.byte(1);
    out.text(names[k]);
  }
  if (done < text.size()) {
    out.byte(0);
    out.text(text.substr(done));
  }
  out.number(0);  // no target parts
  return std::move(out.bytes());
}

// Works in three stages: decode the frames into native units, let the assembler join them into a
// batch, then build the Python objects. Bad arguments raise, while a frame that cannot be decoded
// just ends the run; the last item of the result is the index of the first frame not taken.
PyObject* decode_office_unit_frames(PyObject*, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
  return pyx::guarded([&]() -> PyObject* {
    const auto bound = pyx::bind<8>(kDecode, argv, nargs, kwnames);
    PyObject* frames = bound[0];
    if (!PyList_Check(frames)) type_error("list", frames);
    const std::uint64_t start = count_argument(bound[1]);
    const office::RequestId request = request_argument(bound[2]);
    const std::uint64_t max_frame_bytes = count_argument(bound[3]);
    office::AssemblyOptions options;
    options.link = flag_argument(bound[4]);
    options.fingerprint = std::string(text_argument(bound[5]));
    options.project = flag_argument(bound[6]);
    options.keep_run_codes = true;
    std::optional<office::UnitLink> previous = link_argument(bound[7]);
    // A start past the end is cut back to the list's length: with 3 frames and a start of 9,
    // nothing is decoded and the returned index is 3. Clamping before the cast also keeps a huge
    // count from turning negative.
    const Py_ssize_t first = static_cast<Py_ssize_t>(std::min<std::uint64_t>(start, PyList_GET_SIZE(frames)));
    std::size_t taken = 0;
    std::vector<office::FrameUnit> decoded = decode_frames(frames, first, request, max_frame_bytes, taken);
    office::UnitAssembler assembler(std::move(options), std::move(previous));
    for (auto& unit : decoded) assembler.add(std::move(unit));
    decoded.clear();
    office::UnitBatch batch = std::move(assembler).finish();

    // Begins after decoding and assembly, so the pause covers just the building of Python objects,
    // and it lasts until the function returns.
    const pyx::GcPause paused;
    const convert::DataModelClasses classes = convert::import_data_model_classes();
    convert::UnitTexts texts;
    Ref items(pyx::check_created(PyList_New(static_cast<Py_ssize_t>(batch.units.size())), "list"));
    // One buffer serves all units in turn; `texts.encoded` points at it just while a unit with run
    // codes is being converted.
    convert::EncodedTags record;
    for (std::size_t i = 0; i < batch.units.size(); ++i) {
      auto& [unit_id, unit] = batch.units[i];
      Ref id(pyx::new_str(unit_id));
      texts.unit_id = unit_id;
      // A borrowed pointer: `id` still owns the str, so the pointer is cleared below before the
      // reference moves into the result tuple.
      texts.unit_id_object = id.get();
      // `run_codes` runs parallel to `units`, with an empty entry for a unit that has no run
      // codes.
      const std::optional<office::RunCodes>& codes = batch.run_codes[i];
      if (codes) record.unit = run_code_record(*codes);
      // A unit without codes must get a null pointer here, since `record` may still hold the tags
      // of an earlier unit.
      texts.encoded = codes ? &record : nullptr;
      Ref data = convert::unit_to_py_data(std::move(unit), classes, texts);
      texts.encoded = nullptr;
      texts.unit_id_object = nullptr;
      // Fills a slot that has been null since the list was made, and hands over the tuple's
      // reference. If a conversion throws midway, the list can still be freed, as null slots are
      // allowed on deallocation.
      PyList_SET_ITEM(items.get(), static_cast<Py_ssize_t>(i), new_tuple({id.release(), data.release()}).release());
    }
    Ref unprojected(pyx::check_created(PyList_New(static_cast<Py_ssize_t>(batch.unprojected.size())), "list"));
    for (std::size_t i = 0; i < batch.unprojected.size(); ++i) {
      PyList_SET_ITEM(unprojected.get(), static_cast<Py_ssize_t>(i), new_int(batch.unprojected[i]).release());
    }
    Ref first_link = link_to_py(batch.first);
    Ref last_link = link_to_py(batch.last);
    // Index in the caller's list, not a count: starting at 2 with two frames taken gives 4, which
    // can serve as the next `start`.
    Ref stop = new_int(static_cast<std::uint64_t>(first) + taken);
    return new_tuple({items.release(), unprojected.release(), first_link.release(), last_link.release(),
                      stop.release()})
        .release();
  });
}

// ---- office_translation_records

constexpr pyx::Param kRecordsParams[] = {{"units", true}, {"target_locale", true}, {"resolve", true}};
constexpr pyx::Signature kRecords{"office_translation_records", kRecordsParams};

// Attribute names as interned str objects, which lets attribute lookups mostly compare by pointer.
struct Names {
  PyObject* source;
  PyObject* target;
  PyObject* tags;
};

// Made on the first call and kept for the life of the process; the references are deliberately
// held, so callers borrow them.
const Names& names() {
  static const Names held{PyUnicode_InternFromString("source"), PyUnicode_InternFromString("target"),
                          PyUnicode_InternFromString("tags")};
  return held;
}

// Returns a new reference, and throws with the Python error left set when the lookup fails.
Ref attribute(PyObject* object, PyObject* name) {
  Ref value(PyObject_GetAttr(object, name));
  if (!value) throw pyx::PythonErrorSet{};
  return value;
}

// The unit's targets as its private slot holds them: none for a lean unit.
Ref held_targets(PyObject* data) { return convert::py_held_container(data, "_targets", "targets"); }

// Whether the unit carries tag records, as the export projection asks;
// nullopt for a target of another class, which that projection refuses.
std::optional<bool> has_tag_records(PyObject* tags, PyObject* targets, const convert::DataModelClasses& classes) {
  // Tags on the unit itself settle the answer, so the targets are not looked at on this path.
  if (tags != Py_None) return true;
  if (targets == nullptr) return false;
  if (!PyDict_Check(targets)) return std::nullopt;
  Py_ssize_t position = 0;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  bool found = false;
  while (PyDict_Next(targets, &position, &key, &value)) {
    // Compares the exact type, so an instance of a subclass counts as another class too.
    if (Py_TYPE(value) != reinterpret_cast<PyTypeObject*>(classes.TargetData.get())) return std::nullopt;
    Ref target_tags = attribute(value, names().tags);
    // The loop does not stop at the first tag record found: a later target of another class must
    // still turn the answer into nullopt.
    found = found || target_tags.get() != Py_None;
  }
  return found;
}

// What one unit contributes to the result. An empty `codes` optional becomes None in Python, while
// a present but empty list becomes an empty tuple.
struct Record {
  std::string source;
  std::optional<std::string> text;
  std::optional<std::vector<office::CodeSpan>> codes;
};

// Finds the entry whose key equals the locale exactly, so "de" does not match "de-AT". No locale,
// or an empty one, finds nothing. The pointer leads into `unit` and is good for as long as that
// unit lives unchanged.
const varno::InterchangeTarget* locale_target(const varno::InterchangeUnit& unit,
                                              const std::optional<std::string>& locale) {
  if (!locale || locale->empty()) return nullptr;
  for (const auto& [name, target] : unit.targets) {
    if (name == *locale) return &target;
  }
  return nullptr;
}

// What the writer takes of a prepared unit: its source, the text chosen for
// the locale and the code stretches that text's tags lay on it.
Record record_of(const varno::InterchangeUnit& unit, const std::optional<std::string>& locale) {
  // Starts from the unit's single target, which stands when the locale has no entry.
  Record record{unit.source, unit.target, std::nullopt};
  const varno::InterchangeTarget* entry = locale_target(unit, locale);
  // An entry replaces the single target even when it holds no text. With a target of "Hallo" and
  // an entry without text for the locale, the record has no text and returns without codes.
  if (entry != nullptr) record.text = entry->text;
  if (!record.text) return record;
  const varno::TagMap* fallback = unit.tags ? &unit.tags->source_tag_map : nullptr;
  if (entry != nullptr) {
    // An entry is read with its own tags or none: the unit's target tags belong to the single
    // target's text and would not fit this one.
    if (entry->tags) record.codes = office::target_code_spans(*record.text, entry->tags->tag_map, entry->tags->parts, fallback);
  } else if (unit.tags && !unit.tags->target_parts.empty()) {
    record.codes = office::target_code_spans(*record.text, unit.tags->target_tag_map, unit.tags->target_parts, fallback);
  }
  return record;
}

std::optional<std::string> optional_text(PyObject* value) {
  if (value == Py_None) return std::nullopt;
  return convert::py_text(value);
}

// The record of one unit, or nullopt where the unit is the export
// projection's to prepare: a conversion or engine refusal, a text taken
// because its parts no longer spell it, anything unexpected.
std::optional<Record> unit_record(PyObject* data, const std::optional<std::string>& locale, bool resolve,
                                  const convert::DataModelClasses& classes) {
  namespace ph = varno::placeholder;
  // A subclass could give its attributes another meaning, so anything but the exact class is left
  // to the caller's other road.
  if (Py_TYPE(data) != reinterpret_cast<PyTypeObject*>(classes.Data.get())) return std::nullopt;
  try {
    const Names& n = names();
    Ref tags = attribute(data, n.tags);
    Ref targets = held_targets(data);
    const auto tagged = has_tag_records(tags.get(), targets.get(), classes);
    if (!tagged) return std::nullopt;
    varno::InterchangeUnit unit;
    unit.source = convert::py_text(attribute(data, n.source).get());
    unit.target = optional_text(attribute(data, n.target).get());
    if (targets) unit.targets = convert::py_targets_to_native(targets.get());
    // With no tags on the unit or its targets the placeholder step is skipped, and the texts go
    // into the record as they stand.
    if (!*tagged) return record_of(unit, locale);
    unit.tags = convert::py_tags_to_native(tags.get());
    ph::UnitReport report;
    auto done = resolve ? ph::resolve_unit_placeholders(std::move(unit), &report)
                        : ph::literalize_unit_placeholders(std::move(unit), &report);
    if (!done.ok() || report.stale_texts > 0) return std::nullopt;
    return record_of(done.value(), locale);
  } catch (const pyx::PythonErrorSet&) {
    // The error has to be cleared because the unit is reported as None: returning a result with an
    // error still set makes the interpreter raise SystemError.
    PyErr_Clear();
    return std::nullopt;
  }
}

// Gives each span as (id, start, end), in the order of the vector.
Ref codes_to_py(const std::optional<std::vector<office::CodeSpan>>& codes) {
  if (!codes) return Ref::borrow(Py_None);
  Ref tuple(pyx::check_created(PyTuple_New(static_cast<Py_ssize_t>(codes->size())), "tuple"));
  for (std::size_t i = 0; i < codes->size(); ++i) {
    const office::CodeSpan& code = (*codes)[i];
    PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(i),
                     new_tuple({new_int(code.id).release(), new_int(code.start).release(), new_int(code.end).release()})
                         .release());
  }
  return tuple;
}

// Returns a list as long as `units` and in the same order, with None at the place of a unit that
// `unit_record` gives up on, so one difficult unit does not affect the others.
PyObject* office_translation_records(PyObject*, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
  return pyx::guarded([&]() -> PyObject* {
    const auto bound = pyx::bind<3>(kRecords, argv, nargs, kwnames);
    PyObject* units = bound[0];
    if (!PyList_Check(units)) type_error("list", units);
    std::optional<std::string> locale;
    if (bound[1] != Py_None) locale = std::string(text_argument(bound[1]));
    const bool resolve = flag_argument(bound[2]);
    const pyx::GcPause paused;
    const convert::DataModelClasses classes = convert::import_data_model_classes();
    const Py_ssize_t count = PyList_GET_SIZE(units);
    Ref results(pyx::check_created(PyList_New(count), "list"));
    for (Py_ssize_t i = 0; i < count; ++i) {
      // Holds the unit for the length of the step, as reading its attributes can run Python code
      // that changes the list.
      const Ref data = Ref::borrow(PyList_GET_ITEM(units, i));
      const std::optional<Record> record = unit_record(data.get(), locale, resolve, classes);
      PyObject* item = Py_None;
      if (record) {
        Ref source(pyx::new_str(record->source));
        Ref text(pyx::new_optional_str(record->text));
        Ref codes = codes_to_py(record->codes);
        item = new_tuple({source.release(), text.release(), codes.release()}).release();
      } else {
        // PyList_SET_ITEM steals a reference, so None needs one of its own here.
        Py_INCREF(item);
      }
      PyList_SET_ITEM(results.get(), i, item);
    }
    return results.release();
  });
}

// ---- encode_translation_unit_frame

constexpr pyx::Param kEncodeParams[] = {{"request_id", true}, {"unit_id", true},       {"source", true},
                                        {"target", true},     {"target_locale", true}, {"extensions", true},
                                        {"codes", true},      {"max_frame_bytes", true}};
constexpr pyx::Signature kEncode{"encode_translation_unit_frame", kEncodeParams};

// The UTF-8 of an exact str, or nullopt (with no error set) for anything the
// JSON writer of the Python road would treat otherwise.
std::optional<std::string_view> exact_text(PyObject* value) {
  if (!PyUnicode_CheckExact(value)) return std::nullopt;
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(value, &size);
  if (data == nullptr) {
    // Reached, for example, by a str with a lone surrogate; the error is cleared so that the
    // caller can answer None.
    PyErr_Clear();
    return std::nullopt;
  }
  return std::string_view(data, static_cast<std::size_t>(size));
}

// Unlike `count_argument` it raises nothing: a bool, a negative number or one beyond 64 bits gives
// nullopt.
std::optional<std::uint64_t> exact_count(PyObject* value) {
  if (!PyLong_CheckExact(value)) return std::nullopt;
  const unsigned long long number = PyLong_AsUnsignedLongLong(value);
  if (number == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    PyErr_Clear();
    return std::nullopt;
  }
  return number;
}

// Copies the pairs in the dict's own order. A single key or value that is not an exact str refuses
// the whole map, so no partial map is encoded.
std::optional<varno::OrderedStringMap> exact_map(PyObject* dict) {
  varno::OrderedStringMap map;
  Py_ssize_t position = 0;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  while (PyDict_Next(dict, &position, &key, &value)) {
    const auto key_text = exact_text(key);
    const auto value_text = exact_text(value);
    if (!key_text || !value_text) return std::nullopt;
    map.emplace_back(std::string(*key_text), std::string(*value_text));
  }
  return map;
}

// None and an empty tuple both give an empty vector, so nullopt is left to mean a malformed value,
// such as a list in place of a tuple or a triple with a negative number.
std::optional<std::vector<office::CodeSpan>> exact_codes(PyObject* codes) {
  std::vector<office::CodeSpan> spans;
  if (codes == Py_None) return spans;
  if (!PyTuple_CheckExact(codes)) return std::nullopt;
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(codes); ++i) {
    PyObject* code = PyTuple_GET_ITEM(codes, i);
    if (!PyTuple_CheckExact(code) || PyTuple_GET_SIZE(code) != 3) return std::nullopt;
    const auto id = exact_count(PyTuple_GET_ITEM(code, 0));
    const auto start = exact_count(PyTuple_GET_ITEM(code, 1));
    const auto end = exact_count(PyTuple_GET_ITEM(code, 2));
    if (!id || !start || !end) return std::nullopt;
    spans.push_back(office::CodeSpan{*id, *start, *end});
  }
  return spans;
}

PyObject* encode_translation_unit_frame(PyObject*, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
  return pyx::guarded([&]() -> PyObject* {
    const auto bound = pyx::bind<8>(kEncode, argv, nargs, kwnames);
    const office::RequestId request = request_argument(bound[0]);
    // Read ahead of the texts, so a bad request id or limit raises even where a text would have
    // led to None.
    const std::uint64_t max_frame_bytes = count_argument(bound[7]);
    const auto unit_id = exact_text(bound[1]);
    const auto source = exact_text(bound[2]);
    const auto target = exact_text(bound[3]);
    if (!unit_id || !source || !target) Py_RETURN_NONE;
    std::optional<std::string> locale;
    if (bound[4] != Py_None) {
      const auto text = exact_text(bound[4]);
      if (!text) Py_RETURN_NONE;
      locale = std::string(*text);
    }
    std::optional<varno::OrderedStringMap> extensions;
    if (bound[5] != Py_None) {
      if (!PyDict_CheckExact(bound[5])) Py_RETURN_NONE;
      extensions = exact_map(bound[5]);
      if (!extensions) Py_RETURN_NONE;
    }
    const auto codes = exact_codes(bound[6]);
    if (!codes) Py_RETURN_NONE;
    // The text views borrow from the arguments, which the caller keeps alive during the call. An
    // empty extensions dict is passed as an empty map and None as a null pointer, so the two stay
    // distinguishable.
    const std::string payload = office::translation_unit_payload(*unit_id, *source, *target, locale,
                                                                 extensions ? &*extensions : nullptr, *codes);
    // The limit is held against the payload alone, before the frame is built around it; a payload
    // of exactly the limit passes.
    if (payload.size() > max_frame_bytes) Py_RETURN_NONE;
    const std::string frame = office::frame_bytes(5, request, payload);
    return pyx::check_created(PyBytes_FromStringAndSize(frame.data(), static_cast<Py_ssize_t>(frame.size())),
                              "bytes");
  });
}

// CPython reads the part of the docstring before the "--" line as the function's signature for
// introspection. It is separate from the parameter table used for binding, so a change to one must
// be repeated in the other.
PyMethodDef kDecodeDef{"decode_office_unit_frames", pyx::fastcall(decode_office_unit_frames),
                       METH_FASTCALL | METH_KEYWORDS,
                       "decode_office_unit_frames(frames, start, request_id, max_frame_bytes, link, fingerprint, "
                       "project, previous)\n--\n\n"};
PyMethodDef kRecordsDef{"office_translation_records", pyx::fastcall(office_translation_records),
                        METH_FASTCALL | METH_KEYWORDS, "office_translation_records(units, target_locale, resolve)\n--\n\n"};
PyMethodDef kEncodeDef{"encode_translation_unit_frame", pyx::fastcall(encode_translation_unit_frame),
                       METH_FASTCALL | METH_KEYWORDS,
                       "encode_translation_unit_frame(request_id, unit_id, source, target, target_locale, "
                       "extensions, codes, max_frame_bytes)\n--\n\n"};

}  // namespace

// The function object made from this definition keeps the pointer, so the definition must have
// static storage, as it does here.
PyMethodDef* decode_office_unit_frames_def() { return &kDecodeDef; }
PyMethodDef* office_translation_records_def() { return &kRecordsDef; }
PyMethodDef* encode_translation_unit_frame_def() { return &kEncodeDef; }

}  // namespace ixn
