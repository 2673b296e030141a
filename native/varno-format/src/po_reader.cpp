/*
 * Turns a PO catalog into translation units, handed out in batches of a size the caller picks.
 * open_po_input comes first: it settles the mode, reads one entry to tell a header from a message,
 * and derives locales, plural categories and the document header. read_po_unit_batch then takes
 * entries one at a time, and build_entry_units expands an entry into one unit, or one per plural
 * form, through a sink that queues what the batch cannot hold. PoReaderState carries the held-back
 * first entry, the queue, the id registry and the entry counter between calls.
 */
#include "varno/po_reader.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <tuple>
#include <utility>

#include "varno/po_text.hpp"
#include "varno/po_writer.hpp"
#include "varno/xml_text.hpp"
#include "varno/quote.hpp"

namespace varno {

namespace {

// Replaces the value in place when the key exists, so a key keeps its first position; otherwise
// the pair goes at the end.
void insert_extension(OrderedStringMap& map, std::string key, std::string value) {
  for (auto& [k, v] : map) {
    if (k == key) {
      v = std::move(value);
      return;
    }
  }
  map.emplace_back(std::move(key), std::move(value));
}

std::string join_lines(const std::vector<std::string>& lines, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += separator;
    out += lines[i];
  }
  return out;
}

// An empty list adds no key at all, while a list holding one blank line adds the key with an empty
// value, so the two stay apart.
void insert_joined_extension(OrderedStringMap& map, std::string key, const std::vector<std::string>& lines) {
  if (!lines.empty()) insert_extension(map, std::move(key), join_lines(lines, "\n"));
}

using C = NativePluralCategory;

// One row serves languages that share an order of plural indexes; the size of `forms` is the
// nplurals the row assumes.
struct LanguageForms {
  std::string_view languages;  // two-letter codes, space separated
  std::vector<std::optional<C>> forms;  // none: the index's counts span several categories
};

// A code belongs in one row only, since the search in plural_categories stops at the first match.
const std::vector<LanguageForms>& plural_table() {
  static const std::vector<LanguageForms> table = {
      {"ar", {C::Zero, C::One, C::Two, C::Few, C::Many, C::Other}},
      // Welsh as gettext's catalogs give it: (n==1) ? 0 : (n==2) ? 1 : (n != 8 && n != 11) ? 2 : 3.
      {"cy", {C::One, C::Two, std::nullopt, C::Other}},
      {"ga", {C::One, C::Two, C::Few, C::Many, C::Other}},
      {"he", {C::One, C::Two, C::Other, C::Other}},
      {"sl", {C::One, C::Two, C::Few, C::Other}},
      {"be pl ru uk", {C::One, C::Few, C::Many}},
      {"cs lt ro sk", {C::One, C::Few, C::Other}},
      // Latvian: (n%10==1 && n%100!=11 ? 0 : n != 0 ? 1 : 2); index 1 holds both zero and other counts.
      {"lv", {C::One, std::nullopt, C::Zero}},
      {"ca es fr it pt", {C::One, C::Many, C::Other}},
      {"af bg bn da de el en et eu fi fo gl gu hi hu is kn mr nb nl nn no pa sv sw ta te tr", {C::One, C::Other}},
      {"ja ko lo my th vi zh", {C::Other}},
  };
  return table;
}

// The categories of the plural indexes 0, 1, ... for the reader's locale and
// header; an index past the end has none. Fixed once the header is read.
// This table serves the engine alone; the Python binding replaces it with
// categories derived from the CLDR rules and the catalog's own rule.
std::vector<std::optional<C>> plural_categories(const PoReaderState& reader) {
  const auto& locale = reader.mode == PoMode::Gettext ? reader.target_locale : reader.source_locale;
  if (!locale) return {};
  const std::string code = primary_language_subtag(*locale);
  if (code.size() != 2) return {};
  for (const auto& row : plural_table()) {
    // Codes are two letters and a space, hence steps of 3: in "be pl ru uk" they start at 0, 3, 6
    // and 9.
    for (std::size_t at = 0; at + 2 <= row.languages.size(); at += 3) {
      if (row.languages.substr(at, 2) != code) continue;
      const auto nplurals = po_header_nplurals(reader.header_fields);
      // A header with another number of forms cannot follow the row's order, so just index 0 keeps
      // a category: Polish with nplurals=2 gives {One}, and index 1 has none. A header without a
      // count is taken to match the row.
      if (nplurals && *nplurals != row.forms.size()) return {row.forms.front()};
      return {row.forms.begin(), row.forms.end()};
    }
  }
  return {};
}

std::optional<C> plural_category_for(const PoReaderState& reader, std::uint32_t index) {
  return index < reader.plural_categories.size() ? reader.plural_categories[index] : std::nullopt;
}

// Gives -1 for a character that is no hex digit; test for it before combining digits.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Where the units of an entry go: into the batch while it has room, then
// into the reader's ready queue, which is empty whenever an entry is built.
class UnitSink {
 public:
  UnitSink(std::vector<UnitEntry>& batch, std::size_t batch_size, std::deque<UnitEntry>& ready)
      : batch_(batch), batch_size_(batch_size), ready_(ready) {}

  // The returned reference holds until the next add, as growing the batch may move its units.
  // Testing the queue first keeps file order: once a unit has gone to the queue, later ones follow
  // it there.
  UnitEntry& add(std::string id) {
    if (ready_.empty() && batch_.size() < batch_size_) {
      // Past the first storage the batch grows to its full size at once.
      if (batch_.size() == batch_.capacity()) batch_.reserve(batch_size_);
      return batch_.emplace_back(std::piecewise_construct, std::forward_as_tuple(std::move(id)), std::tuple<>());
    }
    return ready_.emplace_back(std::piecewise_construct, std::forward_as_tuple(std::move(id)), std::tuple<>());
  }

 private:
  std::vector<UnitEntry>& batch_;
  std::size_t batch_size_;
  std::deque<UnitEntry>& ready_;
};

void append_decimal(std::string& out, std::uint64_t value) {
  // The largest 64-bit value has 20 digits, so the conversion cannot run out of room and `ec`
  // needs no check.
  char digits[24];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, end);
}

// The natural id of an entry: a view of msgid when it is the id, else the
// text composed in `storage`.
std::string_view natural_id(const std::optional<std::string>& msgctxt, std::string_view msgid, std::uint64_t index,
                            std::string& storage) {
  // An empty msgid, or a character XML cannot hold in either part, makes the id fall back to the
  // entry's number, such as "po-7" for index 7.
  if (msgid.empty() || !po_is_xml_text(msgid) || (msgctxt && !po_is_xml_text(*msgctxt))) {
    storage = "po-";
    append_decimal(storage, index);
    return storage;
  }
  // Context "menu" with msgid "Open" gives "menu", the byte 0x04, then "Open". An empty context
  // gives the plain msgid, the same candidate as no context, and the registry has to part the two.
  if (msgctxt && !msgctxt->empty()) {
    storage.reserve(msgctxt->size() + 1 + msgid.size());
    storage = *msgctxt;
    storage += '\x04';
    storage += msgid;
    return storage;
  }
  return msgid;
}

std::string decimal(std::uint64_t value) {
  std::string out;
  append_decimal(out, value);
  return out;
}

// Use the returned reference before adding another comment, which may move the list.
InterchangeComment& add_po_comment(std::vector<InterchangeComment>& comments, std::string&& text,
                                   std::string_view kind) {
  InterchangeComment& comment = comments.emplace_back();
  comment.context = std::move(text);
  comment.extensions.emplace_back("po_comment_kind", kind);
  return comment;
}

// Builds the units of one entry into `sink`.
std::optional<PoError> build_entry_units(PoReaderState& reader, PoEntry&& entry, std::uint64_t index,
                                         UnitSink& sink) {
  std::optional<std::string> marker_id;
  // Stays at the list's size when no marker is found, so the later tests against it never hold and
  // no comment is dropped.
  std::size_t marker_at = entry.extracted_comments.size();
  for (std::size_t i = 0; i < entry.extracted_comments.size(); ++i) {
    if ((marker_id = decode_unit_id_marker(entry.extracted_comments[i]))) {
      marker_at = i;
      break;
    }
  }
  std::string base_id;
  {
    // The candidate may be a view of `storage`, the msgid or the marker, so it is registered
    // before any of them is moved from or goes out of scope.
    std::string storage;
    const std::string_view candidate =
        marker_id ? std::string_view(*marker_id) : natural_id(entry.msgctxt, entry.msgid, index, storage);
    auto unique = register_unique_unit_id(reader, candidate);
    if (!unique.ok()) return *unique.error;
    base_id = std::move(*unique.value);
  }

  const bool is_plural = !entry.msgid_plural.empty();
  OrderedStringMap extensions;
  // At most one pair for each key below, and "gettext_index" for a plural.
  extensions.reserve(2 + (entry.msgctxt ? 1 : 0) + (is_plural ? 2 : 0) + (entry.flags.empty() ? 0 : 1) +
                     (entry.references.empty() ? 0 : 1) + (entry.previous.empty() ? 0 : 1) + (marker_id ? 1 : 0));
  // Copied, not moved: the msgid, the context and the plural text are still needed further down.
  extensions.emplace_back("po_msgid", entry.msgid);
  extensions.emplace_back("po_entry_index", decimal(index));
  if (entry.msgctxt) extensions.emplace_back("po_msgctxt", *entry.msgctxt);
  if (is_plural) extensions.emplace_back("po_msgid_plural", entry.msgid_plural);
  bool fuzzy = false;
  {
    std::string flags;
    bool any = false;
    // "fuzzy" is kept out of the extension and, in Gettext mode, becomes the Draft status. Flags
    // "fuzzy" and "c-format" leave "c-format" here; "fuzzy" alone adds no "flags" key.
    for (const auto& flag : entry.flags) {
      if (flag == "fuzzy") {
        fuzzy = true;
        continue;
      }
      if (any) flags += ", ";
      flags += flag;
      any = true;
    }
    if (any) extensions.emplace_back("flags", std::move(flags));
  }
  if (!entry.references.empty()) {
    std::string text;
    for (std::size_t i = 0; i < entry.references.size(); ++i) {
      if (i > 0) text += ", ";
      text += entry.references[i].path;
      // A reference without a line is written as its bare path, as in "a.c:12, b.c".
      if (!entry.references[i].line.empty()) {
        text += ':';
        text += entry.references[i].line;
      }
    }
    extensions.emplace_back("references", std::move(text));
  }
  if (!entry.previous.empty()) extensions.emplace_back("po_previous", join_lines(entry.previous, "\n"));
  if (marker_id) extensions.emplace_back("varno_unit_id", std::move(*marker_id));

  std::vector<InterchangeComment> comments;
  comments.reserve(entry.translator_comments.size() + entry.extracted_comments.size());
  for (auto& text : entry.translator_comments) add_po_comment(comments, std::move(text), "translator");
  // The marker that gave the id and later valid ones are left out. A malformed marker does not
  // decode and stays as an ordinary comment.
  for (std::size_t i = 0; i < entry.extracted_comments.size(); ++i) {
    // Comments before the first marker are known not to be markers.
    if (i == marker_at || (i > marker_at && decode_unit_id_marker(entry.extracted_comments[i]))) continue;
    add_po_comment(comments, std::move(entry.extracted_comments[i]), "extracted").context_key = entry.msgctxt;
  }

  if (!is_plural) {
    InterchangeUnit& unit = sink.add(std::move(base_id)).second;
    switch (reader.mode) {
      case PoMode::Gettext:
        // Status is set before msgstr is moved away, as it depends on whether that is empty. Fuzzy
        // outranks the rest, so a fuzzy entry without a translation is still Draft.
        unit.status = fuzzy ? NativeTranslationStatus::Draft
                            : (entry.msgstr.empty() ? NativeTranslationStatus::New : NativeTranslationStatus::Translated);
        unit.source = std::move(entry.msgid);
        if (!entry.msgstr.empty()) unit.target = std::move(entry.msgstr);
        break;
      case PoMode::Source:
        unit.source = std::move(entry.msgid);
        unit.status = NativeTranslationStatus::New;
        break;
      // Covers TargetAsSource: the msgstr is the source text, and the msgid stands in where it is
      // empty. open_po_input has resolved Auto by now.
      default:
        unit.source = entry.msgstr.empty() ? std::move(entry.msgid) : std::move(entry.msgstr);
        unit.status = NativeTranslationStatus::New;
        break;
    }
    unit.comments = std::move(comments);
    unit.extensions = std::move(extensions);
    return std::nullopt;
  }

  // Form 0 always, then every other index that has a translation, ascending.
  std::vector<std::uint32_t> indexes{0};
  indexes.reserve(entry.plural_msgstrs.size() + 1);
  for (const auto& [i, text] : entry.plural_msgstrs) {
    if (i != 0) indexes.push_back(i);
  }
  const std::size_t last = indexes.size() - 1;
  for (std::size_t k = 0; k < indexes.size(); ++k) {
    const std::uint32_t i = indexes[k];
    std::string id;
    // Form 0 reuses the id already registered for the entry; registering it twice would make it
    // clash with itself. Forms 1 and 2 of "file" ask for "file[1]" and "file[2]".
    if (i == 0) {
      id = base_id;
    } else {
      std::string candidate = base_id;
      candidate += '[';
      append_decimal(candidate, i);
      candidate += ']';
      auto made = register_unique_unit_id(reader, candidate);
      if (!made.ok()) return *made.error;
      id = std::move(*made.value);
    }
    std::string translation;
    if (const auto found = entry.plural_msgstrs.find(i); found != entry.plural_msgstrs.end()) {
      translation = std::move(found->second);  // each index is used once
    }
    const std::string index_text = decimal(i);
    InterchangeUnit& unit = sink.add(std::move(id)).second;
    if (reader.mode == PoMode::TargetAsSource && !translation.empty()) {
      unit.source = std::move(translation);
    } else {
      // An untranslated form falls back to the msgid for form 0 and to the plural msgid for the
      // others. Source mode takes this path for all forms and leaves the translations out.
      unit.source = i == 0 ? entry.msgid : entry.msgid_plural;
    }
    if (reader.mode == PoMode::Gettext) {
      unit.status = fuzzy ? NativeTranslationStatus::Draft
                          : (translation.empty() ? NativeTranslationStatus::New : NativeTranslationStatus::Translated);
      if (!translation.empty()) unit.target = std::move(translation);
    } else {
      unit.status = NativeTranslationStatus::New;
    }
    // The last unit takes the shared list itself, whose reserve already counts the extra pair;
    // earlier units need copies. Forms 0, 1 and 2 thus cost two copies and one move.
    if (k == last) {
      unit.extensions = std::move(extensions);
    } else {
      unit.extensions.reserve(extensions.size() + 1);
      unit.extensions.insert(unit.extensions.end(), extensions.begin(), extensions.end());
    }
    unit.extensions.emplace_back("gettext_index", index_text);
    InterchangePlural& plural = unit.plural.emplace();
    plural.variant = entry.msgid_plural;
    // May be none, when the table has no row for the language or no single category for the index;
    // "gettext_index" still tells the form.
    plural.category = plural_category_for(reader, i);
    plural.extensions.emplace_back("gettext_index", index_text);
    // Comments belong to the whole entry, so form 0 alone carries them.
    if (i == 0) unit.comments = std::move(comments);
  }
  return std::nullopt;
}

}  // namespace

// Matching is exact and case-sensitive. Two modes have a second name, which po_mode_name does not
// give back: "msgid_as_id" is read as TargetAsSource and written as "target_as_source".
PoResult<PoMode> parse_po_mode(std::string_view text) {
  if (text == "auto") return PoMode::Auto;
  if (text == "gettext" || text == "msgid_as_source") return PoMode::Gettext;
  if (text == "source") return PoMode::Source;
  if (text == "target_as_source" || text == "msgid_as_id") return PoMode::TargetAsSource;
  return PoError::msg("PO mode must be 'auto', 'gettext', 'source', or 'target_as_source', got " + quote_text(text));
}

// The fallback applies when no text is given; an empty string is still parsed and ends in the
// error.
PoResult<PoMode> parse_optional_po_mode(const std::optional<std::string>& text, PoMode fallback) {
  if (!text) return fallback;
  return parse_po_mode(*text);
}

std::string_view po_mode_name(PoMode mode) noexcept {
  switch (mode) {
    case PoMode::Auto: return "auto";
    case PoMode::Gettext: return "gettext";
    case PoMode::Source: return "source";
    case PoMode::TargetAsSource: return "target_as_source";
  }
  // Reached for a value outside the enumerators, which a cast can produce.
  return "gettext";
}

// An explicit mode wins over the path. With Auto the extension of the last path part decides,
// whatever its case: "po/app.POT" gives Source, "app.po" gives Gettext.
PoMode resolve_po_mode(PoMode mode, std::string_view path) noexcept {
  if (mode != PoMode::Auto) return mode;
  const std::size_t slash = path.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "..") return PoMode::Gettext;
  const std::size_t dot = name.rfind('.');
  // A leading dot starts a name, not an extension, so ".pot" gives Gettext.
  if (dot == std::string_view::npos || dot == 0) return PoMode::Gettext;
  std::string extension(name.substr(dot + 1));
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return extension == "pot" ? PoMode::Source : PoMode::Gettext;
}

// Strict: the prefix must open the text, and an odd count of digits or a non-hex character yields
// none. After the prefix, "4a6F" decodes as 4*16+10 = 74 and 6*16+15 = 111, which is "Jo".
std::optional<std::string> decode_unit_id_marker(std::string_view text) {
  if (text.substr(0, kUnitIdMarkerPrefix.size()) != kUnitIdMarkerPrefix) return std::nullopt;
  const std::string_view digits = text.substr(kUnitIdMarkerPrefix.size());
  if (digits.empty() || digits.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  bytes.reserve(digits.size() / 2);
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    const int hi = hex_digit(digits[i]), lo = hex_digit(digits[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes += static_cast<char>(hi * 16 + lo);
  }
  // The UTF-8 test goes first, so that the XML test sees well-formed text.
  if (!utf8_error(bytes).empty() || !po_is_xml_text(bytes)) return std::nullopt;
  return bytes;
}

// Reverse of decode_unit_id_marker for ids that pass its checks; an empty id yields the bare
// prefix, which does not decode.
std::string encode_unit_id_marker(std::string_view unit_id) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(kUnitIdMarkerPrefix);
  out.reserve(out.size() + unit_id.size() * 2);
  for (const char c : unit_id) {
    // Plain char may be signed; a byte such as 0xC3 would then be negative and index before the
    // start of kDigits.
    const auto b = static_cast<unsigned char>(c);
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}

// Copies the result because natural_id may return a view of the local storage. Nothing is
// registered, so a unit's final id can differ from this one.
std::string po_entry_natural_id(const std::optional<std::string>& msgctxt, std::string_view msgid,
                                std::uint64_t index) {
  std::string storage;
  return std::string(natural_id(msgctxt, msgid, index, storage));
}

// The registry lives in the reader, so ids are unique across batches and not just within one. Its
// failures are passed on as PoError::io.
PoResult<std::string> register_unique_unit_id(PoReaderState& reader, std::string_view candidate) {
  auto made = unit_id_registry_make_unique(reader.ids, candidate);
  if (!made.ok()) return PoError::io(made.error());
  return std::move(made).value();
}

PoResult<std::unique_ptr<PoReaderState>> open_po_input(std::string path, std::optional<std::string> source_locale,
                                                       std::optional<std::string> target_locale, PoMode mode) {
  // Resolved before the next line moves the path away.
  const PoMode resolved = resolve_po_mode(mode, path);
  auto opened = PoInput::open(std::move(path));
  if (!opened.ok()) return *opened.error;
  auto reader = std::make_unique<PoReaderState>();
  reader->input = std::move(*opened.value);
  reader->mode = resolved;
  // Read here because locales and plural categories may depend on the header, and units cannot be
  // built without them. Having no entry at all is no error: the reader is returned without header
  // fields.
  auto first = reader->input->next_entry();
  if (!first.ok()) return *first.error;
  if (*first.value) {
    PoEntry& entry = **first.value;
    // As for msgfmt, only an empty msgid without a context is the header.
    if (entry.msgid.empty() && !entry.msgctxt) {
      reader->header_fields = parse_po_header_fields(entry.msgstr);
      reader->header_comments.translator = std::move(entry.translator_comments);
      reader->header_comments.extracted = std::move(entry.extracted_comments);
      reader->header_comments.flags = std::move(entry.flags);
      reader->header_comments.previous = std::move(entry.previous);
    } else {
      // Already taken from the input, so it is held for the first batch; otherwise the first
      // message would be lost.
      reader->pending = std::move(entry);
    }
  }
  std::optional<std::string> language;
  for (const auto& [key, value] : reader->header_fields) {
    // The first Language field decides, even when empty; a later one is not looked at.
    if (key == "Language") {
      if (!value.empty()) language = value;
      break;
    }
  }
  if (source_locale && source_locale->empty()) source_locale.reset();
  // In Gettext mode msgstr is the target, so the header's Language names the target locale; in
  // TargetAsSource it is the source, so Language names the source locale. A locale passed in for
  // that role wins over the header. Source mode ignores Language, and a passed target locale
  // counts in Gettext mode alone.
  switch (resolved) {
    case PoMode::Gettext:
      reader->source_locale = source_locale;
      reader->target_locale = target_locale ? target_locale : language;
      break;
    case PoMode::Source: reader->source_locale = source_locale; break;
    default:
      reader->source_locale = source_locale ? source_locale : language;
      if (reader->source_locale && reader->source_locale->empty()) reader->source_locale.reset();
      break;
  }
  // Needs the mode, the locales and the header fields, so it has to follow all three.
  reader->plural_categories = plural_categories(*reader);
  DocumentHeader& header = reader->header;
  header.format_version = "0.1";
  header.source_locale = reader->source_locale.value_or("");
  if (reader->source_locale) header.source_language = primary_language_subtag(*reader->source_locale);
  header.target_locale = reader->target_locale;
  if (reader->target_locale) {
    header.target_locales = {*reader->target_locale};
    header.target_language = primary_language_subtag(*reader->target_locale);
    header.target_languages = {*header.target_language};
  }
  for (const auto& [key, value] : reader->header_fields) {
    if (key == "X-Generator") {
      header.export_origin = value;
      break;
    }
  }
  insert_extension(header.extensions, "input_format", "po");
  insert_extension(header.extensions, "po_import_mode", std::string(po_mode_name(resolved)));
  if (!reader->header_fields.empty()) {
    insert_extension(header.extensions, "po_metadata_json", encode_po_metadata_json(reader->header_fields));
  }
  insert_joined_extension(header.extensions, "po_header_translator_comments", reader->header_comments.translator);
  insert_joined_extension(header.extensions, "po_header_extracted_comments", reader->header_comments.extracted);
  insert_joined_extension(header.extensions, "po_header_flags", reader->header_comments.flags);
  insert_joined_extension(header.extensions, "po_header_previous", reader->header_comments.previous);
  return reader;
}

// Hands out queued units first, then builds entries until the batch is full. With batch_size 2, a
// three-form plural fills an empty batch with forms 0 and 1 and queues form 2, which opens the
// next batch. An error ends the batch but keeps the units already in it.
PoBatch read_po_unit_batch(PoReaderState& reader, std::size_t batch_size, std::vector<UnitEntry>&& storage) {
  PoBatch batch;
  batch.units = std::move(storage);
  batch.units.clear();
  // Reserving at most 256 keeps a huge batch_size from allocating its full size for a small
  // catalog.
  batch.units.reserve(std::min<std::size_t>(batch_size, 256));
  UnitSink sink(batch.units, batch_size, reader.ready);
  while (batch.units.size() < batch_size) {
    if (!reader.ready.empty()) {
      batch.units.push_back(std::move(reader.ready.front()));
      reader.ready.pop_front();
      continue;
    }
    PoEntry& entry = reader.scratch;
    // The entry held back by open_po_input comes before anything still in the input.
    if (reader.pending) {
      entry = std::move(*reader.pending);
      reader.pending.reset();
    } else {
      auto next = reader.input->read_entry(entry);
      if (!next.ok()) {
        batch.error = std::move(next.error);
        break;
      }
      if (!*next.value) break;
    }
    // An entry with a context and an empty msgid is a message (msgfmt compiles it).
    if (entry.obsolete || (entry.msgid.empty() && !entry.msgctxt)) continue;
    // Counted after the skip, so obsolete entries and headers take no number.
    const std::uint64_t index = reader.entry_counter++;
    if (auto error = build_entry_units(reader, std::move(entry), index, sink)) {
      batch.error = std::move(error);
      break;
    }
  }
  // Stopping on an error is not reaching the end, so the flag stays false then.
  batch.exhausted = !batch.error && reader.exhausted();
  return batch;
}

DocumentHeader po_reader_document_header(const PoReaderState& reader) { return reader.header; }

}  // namespace varno
