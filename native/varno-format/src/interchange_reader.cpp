#include "varno/interchange_reader.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <utility>

#include "varno/inline_codes.hpp"
#include "varno/input_file.hpp"
#include "varno/quote.hpp"
#include "varno/unit_id_registry.hpp"
#include "varno/xml_reader.hpp"
#include "varno/xml_text.hpp"
#include "varno/xml_writer.hpp"

namespace varno {

std::optional<ReaderMode> parse_reader_mode(std::string_view text) noexcept {
  if (text == "full") return ReaderMode::Full;
  if (text == "text") return ReaderMode::Text;
  if (text == "text_status") return ReaderMode::TextStatus;
  return std::nullopt;
}

namespace {

constexpr std::uint64_t kTextLimit = kComplexUnitLimit;
// Extension keys of the XLIFF 1.2 notes read natively: the prefix, the
// note's number, then ".translator" or ".extracted".
constexpr std::string_view kXliffNotePrefix = "__varno_native_xliff_note.";
// The same for TMX notes: the prefix and the note's number; TMX props add
// "." and their type in lower case. Notes and props share one numbering, in
// document order.
constexpr std::string_view kTmxNotePrefix = "__varno_native_tmx_note.";
constexpr std::string_view kTmxPropPrefix = "__varno_native_tmx_prop.";
// The notes of the XLIFF groups around a unit, outer groups first: the
// prefix and the note's number, then ".translator" or ".extracted" for 1.2
// notes; a 2.x note has no kind, as a 2.x unit's own notes.
constexpr std::string_view kXliffGroupNotePrefix = "__varno_native_xliff_group_note.";
// The attributes of a TMX `tu` besides its `tuid`, read with its notes: the
// prefix and the attribute's name. The element road reads the same.
constexpr std::string_view kTmxAttributePrefix = "__varno_native_tmx_attr.";
constexpr std::string_view kTmxUnitAttributes[] = {
    "changedate",          "creationid", "creationdate", "lastusagedate", "changeid", "usagecount", "creationtool",
    "creationtoolversion", "datatype",   "o-encoding",   "o-tmf",         "segtype",  "srclang"};
// A usage count the records can carry as the element road reads it: empty,
// or holding an ASCII character that is no digit (no count), or ASCII digits
// that fit (the count). Others (digits of other scripts, huge counts) are
// left to the element road.
bool usage_count_readable(std::string_view value) noexcept {
  bool digits = true;
  for (const char c : value) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
    if (c < '0' || c > '9') digits = false;
  }
  return !digits || value.size() <= 18;
}
// The bytes of a complex unit in another encoding than UTF-8 are read and
// converted this many at a time.
constexpr std::uint64_t kCapturePiece = 65'536;

InterchangeError io_failure(IoError error) { return InterchangeError::make_io(std::move(error)); }

struct FileContext {
  std::string resource;
  std::string data_type;
  std::optional<std::string> target_language;
  std::uint64_t index = 0;
  std::string index_text = "0";  // the index in decimal, as every unit's extensions carry it
};

struct Xliff2UnitContext {
  std::optional<std::string> id;
  std::vector<std::string> notes;
  std::optional<std::string> note;
};

// An open XLIFF group (not a gettext plural entry's, whose notes belong to
// its first form alone) and the notes it gives every unit inside it.
struct GroupNotes {
  std::uint64_t depth = 0;
  // Inside the group's 2.x `notes` element.
  bool in_notes = false;
  // Each note's text and, in 1.2, whether a translator wrote it.
  std::vector<std::pair<std::string, bool>> notes;
};

struct HeaderCapture {
  std::string local_name;
  std::string key;
  bool is_prop = false;
  std::string text;
};

// Fallback: the text of a variant in the header's source language, held
// until the unit's end decides whether it is the source.
enum class Collect { None, Source, Target, Fallback };

struct UnitInProgress {
  std::uint64_t start = 0;
  std::uint64_t start_tag_end = 0;
  InterchangeRecord record;
  std::string target_text;
  std::string prop_text;
  std::optional<std::string> tuv_locale;
  bool prop_open = false;
  bool prop_is_status = false;
  bool source_seen = false;
  bool target_seen = false;
  // A `tuv` of the source's language after the source: a translation into
  // the same language (an en to en file), never a second source.
  bool tuv_repeats_source = false;
  // Asked for a source language the header does not name, the unit's first
  // variant in the header's source language is held aside: it is the source
  // of a unit with no variant in the asked language, and otherwise a
  // translation at its place among the others.
  bool tuv_is_fallback = false;
  bool fallback_seen = false;
  std::size_t fallback_index = 0;
  std::string fallback_locale;
  std::string fallback_text;
  // Depth inside an XLIFF 1.2 child the element road passes over (an
  // alt-trans, whose source and target are proposals, not the unit's own
  // text, and whose state is not the unit's status; a seg-source; a tool's
  // own elements).
  int ignored_depth = 0;
  Collect collect = Collect::None;
  // Namespace prefixes the unit's element and attribute names use.
  std::vector<std::string> used_prefixes;
  // An XLIFF 1.2 note of plain text, read in place of handing the unit over
  // as XML: its text, and whether it is a translator's comment.
  bool note_open = false;
  // A TMX prop read the same way, with its type as written.
  bool prop_read = false;
  std::string prop_type;
  // The unit element's own depth: notes and props count only as its
  // direct children.
  std::uint64_t depth = 0;
  bool note_by_translator = false;
  std::string note_text;
  std::size_t note_count = 0;
  // The unit's id is registered when the unit ends: the registry's first
  // memory access is started at the unit's start and has arrived by then.
  // Until then record.unit_id holds the base id; an XLIFF duplicate is
  // qualified with id_scope (the file index).
  bool scoped_id = false;
  std::string id_scope;
  // The inline codes of the segments read: the XLIFF target (or the TMX
  // variant at hand) and the held TMX variant (those of the segment being
  // collected are the reader's builder's). The source's go to the record.
  std::optional<InterchangeSegment> target_codes;
  std::optional<InterchangeSegment> fallback_codes;
  // Segments of one kind read so far in the unit (XLIFF) or the variant
  // (TMX): the reader joins the texts of repeated ones, the element road
  // reads the first alone, so codes in repeated segments are left to it.
  int sources_read = 0;
  int targets_read = 0;
  int segs_in_tuv = 0;
  bool codes_in_tuv = false;
  // The default namespaces declared on the unit's elements outside its
  // segments, by the depth of their element.
  std::vector<std::pair<std::uint64_t, std::string>> default_namespaces;
};

void append_limited(std::string& out, std::string_view text, IxStatus& error) {
  if (out.size() + text.size() > kTextLimit) {
    error = InterchangeError::make_message("XML text exceeds the 67108864-byte limit");
    return;
  }
  out.append(text);
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Gives the pair just added to the record's targets its segment: the list
// of pair segments is made only once a pair has codes, and then holds one
// entry per pair.
void add_pair_segment(InterchangeRecord& record, std::optional<InterchangeSegment>&& segment) {
  auto& segments = record.target_pair_segments;
  if (!segment && segments.empty()) return;
  segments.resize(record.target_pairs.size() - 1);
  segments.push_back(std::move(segment));
}

// Where finished records go while a batch is read: straight into its list,
// so that the parser runs on from unit to unit and stops only when the
// batch is complete.
struct BatchSink {
  std::vector<InterchangeRecord>* records = nullptr;
  std::size_t max_units = 0;
  std::uint64_t total = 0;
  bool stopped = false;
};

}  // namespace

class InterchangeReader final : public XmlEventHandler {
 public:
  InterchangeReader(int fd, int raw_fd, const InterchangeOpenOptions& options, std::string path)
      : pull_(fd),
        raw_fd_(raw_fd),
        options_(options),
        is_xliff_(options.is_xliff),
        mode_(options.mode),
        path_(std::move(path)) {}
  ~InterchangeReader() override {
    if (raw_fd_ >= 0) ::close(raw_fd_);
  }

  DocumentHeader header;
  std::optional<InterchangeRecord> deferred;
  UnitIdRegistry registry{UnitIdRegistry::Limits{16'384, 2'097'152}};

  bool end_of_input() const noexcept { return end_of_input_; }
  bool root_seen() const noexcept { return root_seen_; }
  bool unit_in_progress() const noexcept { return unit_.has_value(); }
  const InterchangeHeaderLanguages& header_languages() const noexcept { return header_languages_; }

  // Reads on until the sink's batch is complete (by count or budget), the
  // input ends or an error occurs. Records go to the sink; one that would
  // break the budget goes to `deferred`.
  IxStatus fill(BatchSink& sink) {
    stop_at_unit_start_ = false;
    sink_ = &sink;
    IxStatus failure;
    while (!sink.stopped && !end_of_input_) {
      auto result = pull_.run(*this);
      if (!result.ok()) {
        failure = std::move(result).error();
        break;
      }
    }
    sink_ = nullptr;
    return failure;
  }

  // Applies the batch rules to one record: returns false when the batch is
  // complete.
  static bool offer(BatchSink& sink, InterchangeRecord&& record, std::optional<InterchangeRecord>& deferred) {
    const std::uint64_t next = saturating_add(sink.total, estimate_record_size(record));
    if (!sink.records->empty() && next > kBatchByteBudget) {
      deferred = std::move(record);
      return false;
    }
    sink.records->push_back(std::move(record));
    sink.total = next;
    return sink.total < kBatchByteBudget && sink.records->size() < sink.max_units;
  }

  // One step: a record, nothing yet (unit begun or end of input), or an error.
  IxResult<std::optional<InterchangeRecord>> step(bool stop_at_unit_start) {
    stop_at_unit_start_ = stop_at_unit_start;
    while (true) {
      if (ready_) {
        auto record = std::move(ready_);
        ready_.reset();
        return std::optional<InterchangeRecord>(std::move(*record));
      }
      if (stop_at_unit_start_ && unit_) return std::optional<InterchangeRecord>();
      if (end_of_input_) return std::optional<InterchangeRecord>();
      auto result = pull_.run(*this);
      if (!result.ok()) return std::move(result).error();
    }
  }

  // XmlEventHandler.
  IxStatus start_element(std::string_view name, const XmlAttributes& attributes) override;
  IxStatus end_element(std::string_view name, bool empty) override;
  IxStatus text(std::string_view data, bool cdata) override;
  IxStatus end_of_input(bool truncated) override;
  IxStatus comment(std::string_view) override;
  IxStatus processing_instruction() override;

 private:
  std::string_view unit_element() const noexcept { return is_xliff_ ? (xliff2_ ? "segment" : "trans-unit") : "tu"; }
  bool full() const noexcept { return mode_ == ReaderMode::Full; }
  bool reads_status() const noexcept { return mode_ != ReaderMode::Text; }

  IxStatus check_root_element(std::string_view local, const XmlAttributes& attributes);
  void record_namespace_declarations(const XmlAttributes& attributes);
  void note_used_prefixes(std::string_view name, const XmlAttributes& attributes);
  void start_outer_element(std::string_view local, const XmlAttributes& attributes);
  IxStatus begin_interchange_unit(std::string_view local, const XmlAttributes& attributes);
  void start_unit_child(std::string_view local, const XmlAttributes& attributes);
  // An element inside the segment being collected.
  IxStatus start_segment_child(std::string_view name, const XmlAttributes& attributes);
  // The refusal of a segment past the bounds of its codes, naming the unit
  // and the file; nothing while it keeps to them.
  IxStatus segment_limit_failure() const;
  // The refusal of an element past the document's most depth.
  IxStatus document_depth_failure() const;
  // The segment being collected begins, or ends.
  void begin_segment();
  void end_segment();
  std::string* collected_text();
  std::string_view default_namespace_in_unit() const;
  IxStatus append_text(std::string_view data);
  void end_element_outside(std::string_view local);
  void start_group_element(std::string_view local, const XmlAttributes& attributes);
  bool end_group_element(std::string_view local);
  void add_group_notes(OrderedStringMap& extensions) const;
  std::size_t group_note_count() const noexcept;
  void end_element_inside(std::string_view local);
  IxStatus finish_interchange_unit(bool empty);
  // The header's source language, when the caller asked for another one.
  void note_header_source(std::string_view srclang);
  bool takes_fallback(const UnitInProgress& unit, std::string_view tuv) const noexcept;
  bool repeats_variant(const UnitInProgress& unit, std::string_view locale) const noexcept;
  // Puts the held variant where the unit's end says it belongs.
  void settle_fallback(UnitInProgress& unit);
  // Makes the base id in the unit's record unique and registers it.
  IxStatus register_unit_id(UnitInProgress& unit);
  // Appends the file's bytes [start, start + length) to `out` as UTF-8.
  IxStatus append_unit_bytes(std::string& out, std::uint64_t start, std::uint64_t length);
  std::string_view effective_source() const noexcept {
    if (options_.source_language) return *options_.source_language;
    return header.source_locale;
  }

  // normalize_locale_tag of an xml:lang value, remembered for the last few
  // values: a TMX file repeats the same handful of languages in every unit.
  std::string normalized_lang(std::string_view raw) {
    for (const auto& entry : lang_memo_) {
      if (entry.first.size() == raw.size() && std::memcmp(entry.first.data(), raw.data(), raw.size()) == 0) {
        return entry.second;
      }
    }
    auto& slot = lang_memo_[lang_memo_next_];
    lang_memo_next_ = (lang_memo_next_ + 1) % lang_memo_.size();
    slot.first.assign(raw);
    slot.second = normalize_locale_tag(raw);
    return slot.second;
  }

  XmlPullReader pull_;
  int raw_fd_;
  InterchangeOpenOptions options_;
  bool is_xliff_;
  ReaderMode mode_;
  std::string path_;
  bool xliff2_ = false;
  bool root_seen_ = false;
  bool root_closed_ = false;
  bool end_of_input_ = false;
  bool stop_at_unit_start_ = false;
  std::uint64_t depth_ = 0;
  // The depths of the open XLIFF 1.2 groups of a gettext plural entry: their
  // units are the forms of one PO entry, which the element road pairs.
  // Each with its depth and its `id`.
  std::vector<std::pair<std::uint64_t, std::string>> plural_groups_;
  std::uint64_t file_counter_ = 0;
  std::uint64_t auto_counter_ = 0;
  std::string version_;
  // The namespace declarations seen outside units, by attribute name
  // ("xmlns", "xmlns:p"). A complex unit's fragment carries only those it
  // uses, so that a document with many declarations costs no more per unit.
  std::unordered_map<std::string, std::string> namespaces_;
  std::optional<FileContext> file_;
  std::optional<Xliff2UnitContext> xliff2_unit_;
  // The open groups, outermost first, and the text of a group note being read.
  std::vector<GroupNotes> group_notes_;
  std::optional<std::string> group_note_;
  bool group_note_by_translator_ = false;
  bool tmx_header_open_ = false;
  std::optional<HeaderCapture> capture_;
  InterchangeHeaderLanguages header_languages_;
  // The header's source locale (normalised) when the caller asked for a
  // source language of another locale.
  std::optional<std::string> fallback_source_;
  // Whether a unit's source came from the asked language, and whether one
  // came from the header's instead: the document's source locale is the
  // language its sources are in.
  bool asked_source_read_ = false;
  bool fallback_source_read_ = false;
  std::optional<UnitInProgress> unit_;
  // The inline codes of the segment being collected. The reader's own, not
  // the unit's, so that its storage and the room it learnt serve every unit.
  InlineCodeBuilder codes_;
  std::optional<InterchangeRecord> ready_;
  BatchSink* sink_ = nullptr;
  // Pairs of raw and normalised tags; the empty tag normalises to itself.
  std::array<std::pair<std::string, std::string>, 4> lang_memo_;
  std::size_t lang_memo_next_ = 0;
};

void InterchangeReaderDeleter::operator()(InterchangeReader* reader) const noexcept { delete reader; }

IxStatus InterchangeReader::check_root_element(std::string_view local, const XmlAttributes& attributes) {
  const std::string_view expected = is_xliff_ ? "xliff" : "tmx";
  if (local != expected) {
    return InterchangeError::make_message(std::string("expected ") + (is_xliff_ ? "XLIFF" : "TMX") +
                                          " XML root, found " + std::string(local));
  }
  root_seen_ = true;
  const auto version = attributes.value("version");
  version_ = version ? *version : (is_xliff_ ? "1.2" : "1.4");
  header.format_version = version_;
  if (is_xliff_) {
    xliff2_ = version_.empty() || version_.front() != '1';
    set_extension(header.extensions, "xliff_version", version_);
    if (xliff2_) {
      if (const auto src = attributes.value("srcLang")) set_source_locale(header, *src);
      if (const auto trg = attributes.value("trgLang")) add_target_locale(header, *trg);
    }
  }
  return std::nullopt;
}

void InterchangeReader::record_namespace_declarations(const XmlAttributes& attributes) {
  attributes.for_each([&](std::string_view name, std::string_view value) {
    if (name != "xmlns" && !name.starts_with("xmlns:")) return;
    namespaces_.insert_or_assign(std::string(name), std::string(value));
  });
}

namespace {

// Adds the prefix of a qualified name to `used` once; `xml` and `xmlns` are
// bound by the standard and never declared.
void note_prefix(std::vector<std::string>& used, std::string_view name) {
  const auto colon = name.find(':');
  if (colon == std::string_view::npos) return;
  const std::string_view prefix = name.substr(0, colon);
  if (prefix == "xml" || prefix == "xmlns") return;
  for (const auto& known : used) {
    if (known == prefix) return;
  }
  used.emplace_back(prefix);
}

}  // namespace

void InterchangeReader::note_used_prefixes(std::string_view name, const XmlAttributes& attributes) {
  if (!unit_) return;
  std::vector<std::string>& used = unit_->used_prefixes;
  note_prefix(used, name);
  attributes.for_each([&](std::string_view attribute, std::string_view) { note_prefix(used, attribute); });
}

void InterchangeReader::start_outer_element(std::string_view local, const XmlAttributes& attributes) {
  if (is_xliff_) {
    if (xliff2_ && xliff2_unit_ && local == "note") {
      xliff2_unit_->note = std::string();
      return;
    }
    if (local == "file") {
      FileContext context;
      context.index = file_counter_++;
      context.index_text = std::to_string(context.index);
      const char* source = attributes.find("source-language");
      set_source_locale(header, source != nullptr ? std::string_view(source) : std::string_view(header.source_locale));
      const char* target = attributes.find("target-language");
      // An empty `target-language` names no language, as an absent one.
      if (target != nullptr && *target == '\0') target = nullptr;
      if (target != nullptr) {
        // Targets are keyed by the locale the document reports, normalised.
        context.target_language = normalize_locale_tag(target);
        add_normalized_target_locale(header, *context.target_language);
      } else if (options_.target_language) {
        context.target_language = options_.target_language;
      } else {
        context.target_language = header.target_locale;
      }
      if (const char* original = attributes.find("original")) {
        context.resource = original;
      } else if (const char* id = attributes.find("id")) {
        context.resource = id;
      }
      if (const char* datatype = attributes.find("datatype")) context.data_type = datatype;
      file_ = std::move(context);
    }
    return;
  }
  if (local == "header" && !tmx_header_open_) {
    tmx_header_open_ = true;
    const char* src = attributes.find("srclang");
    const char* tgt = attributes.find("tgtlang");
    if (src != nullptr) header_languages_.source = src;
    if (tgt != nullptr) header_languages_.target = tgt;
    if (!options_.source_language) {
      if (src != nullptr) set_source_locale(header, src);
    } else if (src != nullptr) {
      note_header_source(src);
    }
    if (!options_.target_language) {
      if (tgt != nullptr) add_target_locale(header, tgt);
    }
    const char* tool = attributes.find("creationtool");
    const std::string tool_name = tool != nullptr ? tool : "unknown_origin";
    const char* version = attributes.find("creationtoolversion");
    const std::string tool_version = version != nullptr ? version : "";
    header.export_origin = std::string(trim_ascii_space(tool_name + " " + tool_version));
    if (const char* date = attributes.find("creationdate")) header.export_timestamp = date;
    static constexpr std::pair<std::string_view, std::string_view> kCopied[] = {
        {"adminlang", "admin_locale"},
        {"datatype", "data_type"},
        {"segtype", "segmentation"},
        {"o-tmf", "translation_memory_format"},
    };
    for (const auto& [attribute, key] : kCopied) {
      if (const char* value = attributes.find(attribute)) set_extension(header.extensions, key, value);
    }
    set_extension(header.extensions, "tool_name", tool_name);
    if (!tool_version.empty()) set_extension(header.extensions, "tool_version", tool_version);
    return;
  }
  if (tmx_header_open_ && !capture_) {
    HeaderCapture capture;
    capture.local_name = std::string(local);
    capture.is_prop = local == "prop";
    if (capture.is_prop) {
      const char* type = attributes.find("type");
      capture.key = "property." + normalize_property_key(type != nullptr ? type : "unknown");
    } else {
      capture.key = "property." + normalize_property_key(local);
    }
    capture_ = std::move(capture);
  }
}

IxStatus InterchangeReader::begin_interchange_unit(std::string_view, const XmlAttributes& attributes) {
  // Built in place; a failure below leaves no unit in progress.
  UnitInProgress& unit = unit_.emplace();
  unit.start = pull_.event_begin();
  // A converted document's bytes are kept from here, in case the unit turns
  // out complex.
  pull_.retain_from(unit.start);
  unit.depth = depth_;
  unit.start_tag_end = pull_.event_end();
  InterchangeRecord& record = unit.record;
  using namespace std::string_view_literals;
  // The keys of one unit are distinct, so they are appended without lookups
  // into a list sized for all of them.
  auto& extensions = record.extensions;
  if (is_xliff_) {
    const std::string_view segment_id = attributes.value("id").value_or(std::string_view());
    const auto space = attributes.value("xml:space");
    const std::string_view context_id =
        xliff2_ && xliff2_unit_ && xliff2_unit_->id ? std::string_view(*xliff2_unit_->id) : std::string_view();
    std::string base;
    if (xliff2_ && !context_id.empty() && !segment_id.empty()) {
      base.reserve(context_id.size() + 1 + segment_id.size());
      base.append(context_id).append(1, ':').append(segment_id);
    } else {
      base = xliff2_ && !context_id.empty() ? context_id : segment_id;
    }
    const std::string_view index_text = file_ ? std::string_view(file_->index_text) : "0"sv;
    if (base.empty()) base = index_text;
    registry.prefetch(base);
    record.unit_id = std::move(base);
    unit.scoped_id = true;
    unit.id_scope.assign(index_text);
    const std::size_t notes = xliff2_ && xliff2_unit_ ? xliff2_unit_->notes.size() : 0;
    const bool group_notes = full() && options_.read_notes;
    extensions.reserve(4 + (xliff2_ ? 2 + notes : 0) + (file_ && !file_->data_type.empty() ? 1 : 0) +
                       (space ? 1 : 0) + (group_notes ? group_note_count() : 0));
    // Keys are made from views of known length: no strlen per unit.
    extensions.emplace_back(std::string("resource"sv), file_ ? file_->resource : std::string());
    extensions.emplace_back(std::string("resource_index"sv), std::string(index_text));
    if (xliff2_) {
      extensions.emplace_back(std::string("unit_id"sv), std::string(context_id));
      if (!segment_id.empty()) extensions.emplace_back(std::string("segment_id"sv), std::string(segment_id));
      extensions.emplace_back(std::string("xliff_version"sv), version_);
      for (std::size_t i = 0; i < notes; ++i) {
        extensions.emplace_back("__varno_native_xliff_unit_note." + std::to_string(i), xliff2_unit_->notes[i]);
      }
      // A segment without state is in the format's default state, initial.
      if (reads_status()) record.status = map_xliff2_state(attributes.value("state").value_or("initial"));
    } else {
      extensions.emplace_back(std::string("unit_id"sv), std::string(segment_id));
      // A unit without a target is new; its target's state says otherwise.
      if (reads_status()) record.status.assign("new"sv);
    }
    if (file_ && !file_->data_type.empty()) extensions.emplace_back(std::string("data_type"sv), file_->data_type);
    if (space) extensions.emplace_back(std::string("space"sv), std::string(*space));
    if (group_notes) add_group_notes(extensions);
    // The unit's resource type is the one attribute a reader keeps (a
    // gettext header unit is known by it); the other ordinary attributes of
    // a 1.2 unit carry nothing the document holds, so they leave it simple.
    if (!xliff2_) {
      const std::string_view restype = attributes.value("restype").value_or(std::string_view());
      if (!restype.empty()) extensions.emplace_back(std::string("xliff_restype"sv), std::string(restype));
    }
    if (full() && !options_.rich_units) {
      record.complex = xliff2_ ? attributes.has_unlisted({"id", "xml:space", "state", "subState", "canResegment"})
                               : attributes.has_unlisted({"id", "xml:space", "resname", "restype", "approved",
                                                          "translate", "datatype", "extradata", "help-id",
                                                          "maxwidth", "size-unit", "phase-name"});
    }
    if (full()) {
      if (notes != 0 && !options_.read_notes) record.complex = true;
    }
    if (!plural_groups_.empty() && plural_groups_.back().first + 1 == depth_) {
      // The element road reads the unit's fragment, without the group
      // around it: the group's id goes with it.
      record.complex = true;
      extensions.emplace_back(std::string("__varno_native_xliff_plural_group"sv), plural_groups_.back().second);
    }
  } else {
    const std::string_view tuid = attributes.value("tuid").value_or(std::string_view());
    extensions.reserve(1);
    extensions.emplace_back(std::string("unit_id"sv), std::string(tuid));
    record.unit_id = tuid.empty() ? "auto_" + std::to_string(auto_counter_++) : std::string(tuid);
    registry.prefetch(record.unit_id);
    if (full() && options_.read_notes) {
      for (const std::string_view name : kTmxUnitAttributes) {
        const auto value = attributes.value(name);
        if (!value) continue;
        if (name == "usagecount" && !usage_count_readable(*value)) record.complex = true;
        extensions.emplace_back(std::string(kTmxAttributePrefix).append(name), std::string(*value));
      }
    } else if (full()) {
      record.complex = attributes.has_unlisted({"tuid"});
    }
  }
  if (stop_at_unit_start_) pull_.pause();
  return std::nullopt;
}

void InterchangeReader::start_unit_child(std::string_view local, const XmlAttributes& attributes) {
  UnitInProgress& unit = *unit_;
  InterchangeRecord& record = unit.record;
  if (is_xliff_) {
    // The element road reads a unit's context elements wherever they stand,
    // and a unit element inside a unit is no child it passes over.
    const bool element_road = local == "context" || local == unit_element();
    if (unit.ignored_depth > 0) {
      ++unit.ignored_depth;
      if (element_road && full() && options_.rich_units) record.complex = true;
      return;
    }
    if (!xliff2_ && unit.collect == Collect::None && !unit.note_open &&
        (local == "alt-trans" || (options_.rich_units && local != "source" && local != "target" && local != "note"))) {
      unit.ignored_depth = 1;
      if (full() && (!options_.rich_units || element_road)) record.complex = true;
      return;
    }
    if (unit.note_open) {
      if (full()) record.complex = true;
    } else if (local == "source" && unit.collect == Collect::None) {
      unit.source_seen = true;
      unit.collect = Collect::Source;
      ++unit.sources_read;
      begin_segment();
    } else if (local == "target" && unit.collect == Collect::None) {
      unit.target_seen = true;
      unit.collect = Collect::Target;
      ++unit.targets_read;
      begin_segment();
      if (!xliff2_ && reads_status()) record.status = map_xliff12_state(attributes.value("state").value_or(""));
    } else if (local == "note" && unit.collect == Collect::None && !unit.note_open) {
      // XLIFF 2 has no notes inside a segment; a 1.2 note of plain text is
      // read here, anything inside it makes the unit complex.
      if (xliff2_) {
        if (full()) record.complex = true;
      } else if (full() && !options_.read_notes) {
        record.complex = true;
      } else if (full()) {
        unit.note_open = true;
        unit.note_by_translator = attributes.value("from").value_or("") == "po-translator";
        unit.note_text.clear();
      }
    } else if (unit.collect != Collect::None) {
      record.complex = true;
    } else if (full()) {
      record.complex = true;
    }
    return;
  }
  const bool direct = depth_ == unit.depth + 1;
  if (unit.note_open || unit.prop_read) {
    if (full()) record.complex = true;
  } else if (local == "note" && unit.collect == Collect::None) {
    // A note of plain text is read here; anything inside it makes the unit
    // complex.
    if (full() && (!options_.read_notes || !direct)) {
      record.complex = true;
    } else if (full()) {
      unit.note_open = true;
      unit.note_text.clear();
    }
  } else if (local == "prop" && unit.collect == Collect::None) {
    unit.prop_open = true;
    std::string type = ascii_lowercase_copy(attributes.value("type").value_or(""));
    unit.prop_is_status = is_status_property_type(type);
    unit.prop_text.clear();
    // A prop of plain text directly in the unit is read here. Props of
    // gettext data stay with the element road, which pairs them across the
    // forms of a plural entry.
    // Types outside ASCII are left there too: Python folds their case.
    const bool ascii = std::all_of(type.begin(), type.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (full() && options_.read_notes && direct && ascii && !type.starts_with("x-po-")) {
      unit.prop_read = true;
      // As written: the props reader lowers it, and keeps the spelling.
      unit.prop_type = std::string(attributes.value("type").value_or(""));
    } else if (full()) {
      record.complex = true;
    }
  } else if (local == "tuv" && unit.collect == Collect::None) {
    // TMX 1.4 names the language xml:lang; TMX 1.1 files say lang.
    auto lang = attributes.value("xml:lang");
    if (!lang) lang = attributes.value("lang");
    if (!lang) {
      record.complex = true;
      unit.tuv_locale.reset();
      return;
    }
    std::string locale = normalized_lang(*lang);
    unit.segs_in_tuv = 0;
    unit.codes_in_tuv = false;
    unit.tuv_repeats_source = unit.source_seen && locale_tags_equal(locale, effective_source());
    // A second variant of a language the unit already holds (a CAT tool's
    // alternative translation): the element road keeps the first and warns.
    if (repeats_variant(unit, locale)) record.complex = true;
    if (header.source_locale.empty()) {
      set_source_locale(header, locale);
    } else if (!options_.target_language && !fallback_source_ && !locale.empty() &&
               (!locale_tags_equal(locale, effective_source()) || unit.tuv_repeats_source)) {
      // With a held variant the unit's targets are known only at its end.
      add_normalized_target_locale(header, locale);
    }
    unit.tuv_locale = std::move(locale);
  } else if (local == "seg" && unit.collect == Collect::None) {
    const std::string_view tuv = unit.tuv_locale ? std::string_view(*unit.tuv_locale) : std::string_view();
    ++unit.segs_in_tuv;
    if (locale_tags_equal(tuv, effective_source()) && !unit.tuv_repeats_source) {
      unit.collect = Collect::Source;
      unit.source_seen = true;
    } else if (takes_fallback(unit, tuv)) {
      unit.collect = Collect::Fallback;
      if (!unit.fallback_seen) {
        unit.fallback_seen = true;
        unit.tuv_is_fallback = true;
        unit.fallback_index = unit.record.target_pairs.size();
        unit.fallback_locale = std::string(tuv);
      }
    } else if (options_.target_language) {
      if (locale_tags_equal(tuv, *options_.target_language)) {
        // Of several variants in the asked language the last is the target.
        unit.target_text.clear();
        unit.collect = Collect::Target;
        unit.target_seen = true;
      }
    } else {
      unit.collect = Collect::Target;
      unit.target_seen = true;
    }
    if (unit.collect != Collect::None) begin_segment();
  } else if (unit.collect != Collect::None) {
    record.complex = true;
  } else if (full()) {
    record.complex = true;
  }
}

void InterchangeReader::begin_segment() {
  // Without rich units the codes are only counted, for the bounds.
  codes_.begin(is_xliff_ ? InlineDialect::Xliff : InlineDialect::Tmx,
               is_xliff_ ? default_namespace_in_unit() : std::string_view(), unit_element(), options_.rich_units);
}

void InterchangeReader::end_segment() {
  if (!options_.rich_units) return;
  UnitInProgress& unit = *unit_;
  std::optional<InterchangeSegment> segment = codes_.finish();
  InterchangeRecord& record = unit.record;
  if (is_xliff_) {
    // The texts of repeated segments are joined, which no code positions fit.
    const bool source = unit.collect == Collect::Source;
    const int read = source ? unit.sources_read : unit.targets_read;
    std::optional<InterchangeSegment>& slot = source ? record.source_segment : unit.target_codes;
    if (read > 1 && (segment || slot)) record.complex = true;
    if (read == 1) slot = std::move(segment);
    return;
  }
  if (segment) unit.codes_in_tuv = true;
  if (unit.segs_in_tuv > 1 && unit.codes_in_tuv) record.complex = true;
  if (unit.collect == Collect::Source) {
    record.source_segment = std::move(segment);
  } else if (unit.collect == Collect::Fallback) {
    if (unit.segs_in_tuv == 1) unit.fallback_codes = std::move(segment);
  } else {
    unit.target_codes = std::move(segment);
  }
}

std::string* InterchangeReader::collected_text() {
  UnitInProgress& unit = *unit_;
  switch (unit.collect) {
    case Collect::Source: return &unit.record.source;
    case Collect::Target: return &unit.target_text;
    case Collect::Fallback: return &unit.fallback_text;
    case Collect::None: break;
  }
  return nullptr;
}

std::string_view InterchangeReader::default_namespace_in_unit() const {
  if (unit_ && !unit_->default_namespaces.empty()) return unit_->default_namespaces.back().second;
  const auto found = namespaces_.find("xmlns");
  return found == namespaces_.end() ? std::string_view() : std::string_view(found->second);
}

IxStatus InterchangeReader::start_segment_child(std::string_view name, const XmlAttributes& attributes) {
  UnitInProgress& unit = *unit_;
  std::string* text = collected_text();
  if (!codes_.start(name, attributes, *text)) unit.record.complex = true;
  return segment_limit_failure();
}

IxStatus InterchangeReader::segment_limit_failure() const {
  const SegmentLimit broken = codes_.limit_broken();
  if (broken == SegmentLimit::None) return std::nullopt;
  std::string text = path_ + ": translation unit " + quote_text(unit_->record.unit_id);
  if (broken == SegmentLimit::Codes) {
    text += " holds more than " + std::to_string(kMaxSegmentCodes) + " inline codes in one segment";
  } else {
    text += " nests inline elements more than " + std::to_string(kMaxSegmentDepth) + " deep in one segment";
  }
  return InterchangeError::make_message(std::move(text));
}

IxStatus InterchangeReader::document_depth_failure() const {
  std::string text = path_ + ": ";
  if (unit_) {
    text += "translation unit " + quote_text(unit_->record.unit_id) + " nests elements more than " +
            std::to_string(kMaxDocumentDepth) + " deep in the document";
  } else {
    text += "elements nest more than " + std::to_string(kMaxDocumentDepth) + " deep in the document (at byte " +
            std::to_string(pull_.event_begin()) + ")";
  }
  return InterchangeError::make_message(std::move(text));
}

IxStatus InterchangeReader::start_element(std::string_view name, const XmlAttributes& attributes) {
  const std::string_view local = xml_local_name(name);
  if (depth_ >= kMaxDocumentDepth) return document_depth_failure();
  // expat itself refuses a second root element and markup after the root.
  if (!unit_) record_namespace_declarations(attributes);
  if (!root_seen_) {
    if (IxStatus failure = check_root_element(local, attributes)) return failure;
  } else if (is_xliff_ && xliff2_ && !unit_ && local == "unit") {
    Xliff2UnitContext context;
    if (const auto id = attributes.value("id")) context.id = std::string(*id);
    xliff2_unit_ = std::move(context);
  } else if (unit_) {
    if (unit_->collect != Collect::None && options_.rich_units) {
      if (IxStatus failure = start_segment_child(name, attributes)) return failure;
    } else {
      if (unit_->collect != Collect::None) {
        codes_.start(name, attributes, *collected_text());
        if (IxStatus failure = segment_limit_failure()) return failure;
      }
      if (const auto declared = attributes.value("xmlns")) unit_->default_namespaces.emplace_back(depth_, *declared);
      start_unit_child(local, attributes);
    }
    note_used_prefixes(name, attributes);
  } else if (local == unit_element()) {
    if (IxStatus failure = begin_interchange_unit(local, attributes)) return failure;
    if (const auto declared = attributes.value("xmlns")) unit_->default_namespaces.emplace_back(depth_, *declared);
    note_used_prefixes(name, attributes);
  } else {
    if (is_xliff_ && !xliff2_ && local == "group" && attributes.value("restype") == "x-gettext-plurals") {
      plural_groups_.emplace_back(depth_, std::string(attributes.value("id").value_or(std::string_view())));
    } else if (is_xliff_ && !xliff2_unit_) {
      start_group_element(local, attributes);
    }
    start_outer_element(local, attributes);
  }
  ++depth_;
  return std::nullopt;
}

void InterchangeReader::end_element_outside(std::string_view local) {
  if (!is_xliff_) {
    if (capture_ && capture_->local_name == local) {
      if (capture_->is_prop || !capture_->text.empty()) {
        set_extension(header.extensions, capture_->key, std::move(capture_->text));
      }
      capture_.reset();
    } else if (local == "header" && tmx_header_open_ && !capture_) {
      tmx_header_open_ = false;
    }
    return;
  }
  if (end_group_element(local)) return;
  if (xliff2_ && xliff2_unit_ && xliff2_unit_->note && local == "note") {
    // A note without text is not kept; one of blanks only is kept empty.
    if (!xliff2_unit_->note->empty()) xliff2_unit_->notes.push_back(trim_unicode_space(*xliff2_unit_->note));
    xliff2_unit_->note.reset();
    return;
  }
  if (local == "file") file_.reset();
  if (xliff2_ && local == "unit") xliff2_unit_.reset();
}

void InterchangeReader::start_group_element(std::string_view local, const XmlAttributes& attributes) {
  if (local == "group") {
    group_notes_.push_back(GroupNotes{depth_, false, {}});
    return;
  }
  if (group_notes_.empty() || group_note_) return;
  GroupNotes& group = group_notes_.back();
  if (xliff2_ && local == "notes" && depth_ == group.depth + 1) {
    group.in_notes = true;
  } else if (local == "note" && depth_ == group.depth + (xliff2_ ? 2 : 1) && (!xliff2_ || group.in_notes)) {
    group_note_ = std::string();
    group_note_by_translator_ = !xliff2_ && attributes.value("from").value_or("") == "po-translator";
  }
}

bool InterchangeReader::end_group_element(std::string_view local) {
  if (group_notes_.empty()) return false;
  GroupNotes& group = group_notes_.back();
  if (group_note_ && local == "note" && depth_ == group.depth + (xliff2_ ? 2 : 1)) {
    // Read as the unit's own notes of the version are: trimmed; a 1.2 note
    // is kept even when empty, a 2.x note without text is not.
    if (!xliff2_ || !group_note_->empty()) {
      group.notes.emplace_back(trim_unicode_space(*group_note_), group_note_by_translator_);
    }
    group_note_.reset();
    return true;
  }
  if (local == "notes" && depth_ == group.depth + 1) {
    group.in_notes = false;
  } else if (local == "group" && depth_ == group.depth) {
    group_notes_.pop_back();
  }
  return false;
}

std::size_t InterchangeReader::group_note_count() const noexcept {
  std::size_t count = 0;
  for (const GroupNotes& group : group_notes_) count += group.notes.size();
  return count;
}

void InterchangeReader::add_group_notes(OrderedStringMap& extensions) const {
  std::size_t number = 0;
  for (const GroupNotes& group : group_notes_) {
    for (const auto& [text, by_translator] : group.notes) {
      std::string key = std::string(kXliffGroupNotePrefix) + std::to_string(number++);
      if (!xliff2_) key += by_translator ? ".translator" : ".extracted";
      extensions.emplace_back(std::move(key), text);
    }
  }
}

void InterchangeReader::end_element_inside(std::string_view local) {
  UnitInProgress& unit = *unit_;
  if (is_xliff_) {
    if (unit.ignored_depth > 0) {
      --unit.ignored_depth;
      return;
    }
    if ((local == "source" && unit.collect == Collect::Source) ||
        (local == "target" && unit.collect == Collect::Target)) {
      end_segment();
      unit.collect = Collect::None;
    } else if (local == "note" && unit.note_open) {
      // As the element road reads a note: its text, trimmed, kept even when
      // empty; the key orders the notes and says whose they are.
      std::string key = std::string(kXliffNotePrefix) + std::to_string(unit.note_count++) +
                        (unit.note_by_translator ? ".translator" : ".extracted");
      unit.record.extensions.emplace_back(std::move(key), trim_unicode_space(unit.note_text));
      unit.note_open = false;
      unit.note_text.clear();
    }
    return;
  }
  if (local == "note" && unit.note_open) {
    // Passed as written: the props reader trims it and drops an empty one.
    if (!unit.note_text.empty()) {
      unit.record.extensions.emplace_back(std::string(kTmxNotePrefix) + std::to_string(unit.note_count++),
                                          std::move(unit.note_text));
    }
    unit.note_open = false;
    unit.note_text.clear();
  } else if (local == "seg" && unit.collect != Collect::None) {
    end_segment();
    unit.collect = Collect::None;
  } else if (local == "prop" && unit.prop_open && unit.collect == Collect::None) {
    if (reads_status() && unit.prop_is_status) {
      // The last status word the vocabulary knows decides; unknown words
      // leave the status as it stands.
      const std::string_view word = map_status_word(trim_unicode_space(unit.prop_text));
      if (word != kDefaultStatusUnknown) unit.record.status = std::string(word);
    }
    if (unit.prop_read) {
      unit.record.extensions.emplace_back(
          std::string(kTmxPropPrefix) + std::to_string(unit.note_count++) + "." + unit.prop_type, unit.prop_text);
      unit.prop_read = false;
      unit.prop_type.clear();
    }
    unit.prop_open = false;
    unit.prop_is_status = false;
    unit.prop_text.clear();
  } else if (local == "tuv" && unit.collect == Collect::None) {
    if (!options_.target_language && unit.tuv_locale && unit.tuv_locale->empty() && !unit.tuv_is_fallback &&
        !effective_source().empty()) {
      // An empty xml:lang names no language: the variant is the unit's own
      // translation, as an XLIFF file of an empty target-language gives it.
      if (!unit.record.target) {
        unit.record.target = std::move(unit.target_text);
        unit.record.target_segment = std::move(unit.target_codes);
      }
      unit.target_text.clear();
    } else if (!options_.target_language && unit.tuv_locale && !unit.tuv_is_fallback &&
               (!locale_tags_equal(*unit.tuv_locale, effective_source()) || unit.tuv_repeats_source)) {
      unit.record.target_pairs.emplace_back(*unit.tuv_locale, std::move(unit.target_text));
      unit.target_text.clear();
      add_pair_segment(unit.record, std::move(unit.target_codes));
    }
    // The asked language's variant stays the target until the unit ends.
    if (!options_.target_language) unit.target_codes.reset();
    unit.tuv_locale.reset();
    unit.tuv_repeats_source = false;
    unit.tuv_is_fallback = false;
  }
}

IxStatus InterchangeReader::end_element(std::string_view name, bool empty) {
  const std::string_view local = xml_local_name(name);
  if (!empty) {
    if (depth_ == 0 || root_closed_) {
      return InterchangeError::make_message("XML document contains an unexpected closing element");
    }
  }
  --depth_;
  if (depth_ == 0) root_closed_ = true;
  if (!unit_ && !plural_groups_.empty() && plural_groups_.back().first == depth_) plural_groups_.pop_back();
  if (unit_ && local == unit_element()) return finish_interchange_unit(empty);
  if (unit_ && unit_->collect != Collect::None && codes_.inside()) {
    codes_.end(*collected_text());
    if (IxStatus failure = segment_limit_failure()) return failure;
    if (options_.rich_units) return std::nullopt;
  }
  if (unit_) {
    auto& declared = unit_->default_namespaces;
    if (!declared.empty() && declared.back().first == depth_) declared.pop_back();
    end_element_inside(local);
  } else {
    end_element_outside(local);
  }
  return std::nullopt;
}

IxStatus InterchangeReader::append_text(std::string_view data) {
  IxStatus error;
  if (group_note_ && !unit_) {
    append_limited(*group_note_, data, error);
  } else if (xliff2_unit_ && xliff2_unit_->note && !unit_) {
    append_limited(*xliff2_unit_->note, data, error);
  } else if (capture_ && !unit_) {
    append_limited(capture_->text, data, error);
  } else if (unit_) {
    UnitInProgress& unit = *unit_;
    if (unit.ignored_depth > 0) return std::nullopt;
    if (unit.note_open) {
      append_limited(unit.note_text, data, error);
    } else if (std::string* text = unit.collect != Collect::None ? collected_text() : nullptr) {
      if (!options_.rich_units) {
        append_limited(*text, data, error);
      } else if (text->size() + data.size() > kTextLimit) {
        error = InterchangeError::make_message("XML text exceeds the 67108864-byte limit");
      } else {
        codes_.append_text(data, *text);
      }
    } else if (unit.prop_open) {
      append_limited(unit.prop_text, data, error);
    }
  }
  return error;
}

IxStatus InterchangeReader::text(std::string_view data, bool) {
  // Outside the root, expat itself refuses anything but white space.
  if (!root_seen_ || root_closed_) return std::nullopt;
  return append_text(data);
}

IxStatus InterchangeReader::comment(std::string_view data) {
  if (unit_ && root_seen_ && !root_closed_ && unit_->collect != Collect::None && options_.rich_units) {
    if (unit_->note_open || unit_->prop_read) unit_->record.complex = true;
    codes_.comment(data, *collected_text());
    return std::nullopt;
  }
  return processing_instruction();
}

IxStatus InterchangeReader::processing_instruction() {
  if (!unit_ || !root_seen_ || root_closed_) return std::nullopt;
  // The element road takes a note's text up to its first child node only; a
  // note split by a comment or processing instruction is left to it.
  if (unit_->note_open || unit_->prop_read) unit_->record.complex = true;
  if (unit_->collect != Collect::None && options_.rich_units) codes_.other_node(*collected_text());
  return std::nullopt;
}

IxStatus InterchangeReader::end_of_input(bool truncated) {
  if (unit_) return InterchangeError::make_message("XML document ended inside a translation unit");
  if (root_seen_ && (!root_closed_ || depth_ > 0)) {
    return InterchangeError::make_message("XML document ended before the root element was closed");
  }
  if (!root_seen_ && truncated) {
    return InterchangeError::make_message("XML document does not contain the expected root element");
  }
  if (!truncated) end_of_input_ = true;
  return std::nullopt;
}

namespace {

std::string escape_attribute(std::string_view value) {
  std::string out;
  append_xml_escaped_attribute(out, value);
  return out;
}

}  // namespace

IxStatus InterchangeReader::append_unit_bytes(std::string& out, std::uint64_t start, std::uint64_t length) {
  // Reads [position, position + size) of the file into `dest` in full.
  const auto read_exactly = [this](char* dest, std::size_t size, std::uint64_t position) -> IxStatus {
    std::size_t done = 0;
    while (done < size) {
      const ssize_t n = ::pread(raw_fd_, dest + done, size - done, static_cast<off_t>(position + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return io_failure(IoError::from_errno(errno));
      }
      if (n == 0) return io_failure(IoError::custom(IoErrorKind::UnexpectedEof, "failed to fill whole buffer"));
      done += static_cast<std::size_t>(n);
    }
    return std::nullopt;
  };
  const XmlEncoding encoding = pull_.encoding();
  if (encoding == XmlEncoding::Transcoded) {
    // Converted to UTF-8 before parsing: the unit's bytes are those the
    // parser was given, still held by the pull reader.
    const auto bytes = pull_.retained(start, start + length);
    if (!bytes) return InterchangeError::make_message("complex translation unit exceeds the 67108864-byte limit");
    out.append(*bytes);
    return std::nullopt;
  }
  if (encoding == XmlEncoding::Utf8) {
    const std::size_t offset = out.size();
    out.resize(offset + length);
    return read_exactly(out.data() + offset, length, start);
  }
  // Converted piece by piece, so that no second copy of a large unit is held.
  const bool wide = encoding == XmlEncoding::Utf16LE || encoding == XmlEncoding::Utf16BE;
  out.reserve(out.size() + (wide ? length / 2 : length) + sizeof("</varno-fragment>"));
  XmlUtf8Transcoder transcoder(encoding, pull_.byte_table());
  std::string piece;
  piece.resize(static_cast<std::size_t>(std::min<std::uint64_t>(length, kCapturePiece)));
  for (std::uint64_t done = 0; done < length;) {
    const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(length - done, kCapturePiece));
    if (IxStatus failure = read_exactly(piece.data(), size, start + done)) return failure;
    if (IxStatus failure = transcoder.append(out, std::string_view(piece.data(), size))) return failure;
    done += size;
  }
  return transcoder.finish();
}

IxStatus InterchangeReader::register_unit_id(UnitInProgress& unit) {
  std::string& id = unit.record.unit_id;
  if (!unit.scoped_id) {
    auto unique = unit_id_registry_make_unique(registry, id);
    if (!unique.ok()) return io_failure(std::move(unique).error());
    id = std::move(unique).value();
    return std::nullopt;
  }
  auto registered = unit_id_registry_register(registry, id, 2);
  if (!registered.ok()) return io_failure(std::move(registered).error());
  if (registered.value().inserted) return std::nullopt;
  std::string scoped;
  scoped.reserve(unit.id_scope.size() + 1 + id.size());
  scoped.append(unit.id_scope).append(1, ':').append(id);
  auto unique = unit_id_registry_make_unique(registry, scoped);
  if (!unique.ok()) return io_failure(std::move(unique).error());
  id = std::move(unique).value();
  return std::nullopt;
}

void InterchangeReader::note_header_source(std::string_view srclang) {
  // "*all*": any variant may be the source; the header names none.
  if (srclang.empty() || srclang == "*all*" || options_.source_language->empty()) return;
  std::string locale = normalize_locale_tag(srclang);
  if (!locale_tags_equal(locale, *options_.source_language)) fallback_source_ = std::move(locale);
}

bool InterchangeReader::repeats_variant(const UnitInProgress& unit, std::string_view locale) const noexcept {
  if (unit.fallback_seen && locale_tags_equal(locale, unit.fallback_locale)) return true;
  if (options_.target_language) {
    return unit.target_seen && locale_tags_equal(locale, *options_.target_language);
  }
  for (const auto& pair : unit.record.target_pairs) {
    if (locale_tags_equal(locale, pair.first)) return true;
  }
  return false;
}

bool InterchangeReader::takes_fallback(const UnitInProgress& unit, std::string_view tuv) const noexcept {
  if (unit.tuv_is_fallback) return true;  // a second `seg` of the held variant
  if (!fallback_source_ || unit.fallback_seen || !locale_tags_equal(tuv, *fallback_source_)) return false;
  // A variant in the asked target language stays the target.
  return !options_.target_language || !locale_tags_equal(tuv, *options_.target_language);
}

void InterchangeReader::settle_fallback(UnitInProgress& unit) {
  if (!fallback_source_) return;
  InterchangeRecord& record = unit.record;
  if (unit.source_seen && !asked_source_read_) {
    asked_source_read_ = true;
    header.source_locale = *options_.source_language;
    header.source_language = primary_language_subtag(header.source_locale);
  }
  if (unit.fallback_seen) {
    if (!unit.source_seen) {
      record.source = std::move(unit.fallback_text);
      record.source_segment = std::move(unit.fallback_codes);
      if (!asked_source_read_ && !fallback_source_read_) {
        // Until a unit has a source in the asked language, every source
        // read is the header's language, and the document says so.
        fallback_source_read_ = true;
        header.source_locale = *fallback_source_;
        header.source_language = primary_language_subtag(header.source_locale);
      }
    } else if (!options_.target_language) {
      const std::size_t at = std::min(unit.fallback_index, record.target_pairs.size());
      auto& segments = record.target_pair_segments;
      if (unit.fallback_codes || !segments.empty()) {
        segments.resize(record.target_pairs.size());
        segments.emplace(segments.begin() + static_cast<std::ptrdiff_t>(at), std::move(unit.fallback_codes));
      }
      record.target_pairs.emplace(record.target_pairs.begin() + static_cast<std::ptrdiff_t>(at),
                                  std::move(unit.fallback_locale), std::move(unit.fallback_text));
    }
  }
  if (options_.target_language) return;
  for (const auto& pair : record.target_pairs) add_normalized_target_locale(header, pair.first);
}

IxStatus InterchangeReader::finish_interchange_unit(bool empty) {
  UnitInProgress& unit = *unit_;
  InterchangeRecord& record = unit.record;
  if (IxStatus failure = register_unit_id(unit)) {
    unit_.reset();
    return failure;
  }
  if (is_xliff_) {
    if (file_ && file_->target_language) {
      if (unit.target_seen) {
        record.target_pairs.emplace_back(*file_->target_language, std::move(unit.target_text));
        add_pair_segment(record, std::move(unit.target_codes));
      }
    } else if (unit.target_seen) {
      record.target = std::move(unit.target_text);
      record.target_segment = std::move(unit.target_codes);
    }
  } else {
    settle_fallback(unit);
    if (options_.target_language) {
      record.target_pairs.clear();
      record.target_pair_segments.clear();
      if (unit.target_seen) {
        record.target = std::move(unit.target_text);
        record.target_segment = std::move(unit.target_codes);
      }
    }
  }
  if (!record.target_pair_segments.empty()) record.target_pair_segments.resize(record.target_pairs.size());
  if (record.complex) {
    // The element road builds the unit's codes from its XML.
    record.source_segment.reset();
    record.target_segment.reset();
    record.target_pair_segments.clear();
    // An empty-element unit tag ends where its start tag ends.
    const std::uint64_t end = empty ? unit.start_tag_end : pull_.event_end();
    if (end < unit.start) {
      unit_.reset();
      return InterchangeError::make_message("invalid complex-unit byte range");
    }
    const std::uint64_t length = end - unit.start;
    if (length > kComplexUnitLimit) {
      unit_.reset();
      return InterchangeError::make_message("complex translation unit exceeds the 67108864-byte limit");
    }
    std::string raw = "<varno-fragment";
    const auto declare = [&](const std::string& name) {
      const auto found = namespaces_.find(name);
      if (found == namespaces_.end()) return;
      raw += ' ';
      raw += name;
      raw += "=\"";
      raw += escape_attribute(found->second);
      raw += '"';
    };
    declare("xmlns");
    for (const auto& prefix : unit.used_prefixes) declare("xmlns:" + prefix);
    raw += '>';
    // The fragment is UTF-8 whatever the document's encoding, so that it
    // parses on its own: bytes of another encoding are converted as they are
    // read. UTF-8 bytes are copied unchanged.
    if (IxStatus failure = append_unit_bytes(raw, unit.start, length)) {
      unit_.reset();
      return failure;
    }
    raw += "</varno-fragment>";
    record.raw_xml = std::move(raw);
  }
  pull_.release();
  if (sink_ != nullptr) {
    const bool more = offer(*sink_, std::move(record), deferred);
    unit_.reset();
    if (!more) {
      sink_->stopped = true;
      pull_.pause();
    }
    return std::nullopt;
  }
  ready_ = std::move(record);
  unit_.reset();
  pull_.pause();
  return std::nullopt;
}

namespace {

}  // namespace

IxResult<InterchangeReaderPtr> open_interchange_reader(const std::string& path, const InterchangeOpenOptions& options) {
  auto first = open_input_file(path);
  if (!first.ok()) return InterchangeError::make_io(std::move(first).error(), path);
  // The second descriptor is of the file the first one checked.
  auto second = reopen_input_file(first.value(), path);
  if (!second.ok()) {
    ::close(first.value());
    return InterchangeError::make_io(std::move(second).error(), path);
  }
  InterchangeOpenOptions normalized = options;
  if (!options.is_xliff) {
    // An empty TMX language names none: the header's and the variants' count.
    if (normalized.source_language && normalized.source_language->empty()) normalized.source_language.reset();
    if (normalized.target_language && normalized.target_language->empty()) normalized.target_language.reset();
  }
  if (normalized.source_language) normalized.source_language = normalize_locale_tag(*normalized.source_language);
  if (normalized.target_language) normalized.target_language = normalize_locale_tag(*normalized.target_language);
  InterchangeReaderPtr reader(new InterchangeReader(first.value(), second.value(), normalized, path));
  // Given languages take the place of the header's; every other fact of the
  // header is read all the same, so that each road reports the same metadata.
  set_extension(reader->header.extensions, "input_format", options.is_xliff ? "xliff" : "tmx");
  if (normalized.source_language) set_source_locale(reader->header, *normalized.source_language);
  if (normalized.target_language) add_target_locale(reader->header, *normalized.target_language);
  auto step = reader->step(true);
  if (!step.ok()) return std::move(step).error();
  if (step.value()) reader->deferred = std::move(*step.value());
  if (reader->end_of_input() && !reader->root_seen()) {
    return InterchangeError::make_message("XML document does not contain the expected root element");
  }
  return reader;
}

std::uint64_t estimate_record_size(const InterchangeRecord& record) noexcept {
  std::uint64_t total = sizeof(InterchangeRecord);
  total = saturating_add(total, record.unit_id.capacity());
  total = saturating_add(total, record.source.capacity());
  total = saturating_add(total, record.status.capacity());
  if (record.target) total = saturating_add(total, record.target->capacity());
  if (record.raw_xml) total = saturating_add(total, record.raw_xml->capacity());
  total = saturating_add(total, sizeof(std::pair<std::string, std::string>) * record.target_pairs.capacity());
  for (const auto& [locale, text] : record.target_pairs) {
    total = saturating_add(total, saturating_add(locale.capacity(), text.capacity()));
  }
  total = saturating_add(total, sizeof(StringPair) * record.extensions.capacity());
  for (const auto& [key, value] : record.extensions) {
    total = saturating_add(total, saturating_add(key.capacity(), value.capacity()));
  }
  const auto segment_size = [](const std::optional<InterchangeSegment>& segment) -> std::uint64_t {
    if (!segment) return 0;
    std::uint64_t size = sizeof(InterchangeSegment) + sizeof(InterchangePart) * segment->parts.capacity();
    for (const auto& part : segment->parts) size = saturating_add(size, part.text.capacity());
    for (const auto& [key, tag] : segment->tag_map) {
      size = saturating_add(size, sizeof(InterchangeTag) + 2 * key.capacity() + 64 * tag.attributes.size());
      if (tag.original_text) size = saturating_add(size, tag.original_text->capacity());
    }
    return size;
  };
  total = saturating_add(total, segment_size(record.source_segment));
  total = saturating_add(total, segment_size(record.target_segment));
  for (const auto& segment : record.target_pair_segments) total = saturating_add(total, segment_size(segment));
  return total;
}

InterchangeBatch read_interchange_batch(InterchangeReader& reader, std::size_t max_units) {
  InterchangeBatch batch;
  batch.records.reserve(std::min<std::size_t>(max_units, 256));
  BatchSink sink;
  sink.records = &batch.records;
  sink.max_units = max_units;
  if (max_units == 0) sink.stopped = true;
  if (!sink.stopped && reader.deferred) {
    InterchangeRecord record = std::move(*reader.deferred);
    reader.deferred.reset();
    sink.stopped = !InterchangeReader::offer(sink, std::move(record), reader.deferred);
  }
  if (!sink.stopped) {
    if (IxStatus failure = reader.fill(sink)) {
      batch.error = std::move(failure);
      return batch;
    }
  }
  batch.finished = !reader.deferred && reader.end_of_input();
  return batch;
}

const DocumentHeader& interchange_reader_header(const InterchangeReader& reader) noexcept { return reader.header; }

const InterchangeHeaderLanguages& interchange_reader_header_languages(const InterchangeReader& reader) noexcept {
  return reader.header_languages();
}

bool interchange_reader_exhausted(const InterchangeReader& reader) noexcept {
  return reader.end_of_input() && !reader.deferred;
}

void release_interchange_reader(InterchangeReaderPtr& slot, DocumentHeader& retained) noexcept {
  if (!slot) return;
  retained = std::move(slot->header);
  slot.reset();
}

}  // namespace varno
