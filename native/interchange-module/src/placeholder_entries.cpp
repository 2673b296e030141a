// The placeholder functions of the module, over texts and whole units.
// Each converts its arguments, builds the options, runs the engine with the
// interpreter lock released on copies it owns, and builds plain results.

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "entries.hpp"
#include "placeholder_args.hpp"
#include "placeholder_option_cache.hpp"
#include "pyx/args.hpp"
#include "pyx/entry.hpp"
#include "pyx/error.hpp"
#include "pyx/gc_pause.hpp"
#include "pyx/ref.hpp"
#include "convert/classes.hpp"
#include "convert/from_python.hpp"
#include "convert/lean_tags.hpp"
#include "convert/to_python.hpp"
#include "varno/placeholder.hpp"

namespace ixn {

namespace {

namespace ph = varno::placeholder;
namespace args = placeholder_args;
using pyx::Ref;

#define VARNO_OPTION_PARAMS                                                                                 \
  {"syntaxes", false}, {"gettext_flags", false}, {"auto_detect", false}, {"max_input_bytes", false},       \
      {"max_occurrences", false}, {"max_placeholder_bytes", false}, {                                      \
    "max_nesting", false                                                                                    \
  }
#define VARNO_OPTION_DOC                                                                                    \
  "syntaxes=None, gettext_flags=None, auto_detect=True, max_input_bytes=None, max_occurrences=None, "     \
  "max_placeholder_bytes=None, max_nesting=None"

constexpr pyx::Param kTextParams[] = {{"text", true}, VARNO_OPTION_PARAMS};
constexpr pyx::Param kReformParams[] = {
    {"candidate_source", true}, {"candidate_target", true}, {"query_source", true}, VARNO_OPTION_PARAMS};

constexpr pyx::Signature kDetect{"detect_placeholders", kTextParams};
constexpr pyx::Signature kDetectRecords{"detect_placeholder_records", kTextParams};
constexpr pyx::Signature kProject{"project_placeholders", kTextParams};
constexpr pyx::Signature kCanonicalize{"canonicalize_placeholders", kTextParams};
constexpr pyx::Signature kReform{"reform_placeholders", kReformParams};

PyObject* new_str(std::string_view text) {
  return pyx::check_created(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())), "str");
}

PyObject* new_int(std::uint64_t value) {
  // PyLong_FromLong has the interpreter's fast path for one-digit values,
  // which byte offsets nearly always are.
  if (value <= static_cast<std::uint64_t>(LONG_MAX)) {
    return pyx::check_created(PyLong_FromLong(static_cast<long>(value)), "int");
  }
  return pyx::check_created(PyLong_FromUnsignedLongLong(value), "int");
}

PyObject* new_tuple(std::initializer_list<PyObject*> owned_items) {
  // Takes ownership of every item, also when the tuple cannot be made.
  Ref tuple(PyTuple_New(static_cast<Py_ssize_t>(owned_items.size())));
  Py_ssize_t i = 0;
  for (PyObject* item : owned_items) {
    if (tuple) {
      PyTuple_SET_ITEM(tuple.get(), i++, item);
    } else {
      Py_DECREF(item);
    }
  }
  if (!tuple) pyx::creation_failed("tuple");
  return tuple.release();
}

template <class Value>
Value engine_value(ph::Result<Value>&& result) {
  if (!result) args::raise_engine_error(result.error());
  return std::move(result).value();
}

// ---- detect_placeholders

// The names of the syntaxes, roles and value types as `str` objects, made on
// first use and kept for the life of the process: every occurrence tuple
// holds three of them, and sharing the immutable texts saves three objects
// per occurrence. A failure to make them fails the call and is retried on
// the next one.
struct NameStrings {
  std::array<PyObject*, ph::kSyntaxCount> syntax{};
  std::array<PyObject*, 5> role{};
  std::array<PyObject*, 10> value_type{};
};

NameStrings make_name_strings() {
  std::vector<Ref> made;
  auto make = [&](std::string_view name) {
    made.emplace_back(new_str(name));
    return made.back().get();
  };
  NameStrings names;
  for (std::size_t i = 0; i < names.syntax.size(); ++i) {
    names.syntax[i] = make(ph::syntax_name(static_cast<ph::Syntax>(i)));
  }
  for (std::size_t i = 0; i < names.role.size(); ++i) names.role[i] = make(ph::role_name(static_cast<ph::Role>(i)));
  for (std::size_t i = 0; i < names.value_type.size(); ++i) {
    names.value_type[i] = make(ph::value_type_name(static_cast<ph::ValueType>(i)));
  }
  for (Ref& ref : made) ref.release();  // kept for good
  return names;
}

const NameStrings& name_strings() {
  static const NameStrings names = make_name_strings();
  return names;
}

// Builds the `str` objects of one result from byte ranges of the scanned
// text. An all-ASCII text needs no decoding: each range is copied into a new
// compact ASCII string. A long result repeats the same few placeholder and
// key texts many times; it then shares one `str` per distinct short text
// among its tuples, which saves an object, its memory and its page faults
// per repeat. The table is fixed in size and simply stops remembering when
// it is full, so each lookup stays bounded.
class TextSlicer {
 public:
  TextSlicer(const args::OwnedText& text, std::size_t occurrences)
      : text_(text.view()), ascii_(text.ascii()) {
    if (occurrences >= kShareFrom) {
      slots_.resize(kSlots);
      share_implicit_below_ = occurrences;
    }
  }
  TextSlicer(const TextSlicer&) = delete;
  TextSlicer& operator=(const TextSlicer&) = delete;
  ~TextSlicer() {
    for (const Slot& slot : slots_) Py_XDECREF(slot.text);
    for (PyObject* key : implicit_) Py_XDECREF(key);
  }

  // "@" and the number. Each family counts from 0, so the same implicit key
  // recurs once per family; a long result shares it. The numbers stay below
  // the count of occurrences, which bounds the table.
  PyObject* implicit_key(std::uint64_t number) {
    if (number >= share_implicit_below_) return make_implicit_key(number);
    const auto at = static_cast<std::size_t>(number);
    if (at >= implicit_.size()) implicit_.resize(std::max<std::size_t>(at + 1, 2 * implicit_.size()), nullptr);
    if (implicit_[at] == nullptr) implicit_[at] = make_implicit_key(number);
    return Py_NewRef(implicit_[at]);
  }

  PyObject* slice(std::size_t start, std::size_t end) {
    const std::size_t size = end - start;
    // Texts of up to 16 bytes are compared as two words, read from the text
    // when 16 bytes remain there.
    if (slots_.empty() || size > 16 || start + 16 > text_.size()) return make(start, size);
    std::uint64_t low = 0, high = 0;
    std::memcpy(&low, text_.data() + start, 8);
    std::memcpy(&high, text_.data() + start + 8, 8);
    if (size < 8) {
      low &= (std::uint64_t{1} << (8 * size)) - 1;
      high = 0;
    } else if (size < 16) {
      high &= (std::uint64_t{1} << (8 * (size - 8))) - 1;
    }
    const std::uint64_t hash = (low * 0x9E3779B97F4A7C15ULL) ^ (high * 0xC2B2AE3D27D4EB4FULL) ^ size;
    std::size_t at = static_cast<std::size_t>(hash >> 40) & (kSlots - 1);
    for (std::size_t probe = 0; probe < kProbes; ++probe, at = (at + 1) & (kSlots - 1)) {
      Slot& slot = slots_[at];
      if (slot.text == nullptr) {
        slot.text = make(start, size);
        slot.low = low;
        slot.high = high;
        slot.size = size;
        return Py_NewRef(slot.text);
      }
      if (slot.low == low && slot.high == high && slot.size == size) return Py_NewRef(slot.text);
    }
    return make(start, size);
  }

  static PyObject* ascii_str(const char* data, std::size_t size) {
    PyObject* out = pyx::check_created(PyUnicode_New(static_cast<Py_ssize_t>(size), 127), "str");
    if (size > 0) std::memcpy(PyUnicode_1BYTE_DATA(out), data, size);
    return out;
  }

 private:
  static constexpr std::size_t kShareFrom = 64;
  static constexpr std::size_t kSlots = 4096;
  static constexpr std::size_t kProbes = 8;

  struct Slot {
    PyObject* text = nullptr;  // owned
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    std::size_t size = 0;
  };

  static PyObject* make_implicit_key(std::uint64_t number) {
    char buffer[24];
    buffer[0] = '@';
    const auto done = std::to_chars(buffer + 1, buffer + sizeof buffer, number);
    return ascii_str(buffer, static_cast<std::size_t>(done.ptr - buffer));
  }

  PyObject* make(std::size_t start, std::size_t size) const {
    return ascii_ ? ascii_str(text_.data() + start, size) : new_str(text_.substr(start, size));
  }

  std::string_view text_;
  bool ascii_;
  std::vector<Slot> slots_;
  std::uint64_t share_implicit_below_ = 0;
  std::vector<PyObject*> implicit_;  // owned, or null where not made yet
};

PyObject* occurrence_tuple(const ph::PlaceholderSpan& o, TextSlicer& slicer, const NameStrings& names) {
  Ref tuple(pyx::check_created(PyTuple_New(9), "tuple"));
  PyObject* t = tuple.get();
  // Each item goes into the tuple as soon as it exists, so a failure leaves
  // only the tuple to release.
  PyTuple_SET_ITEM(t, 0, Py_NewRef(names.syntax[static_cast<std::size_t>(o.syntax)]));
  PyTuple_SET_ITEM(t, 1, Py_NewRef(names.role[static_cast<std::size_t>(o.role)]));
  PyTuple_SET_ITEM(t, 2, Py_NewRef(names.value_type[static_cast<std::size_t>(o.value_type)]));
  PyTuple_SET_ITEM(t, 3, o.implicit_key ? slicer.implicit_key(o.implicit_number)
                                        : slicer.slice(o.key_start_byte, o.key_end_byte));
  PyTuple_SET_ITEM(t, 4, new_int(o.start_byte));
  PyTuple_SET_ITEM(t, 5, new_int(o.end_byte));
  if (o.key_span_present) {
    PyTuple_SET_ITEM(t, 6, new_int(o.key_start_byte));
    // A key that runs to the end of its placeholder shares that int.
    PyTuple_SET_ITEM(t, 7, o.key_end_byte == o.end_byte ? Py_NewRef(PyTuple_GET_ITEM(t, 5)) : new_int(o.key_end_byte));
  } else {
    PyTuple_SET_ITEM(t, 6, Py_NewRef(Py_None));
    PyTuple_SET_ITEM(t, 7, Py_NewRef(Py_None));
  }
  PyTuple_SET_ITEM(t, 8, slicer.slice(o.start_byte, o.end_byte));
  // The tuple holds only str, int and None, which can take part in no
  // reference cycle; the collector would untrack it on its first pass, and
  // untracking it now spares that pass over every tuple of a long result.
  PyObject_GC_UnTrack(t);
  return tuple.release();
}

// The options of a call that gives the text alone: automatic detection with
// the default limits. Built once; such calls are by far the most frequent.
const ph::PlaceholderOptions& default_options() {
  static const ph::PlaceholderOptions options = args::build_options(args::OptionArguments{});
  return options;
}

// The scan of a detection call: its text, converted, and the engine's spans.
struct DetectedSpans {
  args::OwnedText text;
  std::vector<ph::PlaceholderSpan> spans;
};

// The record interface's check of a syntax selection, made before anything
// else as its own front makes it: every item of a list or tuple is a
// PlaceholderSyntax member (a str) or a str.
void check_selection_items(PyObject* syntaxes) {
  if (syntaxes == nullptr || (!PyList_CheckExact(syntaxes) && !PyTuple_CheckExact(syntaxes))) return;
  const Py_ssize_t size = PySequence_Fast_GET_SIZE(syntaxes);
  PyObject** items = PySequence_Fast_ITEMS(syntaxes);
  for (Py_ssize_t i = 0; i < size; ++i) {
    if (PyUnicode_Check(items[i])) continue;
    if (items[i] == Py_None) {
      PyErr_SetString(PyExc_TypeError, "union[varno.placeholders.PlaceholderSyntax, str] object expected; got None");
      throw pyx::PythonErrorSet{};
    }
    const Ref name(PyType_GetName(Py_TYPE(items[i])));
    if (!name) throw pyx::PythonErrorSet{};
    PyErr_Format(PyExc_TypeError, "union[varno.placeholders.PlaceholderSyntax, str] object expected; got %U",
                 name.get());
    throw pyx::PythonErrorSet{};
  }
}

void detect_spans(const pyx::Signature& signature, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames,
                  DetectedSpans& out, bool check_items = false) {
  // The options of the call: the defaults for a text alone, else those its
  // arguments resolve to, kept from an earlier call with the same ones.
  std::shared_ptr<const ph::PlaceholderOptions> resolved;
  const ph::PlaceholderOptions* options = &default_options();
  if (nargs == 1 && kwnames == nullptr) {
    args::copy_text(argv[0], "text", out.text);
  } else {
    const auto bound = pyx::bind<8>(signature, argv, nargs, kwnames);
    if (check_items) check_selection_items(bound[1]);
    args::copy_text(bound[0], "text", out.text);
    resolved = args::resolved_options(bound.values.data() + 1);
    options = resolved.get();
  }
  std::optional<ph::Result<std::vector<ph::PlaceholderSpan>>> scanned;
  {
    pyx::AllowThreadsFor unlocked(out.text.view().size());
    scanned.emplace(ph::scan_placeholder_spans(out.text.view(), *options));
  }
  out.spans = engine_value(std::move(*scanned));
}

PyObject* detect_placeholders(PyObject*, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
  return pyx::guarded([&]() -> PyObject* {
    DetectedSpans found;
    detect_spans(kDetect, argv, nargs, kwnames, found);
    const auto& occurrences = found.spans;
    const NameStrings& names = name_strings();
    TextSlicer slicer(found.text, occurrences.size());
    Ref list(pyx::check_created(PyList_New(static_cast<Py_ssize_t>(occurrences.size())), "list"));
    for (std::size_t i = 0; i < occurrences.size(); ++i) {
      PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), occurrence_tuple(occurrences[i], slicer, names));
    }
    return list.release();
  });
}

// ---- detect_placeholder_records

// The package's record class for an occurrence, the members of its three
// enumerations in engine order, and the descriptors of its nine fields. A
// record is made without running the class's constructor: it is allocated
// and each field is stored through the field's own descriptor, which checks
// the value's type as the constructor would. Fetched from the package on
// first use and kept; made again should the package's class be replaced.
constexpr const char* kRecordFields[] = {"syntax",    "role",         "value_type",   "key",          "start_byte",
                                         "end_byte",  "key_start_byte", "key_end_byte", "original_text"};

struct RecordClasses {
  PyTypeObject* type = nullptr;
  std::array<PyObject*, ph::kSyntaxCount> syntax{};
  std::array<PyObject*, 5> role{};
  std::array<PyObject*, 10> value_type{};
  std::array<PyObject*, 9> fields{};
  std::array<descrsetfunc, 9> setters{};
  PyObject* no_arguments = nullptr;
};

Ref attribute(PyObject* owner, const char* name) {
  PyObject* found = PyObject_GetAttrString(owner, name);
  if (found == nullptr) throw pyx::PythonErrorSet{};
  return Ref(found);
}

// Each member, looked up by its value; an unknown name fails the call.
template <std::size_t N, class Name>
void fill_members(std::array<PyObject*, N>& members, std::vector<Ref>& made, PyObject* enumeration, Name name) {
  for (std::size_t i = 0; i < N; ++i) {
    Ref value(new_str(name(i)));
    PyObject* member = PyObject_CallOneArg(enumeration, value.get());
    if (member == nullptr) throw pyx::PythonErrorSet{};
    made.emplace_back(member);
    members[i] = member;
  }
}

RecordClasses make_record_classes(PyObject* module, PyObject* record_type) {
  if (!PyType_Check(record_type)) {
    PyErr_SetString(PyExc_TypeError, "varno.placeholders.PlaceholderOccurrence is not a class");
    throw pyx::PythonErrorSet{};
  }
  std::vector<Ref> made;  // released into the table once it is complete
  RecordClasses classes;
  classes.type = reinterpret_cast<PyTypeObject*>(record_type);
  made.push_back(Ref::borrow(record_type));
  const Ref syntaxes = attribute(module, "PlaceholderSyntax");
  const Ref roles = attribute(module, "PlaceholderRole");
  const Ref value_types = attribute(module, "PlaceholderValueType");
  fill_members(classes.syntax, made, syntaxes.get(),
               [](std::size_t i) { return ph::syntax_name(static_cast<ph::Syntax>(i)); });
  fill_members(classes.role, made, roles.get(), [](std::size_t i) { return ph::role_name(static_cast<ph::Role>(i)); });
  fill_members(classes.value_type, made, value_types.get(),
               [](std::size_t i) { return ph::value_type_name(static_cast<ph::ValueType>(i)); });
  for (std::size_t i = 0; i < classes.fields.size(); ++i) {
    Ref field = attribute(record_type, kRecordFields[i]);
    classes.setters[i] = Py_TYPE(field.get())->tp_descr_set;
    if (classes.setters[i] == nullptr) {
      PyErr_Format(PyExc_TypeError, "PlaceholderOccurrence.%s is not a field", kRecordFields[i]);
      throw pyx::PythonErrorSet{};
    }
    classes.fields[i] = field.get();
    made.push_back(std::move(field));
  }
  classes.no_arguments = pyx::check_created(PyTuple_New(0), "tuple");
  for (Ref& ref : made) ref.release();  // kept for good
  return classes;
}

const RecordClasses& record_classes() {
  static std::optional<RecordClasses> cached;
  static PyObject* const module_name = pyx::check_created(PyUnicode_InternFromString("varno.placeholders"), "str");
  static PyObject* const class_name = pyx::check_created(PyUnicode_InternFromString("PlaceholderOccurrence"), "str");
  // The module is nearly always loaded already: its caller is in it.
  Ref module(PyImport_GetModule(module_name));
  if (!module) {
    if (PyErr_Occurred()) throw pyx::PythonErrorSet{};
    module = Ref(PyImport_Import(module_name));
    if (!module) throw pyx::PythonErrorSet{};
  }
  // Read from the module's namespace, a lookup far cheaper than the
  // attribute protocol; a module of another kind is asked for it.
  PyObject* found = nullptr;
  if (PyModule_CheckExact(module.get())) {
    if (PyDict_GetItemRef(PyModule_GetDict(module.get()), class_name, &found) < 0) throw pyx::PythonErrorSet{};
  }
  if (found == nullptr) found = PyObject_GetAttr(module.get(), class_name);
  const Ref record_type(found);
  if (!record_type) throw pyx::PythonErrorSet{};
  if (!cached || reinterpret_cast<PyObject*>(cached->type) != record_type.get()) {
    // A replaced class leaves the old table behind: its objects may still
    // be referenced by records that callers hold.
    cached.emplace(make_record_classes(module.get(), record_type.get()));
  }
  return *cached;
}

class RecordBuilder {
 public:
  RecordBuilder(const RecordClasses& classes, TextSlicer& slicer) : classes_(classes), slicer_(slicer) {}

  PyObject* build(const ph::PlaceholderSpan& o) {
    Ref record(classes_.type->tp_new(classes_.type, classes_.no_arguments, nullptr));
    if (!record) throw pyx::PythonErrorSet{};
    PyObject* r = record.get();
    set(r, 0, Py_NewRef(classes_.syntax[static_cast<std::size_t>(o.syntax)]));
    set(r, 1, Py_NewRef(classes_.role[static_cast<std::size_t>(o.role)]));
    set(r, 2, Py_NewRef(classes_.value_type[static_cast<std::size_t>(o.value_type)]));
    set(r, 3, o.implicit_key ? slicer_.implicit_key(o.implicit_number) : slicer_.slice(o.key_start_byte, o.key_end_byte));
    set(r, 4, new_int(o.start_byte));
    set(r, 5, new_int(o.end_byte));
    set(r, 6, o.key_span_present ? new_int(o.key_start_byte) : Py_NewRef(Py_None));
    set(r, 7, o.key_span_present ? new_int(o.key_end_byte) : Py_NewRef(Py_None));
    set(r, 8, slicer_.slice(o.start_byte, o.end_byte));
    // A frozen record of enumeration members, str, int and None can take
    // part in no reference cycle (see occurrence_tuple).
    if (PyObject_GC_IsTracked(r)) PyObject_GC_UnTrack(r);
    return record.release();
  }

 private:
  // Stores an owned value through the field's descriptor.
  void set(PyObject* record, std::size_t field, PyObject* owned) {
    const Ref value(owned);
    if (classes_.setters[field](classes_.fields[field], record, value.get()) < 0) throw pyx::PythonErrorSet{};
  }

  const RecordClasses& classes_;
  TextSlicer& slicer_;
};

PyObject* detect_placeholder_records(PyObject*, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
  return pyx::guarded([&]() -> PyObject* {
    DetectedSpans found;
    detect_spans(kDetectRecords, argv, nargs, kwnames, found, true);
    const auto& occurrences = found.spans;
    if (occurrences.empty()) return pyx::check_created(PyTuple_New(0), "tuple");
    const RecordClasses& classes = record_classes();
    TextSlicer slicer(found.text, occurrences.size());
    RecordBuilder builder(classes, slicer);
    const pyx::GcPause paused;
    Ref records(pyx::check_created(PyTuple_New(static_cast<Py_ssize_t>(occurrences.size())), "tuple"));
    for (std::size_t i = 0; i < occurrences.size(); ++i) {
      PyTuple_SET_ITEM(records.get(), static_cast<Py_ssize_t>(i), builder.build(occurrences[i]));
    }
    return records.release();
  });
}

// ---- project_placeholders

PyObject* project_placeholders(PyObject*, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
  return pyx::guarded([&]() -> PyObject* {
    const auto bound = pyx::bind<8>(kProject, argv, nargs, kwnames);
    std::string text = args::text(bound[0], "text");
    const auto options = args::build_options(args::option_arguments(bound, 1));
    // A plain text: no parts, an empty tag map, runtime placeholders only.
    const ph::ProjectionFlags flags{true, false, false};
    std::optional<ph::Result<ph::ProjectedText>> projected;
    {
      pyx::AllowThreadsFor unlocked(text.size());
      projected.emplace(ph::project_text_placeholders(ph::TextTriple{std::move(text), {}, {}}, options, flags));
    }
    ph::ProjectedText projection = engine_value(std::move(*projected));
    const convert::DataModelClasses classes = convert::import_data_model_classes();
    Ref projected_text(new_str(projection.triple.text));
    Ref tag_map = convert::tie_data_to_py(std::move(projection.triple.tag_map), classes);
    Ref parts = convert::parts_to_py(std::move(projection.triple.parts), classes);
    Ref prefix(new_str(projection.token_prefix));
    return new_tuple({projected_text.release(), tag_map.release(), parts.release(), prefix.release()});
  });
}

// ---- project_data_placeholders, resolve_data_placeholders, literalize_data_placeholders

constexpr pyx::Param kProjectDataParams[] = {{"data", true},
                                              {"runtime_placeholders", false},
                                              {"inline_placeholders", false},
                                              {"project_targets", false},
                                              VARNO_OPTION_PARAMS};
constexpr pyx::Param kDataParams[] = {{"data", true}, {"report", false}, {"keep_unpaired", false}};
constexpr pyx::Signature kProjectData{"project_data_placeholders", kProjectDataParams};
constexpr pyx::Signature kResolveData{"resolve_data_placeholders", kDataParams};
constexpr pyx::Signature kLiteralizeData{"literalize_data_placeholders", kDataParams};

// The bytes of a unit's texts: the work of a placeholder pass over it.
std::size_t unit_text_bytes(const varno::InterchangeUnit& unit) {
  std::size_t bytes = unit.source.size() + (unit.target ? unit.target->size() : 0);
  for (const auto& [locale, target] : unit.targets) bytes += target.text ? target.text->size() : 0;
  return bytes;
}

// Runs a unit operation, without the lock when it is large, and returns a new
// Data.
template <class Operation>
PyObject* unit_result(varno::InterchangeUnit&& unit, Operation&& operation) {
  std::optional<ph::Result<varno::InterchangeUnit>> done;
  {
    pyx::AllowThreadsFor unlocked(unit_text_bytes(unit));
    done.emplace(operation(std::move(unit)));
  }
  varno::InterchangeUnit result = engine_value(std::move(*done));
  const convert::DataModelClasses classes = convert::import_data_model_classes();
  return convert::unit_to_py_data(std::move(result), classes).release();
}

PyObject* project_data_placeholders(PyObject*, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
  return pyx::guarded([&]() -> PyObject* {
    const auto bound = pyx::bind<11>(kProjectData, argv, nargs, kwnames);
    ph::ProjectionFlags flags;
    if (bound.given(1)) flags.runtime_placeholders = args::flag(bound[1], "runtime_placeholders");
    if (bound.given(2)) flags.inline_placeholders = args::flag(bound[2], "inline_placeholders");
    if (bound.given(3)) flags.project_targets = args::flag(bound[3], "project_targets");
    const auto option_arguments = args::option_arguments(bound, 4);
    varno::InterchangeUnit unit = convert::py_data_to_unit(bound[0]);
    const auto options = args::build_options(option_arguments);
    return unit_result(std::move(unit), [&](varno::InterchangeUnit&& u) {
      return ph::project_unit_placeholders(std::move(u), options, flags);
    });
  });
}

// ---- project_data_placeholders_batch

constexpr pyx::Param kProjectBatchParams[] = {
    {"units", true}, {"runtime_placeholders", false}, {"inline_placeholders", false}, {"syntaxes", false}};
constexpr pyx::Signature kProjectBatch{"project_data_placeholders_batch", kProjectBatchParams};

// The attribute names a batch sets, made once for the process.
struct UnitAttributeNames {
  PyObject* source;
  PyObject* target;
  PyObject* targets;
  PyObject* held_targets;
  PyObject* tags;
  PyObject* text;
};

const UnitAttributeNames& unit_attribute_names() {
  static const UnitAttributeNames names{PyUnicode_InternFromString("source"), PyUnicode_InternFromString("target"),
                                        PyUnicode_InternFromString("targets"), PyUnicode_InternFromString("_targets"),
                                        PyUnicode_InternFromString("tags"), PyUnicode_InternFromString("text")};
  return names;
}

// The unit's targets; None when a lean unit holds none, which its private
// slot tells without making an empty dict for good, as reading the field would.
Ref unit_targets(PyObject* data, const UnitAttributeNames& names) {
  PyObject* held = nullptr;
  const int present = PyObject_GetOptionalAttr(data, names.held_targets, &held);
  if (present < 0) throw pyx::PythonErrorSet{};
  if (present > 0) {
    Ref value(held);
    if (value.get() == Py_None) return value;
  }
  Ref targets(PyObject_GetAttr(data, names.targets));
  if (!targets) throw pyx::PythonErrorSet{};
  return targets;
}

void set_attribute(PyObject* object, PyObject* name, PyObject* value) {
  if (value == nullptr || PyObject_SetAttr(object, name, value) < 0) throw pyx::PythonErrorSet{};
}

Ref optional_text(std::optional<std::string>& text) {
  if (!text) return Ref::borrow(Py_None);
  return Ref(new_str(*text));
}

// Puts the projected texts and tags of `unit` in place of those of `data`,
// the unit it was converted from: projection changes nothing else. False,
// with `data` untouched, when the targets no longer line up.
bool take_projection(PyObject* data, varno::InterchangeUnit&& unit, const convert::DataModelClasses& classes) {
  const UnitAttributeNames& names = unit_attribute_names();
  const Ref targets = unit_targets(data, names);
  const Py_ssize_t target_count = PyDict_Check(targets.get()) ? PyDict_GET_SIZE(targets.get()) : 0;
  if (static_cast<std::size_t>(target_count) != unit.targets.size()) return false;
  Ref source(new_str(unit.source));
  Ref target = optional_text(unit.target);
  set_attribute(data, names.source, source.get());
  set_attribute(data, names.target, target.get());
  // The projected tags replace the unit's own, as a compact record.
  set_attribute(data, names.tags, Py_None);
  convert::attach_tags(data, unit.tags, classes);
  Py_ssize_t position = 0;
  PyObject* key = nullptr;
  PyObject* entry = nullptr;
  for (auto& [locale, projected] : unit.targets) {
    if (!PyDict_Next(targets.get(), &position, &key, &entry)) break;
    const Ref held = Ref::borrow(entry);
    Ref text = optional_text(projected.text);
    set_attribute(held.get(), names.text, text.get());
    set_attribute(held.get(), names.tags, Py_None);
    convert::attach_target_tags(held.get(), projected.tags, classes);
  }
  return true;
}

// One unit of a batch, projected in place as project_data_placeholders
// projects a copy of it; None where the conversion or the engine refuses
// the unit, which the caller then projects alone to raise the error where
// the unit stands.
PyObject* project_batch_unit(PyObject* data, const ph::PlaceholderOptions& options, const ph::ProjectionFlags& flags,
                             const convert::DataModelClasses& classes) {
  std::optional<varno::InterchangeUnit> unit;
  try {
    unit.emplace(convert::py_data_to_unit(data));
  } catch (const pyx::PythonErrorSet&) {
    PyErr_Clear();
    return Py_NewRef(Py_None);
  }
  std::optional<ph::Result<varno::InterchangeUnit>> done;
  {
    pyx::AllowThreadsFor unlocked(unit_text_bytes(*unit));
    done.emplace(ph::project_unit_placeholders(std::move(*unit), options, flags));
  }
  if (!done->ok()) return Py_NewRef(Py_None);
  if (!take_projection(data, std::move(*done).value(), classes)) return Py_NewRef(Py_None);
  return Py_NewRef(data);
}

// The units of a list projected in place with one set of options: the
// options and the data-model classes are looked up once for the batch, not
// per unit, and no unit is copied.
PyObject* project_data_placeholders_batch(PyObject*, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
  return pyx::guarded([&]() -> PyObject* {
    const auto bound = pyx::bind<4>(kProjectBatch, argv, nargs, kwnames);
    PyObject* units = bound[0];
    if (!PyList_Check(units)) {
      PyErr_Format(PyExc_TypeError, "list object expected; got %s", Py_TYPE(units)->tp_name);
      throw pyx::PythonErrorSet{};
    }
    ph::ProjectionFlags flags;
    if (bound.given(1)) flags.runtime_placeholders = args::flag(bound[1], "runtime_placeholders");
    if (bound.given(2)) flags.inline_placeholders = args::flag(bound[2], "inline_placeholders");
    args::OptionArguments arguments;
    if (bound.given(3)) arguments.syntaxes = args::texts(bound[3], "syntaxes");
    const auto options = args::build_options(arguments);
    const convert::DataModelClasses classes = convert::import_data_model_classes();
    const Py_ssize_t count = PyList_GET_SIZE(units);
    Ref results(pyx::check_created(PyList_New(count), "list"));
    for (Py_ssize_t i = 0; i < count; ++i) {
      // The list is the caller's: hold each unit while it is converted.
      const Ref unit = Ref::borrow(PyList_GET_ITEM(units, i));
      PyList_SET_ITEM(results.get(), i, project_batch_unit(unit.get(), options, flags, classes));
    }
    return results.release();
  });
}

// A resolving or literalizing call: the new Data, or with `report` true a
// tuple of it, the number of texts whose parts no longer spelled them, and of
// the translations taken as their text the number that leave out a code, the
// number that invent one, the number that unpair a pair of codes and the
// number that kept one end of an annotation, closed around the text. With
// `keep_unpaired` true an unpaired code stays, for a writer of isolated codes.
template <class Operation>
PyObject* undo_call(const pyx::Signature& signature, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames,
                    Operation&& operation) {
  const auto bound = pyx::bind<3>(signature, argv, nargs, kwnames);
  const bool with_report = bound.given(1) && args::flag(bound[1], "report");
  const ph::UnpairedCodes unpaired = bound.given(2) && args::flag(bound[2], "keep_unpaired")
                                         ? ph::UnpairedCodes::Keep
                                         : ph::UnpairedCodes::Drop;
  ph::UnitReport report;
  Ref data(unit_result(convert::py_data_to_unit(bound[0]),
                       [&](varno::InterchangeUnit&& u) { return operation(std::move(u), &report, unpaired); }));
  if (!with_report) return data.release();
  Ref stale(pyx::check_created(PyLong_FromSize_t(report.stale_texts), "int"));
  Ref dropping(pyx::check_created(PyLong_FromSize_t(report.dropping_texts), "int"));
  Ref inventing(pyx::check_created(PyLong_FromSize_t(report.inventing_texts), "int"));
  Ref unpairing(pyx::check_created(PyLong_FromSize_t(report.unpaired_texts), "int"));
  Ref closing(pyx::check_created(PyLong_FromSize_t(report.closed_texts), "int"));
  return new_tuple({data.release(), stale.release(), dropping.release(), inventing.release(), unpairing.release(),
                    closing.release()});
}

PyObject* resolve_data_placeholders(PyObject*, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
  return pyx::guarded([&]() -> PyObject* {
    return undo_call(kResolveData, argv, nargs, kwnames,
                     [](varno::InterchangeUnit&& u, ph::UnitReport* report, ph::UnpairedCodes unpaired) {
      return ph::resolve_unit_placeholders(std::move(u), report, unpaired);
    });
  });
}

PyObject* literalize_data_placeholders(PyObject*, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
  return pyx::guarded([&]() -> PyObject* {
    return undo_call(kLiteralizeData, argv, nargs, kwnames,
                     [](varno::InterchangeUnit&& u, ph::UnitReport* report, ph::UnpairedCodes unpaired) {
      return ph::literalize_unit_placeholders(std::move(u), report, unpaired);
    });
  });
}

// ---- canonicalize_placeholders

PyObject* canonicalize_placeholders(PyObject*, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
  return pyx::guarded([&]() -> PyObject* {
    const auto bound = pyx::bind<8>(kCanonicalize, argv, nargs, kwnames);
    const std::string text = args::text(bound[0], "text");
    const auto options = args::build_options(args::option_arguments(bound, 1));
    std::optional<ph::Result<ph::CanonicalText>> canonical;
    {
      pyx::AllowThreadsFor unlocked(text.size());
      canonical.emplace(ph::canonicalize_text(text, options));
    }
    const ph::CanonicalText result = engine_value(std::move(*canonical));
    Ref canonical_text(new_str(result.text));
    Ref signature(new_str(result.signature));
    return new_tuple({canonical_text.release(), signature.release()});
  });
}

// ---- reform_placeholders

PyObject* reform_placeholders(PyObject*, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
  return pyx::guarded([&]() -> PyObject* {
    const auto bound = pyx::bind<10>(kReform, argv, nargs, kwnames);
    const std::string candidate_source = args::text(bound[0], "candidate_source");
    const std::string candidate_target = args::text(bound[1], "candidate_target");
    const std::string query_source = args::text(bound[2], "query_source");
    const auto options = args::build_options(args::option_arguments(bound, 3));
    std::optional<ph::Result<ph::ReformedText>> reformed;
    {
      pyx::AllowThreadsFor unlocked(candidate_source.size() + candidate_target.size() + query_source.size());
      reformed.emplace(ph::reform_target(candidate_source, candidate_target, query_source, options));
    }
    const ph::ReformedText result = engine_value(std::move(*reformed));
    Ref reformed_text(new_str(result.text));
    Ref signature(new_str(result.signature));
    return new_tuple({reformed_text.release(), Py_NewRef(result.changed ? Py_True : Py_False), signature.release()});
  });
}


PyMethodDef kDetectDef{"detect_placeholders", pyx::fastcall(detect_placeholders), METH_FASTCALL | METH_KEYWORDS,
                       "detect_placeholders(text, " VARNO_OPTION_DOC ")\n--\n\n"};
PyMethodDef kDetectRecordsDef{"detect_placeholder_records", pyx::fastcall(detect_placeholder_records),
                              METH_FASTCALL | METH_KEYWORDS, "detect_placeholder_records(text, " VARNO_OPTION_DOC
                              ")\n--\n\n"};
PyMethodDef kProjectDef{"project_placeholders", pyx::fastcall(project_placeholders), METH_FASTCALL | METH_KEYWORDS,
                        "project_placeholders(text, " VARNO_OPTION_DOC ")\n--\n\n"};
PyMethodDef kProjectDataDef{"project_data_placeholders", pyx::fastcall(project_data_placeholders),
                            METH_FASTCALL | METH_KEYWORDS,
                            "project_data_placeholders(data, runtime_placeholders=True, inline_placeholders=True, "
                            "project_targets=True, " VARNO_OPTION_DOC ")\n--\n\n"};
PyMethodDef kProjectDataBatchDef{"project_data_placeholders_batch", pyx::fastcall(project_data_placeholders_batch),
                                 METH_FASTCALL | METH_KEYWORDS,
                                 "project_data_placeholders_batch(units, runtime_placeholders=True, "
                                 "inline_placeholders=True, syntaxes=None)\n--\n\n"};
PyMethodDef kResolveDataDef{"resolve_data_placeholders", pyx::fastcall(resolve_data_placeholders),
                            METH_FASTCALL | METH_KEYWORDS, "resolve_data_placeholders(data, report=False, keep_unpaired=False)\n--\n\n"};
PyMethodDef kLiteralizeDataDef{"literalize_data_placeholders", pyx::fastcall(literalize_data_placeholders),
                               METH_FASTCALL | METH_KEYWORDS, "literalize_data_placeholders(data, report=False, keep_unpaired=False)\n--\n\n"};
PyMethodDef kCanonicalizeDef{"canonicalize_placeholders", pyx::fastcall(canonicalize_placeholders),
                             METH_FASTCALL | METH_KEYWORDS, "canonicalize_placeholders(text, " VARNO_OPTION_DOC ")\n--\n\n"};
PyMethodDef kReformDef{"reform_placeholders", pyx::fastcall(reform_placeholders), METH_FASTCALL | METH_KEYWORDS,
                       "reform_placeholders(candidate_source, candidate_target, query_source, " VARNO_OPTION_DOC
                       ")\n--\n\n"};

}  // namespace

PyMethodDef* detect_placeholders_def() { return &kDetectDef; }
PyMethodDef* detect_placeholder_records_def() { return &kDetectRecordsDef; }
PyMethodDef* project_placeholders_def() { return &kProjectDef; }
PyMethodDef* project_data_placeholders_def() { return &kProjectDataDef; }
PyMethodDef* project_data_placeholders_batch_def() { return &kProjectDataBatchDef; }
PyMethodDef* resolve_data_placeholders_def() { return &kResolveDataDef; }
PyMethodDef* literalize_data_placeholders_def() { return &kLiteralizeDataDef; }
PyMethodDef* canonicalize_placeholders_def() { return &kCanonicalizeDef; }
PyMethodDef* reform_placeholders_def() { return &kReformDef; }

}  // namespace ixn
