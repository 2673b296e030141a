// materialize_interchange: a whole XLIFF or TMX file as a BaseStructure, or
// None where the document cannot be represented exactly (an XLIFF file with
// several target languages). Asked to project placeholders, it gives the
// document with its plain units projected and the ids of the units left to
// the caller to project. Units the records cannot carry are built by the
// package's element road, one unit at a time. InterchangeUnits builds the
// units of an XLIFF stream the same way, batch by batch.

#include <array>
#include <exception>
#include <functional>
#include <span>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "convert/classes.hpp"
#include "convert/lean_tags.hpp"
#include "convert/to_python.hpp"
#include "entries.hpp"
#include "xliff_tmx/interchange_common.hpp"
#include "xliff_tmx/record_codes.hpp"
#include "pyx/access.hpp"
#include "pyx/args.hpp"
#include "pyx/entry.hpp"
#include "pyx/gc_pause.hpp"
#include "placeholder_args.hpp"
#include "progress_report.hpp"
#include "pyx/values.hpp"
#include "varno/batch_prefetch.hpp"
#include "varno/interchange_prefetch.hpp"
#include "varno/placeholder.hpp"
#include "varno/xml_text.hpp"

namespace ixn {

namespace {

using pyx::Ref;

namespace ph = varno::placeholder;

constexpr pyx::Param kParams[] = {{"path", true},          {"format_name", true}, {"source_language", false},
                                  {"target_language", false}, {"domain", false},   {"mode", false},
                                  {"runtime_placeholders", false}, {"inline_placeholders", false},
                                  {"placeholder_syntaxes", false}, {"progress", false}, {"rich_units", false}};
constexpr std::size_t kParamCount = std::size(kParams);
constexpr pyx::Signature kSignature{"materialize_interchange", kParams};

// Releases the reader whenever the call ends, with the interpreter lock
// released around the file handles' closing.
struct ReaderSlot {
  varno::InterchangeReaderPtr reader;
  varno::DocumentHeader retained;
};

// The reader passes the notes it read as reserved extensions (the notes of
// the XLIFF groups around the unit, XLIFF 2 unit notes or TMX notes, then
// XLIFF 1.2 notes with their kind); they become the unit's comments, in that
// order, as the extractors build them.
constexpr std::string_view kGroupNotePrefix = "__varno_native_xliff_group_note.";
constexpr std::string_view kUnitNotePrefix = "__varno_native_xliff_unit_note.";
constexpr std::string_view kNotePrefix = "__varno_native_xliff_note.";
constexpr std::string_view kTmxNotePrefix = "__varno_native_tmx_note.";
// TMX props: "<prefix><number>.<type>", the type as written. They map
// onto comments, their origin and context key, the adjacent units and
// extensions exactly as the package's props reader maps them.
constexpr std::string_view kTmxPropPrefix = "__varno_native_tmx_prop.";
// The usage and change attributes of a `tu`: "<prefix><name>".
constexpr std::string_view kTmxAttributePrefix = "__varno_native_tmx_attr.";

// The key prefix of a carried `tu` attribute among the unit's facts.
constexpr std::string_view kCarriedTuPrefix = "tu_";

// The attributes of a `tu` that the props reader reads.
struct TmxUnitAttributes {
  std::optional<std::string> changedate;
  std::optional<std::string> creationid;
  std::optional<std::string> creationdate;
  std::optional<std::string> lastusagedate;
  std::optional<std::string> changeid;
  std::optional<std::string> usagecount;
  // The others (the tool, the data type, the encoding, the segmentation, the
  // source language), carried as read: "tu_<name>" in the unit's facts.
  varno::OrderedStringMap carried;
  bool any = false;

  void take(std::string_view name, std::string&& value) {
    any = true;
    if (name == "changedate") changedate = std::move(value);
    else if (name == "creationid") creationid = std::move(value);
    else if (name == "creationdate") creationdate = std::move(value);
    else if (name == "lastusagedate") lastusagedate = std::move(value);
    else if (name == "changeid") changeid = std::move(value);
    else if (name == "usagecount") usagecount = std::move(value);
    else if (!value.empty()) carried.emplace_back(std::string(kCarriedTuPrefix).append(name), std::move(value));
  }

  // A count of decimal digits; the reader leaves other scripts' digits and
  // counts that do not fit to the element road.
  std::optional<std::int64_t> usage_count() const {
    if (!usagecount || usagecount->empty()) return std::nullopt;
    std::int64_t count = 0;
    for (const char c : *usagecount) {
      if (c < '0' || c > '9') return std::nullopt;
      count = count * 10 + (c - '0');
    }
    return count;
  }
};

std::string_view tmx_prop_type(std::string_view key) {
  key.remove_prefix(kTmxPropPrefix.size());
  const auto dot = key.find('.');
  return dot == std::string_view::npos ? std::string_view() : key.substr(dot + 1);
}

std::string ascii_lower(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

// A text as a JSON string, escaped as Python's json module writes it with
// ensure_ascii off.
void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      default:
        if (byte < 0x20) {
          out.append("\\u00");
          out.push_back(kHex[byte >> 4]);
          out.push_back(kHex[byte & 0xF]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

// The props a writer gives back as read (status, project, system, domain,
// context key and the "property." ones, gettext data aside), as the
// reader's "tmx_props" record:
// a JSON list of [type, value] pairs.
void append_record_pair(std::string& record, std::string_view type, std::string_view value) {
  record.push_back(record.empty() ? '[' : ',');
  record.push_back('[');
  append_json_string(record, type);
  record.push_back(',');
  append_json_string(record, value);
  record.push_back(']');
}

// Previous (0) or next (1) unit, and its id (0), source (1) or target (2).
std::optional<std::pair<int, int>> adjacent_slot(std::string_view type) {
  static constexpr std::pair<std::string_view, std::pair<int, int>> kSlots[] = {
      {"x-previous-id", {0, 0}},          {"x-previous-source", {0, 1}}, {"x-previous-source-text", {0, 1}},
      {"x-previous-target", {0, 2}},      {"x-previous-target-text", {0, 2}},
      {"x-next-id", {1, 0}},              {"x-next-source", {1, 1}},     {"x-next-source-text", {1, 1}},
      {"x-next-target", {1, 2}},          {"x-next-target-text", {1, 2}},
  };
  for (const auto& [name, slot] : kSlots) {
    if (name == type) return slot;
  }
  return std::nullopt;
}

using Adjacent = std::array<std::optional<std::string>, 3>;

std::optional<varno::InterchangeContext> adjacent_context(Adjacent&& values) {
  const auto given = [](const std::optional<std::string>& v) { return v && !v->empty(); };
  if (!given(values[0]) && !given(values[1]) && !given(values[2])) return std::nullopt;
  varno::InterchangeContext context;
  context.unit_id = std::move(values[0]);
  context.source = std::move(values[1]);
  context.target = std::move(values[2]);
  return context;
}

// Notes, props and usage attributes read by the reader: comments, their
// origin, context key and time, adjacent units, usage data and the props'
// extensions ahead of the record's own, as the props reader maps them.
void apply_tmx_entries(varno::InterchangeUnit& unit) {
  TmxUnitAttributes attributes;
  for (auto& [key, value] : unit.extensions) {
    if (key.starts_with(kTmxAttributePrefix)) {
      attributes.take(std::string_view(key).substr(kTmxAttributePrefix.size()), std::move(value));
    }
  }
  const std::optional<std::string>& changedate = attributes.changedate;
  varno::OrderedStringMap mapped;
  std::string project;
  std::string system;
  std::string context_key;
  Adjacent previous;
  Adjacent following;
  std::string record;
  bool any = false;
  auto comment = [&](std::string_view text) {
    unit.comments.push_back(varno::InterchangeComment{varno::trim_unicode_space(text), changedate, {}, {}, {}});
  };
  for (auto& [key, value] : unit.extensions) {
    if (key.starts_with(kTmxNotePrefix)) {
      any = true;
      comment(value);
      continue;
    }
    if (!key.starts_with(kTmxPropPrefix)) continue;
    any = true;
    const std::string_view written = tmx_prop_type(key);
    const std::string lowered = ascii_lower(written);
    const std::string_view type = lowered;
    if (varno::is_status_property_type(type)) {
      // The reader has read the status; the prop is kept as written.
      append_record_pair(record, written, value);
    } else if (type == "x-project") {
      append_record_pair(record, written, value);
      project = std::move(value);
    } else if (type == "x-system") {
      append_record_pair(record, written, value);
      system = std::move(value);
    } else if (type == "x-domain") {
      append_record_pair(record, written, value);
      varno::set_extension(mapped, "domain", std::move(value));
    } else if (type == "x-context" || type == "x-key") {
      append_record_pair(record, written, value);
      context_key = std::move(value);
    } else if (type == "note" || type == "x-note" || type == "comment" || type == "x-comment") {
      comment(value);
    } else if (const auto slot = adjacent_slot(type)) {
      (slot->first == 0 ? previous : following)[static_cast<std::size_t>(slot->second)] = std::move(value);
    } else {
      append_record_pair(record, written, value);
      varno::set_extension(mapped, "property." + varno::normalize_property_key(type.empty() ? "unknown" : type),
                           std::move(value));
    }
  }
  if (!any && !attributes.any) return;
  std::erase_if(unit.extensions, [](const auto& entry) {
    return entry.first.starts_with(kTmxNotePrefix) || entry.first.starts_with(kTmxPropPrefix) ||
           entry.first.starts_with(kTmxAttributePrefix);
  });
  const std::optional<std::int64_t> usage_count = attributes.usage_count();
  varno::OrderedStringMap usage_extensions;
  if (attributes.changeid && !attributes.changeid->empty()) {
    usage_extensions.emplace_back("change_id", *attributes.changeid);
  }
  if (attributes.usagecount && !attributes.usagecount->empty()) {
    usage_extensions.emplace_back("usage_count_raw", *attributes.usagecount);
  }
  for (auto& entry : attributes.carried) usage_extensions.push_back(std::move(entry));
  // Notes, props and the attributes that date or count the unit say
  // something; the others (a creator alone) nothing.
  if (!any && !usage_count && !attributes.lastusagedate && !attributes.creationdate && !changedate &&
      usage_extensions.empty()) {
    return;
  }
  if (!record.empty()) {
    record.push_back(']');
    varno::set_extension(mapped, "tmx_props", std::move(record));
  }
  for (auto& [key, value] : unit.extensions) varno::set_extension(mapped, key, std::move(value));
  unit.extensions = std::move(mapped);
  const std::string creator = attributes.creationid.value_or(std::string());
  if (unit.comments.empty() && (!project.empty() || !system.empty() || !creator.empty() || !context_key.empty())) {
    unit.comments.push_back(varno::InterchangeComment{});
  }
  std::optional<varno::InterchangeOrigin> origin;
  if (!project.empty() || !system.empty() || !creator.empty()) {
    origin.emplace();
    if (!system.empty()) origin->system = system;
    if (!project.empty()) origin->project = project;
    if (!creator.empty()) origin->creator_id = creator;
  }
  for (auto& item : unit.comments) {
    item.origin = origin;
    if (!context_key.empty()) item.context_key = context_key;
    if (!item.timestamp || item.timestamp->empty()) item.timestamp = changedate;
  }
  unit.previous_context = adjacent_context(std::move(previous));
  unit.next_context = adjacent_context(std::move(following));
  const bool created = attributes.creationdate && !attributes.creationdate->empty();
  if (usage_count || created || changedate || attributes.lastusagedate || !usage_extensions.empty()) {
    unit.meta.usage_count = usage_count;
    unit.meta.last_used = attributes.lastusagedate;
    if (created) unit.meta.created = attributes.creationdate;
    unit.meta.updated = changedate;
    unit.meta.extensions = std::move(usage_extensions);
  }
}

bool is_note_key(std::string_view key) {
  return key.starts_with(kGroupNotePrefix) || key.starts_with(kUnitNotePrefix) || key.starts_with(kNotePrefix);
}

// A 1.2 note's kind, from its key's ending; a 2.x note's key has none.
void add_note_kind(varno::InterchangeComment& comment, std::string_view key) {
  if (key.ends_with(".translator")) {
    comment.extensions.emplace_back("po_comment_kind", "translator");
  } else if (key.ends_with(".extracted")) {
    comment.extensions.emplace_back("po_comment_kind", "extracted");
  }
}

void take_native_notes(varno::InterchangeUnit& unit) {
  unit.comments.clear();
  auto& extensions = unit.extensions;
  bool any = false;
  for (const auto& entry : extensions) {
    if (is_note_key(entry.first)) {
      any = true;
      break;
    }
  }
  if (!any) return;
  for (auto& [key, value] : extensions) {
    if (!key.starts_with(kGroupNotePrefix)) continue;
    varno::InterchangeComment comment;
    comment.context = std::move(value);
    add_note_kind(comment, key);
    unit.comments.push_back(std::move(comment));
  }
  for (auto& [key, value] : extensions) {
    if (key.starts_with(kUnitNotePrefix)) {
      unit.comments.push_back(varno::InterchangeComment{std::move(value), {}, {}, {}, {}});
    }
  }
  for (auto& [key, value] : extensions) {
    if (!key.starts_with(kNotePrefix)) continue;
    varno::InterchangeComment comment;
    comment.context = std::move(value);
    add_note_kind(comment, key);
    unit.comments.push_back(std::move(comment));
  }
  std::erase_if(extensions, [](const auto& entry) { return is_note_key(entry.first); });
}

// Fills `unit` from the record; the fields materialisation never sets stay
// empty.
void fill_unit(varno::InterchangeUnit& unit, varno::InterchangeRecord&& record, bool xliff) {
  unit.source = std::move(record.source);
  // The codes: the unit's own (for XLIFF its one translation's too), and
  // each TMX variant's.
  unit.tags = lib::unit_tags(std::move(record.source_segment), std::move(lib::own_target_segment(record, xliff)));
  unit.status = varno::parse_translation_status(record.status).value_or(varno::NativeTranslationStatus::Unknown);
  unit.targets.clear();
  if (xliff) {
    unit.target = record.target_pairs.size() == 1 ? std::optional<std::string>(std::move(record.target_pairs[0].second))
                                                  : std::move(record.target);
  } else {
    unit.target = std::move(record.target);
    // An empty <seg/> is an empty translation, not a missing one.
    for (std::size_t i = 0; i < record.target_pairs.size(); ++i) {
      auto& [locale, text] = record.target_pairs[i];
      auto& target = unit.targets.emplace_back(std::move(locale), varno::InterchangeTarget{}).second;
      target.text = std::move(text);
      if (auto* segment = lib::pair_segment(record, i)) target.tags = lib::target_tags(std::move(*segment));
    }
  }
  unit.extensions = std::move(record.extensions);
  // Usage data comes from TMX attributes only; a converted meta is left
  // moved from, not empty.
  unit.meta = varno::InterchangeMeta();
  take_native_notes(unit);
  if (!xliff) apply_tmx_entries(unit);
}

// The element road of the package for the units the records cannot carry
// (inline codes, unknown elements or attributes): a callable made by the
// extractor module of the format on the first such unit, which takes the
// unit's record as `Reader.read_batch` gives it and returns its Data. Made
// lazily, so that a file without complex units never loads lxml.
class ComplexUnits {
 public:
  ComplexUnits(bool xliff, std::string path, const pyx::Bound<kParamCount>& bound)
      : xliff_(xliff), path_(std::move(path)) {
    for (std::size_t i = 0; i < arguments_.size(); ++i) {
      PyObject* given = bound.given(i + 2) ? bound[i + 2] : Py_None;
      arguments_[i] = Ref::borrow(given);
    }
  }

  // The element road of an XLIFF stream, which passes no reading options.
  ComplexUnits(bool xliff, std::string path) : xliff_(xliff), path_(std::move(path)) {
    for (Ref& argument : arguments_) argument = Ref::borrow(Py_None);
  }

  Ref data(varno::InterchangeRecord&& record, const convert::DataModelClasses& classes) {
    if (!builder_) builder_ = make_builder();
    // A record with codes (a form of an XLIFF plural entry, which this road
    // completes from the other forms) carries them as the reader gives them.
    Ref codes = lib::codes_item(record, xliff_, false);
    Ref tuple = lib::record_to_tuple(record, context_, codes.get() == Py_None ? Ref() : std::move(codes));
    Ref data(PyObject_CallOneArg(builder_.get(), tuple.get()));
    if (!data) throw pyx::PythonErrorSet{};
    if (Py_TYPE(data.get()) != reinterpret_cast<PyTypeObject*>(classes.Data.get())) {
      PyErr_Format(PyExc_TypeError, "varno.data.structure.Data object expected; got %s", Py_TYPE(data.get())->tp_name);
      throw pyx::PythonErrorSet{};
    }
    return data;
  }

 private:
  Ref make_builder() {
    Ref module(PyImport_ImportModule(xliff_ ? "varno.xliff.reader.extraction" : "varno.tmx.reader.extraction"));
    if (!module) throw pyx::PythonErrorSet{};
    Ref factory(PyObject_GetAttrString(module.get(), "complex_unit_reader"));
    if (!factory) throw pyx::PythonErrorSet{};
    // The path was taken as the file system's bytes; the reader gets the str back.
    Ref path(PyUnicode_DecodeFSDefaultAndSize(path_.data(), static_cast<Py_ssize_t>(path_.size())));
    if (!path) throw pyx::PythonErrorSet{};
    PyObject* argv[] = {path.get(), arguments_[0].get(), arguments_[1].get(), arguments_[2].get(),
                        arguments_[3].get()};
    Ref builder(PyObject_Vectorcall(factory.get(), argv, 5, nullptr));
    if (!builder) throw pyx::PythonErrorSet{};
    return builder;
  }

  bool xliff_;
  std::string path_;
  // source_language, target_language, domain, mode, as the call gave them.
  std::array<Ref, 4> arguments_;
  Ref builder_;
  lib::RecordContext context_;
};

// The caller's languages against those the TMX header names, through the
// check every TMX road makes, which warns about a mismatch. Called only when
// there is something to compare.
void check_header_languages(const pyx::Bound<kParamCount>& bound, const varno::InterchangeHeaderLanguages& header) {
  PyObject* source = bound.given(2) ? bound[2] : Py_None;
  PyObject* target = bound.given(3) ? bound[3] : Py_None;
  if (!((source != Py_None && header.source) || (target != Py_None && header.target))) return;
  Ref module(PyImport_ImportModule("varno.tmx.reader.languages"));
  if (!module) throw pyx::PythonErrorSet{};
  Ref check(PyObject_GetAttrString(module.get(), "warn_header_mismatch"));
  if (!check) throw pyx::PythonErrorSet{};
  Ref srclang = Ref::borrow(Py_None);
  Ref tgtlang = Ref::borrow(Py_None);
  if (header.source) srclang = lib::py_str(*header.source);
  if (header.target) tgtlang = lib::py_str(*header.target);
  PyObject* argv[] = {source, target, srclang.get(), tgtlang.get()};
  Ref result(PyObject_Vectorcall(check.get(), argv, 4, nullptr));
  if (!result) throw pyx::PythonErrorSet{};
}

// Placeholder projection done as the units are built, so that a plain
// unit never makes the round trip through Python objects that a separate
// projection of the document costs.
struct Projection {
  ph::ProjectionFlags flags;
  ph::PlaceholderOptions options;
};

std::optional<Projection> projection_arg(const pyx::Bound<kParamCount>& bound) {
  Projection projection;
  projection.flags.runtime_placeholders = bound.given(6) && placeholder_args::flag(bound[6], "runtime_placeholders");
  projection.flags.inline_placeholders = bound.given(7) && placeholder_args::flag(bound[7], "inline_placeholders");
  placeholder_args::OptionArguments arguments;
  if (bound.given(8)) arguments.syntaxes = placeholder_args::texts(bound[8], "placeholder_syntaxes");
  projection.options = placeholder_args::build_options(arguments);
  if (!projection.flags.runtime_placeholders && !projection.flags.inline_placeholders) return std::nullopt;
  return projection;
}

// Whether the record may be a form of a gettext plural entry ("id[N]"),
// whose texts the caller completes from the other forms before projecting.
bool may_be_plural_form(std::string_view unit_id) noexcept {
  return !unit_id.empty() && unit_id.back() == ']' && unit_id.find('[') != std::string_view::npos;
}

// A record made into its unit where the batch was read: texts, notes and
// extensions in place, placeholders projected when asked, and the tags
// encoded, so that only the Python objects are left to build under the
// interpreter lock, and the tag records are made and released on one thread.
struct PreparedUnit {
  bool projected = false;
  varno::InterchangeUnit unit;
  convert::EncodedTags encoded;
};

// One batch as the reader gave it, with its units prepared: every record but
// those the element road builds (and those of an XLIFF unit with several
// translations, for which the call gives None).
struct ProjectedBatch {
  varno::PrefetchedBatch read;
  std::vector<PreparedUnit> prepared;
};

// The texts fill_unit gives the record's unit, projected; nullopt for the
// records left to the caller: complex ones, those with gettext flags (whose
// options depend on them), plural forms and those the engine refuses. A
// record without codes, most of them, has its projection's tags encoded in
// `encoded` as they are made, with no tag records in between; the unit then
// holds none. The record's texts are copied: they stay its own should the
// engine refuse the unit.
std::optional<varno::InterchangeUnit> project_plain(const varno::InterchangeRecord& record, bool xliff,
                                                    const Projection& projection, convert::EncodedTags& encoded,
                                                    bool& took_encoded) {
  took_encoded = false;
  if (record.complex || varno::find_extension(record.extensions, "flags") != nullptr ||
      may_be_plural_form(record.unit_id) || (xliff && record.target_pairs.size() > 1)) {
    return std::nullopt;
  }
  const bool plain = !lib::has_codes(record);
  varno::InterchangeUnit unit;
  unit.source = record.source;
  if (!plain) {
    unit.tags = lib::unit_tags(std::optional<varno::InterchangeSegment>(record.source_segment),
                               std::optional<varno::InterchangeSegment>(lib::own_target_segment(record, xliff)));
  }
  if (xliff) {
    unit.target = record.target_pairs.size() == 1 ? std::optional<std::string>(record.target_pairs[0].second)
                                                  : record.target;
  } else {
    unit.target = record.target;
    unit.targets.reserve(record.target_pairs.size());
    for (std::size_t i = 0; i < record.target_pairs.size(); ++i) {
      auto& target = unit.targets.emplace_back(record.target_pairs[i].first, varno::InterchangeTarget{}).second;
      target.text = record.target_pairs[i].second;
      if (!plain && i < record.target_pair_segments.size()) {
        target.tags = lib::target_tags(std::optional<varno::InterchangeSegment>(record.target_pair_segments[i]));
      }
    }
  }
  if (plain) {
    if (convert::project_plain_unit_encoded(unit, projection.options, projection.flags, encoded)) return std::nullopt;
    took_encoded = true;
    return unit;
  }
  auto projected = ph::project_unit_placeholders(std::move(unit), projection.options, projection.flags);
  if (!projected.ok()) return std::nullopt;
  return std::move(projected).value();
}

// Puts the projected texts and their tags in place of the unit's own.
void take_projection(varno::InterchangeUnit& unit, varno::InterchangeUnit&& projected) {
  unit.source = std::move(projected.source);
  unit.target = std::move(projected.target);
  unit.tags = std::move(projected.tags);
  for (std::size_t i = 0; i < unit.targets.size() && i < projected.targets.size(); ++i) {
    auto& target = unit.targets[i].second;
    target.text = std::move(projected.targets[i].second.text);
    target.tags = std::move(projected.targets[i].second.tags);
  }
}

// Makes `record` into its unit in `out`, off the interpreter lock, unless
// the element road builds it (or the call declines its XLIFF unit with
// several translations): the record is then left as it is.
void prepare_unit(varno::InterchangeRecord& record, bool xliff, const Projection* projection,
                  const std::optional<std::string>& domain, PreparedUnit& out) {
  if (record.complex || (xliff && (may_be_plural_form(record.unit_id) || record.target_pairs.size() > 1))) return;
  std::optional<varno::InterchangeUnit> projected;
  bool took_encoded = false;
  if (projection != nullptr) projected = project_plain(record, xliff, *projection, out.encoded, took_encoded);
  if (varno::find_extension(record.extensions, "unit_id") == nullptr) {
    varno::set_extension(record.extensions, "unit_id", record.unit_id);
  }
  if (domain && !domain->empty()) varno::set_extension(record.extensions, "domain", *domain);
  fill_unit(out.unit, std::move(record), xliff);
  if (projected) take_projection(out.unit, std::move(*projected));
  if (!took_encoded) out.encoded = convert::encode_unit_tags(out.unit);
  out.projected = projected.has_value();
}

// The batches of one call, read and prepared on one thread of their own
// while the caller builds the objects of the batch before. The thread starts
// only once a full batch has been read: a file whose units fit in one batch,
// most of those edited by hand, is read on the caller's thread alone, where
// starting a thread and handing over its batch would cost more than the
// overlap gains. Where no core is
// free, or the thread is not making a batch when one is wanted, the caller
// makes it itself. The caller converts a batch's units leaving their records
// in place (RecordsReleasedWhole) and hands the spent batch back: the thread
// releases it before it makes the next, so that what it allocated is freed
// on the thread that allocated it, not against its arena from the caller's.
// Waits and the stopping are done with the interpreter lock released.
class BatchesAhead {
 public:
  BatchesAhead(varno::InterchangeReader& reader, bool xliff, const Projection* projection,
               const std::optional<std::string>& domain)
      : reader_(reader), xliff_(xliff), projection_(projection), domain_(domain) {}
  BatchesAhead(const BatchesAhead&) = delete;
  BatchesAhead& operator=(const BatchesAhead&) = delete;
  ~BatchesAhead() {
    pyx::AllowThreads unlocked;
    prefetcher_.reset();
  }
  ProjectedBatch next(ProjectedBatch&& spent) {
    pyx::AllowThreads unlocked;
    if (!prefetcher_) {
      // Made here, the spent batch is emptied and filled again here too.
      ProjectedBatch batch = std::move(spent);
      make(batch);
      if (batch.read.batch.records.size() >= kBatchUnits && !batch.read.last()) {
        prefetcher_.emplace([this](ProjectedBatch& made) { make(made); },
                            [](const ProjectedBatch& made) { return made.read.last(); }, 1);
        // The next batch is on its way while the caller builds this one.
        prefetcher_->start();
        made_here_ = true;
      }
      return batch;
    }
    if (made_here_) {
      // The last batch made on this thread is released on it, not on the
      // prefetcher's.
      made_here_ = false;
      { ProjectedBatch released = std::move(spent); }
      return prefetcher_->next();
    }
    return prefetcher_->next(std::move(spent));
  }

 private:
  void make(ProjectedBatch& batch) {
    // The spent records go first, so that the next ones reuse their memory;
    // each spent unit goes just before its slot is prepared again, so that
    // what it held is at hand in this thread's allocator cache for the unit
    // that takes its place.
    batch.read.batch = varno::InterchangeBatch{};
    batch.read.batch = varno::read_interchange_batch(reader_, kBatchUnits);
    batch.read.target_locale_count = varno::interchange_reader_header(reader_).target_locales.size();
    auto& records = batch.read.batch.records;
    if (batch.prepared.size() > records.size()) batch.prepared.resize(records.size());
    batch.prepared.resize(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
      batch.prepared[i] = PreparedUnit{};
      prepare_unit(records[i], xliff_, projection_, domain_, batch.prepared[i]);
    }
  }

  static constexpr std::size_t kBatchUnits = 256;
  // The reader and its header belong to the thread until the prefetcher is gone.
  varno::InterchangeReader& reader_;
  const bool xliff_;
  const Projection* projection_;
  const std::optional<std::string>& domain_;
  std::optional<varno::BatchPrefetcher<ProjectedBatch>> prefetcher_;
  // The batch the caller holds was made on its thread, before the prefetcher started.
  bool made_here_ = false;
};

// The dict key for a unit id: most ids are ASCII and are copied straight
// into the str; any other id is decoded as every interchange text is.
Ref unit_key(std::string_view id) {
  if (pyx::is_ascii(id)) return Ref(pyx::new_str(id));
  return lib::py_str(id);
}

PyObject* materialize_interchange(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return pyx::guarded([&]() -> PyObject* {
    auto bound = pyx::bind<kParamCount>(kSignature, args, nargs, kwnames);
    const std::string path = pyx::path_arg(bound[0], "path");
    const std::string format = lib::text_arg(bound[1], "format_name");
    varno::InterchangeOpenOptions options;
    options.source_language = lib::optional_text_arg(bound[2], "source_language");
    options.target_language = lib::optional_text_arg(bound[3], "target_language");
    const std::optional<std::string> domain = lib::optional_text_arg(bound[4], "domain");
    const std::string mode = bound.given(5) ? lib::text_arg(bound[5], "mode") : std::string("full");
    const bool xliff = lib::parse_format_name(format) == varno::InterchangeKind::Xliff;
    options.is_xliff = xliff;
    options.mode = lib::parse_mode_name(mode);
    // Notes of plain text come as reserved extensions, turned into comments
    // as the element road builds them; inline codes are built as the
    // element road builds them.
    options.read_notes = true;
    options.rich_units = !bound.given(10) || lib::bool_arg(bound[10], "rich_units");
    const std::optional<Projection> projection = projection_arg(bound);
    const ProgressReport progress(bound[9]);

    ReaderSlot slot;
    {
      pyx::AllowThreads unlocked;
      auto opened = varno::open_interchange_reader(path, options);
      if (!opened.ok()) throw lib::reading_error_into_pyerr(opened.error(), path);
      slot.reader = std::move(opened).value();
    }
    if (!xliff) check_header_languages(bound, varno::interchange_reader_header_languages(*slot.reader));
    const auto classes = convert::import_data_model_classes();
    pyx::GcPause no_collection;
    Ref dict(pyx::check_created(PyDict_New(), "dict"));
    // With projection: the ids of the units left to the caller to project.
    Ref left;
    if (projection) left = Ref(pyx::check_created(PyList_New(0), "list"));
    convert::UnitTexts texts;
    ComplexUnits complex_units(xliff, path, bound);
    {
      // Each batch carries the header's target locale count as it stood when
      // the batch was read.
      auto too_many_targets = [&](const varno::PrefetchedBatch& read) {
        return xliff && read.target_locale_count >= 2;
      };
      BatchesAhead ahead(*slot.reader, xliff, projection ? &*projection : nullptr, domain);
      const convert::RecordsReleasedWhole released_whole;
      ProjectedBatch current;
      while (true) {
        current = ahead.next(std::move(current));
        varno::PrefetchedBatch& read = current.read;
        varno::InterchangeBatch& batch = read.batch;
        if (batch.error) throw lib::reading_error_into_pyerr(*batch.error, path);
        if (too_many_targets(read)) Py_RETURN_NONE;
        if (batch.records.empty()) break;
        for (std::size_t i = 0; i < batch.records.size(); ++i) {
          varno::InterchangeRecord& record = batch.records[i];
          if (xliff && record.target_pairs.size() > 1) Py_RETURN_NONE;
          PreparedUnit& prepared = current.prepared[i];
          const bool done = projection && prepared.projected;
          if (projection && !done) {
            Ref id = unit_key(record.unit_id);
            if (PyList_Append(left.get(), id.get()) < 0) throw pyx::PythonErrorSet{};
          }
          // A form of a gettext plural entry ("id[N]") of XLIFF takes the
          // element road too: its plural and PO extensions come from the
          // forms before and after it, which that road keeps track of.
          if (record.complex || (xliff && may_be_plural_form(record.unit_id))) {
            if (record.complex) lib::note_element_road_unit();
            Ref key = unit_key(record.unit_id);
            Ref data = complex_units.data(std::move(record), classes);
            if (PyDict_SetItem(dict.get(), key.get(), data.get()) < 0) throw pyx::PythonErrorSet{};
            continue;
          }
          Ref key = unit_key(record.unit_id);
          texts.unit_id = record.unit_id;
          texts.unit_id_object = key.get();
          texts.encoded = &prepared.encoded;
          Ref data = convert::unit_to_py_data(std::move(prepared.unit), classes, texts);
          texts.unit_id_object = nullptr;
          texts.encoded = nullptr;
          if (PyDict_SetItem(dict.get(), key.get(), data.get()) < 0) throw pyx::PythonErrorSet{};
        }
        progress.add(batch.records.size());
      }
    }
    {
      pyx::AllowThreads unlocked;
      varno::release_interchange_reader(slot.reader, slot.retained);
    }
    varno::DocumentHeader header = std::move(slot.retained);
    header.format_version = "0.1";
    Ref document = convert::build_py_base_structure(classes, std::move(header), dict.get());
    if (!projection) return document.release();
    Ref pair(pyx::check_created(PyTuple_New(2), "tuple"));
    PyTuple_SET_ITEM(pair.get(), 0, document.release());
    PyTuple_SET_ITEM(pair.get(), 1, left.release());
    return pair.release();
  });
}

PyMethodDef kDef{"materialize_interchange",
                 pyx::fastcall(materialize_interchange),
                 METH_FASTCALL | METH_KEYWORDS,
                 "materialize_interchange(path, format_name, source_language=None, target_language=None, "
                 "domain=None, mode=\"full\", runtime_placeholders=False, inline_placeholders=False, "
                 "placeholder_syntaxes=None, progress=None, rich_units=True)\n--\n\n"};

// InterchangeUnits: the units of an XLIFF file of one target language or
// none, built batch by batch as materialize_interchange builds them (the
// translation in the unit's own target fields, the plain units'
// placeholders projected), for a stream. Each batch is read and prepared
// with the interpreter lock released, the next one on a thread of its own
// while the caller takes this one.
struct UnitStreamState {
  std::string path;
  std::optional<Projection> projection;
  std::optional<std::string> domain;
  varno::InterchangeReaderPtr reader;
  varno::DocumentHeader retained;
  std::optional<convert::DataModelClasses> classes;
  std::optional<BatchesAhead> ahead;
  ProjectedBatch current;
  std::optional<ComplexUnits> complex_units;
  convert::UnitTexts texts;
  pyx::AccessFlag access;

  // With the interpreter lock held: the thread ahead is stopped with it
  // released.
  void release() noexcept {
    ahead.reset();
    current = ProjectedBatch{};
    pyx::AllowThreads unlocked;
    varno::release_interchange_reader(reader, retained);
  }
};

struct UnitStreamObject {
  PyObject_HEAD
  UnitStreamState* state;
};

UnitStreamState& unit_stream_of(PyObject* self) { return *reinterpret_cast<UnitStreamObject*>(self)->state; }

constexpr pyx::Param kStreamParams[] = {{"path", true},
                                        {"runtime_placeholders", false},
                                        {"inline_placeholders", false},
                                        {"placeholder_syntaxes", false},
                                        {"rich_units", false}};
constexpr pyx::Signature kStreamSignature{"InterchangeUnits", kStreamParams};

PyObject* unit_stream_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return pyx::guarded([&]() -> PyObject* {
    auto bound = pyx::bind_new<std::size(kStreamParams)>(kStreamSignature, args, kwargs);
    auto state = std::make_unique<UnitStreamState>();
    state->path = pyx::path_arg(bound[0], "path");
    Projection projection;
    projection.flags.runtime_placeholders = bound.given(1) && placeholder_args::flag(bound[1], "runtime_placeholders");
    projection.flags.inline_placeholders = bound.given(2) && placeholder_args::flag(bound[2], "inline_placeholders");
    placeholder_args::OptionArguments arguments;
    if (bound.given(3)) arguments.syntaxes = placeholder_args::texts(bound[3], "placeholder_syntaxes");
    projection.options = placeholder_args::build_options(arguments);
    if (projection.flags.runtime_placeholders || projection.flags.inline_placeholders) {
      state->projection = std::move(projection);
    }
    varno::InterchangeOpenOptions options;
    options.is_xliff = true;
    options.read_notes = true;
    options.rich_units = !bound.given(4) || lib::bool_arg(bound[4], "rich_units");
    {
      pyx::AllowThreads unlocked;
      auto opened = varno::open_interchange_reader(state->path, options);
      if (!opened.ok()) throw lib::reading_error_into_pyerr(opened.error(), state->path);
      state->reader = std::move(opened).value();
    }
    state->classes.emplace(convert::import_data_model_classes());
    // The next batch is read on a thread of its own while the caller takes
    // this one, as in the whole read; the thread ends when the stream is
    // closed, runs out, fails or is dropped.
    state->ahead.emplace(*state->reader, true, state->projection ? &*state->projection : nullptr, state->domain);
    state->complex_units.emplace(true, state->path);
    PyObject* self = type->tp_alloc(type, 0);
    if (self == nullptr) throw pyx::PythonErrorSet{};
    reinterpret_cast<UnitStreamObject*>(self)->state = state.release();
    return self;
  });
}

void unit_stream_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  UnitStreamState* state = reinterpret_cast<UnitStreamObject*>(self)->state;
  if (state != nullptr) {
    state->release();
    delete state;
  }
  type->tp_free(self);
  Py_DECREF(type);
}

// A refusal of a file whose units the stream cannot build in the one-target
// form it was opened for: never met while the target languages the stream
// learnt at its opening hold.
[[noreturn]] void several_targets_met(const std::string& path) {
  throw pyx::ErrorValue::runtime_error(path + ": the file names more target languages than the stream was opened for");
}

constexpr pyx::Signature kStreamBatchSignature{"InterchangeUnits.read_batch", {}};

// The next batch: a list of (unit id, Data) pairs and the positions in it of
// the units whose placeholders are left to the caller to project; None once
// the units ran out. A fault of the file is raised where it is met, and
// closes the stream.
PyObject* unit_stream_read_batch(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return pyx::guarded([&]() -> PyObject* {
    pyx::bind<0>(kStreamBatchSignature, args, nargs, kwnames);
    UnitStreamState& state = unit_stream_of(self);
    pyx::AccessFlag::Exclusive use(state.access);
    if (!state.ahead) Py_RETURN_NONE;
    try {
      state.current = state.ahead->next(std::move(state.current));
      varno::PrefetchedBatch& read = state.current.read;
      varno::InterchangeBatch& batch = read.batch;
      if (batch.error) throw lib::reading_error_into_pyerr(*batch.error, state.path);
      if (read.target_locale_count >= 2) several_targets_met(state.path);
      if (batch.records.empty()) {
        state.release();
        Py_RETURN_NONE;
      }
      const convert::DataModelClasses& classes = *state.classes;
      pyx::GcPause no_collection;
      const convert::RecordsReleasedWhole released_whole;
      const auto count = static_cast<Py_ssize_t>(batch.records.size());
      Ref pairs(pyx::check_created(PyList_New(count), "list"));
      Ref left(pyx::check_created(PyList_New(0), "list"));
      convert::UnitTexts& texts = state.texts;
      for (std::size_t i = 0; i < batch.records.size(); ++i) {
        varno::InterchangeRecord& record = batch.records[i];
        if (record.target_pairs.size() > 1) several_targets_met(state.path);
        PreparedUnit& prepared = state.current.prepared[i];
        if (state.projection && !prepared.projected) {
          Ref position(pyx::check_created(PyLong_FromSize_t(i), "int"));
          if (PyList_Append(left.get(), position.get()) < 0) throw pyx::PythonErrorSet{};
        }
        Ref key = unit_key(record.unit_id);
        Ref data;
        // Units the records cannot carry, and the forms of a gettext plural
        // entry, take the element road, as in the whole read.
        if (record.complex || may_be_plural_form(record.unit_id)) {
          if (record.complex) lib::note_element_road_unit();
          data = state.complex_units->data(std::move(record), classes);
        } else {
          texts.unit_id = record.unit_id;
          texts.unit_id_object = key.get();
          texts.encoded = &prepared.encoded;
          data = convert::unit_to_py_data(std::move(prepared.unit), classes, texts);
          texts.unit_id_object = nullptr;
          texts.encoded = nullptr;
        }
        PyObject* pair = PyTuple_New(2);
        if (pair == nullptr) throw pyx::PythonErrorSet{};
        PyTuple_SET_ITEM(pair, 0, key.release());
        PyTuple_SET_ITEM(pair, 1, data.release());
        PyList_SET_ITEM(pairs.get(), static_cast<Py_ssize_t>(i), pair);
      }
      Ref result(pyx::check_created(PyTuple_New(2), "tuple"));
      PyTuple_SET_ITEM(result.get(), 0, pairs.release());
      PyTuple_SET_ITEM(result.get(), 1, left.release());
      return result.release();
    } catch (...) {
      state.release();
      throw;
    }
  });
}

constexpr pyx::Signature kStreamCloseSignature{"InterchangeUnits.close", {}};

PyObject* unit_stream_close(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return pyx::guarded([&]() -> PyObject* {
    pyx::bind<0>(kStreamCloseSignature, args, nargs, kwnames);
    UnitStreamState& state = unit_stream_of(self);
    pyx::AccessFlag::Exclusive use(state.access);
    state.release();
    Py_RETURN_NONE;
  });
}

PyObject* unit_stream_closed(PyObject* self, void*) {
  return pyx::guarded([&]() -> PyObject* {
    UnitStreamState& state = unit_stream_of(self);
    pyx::AccessFlag::Shared use(state.access);
    return PyBool_FromLong(state.reader ? 0 : 1);
  });
}

PyMethodDef kStreamMethods[] = {
    {"read_batch", pyx::fastcall(unit_stream_read_batch), METH_FASTCALL | METH_KEYWORDS, "read_batch($self)\n--\n\n"},
    {"close", pyx::fastcall(unit_stream_close), METH_FASTCALL | METH_KEYWORDS, "close($self)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef kStreamGetSet[] = {
    {"closed", unit_stream_closed, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot kStreamSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(unit_stream_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(unit_stream_dealloc)},
    {Py_tp_methods, kStreamMethods},
    {Py_tp_getset, kStreamGetSet},
    {Py_tp_doc, const_cast<char*>("InterchangeUnits(path, runtime_placeholders=False, inline_placeholders=False, "
                                  "placeholder_syntaxes=None, rich_units=True)\n--\n\n")},
    {0, nullptr},
};

PyType_Spec kStreamSpec = {"varno._interchange_native.InterchangeUnits", sizeof(UnitStreamObject), 0,
                           Py_TPFLAGS_DEFAULT, kStreamSlots};

}  // namespace

PyMethodDef* materialize_interchange_def() { return &kDef; }

PyObject* interchange_units_type(PyObject* module) { return PyType_FromModuleAndSpec(module, &kStreamSpec, nullptr); }

}  // namespace ixn
