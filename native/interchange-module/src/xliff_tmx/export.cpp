// export_base_interchange and export_stream_interchange: Python documents
// written straight to XLIFF 1.2 or TMX 1.4, or declined (None). Both keep the
// interpreter lock: they read Python objects for every unit.

#include <algorithm>

#include "convert/from_python.hpp"
#include "entries.hpp"
#include "xliff_tmx/interchange_common.hpp"
#include "varno/target_projection.hpp"
#include "pyx/args.hpp"
#include "pyx/entry.hpp"
#include "varno/interchange_segments.hpp"
#include "varno/placeholder.hpp"
#include "varno/quote.hpp"
#include "varno/xml_text.hpp"

namespace ixn {

namespace {

using pyx::Ref;
using varno::InterchangeKind;
using varno::InterchangeRecord;
using varno::InterchangeUnit;

bool is_office_input(const varno::DocumentHeader& header) {
  const std::string* format = varno::find_extension(header.extensions, "input_format");
  return format != nullptr && (*format == "docx" || *format == "pptx");
}

bool header_is_xml_clean(const varno::DocumentHeader& header) {
  using varno::is_valid_xml_text;
  if (!is_valid_xml_text(header.source_locale) || !is_valid_xml_text(header.format_version) ||
      !is_valid_xml_text(header.export_origin) || !is_valid_xml_text(header.export_timestamp)) {
    return false;
  }
  if (header.target_locale && !is_valid_xml_text(*header.target_locale)) return false;
  for (const auto& locale : header.target_locales) {
    if (!is_valid_xml_text(locale)) return false;
  }
  for (const auto& [key, value] : header.extensions) {
    if (!is_valid_xml_text(key) || !is_valid_xml_text(value)) return false;
  }
  return true;
}

// The segment of a text read with parts; a text without is written plain.
std::optional<varno::InterchangeSegment> segment_of(std::vector<varno::InterchangePart>&& parts, varno::TagMap&& codes) {
  if (parts.empty()) return std::nullopt;
  return varno::InterchangeSegment{std::move(parts), std::move(codes)};
}

bool segment_is_clean(const std::optional<varno::InterchangeSegment>& segment) {
  return !segment || varno::segment_is_xml_clean(*segment);
}

bool record_is_xml_clean(const InterchangeRecord& record) {
  using varno::is_valid_xml_text;
  // Ids are written with the characters XML cannot hold spelled out.
  if (!is_valid_xml_text(record.source) || !is_valid_xml_text(record.status)) return false;
  if (record.target && !is_valid_xml_text(*record.target)) return false;
  for (const auto& pairs :
       {&record.context_properties, &record.comment_properties, &record.notes, &record.recorded_properties}) {
    for (const auto& [first, second] : *pairs) {
      if (!is_valid_xml_text(first) || !is_valid_xml_text(second)) return false;
    }
  }
  for (const auto& [locale, text] : record.target_pairs) {
    if (!is_valid_xml_text(locale) || !is_valid_xml_text(text)) return false;
  }
  for (const auto& [key, value] : record.extensions) {
    if (!is_valid_xml_text(key) || (key != "unit_id" && !is_valid_xml_text(value))) return false;
  }
  for (const auto& [name, value] : record.unit_attributes) {
    if (!is_valid_xml_text(value)) return false;
  }
  if (!segment_is_clean(record.source_segment) || !segment_is_clean(record.target_segment)) return false;
  for (const auto& segment : record.target_pair_segments) {
    if (!segment_is_clean(segment)) return false;
  }
  return true;
}

// Whether the TMX exporter writes every text of the record: it refuses
// `hi`/`sub` pairs that do not nest.
bool tmx_segments_nest(const InterchangeRecord& record) {
  const auto nests = [](std::string_view text, const std::optional<varno::InterchangeSegment>& segment) {
    return !segment || varno::tmx_segment_nests(text, *segment);
  };
  if (!nests(record.source, record.source_segment)) return false;
  if (record.target && !nests(*record.target, record.target_segment)) return false;
  for (std::size_t i = 0; i < record.target_pair_segments.size() && i < record.target_pairs.size(); ++i) {
    if (!nests(record.target_pairs[i].second, record.target_pair_segments[i])) return false;
  }
  return true;
}

// Whether the format holds every code's content of the record, and its
// nesting: the package's writer refuses the unit otherwise.
bool segments_writable(const InterchangeRecord& record, bool tmx) {
  const auto writable = [tmx](const std::optional<varno::InterchangeSegment>& segment) {
    return !segment || varno::segment_content_writable(*segment, tmx);
  };
  if (!writable(record.source_segment) || !writable(record.target_segment)) return false;
  return std::all_of(record.target_pair_segments.begin(), record.target_pair_segments.end(), writable);
}

// The unit's comments as the exporters write them: an XLIFF note each (a
// gettext translator's comment from "po-translator"); in TMX every comment
// is a note, and a gettext comment also the property that keeps its kind. False when
// a comment says more than that (its origin names people and projects).
bool comments_to_record(const std::vector<varno::InterchangeComment>& comments, bool tmx,
                        std::vector<std::pair<std::string, std::string>>& properties,
                        std::vector<std::pair<std::string, std::string>>& notes) {
  for (const auto& comment : comments) {
    const std::string* kind = varno::find_extension(comment.extensions, "po_comment_kind");
    if (!tmx) {
      if (comment.context.empty()) continue;
      notes.emplace_back(kind != nullptr && *kind == "translator" ? "po-translator" : "", comment.context);
      continue;
    }
    // Every comment is a note; a translator's comment also has the property
    // that gives its kind back (a note reads as an extracted comment, so an
    // extracted one needs none, and is written once).
    if (kind != nullptr && *kind == "translator") properties.emplace_back("x-po-translator-comment", comment.context);
    if (!comment.context.empty()) notes.emplace_back("", comment.context);
  }
  return true;
}

// What a unit's comments say about their origin: the first creator, project
// and system any of them names.
struct OriginSummary {
  const std::string* creator_id = nullptr;
  const std::string* project = nullptr;
  const std::string* system = nullptr;
};

OriginSummary origin_summary(const std::vector<varno::InterchangeComment>& comments) {
  OriginSummary summary;
  const auto take = [](const std::string*& held, const std::optional<std::string>& value) {
    if (held == nullptr && value && !value->empty()) held = &*value;
  };
  for (const auto& comment : comments) {
    if (!comment.origin) continue;
    take(summary.creator_id, comment.origin->creator_id);
    take(summary.project, comment.origin->project);
    take(summary.system, comment.origin->system);
  }
  return summary;
}

// A `tu`'s attributes after its id: dates, creator, last changer, usage and last use.
std::vector<std::pair<std::string, std::string>> tu_attributes(const varno::InterchangeMeta& meta,
                                                               const OriginSummary& summary) {
  std::vector<std::pair<std::string, std::string>> attributes;
  if (meta.created && !meta.created->empty()) attributes.emplace_back("creationdate", *meta.created);
  if (meta.updated && !meta.updated->empty()) attributes.emplace_back("changedate", *meta.updated);
  if (summary.creator_id != nullptr) attributes.emplace_back("creationid", *summary.creator_id);
  if (const std::string* change_id = varno::find_extension(meta.extensions, "change_id"); change_id && !change_id->empty()) {
    attributes.emplace_back("changeid", *change_id);
  }
  if (meta.usage_count) {
    attributes.emplace_back("usagecount", std::to_string(*meta.usage_count));
  } else if (const std::string* raw = varno::find_extension(meta.extensions, "usage_count_raw");
             raw != nullptr && varno::usage_count_beyond_64_bits(*raw)) {
    attributes.emplace_back("usagecount", *raw);
  }
  if (meta.last_used && !meta.last_used->empty()) attributes.emplace_back("lastusagedate", *meta.last_used);
  // The attributes carried as read ("tu_<name>"), in the order read.
  static constexpr std::string_view kCarried[] = {"creationtool", "creationtoolversion", "datatype", "o-encoding",
                                                  "o-tmf",        "segtype",             "srclang"};
  for (const auto& [key, value] : meta.extensions) {
    if (!key.starts_with("tu_") || value.empty()) continue;
    const std::string_view name = std::string_view(key).substr(3);
    if (std::find(std::begin(kCarried), std::end(kCarried), name) != std::end(kCarried)) {
      attributes.emplace_back(std::string(name), value);
    }
  }
  return attributes;
}

// The TMX properties of a neighbouring unit: its id, source and target, each
// when it has one.
void add_context_properties(std::vector<std::pair<std::string, std::string>>& properties, std::string_view prefix,
                            const std::optional<varno::InterchangeContext>& context) {
  if (!context) return;
  const std::pair<std::string_view, const std::optional<std::string>*> fields[] = {
      {"id", &context->unit_id}, {"source-text", &context->source}, {"target-text", &context->target}};
  for (const auto& [suffix, value] : fields) {
    if (*value && !(*value)->empty()) properties.emplace_back(std::string(prefix) + std::string(suffix), **value);
  }
}

// The unit's target for `locale`: the entry of that exact key, else one
// whose key differs only in ASCII case, as locale tags do not tell case apart.
varno::InterchangeTarget* target_for(InterchangeUnit& unit, const std::string& locale) {
  for (auto& [key, target] : unit.targets) {
    if (key == locale) return &target;
  }
  const auto folded = [](std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
      const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
      return lower(x) == lower(y);
    });
  };
  for (auto& [key, target] : unit.targets) {
    if (folded(key, locale)) return &target;
  }
  return nullptr;
}

// The record for the writer, or nothing when the writer would lose data.
std::optional<InterchangeRecord> unit_to_interchange_record(const std::string& unit_id, InterchangeUnit&& unit,
                                                            const varno::DocumentHeader& header, InterchangeKind kind) {
  const bool tmx = kind == InterchangeKind::Tmx;
  std::vector<std::pair<std::string, std::string>> comment_properties;
  std::vector<std::pair<std::string, std::string>> notes;
  if (!comments_to_record(unit.comments, tmx, comment_properties, notes)) return std::nullopt;
  if (!tmx && !header.target_locale && !unit.targets.empty()) return std::nullopt;
  InterchangeRecord record;
  record.unit_id = unit_id;
  record.source = std::move(unit.source);
  std::optional<varno::InterchangeSegment> unit_target_segment;
  if (unit.tags) {
    record.source_segment = segment_of(std::move(unit.tags->source_parts), std::move(unit.tags->source_tag_map));
    unit_target_segment = segment_of(std::move(unit.tags->target_parts), std::move(unit.tags->target_tag_map));
  }
  record.comment_properties = std::move(comment_properties);
  record.notes = std::move(notes);
  for (auto& pair : unit.extensions) varno::set_extension(record.extensions, pair.first, std::move(pair.second));
  // The props the unit read as TMX, given back as they were read; the
  // status and origin they hold are not written a second time.
  const OriginSummary summary = origin_summary(unit.comments);
  varno::RecordedSlots held;
  for (const auto& comment : unit.comments) {
    if (comment.context_key) {
      held.context_key = comment.context_key;
      break;
    }
  }
  held.project = summary.project;
  held.system = summary.system;
  held.status = varno::translation_status_name(unit.status);
  auto recorded = varno::recorded_tmx_properties(record.extensions, held);
  if (!recorded) return std::nullopt;
  record.recorded_properties = std::move(recorded->written);
  record.covered_slots = std::move(recorded->covered_slots);
  const auto covers = [&](std::string_view slot) {
    return std::find(record.covered_slots.begin(), record.covered_slots.end(), slot) != record.covered_slots.end();
  };
  // XLIFF has no place for them on its unit: its writer keeps them among
  // the unit's TMX facts.
  record.unit_attributes = tu_attributes(unit.meta, summary);
  if (tmx) {
    add_context_properties(record.context_properties, "x-previous-", unit.previous_context);
    add_context_properties(record.context_properties, "x-next-", unit.next_context);
    if (summary.project != nullptr && !covers("project")) {
      record.context_properties.emplace_back("x-project", *summary.project);
    }
    if (summary.system != nullptr && !covers("system")) record.context_properties.emplace_back("x-system", *summary.system);
  }
  if (varno::find_extension(record.extensions, "unit_id") == nullptr) {
    varno::set_extension(record.extensions, "unit_id", unit_id);
  }
  const auto entry_segment = [](varno::InterchangeTarget& entry) -> std::optional<varno::InterchangeSegment> {
    if (!entry.tags) return std::nullopt;
    return segment_of(std::move(entry.tags->parts), std::move(entry.tags->tag_map));
  };
  if (tmx) {
    record.target = std::move(unit.target);
    record.target_segment = std::move(unit_target_segment);
    record.status = std::string(varno::translation_status_name(unit.status));
    for (auto& [locale, target] : unit.targets) {
      if (!target.text) continue;
      record.target_pairs.emplace_back(locale, std::move(*target.text));
      record.target_pair_segments.push_back(entry_segment(target));
    }
    return record;
  }
  auto with_entry = [&](varno::InterchangeTarget& entry) {
    record.target = std::move(entry.text);
    record.target_segment = entry_segment(entry);
    record.status = std::string(varno::translation_status_name(
        entry.status != varno::NativeTranslationStatus::Unknown ? entry.status : unit.status));
  };
  if (header.target_locale) {
    if (varno::InterchangeTarget* entry = target_for(unit, *header.target_locale)) {
      with_entry(*entry);
      return record;
    }
  } else if (!unit.target && unit.targets.size() == 1) {
    with_entry(unit.targets.front().second);
    return record;
  }
  record.target = std::move(unit.target);
  record.target_segment = std::move(unit_target_segment);
  record.status = std::string(varno::translation_status_name(unit.status));
  return record;
}

// A unit's placeholders resolved; a refusal names the unit by its id. A code
// a translation no longer pairs stays: both formats write it as an isolated code.
InterchangeUnit resolved_unit(PyObject* data, PyObject* unit_id, varno::placeholder::UnitReport* report = nullptr) {
  InterchangeUnit unit = convert::py_data_to_unit(data);
  auto resolved =
      varno::placeholder::resolve_unit_placeholders(std::move(unit), report, varno::placeholder::UnpairedCodes::Keep);
  if (!resolved.ok()) {
    // Named as every message names a unit: a long id shown by its start.
    Ref module(PyImport_ImportModule("varno.core.unit_names"));
    if (!module) throw pyx::PythonErrorSet{};
    Ref name(PyObject_CallMethod(module.get(), "unit_name", "O", unit_id));
    if (!name) throw pyx::PythonErrorSet{};
    throw pyx::ErrorValue::value_error("placeholders of unit " + convert::py_text(name.get()) +
                                       " cannot be resolved: " + resolved.error().text());
  }
  return std::move(resolved).value();
}

// The unit as the export projection makes it ready: its placeholders
// resolved here; a unit whose parts no longer spell a text (a translation
// edited after reading), or whose translation loses or unpairs a code, goes
// through the projection's own step, which restores texts a reader rendered
// and notes the unit in `stale_units` for its warnings.
InterchangeUnit prepared_unit(PyObject* data, PyObject* unit_id, PyObject* stale_units) {
  varno::placeholder::UnitReport report;
  InterchangeUnit unit = resolved_unit(data, unit_id, &report);
  if (report.quiet()) return unit;
  Ref module(PyImport_ImportModule("varno.export_projection"));
  if (!module) throw pyx::PythonErrorSet{};
  Ref prepare(PyObject_GetAttrString(module.get(), "prepare_export_data"));
  if (!prepare) throw pyx::PythonErrorSet{};
  Ref args(pyx::check_created(PyTuple_Pack(1, data), "tuple"));
  Ref kwargs(pyx::check_created(PyDict_New(), "dict"));
  if (PyDict_SetItemString(kwargs.get(), "resolve_placeholders", Py_True) != 0 ||
      PyDict_SetItemString(kwargs.get(), "keep_unpaired", Py_True) != 0 ||
      PyDict_SetItemString(kwargs.get(), "unit_id", unit_id) != 0 ||
      PyDict_SetItemString(kwargs.get(), "stale_units", stale_units) != 0) {
    throw pyx::PythonErrorSet{};
  }
  Ref prepared(PyObject_Call(prepare.get(), args.get(), kwargs.get()));
  if (!prepared) throw pyx::PythonErrorSet{};
  return resolved_unit(prepared.get(), unit_id);
}

// The distinct locales of the list, in order.
std::size_t distinct_count(const std::vector<std::string>& locales) {
  std::vector<std::string_view> seen;
  for (const auto& locale : locales) {
    if (std::find(seen.begin(), seen.end(), locale) == seen.end()) seen.push_back(locale);
  }
  return seen.size();
}

// A unit may start a `file` element named after its resource, with its datatype.
bool file_names_are_xml_clean(const InterchangeRecord& record) {
  for (const char* key : {"resource", "data_type"}) {
    const std::string* found = varno::find_extension(record.extensions, key);
    if (found != nullptr && !varno::is_valid_xml_text(*found)) return false;
  }
  return true;
}

// Every failure here is the output's: an I/O error names the output file.
[[noreturn]] void raise_ix(const varno::InterchangeError& error, const std::string& path) {
  throw lib::interchange_error_into_pyerr(error, path);
}

varno::InterchangeWriter open_output(const std::string& path, InterchangeKind kind, const varno::DocumentHeader& header,
                                     const std::string& datatype, const std::string& original = "varno") {
  auto file = varno::OutputFile::create(path);
  if (!file.ok()) throw lib::os_error_into_pyerr(file.error(), path);
  auto writer = varno::open_interchange_document(std::move(file).value(), kind, header, datatype, original);
  if (!writer.ok()) raise_ix(writer.error(), path);
  return std::move(writer).value();
}

void write_or_raise(varno::InterchangeWriter& writer, const InterchangeRecord& record,
                    const varno::DocumentHeader& header, const std::string& path) {
  if (auto failure = varno::write_interchange_unit(writer, record, true, header)) raise_ix(*failure, path);
}

void close_or_raise(varno::InterchangeWriter&& writer, const std::string& path) {
  if (auto failure = varno::close_interchange_document(std::move(writer))) raise_ix(*failure, path);
}

PyObject* count_result(std::uint64_t count) { return pyx::check_created(PyLong_FromUnsignedLongLong(count), "int"); }

constexpr pyx::Param kBaseParams[] = {
    {"document", true}, {"target_path", true}, {"output_format", true}, {"stale_units", false}};
constexpr pyx::Param kStreamParams[] = {{"document", true}, {"target_path", true}, {"output_format", true}};
constexpr pyx::Signature kBaseSignature{"export_base_interchange", kBaseParams};
constexpr pyx::Signature kStreamSignature{"export_stream_interchange", kStreamParams};

// The locales a document without a target locale is written in, one XLIFF
// `file` run each: its declared locales, then those its units' targets name,
// kept when a unit holds a translation for them (the first alone when none
// does). Empty when there are none.
struct LocaleSplit {
  std::vector<std::string> locales;
  std::optional<std::string> legacy;  // the locale of the units' own targets
  bool own_target = false;            // a unit has one
};

bool holds(const std::vector<std::string>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

LocaleSplit plan_locale_split(PyObject* data, const varno::DocumentHeader& header) {
  LocaleSplit split;
  std::vector<std::string> found;
  for (const auto& locale : header.target_locales) {
    if (!holds(found, locale)) found.push_back(locale);
  }
  if (found.size() == 1) split.legacy = found.front();
  std::vector<std::string> translated;
  Py_ssize_t pos = 0;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  while (PyDict_Next(data, &pos, &key, &value)) {
    Ref unit = Ref::borrow(value);
    Ref target(PyObject_GetAttrString(unit.get(), "target"));
    if (!target) throw pyx::PythonErrorSet{};
    Ref targets = convert::py_held_container(unit.get(), "_targets", "targets");
    if (targets && !PyDict_Check(targets.get())) throw pyx::ErrorValue::value_error("Data.targets must be a dict");
    bool legacy_entry = false;
    Py_ssize_t at = 0;
    PyObject* locale_object = nullptr;
    PyObject* entry = nullptr;
    while (targets && PyDict_Next(targets.get(), &at, &locale_object, &entry)) {
      Ref held_entry = Ref::borrow(entry);
      const std::string locale = convert::py_text(locale_object);
      if (!holds(found, locale)) found.push_back(locale);
      if (split.legacy && locale == *split.legacy) legacy_entry = true;
      Ref text(PyObject_GetAttrString(held_entry.get(), "text"));
      if (!text) throw pyx::PythonErrorSet{};
      if (text.get() != Py_None && !holds(translated, locale)) translated.push_back(locale);
    }
    if (target.get() != Py_None) {
      split.own_target = true;
      if (split.legacy && !legacy_entry && !holds(translated, *split.legacy)) translated.push_back(*split.legacy);
    }
  }
  for (const auto& locale : found) {
    if (holds(translated, locale)) split.locales.push_back(locale);
  }
  if (split.locales.empty() && !found.empty()) split.locales.push_back(found.front());
  return split;
}

// The names of the `file` a unit starts for `locale`: its resource and
// datatype, as the target entry of the locale overrides the unit's own.
std::pair<std::string, std::string> file_names_for(PyObject* unit, const std::string* locale) {
  Ref extensions = convert::py_held_container(unit, "_extensions", "extensions");
  varno::OrderedStringMap map;
  if (extensions) map = convert::py_extensions_to_map(extensions.get(), "extensions");
  Ref targets = locale != nullptr ? convert::py_held_container(unit, "_targets", "targets") : Ref();
  if (targets) {
    Ref name(pyx::check_created(PyUnicode_FromStringAndSize(locale->data(), static_cast<Py_ssize_t>(locale->size())), "str"));
    PyObject* entry = PyDict_Check(targets.get()) ? PyDict_GetItemWithError(targets.get(), name.get()) : nullptr;
    if (entry == nullptr && PyErr_Occurred()) throw pyx::PythonErrorSet{};
    Ref entry_extensions = entry != nullptr ? convert::py_held_container(entry, "_extensions", "extensions") : Ref();
    if (entry_extensions) {
      for (auto& [k, v] : convert::py_extensions_to_map(entry_extensions.get(), "extensions")) {
        varno::set_extension(map, k, std::move(v));
      }
    }
  }
  const std::string* datatype = varno::find_extension(map, "data_type");
  const std::string* resource = varno::find_extension(map, "resource");
  return {datatype != nullptr ? *datatype : std::string("plaintext"), resource != nullptr ? *resource : std::string("varno")};
}

// Writes every unit of `data` under `header`; for a locale of a split, each
// unit carries that locale's target. False when a unit must be declined.
bool write_units(varno::InterchangeWriter& writer, PyObject* data, const varno::DocumentHeader& header,
                 InterchangeKind kind, PyObject* stale_units, const LocaleSplit* split, std::uint64_t& count,
                 const std::string& path) {
  const bool xliff = kind == InterchangeKind::Xliff;
  const Py_ssize_t expected_size = PyDict_GET_SIZE(data);
  Py_ssize_t pos = 0;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  while (true) {
    const Py_ssize_t at = pos;
    if (!PyDict_Next(data, &pos, &key, &value)) break;
    Ref held_key = Ref::borrow(key);
    Ref held_value = Ref::borrow(value);
    if (!PyUnicode_Check(key)) {
      PyErr_Format(PyExc_TypeError, "'%s' object is not an instance of 'str'", Py_TYPE(key)->tp_name);
      throw pyx::PythonErrorSet{};
    }
    const std::string unit_id = convert::py_text(key);
    InterchangeUnit unit = stale_units != nullptr ? prepared_unit(held_value.get(), key, stale_units)
                                                  : resolved_unit(held_value.get(), key);
    // The conversion may have run Python code that changed the dict.
    if (PyDict_GET_SIZE(data) != expected_size) throw std::runtime_error("dictionary changed size during iteration");
    Py_ssize_t check = at;
    PyObject* again = nullptr;
    if (!PyDict_Next(data, &check, &again, nullptr) || again != held_key.get()) {
      throw std::runtime_error("dictionary keys changed during iteration");
    }
    if (split != nullptr) project_unit_on_locale(unit, *header.target_locale, split->legacy, true);
    auto record = unit_to_interchange_record(unit_id, std::move(unit), header, kind);
    if (!record || !record_is_xml_clean(*record) || !segments_writable(*record, !xliff) ||
        (xliff && !file_names_are_xml_clean(*record)) ||
        (!xliff && (!tmx_segments_nest(*record) || (record->target && !header.target_locale)))) {
      return false;
    }
    write_or_raise(writer, *record, header, path);
    ++count;
  }
  return true;
}

PyObject* export_base_interchange(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return pyx::guarded([&]() -> PyObject* {
    auto bound = pyx::bind<4>(kBaseSignature, args, nargs, kwnames);
    PyObject* document = bound[0];
    const std::string target_path = pyx::path_arg(bound[1], "target_path");
    const InterchangeKind kind = lib::parse_format_name(lib::text_arg(bound[2], "output_format"));
    // Given a list, the units are made ready here, and the ones written from
    // their text are named in it; else the caller has made them ready.
    PyObject* stale_units = bound.given(3) && bound[3] != Py_None ? bound[3] : nullptr;
    if (stale_units != nullptr && !PyList_Check(stale_units)) {
      PyErr_Format(PyExc_TypeError, "'%s' object is not an instance of 'list'", Py_TYPE(stale_units)->tp_name);
      throw pyx::PythonErrorSet{};
    }
    varno::DocumentHeader header = convert::py_document_header(document);
    const bool xliff = kind == InterchangeKind::Xliff;
    if (header.source_locale.empty() || !header_is_xml_clean(header)) Py_RETURN_NONE;
    // A unit's own target belongs to the one declared target locale when the
    // document names none.
    if (!xliff && !header.target_locale && distinct_count(header.target_locales) == 1) {
      header.target_locale = header.target_locales.front();
    }
    Ref data(PyObject_GetAttrString(document, "data"));
    if (!data) throw pyx::PythonErrorSet{};
    if (!PyDict_Check(data.get())) throw pyx::ErrorValue::value_error("BaseStructure.data must be a dict");
    // Without a target locale, XLIFF writes the units once per locale they
    // are translated into, each run its own `file` elements.
    LocaleSplit split;
    if (xliff && !header.target_locale) {
      split = plan_locale_split(data.get(), header);
      // A unit's own target that belongs to none of several locales: refused.
      if (!split.locales.empty() && !split.legacy && split.own_target) Py_RETURN_NONE;
    }
    const bool splitting = !split.locales.empty();
    const auto header_for = [&](std::size_t index) {
      varno::DocumentHeader each = header;
      if (splitting) {
        each.target_locale = split.locales[index];
        each.target_locales = {split.locales[index]};
      }
      return each;
    };
    PyObject* first = nullptr;
    {
      Py_ssize_t pos = 0;
      PyObject* key = nullptr;
      if (!PyDict_Next(data.get(), &pos, &key, &first)) first = nullptr;
    }
    Ref first_unit = first != nullptr ? Ref::borrow(first) : Ref();
    const auto names_for = [&](std::size_t index) -> std::pair<std::string, std::string> {
      if (!xliff) return {"", "varno"};
      if (!first_unit) return {"plaintext", "varno"};
      return file_names_for(first_unit.get(), splitting ? &split.locales[index] : nullptr);
    };
    const std::size_t runs = splitting ? split.locales.size() : 1;
    std::vector<std::pair<std::string, std::string>> names;
    for (std::size_t i = 0; i < runs; ++i) {
      names.push_back(names_for(i));
      if (!varno::is_valid_xml_text(names.back().first) || !varno::is_valid_xml_text(names.back().second)) {
        Py_RETURN_NONE;
      }
    }
    varno::DocumentHeader run_header = header_for(0);
    auto writer = open_output(target_path, kind, run_header, names[0].first, names[0].second);
    std::uint64_t count = 0;
    for (std::size_t i = 0; i < runs; ++i) {
      if (i > 0) {
        run_header = header_for(i);
        varno::start_interchange_file(writer, run_header, names[i].first, names[i].second);
      }
      // Each unit is made ready once: the later runs note no stale unit again.
      Ref later_runs;
      PyObject* stale = stale_units;
      if (i > 0 && stale_units != nullptr) {
        later_runs = Ref(pyx::check_created(PyList_New(0), "list"));
        stale = later_runs.get();
      }
      if (!write_units(writer, data.get(), run_header, kind, stale, splitting ? &split : nullptr, count, target_path)) {
        Py_RETURN_NONE;
      }
    }
    close_or_raise(std::move(writer), target_path);
    // The number of units of the document, whatever the runs wrote.
    return count_result(runs > 0 ? count / runs : count);
  });
}

// One Office stream item as a record and its datatype.
std::pair<InterchangeRecord, std::string> office_item_to_record(PyObject* item, const varno::DocumentHeader& header) {
  if (!PyTuple_Check(item) || PyTuple_GET_SIZE(item) != 2) {
    throw pyx::ErrorValue::value_error("Office stream items must be (unit_id, Data) tuples");
  }
  const std::string unit_id = convert::py_text(PyTuple_GET_ITEM(item, 0));
  InterchangeUnit unit = resolved_unit(PyTuple_GET_ITEM(item, 1), PyTuple_GET_ITEM(item, 0));
  std::string datatype = "plaintext";
  if (const std::string* found = varno::find_extension(unit.extensions, "data_type")) datatype = *found;
  auto record = unit_to_interchange_record(unit_id, std::move(unit), header, InterchangeKind::Xliff);
  if (!record) {
    throw pyx::ErrorValue::value_error("Office unit " + varno::quote_text(unit_id) +
                                       " cannot be represented by the native XLIFF exporter");
  }
  if (!record_is_xml_clean(*record)) {
    throw pyx::ErrorValue::value_error("Office unit " + varno::quote_text(unit_id) +
                                       " contains a character not permitted in XML 1.0");
  }
  return {std::move(*record), std::move(datatype)};
}

PyObject* export_stream_interchange(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return pyx::guarded([&]() -> PyObject* {
    auto bound = pyx::bind<3>(kStreamSignature, args, nargs, kwnames);
    PyObject* document = bound[0];
    const std::string target_path = pyx::path_arg(bound[1], "target_path");
    const InterchangeKind kind = lib::parse_format_name(lib::text_arg(bound[2], "output_format"));
    const varno::DocumentHeader header = convert::py_document_header(document);
    if (kind == InterchangeKind::Tmx || !is_office_input(header) || header.source_locale.empty() ||
        header.target_locales.size() > 1 || (header.target_locales.size() == 1 && !header.target_locale) ||
        !header_is_xml_clean(header)) {
      Py_RETURN_NONE;
    }
    Ref items(PyObject_GetAttrString(document, "items"));
    if (!items) throw pyx::PythonErrorSet{};
    Ref iterator(PyObject_GetIter(items.get()));
    if (!iterator) throw pyx::PythonErrorSet{};
    std::optional<InterchangeRecord> first;
    std::string datatype = "plaintext";
    std::string original = "varno";
    {
      Ref item(PyIter_Next(iterator.get()));
      if (!item && PyErr_Occurred()) throw pyx::PythonErrorSet{};
      if (item) {
        auto [record, type] = office_item_to_record(item.get(), header);
        first = std::move(record);
        datatype = std::move(type);
        if (const std::string* found = varno::find_extension(first->extensions, "resource")) original = *found;
      }
    }
    if (!varno::is_valid_xml_text(datatype) || !varno::is_valid_xml_text(original)) {
      throw pyx::ErrorValue::value_error("Office XLIFF datatype contains a character not permitted in XML 1.0");
    }
    auto writer = open_output(target_path, InterchangeKind::Xliff, header, datatype, original);
    std::uint64_t count = 0;
    if (first) {
      write_or_raise(writer, *first, header, target_path);
      ++count;
      while (true) {
        Ref item(PyIter_Next(iterator.get()));
        if (!item) {
          if (PyErr_Occurred()) throw pyx::PythonErrorSet{};
          break;
        }
        auto converted = office_item_to_record(item.get(), header);
        write_or_raise(writer, converted.first, header, target_path);
        ++count;
      }
    }
    close_or_raise(std::move(writer), target_path);
    return count_result(count);
  });
}

PyMethodDef kBaseDef{"export_base_interchange",
                     pyx::fastcall(export_base_interchange),
                     METH_FASTCALL | METH_KEYWORDS,
                     "export_base_interchange(document, target_path, output_format, stale_units=None)\n--\n\n"};
PyMethodDef kStreamDef{"export_stream_interchange",
                       pyx::fastcall(export_stream_interchange),
                       METH_FASTCALL | METH_KEYWORDS,
                       "export_stream_interchange(document, target_path, output_format)\n--\n\n"};

}  // namespace

varno::InterchangeUnit lib::prepared_export_unit(PyObject* data, PyObject* unit_id, PyObject* stale_units) {
  return prepared_unit(data, unit_id, stale_units);
}

PyMethodDef* export_base_interchange_def() { return &kBaseDef; }
PyMethodDef* export_stream_interchange_def() { return &kStreamDef; }

}  // namespace ixn
