#include "varno/interchange_writer.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "varno/interchange_segments.hpp"
#include "varno/quote.hpp"
#include "varno/xml_text.hpp"

namespace varno {

namespace {

IxStatus sink_status(const XmlWriter& xml) {
  if (xml.error()) return InterchangeError::make_io(*xml.error());
  return std::nullopt;
}

std::string_view extension_or(const OrderedStringMap& map, std::string_view key, std::string_view fallback) {
  const std::string* value = find_extension(map, key);
  return value != nullptr ? std::string_view(*value) : fallback;
}

void start_xliff_file(XmlWriter& xml, const DocumentHeader& header, std::string_view datatype,
                      std::string_view original) {
  xml.indent(1);
  xml.start("file");
  // An empty name is the file's own (`original=""`); callers give the
  // default name to a document that has none.
  xml.attribute("original", original);
  xml.attribute("datatype", datatype);
  xml.attribute("source-language", header.source_locale);
  if (header.target_locale) xml.attribute("target-language", *header.target_locale);
  xml.indent(2);
  xml.empty_element("header");
  xml.indent(2);
  xml.start("body");
}

// Units of one resource share a `file` element; a unit of another starts the next.
void follow_resource(InterchangeWriter& writer, const InterchangeRecord& unit, const DocumentHeader& header) {
  const std::string_view resource = extension_or(unit.extensions, "resource", "varno");
  if (resource == writer.file_resource()) return;
  XmlWriter& xml = writer.xml();
  xml.indent(2);
  xml.end("body");
  xml.indent(1);
  xml.end("file");
  start_xliff_file(xml, header, extension_or(unit.extensions, "data_type", "plaintext"), resource);
  writer.set_file_resource(resource);
  // Ids are unique within their `file`.
  writer.used_ids().clear();
}

void write_variant(XmlWriter& xml, std::string_view locale, std::string_view text,
                   const InterchangeSegment* segment = nullptr) {
  xml.indent(3);
  xml.start("tuv");
  xml.attribute("xml:lang", locale);
  xml.indent(4);
  xml.start("seg");
  write_tmx_segment_content(xml, text, segment);
  xml.end_or_empty("seg");
  xml.indent(3);
  xml.end("tuv");
}

void write_note(XmlWriter& xml, int level, std::string_view from, std::string_view text) {
  xml.indent(level);
  xml.start("note");
  if (!from.empty()) xml.attribute("from", from);
  xml.text(text);
  xml.end("note");
}

constexpr std::string_view kPropertyPrefix = "property.";

// Gettext facts of a unit read from PO, the property types the TMX reader
// maps back onto the same extensions, and the keys it keeps them under when
// it reads them as plain properties.
struct GettextProperty {
  std::string_view key;
  std::string_view type;
  std::string_view reader_key;
};
constexpr GettextProperty kGettextProperties[] = {
    {"po_msgid", "x-po-msgid", "property.x_po_msgid"},
    {"po_msgctxt", "x-po-msgctxt", "property.x_po_msgctxt"},
    {"po_msgid_plural", "x-po-msgid-plural", "property.x_po_msgid_plural"},
    {"gettext_index", "x-po-plural-index", "property.x_po_plural_index"},
    {"po_entry_index", "x-po-entry-index", "property.x_po_entry_index"},
    {"flags", "x-po-flags", "property.x_po_flags"},
    {"references", "x-po-references", "property.x_po_references"},
    {"po_previous", "x-po-previous", "property.x_po_previous"},
};
// Gettext comments are written from the unit's comments, never from these.
constexpr std::string_view kGettextCommentReaderKeys[] = {"property.x_po_translator_comment",
                                                          "property.x_po_extracted_comment"};

void write_prop(XmlWriter& xml, std::string_view type, std::string_view value) {
  xml.indent(3);
  xml.start("prop");
  xml.attribute("type", type);
  xml.text(value);
  xml.end("prop");
}

bool covers(const InterchangeRecord& unit, std::string_view key) {
  return std::find(unit.covered_slots.begin(), unit.covered_slots.end(), key) != unit.covered_slots.end();
}

// A `tu`'s properties from its extensions, in the exporter's order: the
// props it read as they were read, each other "property." extension as it
// stands (a reader's copy of a gettext fact under its gettext type, once),
// then the gettext facts not written yet.
void write_unit_properties(XmlWriter& xml, const InterchangeRecord& unit) {
  const OrderedStringMap& ext = unit.extensions;
  for (const auto& [type, value] : unit.recorded_properties) write_prop(xml, type, value);
  std::vector<std::string_view> written;
  for (const auto& [key, value] : ext) {
    if (!std::string_view(key).starts_with(kPropertyPrefix) || covers(unit, key)) continue;
    if (std::find(std::begin(kGettextCommentReaderKeys), std::end(kGettextCommentReaderKeys), key) !=
        std::end(kGettextCommentReaderKeys)) {
      continue;
    }
    const GettextProperty* gettext = nullptr;
    for (const auto& property : kGettextProperties) {
      if (key == property.reader_key) gettext = &property;
    }
    if (gettext != nullptr) {
      if (find_extension(ext, gettext->key) == nullptr) {
        write_prop(xml, gettext->type, value);
        written.push_back(gettext->key);
      }
    } else if (!value.empty()) {
      write_prop(xml, std::string_view(key).substr(kPropertyPrefix.size()), value);
    }
  }
  for (const auto& property : kGettextProperties) {
    const std::string* value = find_extension(ext, property.key);
    if (value == nullptr || std::find(written.begin(), written.end(), property.key) != written.end()) continue;
    // An empty msgctxt is a context of its own in gettext; it stays.
    if (value->empty() && property.key != "po_msgctxt") continue;
    write_prop(xml, property.type, *value);
  }
}

// A trans-unit's gettext facts, each a `context` of the group the XLIFF
// reader takes them from, under the types TMX gives them as properties.
// A context group's name, made unique in its `file` by the trans-unit's id:
// XLIFF 1.2 keys context-group names per file. Readers take the group by
// the name's prefix.
std::string unit_group_name(std::string_view base, std::string_view unit_id) {
  std::string name(base);
  name.append(1, ':').append(unit_id);
  return name;
}

void write_gettext_contexts(XmlWriter& xml, const OrderedStringMap& ext, std::string_view unit_id) {
  bool opened = false;
  for (const auto& property : kGettextProperties) {
    const std::string* value = find_extension(ext, property.key);
    if (value == nullptr) continue;
    // An empty msgctxt is a context of its own in gettext; it stays.
    if (value->empty() && property.key != "po_msgctxt") continue;
    if (!opened) {
      xml.indent(4);
      xml.start("context-group");
      xml.attribute("name", unit_group_name("varno-gettext", unit_id));
      xml.attribute("purpose", "information");
      opened = true;
    }
    xml.indent(5);
    xml.start("context");
    xml.attribute("context-type", property.type);
    xml.text(*value);
    xml.end("context");
  }
  if (!opened) return;
  xml.indent(4);
  xml.end("context-group");
}

// A prop type as an XLIFF `context-type`, whose pattern is "x-" and no
// white space: other types are escaped behind a prefix of their own.
std::string context_type_for(std::string_view type) {
  const auto escaped = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '%'; };
  if (type.size() > 2 && type.starts_with("x-") && std::none_of(type.begin(), type.end(), escaped)) {
    return std::string(type);
  }
  std::string out = "x-varno-prop:";
  for (const char c : type) {
    switch (c) {
      case ' ': out += "%20"; break;
      case '\t': out += "%09"; break;
      case '\n': out += "%0A"; break;
      case '\r': out += "%0D"; break;
      case '%': out += "%25"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// A trans-unit's properties, each a `context` of the group the XLIFF reader
// takes them from: those read from TMX as read, then the unit's other
// "property." extensions (gettext data read as props aside), then its `tu`
// attributes.
void write_property_contexts(XmlWriter& xml, const InterchangeRecord& unit, std::string_view unit_id) {
  std::vector<std::pair<std::string, std::string_view>> contexts;
  for (const auto& [type, value] : unit.recorded_properties) contexts.emplace_back(context_type_for(type), value);
  for (const auto& [key, value] : unit.extensions) {
    const std::string_view name(key);
    if (!name.starts_with(kPropertyPrefix) || value.empty() || covers(unit, key)) continue;
    if (name.starts_with("property.x_po_")) continue;
    contexts.emplace_back(context_type_for(name.substr(kPropertyPrefix.size())), value);
  }
  // The attributes of the unit's TMX `tu`, which XLIFF has no place for;
  // the XLIFF reader gives them back to the unit.
  for (const auto& [name, value] : unit.unit_attributes) contexts.emplace_back("x-varno-tu:" + name, value);
  if (contexts.empty()) return;
  xml.indent(4);
  xml.start("context-group");
  xml.attribute("name", unit_group_name("varno-tmx", unit_id));
  xml.attribute("purpose", "information");
  for (const auto& [type, value] : contexts) {
    xml.indent(5);
    xml.start("context");
    xml.attribute("context-type", type);
    xml.text(value);
    xml.end("context");
  }
  xml.indent(4);
  xml.end("context-group");
}

std::string ascii_lower(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

// Where the reader put a prop's value: "domain", "context", or its
// "property." key.
std::string prop_slot(std::string_view type) {
  const std::string lowered = ascii_lower(type);
  if (lowered == "x-domain") return "domain";
  if (lowered == "x-context" || lowered == "x-key") return "context";
  if (lowered == "x-project") return "project";
  if (lowered == "x-system") return "system";
  if (is_status_property_type(lowered)) return "status";
  std::string key = "property.";
  for (const char c : lowered.empty() ? std::string("unknown") : lowered) key.push_back(c == ' ' || c == '-' ? '_' : c);
  return key;
}

// Header facts of a document read from PO, as header property types, and
// the keys the TMX reader keeps those properties under.
struct PoHeaderProperty {
  std::string_view key;
  std::string_view type;
  std::string_view reader_key;
};
constexpr PoHeaderProperty kPoHeaderProperties[] = {
    {"po_metadata_json", "x-po-metadata-json", "property.x_po_metadata_json"},
    {"po_header_translator_comments", "x-po-header-translator-comments",
     "property.x_po_header_translator_comments"},
    {"po_header_extracted_comments", "x-po-header-extracted-comments", "property.x_po_header_extracted_comments"},
    {"po_header_flags", "x-po-header-flags", "property.x_po_header_flags"},
    {"po_header_previous", "x-po-header-previous", "property.x_po_header_previous"},
};

// The header's `prop` elements as (type, value) in the exporter's order:
// the "property." extensions as they stand, then the PO header facts no
// property has written yet.
std::vector<std::pair<std::string_view, std::string_view>> tmx_header_properties(const OrderedStringMap& ext) {
  std::vector<std::pair<std::string_view, std::string_view>> properties;
  std::vector<std::string_view> written;
  for (const auto& [key, value] : ext) {
    if (!std::string_view(key).starts_with(kPropertyPrefix)) continue;
    std::string_view type = std::string_view(key).substr(kPropertyPrefix.size());
    for (const auto& po : kPoHeaderProperties) {
      if (key == po.reader_key) {
        type = po.type;
        written.push_back(po.key);
      }
    }
    properties.emplace_back(type, value);
  }
  for (const auto& po : kPoHeaderProperties) {
    const std::string* value = find_extension(ext, po.key);
    if (value != nullptr && std::find(written.begin(), written.end(), po.key) == written.end()) {
      properties.emplace_back(po.type, *value);
    }
  }
  return properties;
}

// Whether two locale tags name one locale: tags do not tell case apart.
bool same_locale(std::string_view left, std::string_view right) noexcept {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::equal(left.begin(), left.end(), right.begin(), right.end(),
                    [&](char x, char y) { return lower(x) == lower(y); });
}

// The id the unit had in its file while it is unique in this `file`, else
// the record's own id, numbered on until it is.
std::string unique_unit_id(UsedIds& used, const std::string* held, std::string_view own) {
  if (held != nullptr && !held->empty()) {
    std::string chosen = xml_safe_id(*held);
    if (!chosen.empty() && used.insert(chosen)) return chosen;
  }
  std::string chosen = xml_safe_id(own);
  const std::string base = chosen;
  for (std::uint64_t number = 1; !used.insert(chosen); ++number) chosen = base + ":" + std::to_string(number);
  return chosen;
}

}  // namespace

bool UsedIds::insert(std::string_view id) {
  // One lookup: the bytes go to the arena first, and a repeated id (rare)
  // leaves its copy there unused.
  char* bytes = static_cast<char*>(arena_->allocate(id.size() == 0 ? 1 : id.size(), 1));
  std::copy(id.begin(), id.end(), bytes);
  return ids_.insert(std::string_view(bytes, id.size())).second;
}

void UsedIds::clear() {
  ids_ = std::pmr::unordered_set<std::string_view>(arena_.get());
  arena_->release();
}

std::string xml_safe_id(std::string_view value) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(value.size());
  const auto escaped = [&](unsigned code) {
    out += "\\x";
    std::string digits;
    do {
      digits.insert(digits.begin(), kHex[code & 0xF]);
      code >>= 4;
    } while (code != 0);
    if (digits.size() < 2) digits.insert(digits.begin(), '0');
    out += digits;
  };
  for (std::size_t i = 0; i < value.size(); ++i) {
    const auto byte = static_cast<unsigned char>(value[i]);
    if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') {
      escaped(byte);
    } else if (byte == 0xEF && i + 2 < value.size() && static_cast<unsigned char>(value[i + 1]) == 0xBF &&
               (static_cast<unsigned char>(value[i + 2]) & 0xFE) == 0xBE) {
      // U+FFFE and U+FFFF
      escaped(0xFFFE + (static_cast<unsigned char>(value[i + 2]) - 0xBE));
      i += 2;
    } else {
      out += static_cast<char>(byte);
    }
  }
  return out;
}

std::optional<std::string_view> xliff12_state_for_status(std::string_view status) noexcept {
  if (status == "new") return "new";
  // A draft (a PO "fuzzy" entry) is a translation that needs review.
  if (status == "draft") return "needs-review-translation";
  if (status == "rejected") return "needs-translation";
  if (status == "translated") return "translated";
  if (status == "reviewed") return "needs-review-l10n";
  if (status == "approved") return "final";
  return std::nullopt;
}

void start_interchange_file(InterchangeWriter& writer, const DocumentHeader& header, std::string_view datatype,
                            std::string_view original) {
  XmlWriter& xml = writer.xml();
  xml.indent(2);
  xml.end("body");
  xml.indent(1);
  xml.end("file");
  start_xliff_file(xml, header, datatype, original);
  writer.set_file_resource(original);
  writer.used_ids().clear();
}

std::optional<RecordedProperties> recorded_tmx_properties(const OrderedStringMap& extensions,
                                                          const RecordedSlots& slots_held) {
  RecordedProperties result;
  const std::string* held = find_extension(extensions, "tmx_props");
  if (held == nullptr || held->empty()) return result;
  std::vector<std::pair<std::string, std::string>> record;
  const nlohmann::json parsed = nlohmann::json::parse(held->begin(), held->end(), nullptr, false);
  if (!parsed.is_array()) return result;
  for (const auto& item : parsed) {
    if (!item.is_array() || item.size() != 2 || !item[0].is_string() || !item[1].is_string()) continue;
    std::string type = item[0].get<std::string>();
    if (std::any_of(type.begin(), type.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
      return std::nullopt;
    }
    record.emplace_back(std::move(type), item[1].get<std::string>());
  }
  std::vector<std::pair<std::string, std::string_view>> last;
  std::vector<std::string> slots;
  for (const auto& [type, value] : record) {
    slots.push_back(prop_slot(type));
    auto found = std::find_if(last.begin(), last.end(), [&](const auto& entry) { return entry.first == slots.back(); });
    if (found != last.end()) {
      found->second = value;
    } else {
      last.emplace_back(slots.back(), value);
    }
  }
  // The status slot holds the word read while it still names the unit's
  // status, else the status itself; no status, no value.
  std::string status_now;
  const bool has_status = slots_held.status != "unknown";
  if (has_status) {
    const auto recorded = std::find_if(last.begin(), last.end(), [](const auto& entry) { return entry.first == "status"; });
    const std::string word = recorded != last.end() ? ascii_lower(trim_unicode_space(recorded->second)) : std::string();
    status_now = recorded != last.end() && map_status_word(word) == slots_held.status ? std::string(recorded->second)
                                                                                 : std::string(slots_held.status);
  }
  std::vector<std::string_view> changed;
  for (std::size_t i = 0; i < record.size(); ++i) {
    const std::string& slot = slots[i];
    const std::string* current = nullptr;
    if (slot == "context") {
      if (slots_held.context_key) current = &*slots_held.context_key;
    } else if (slot == "project") {
      current = slots_held.project;
    } else if (slot == "system") {
      current = slots_held.system;
    } else if (slot == "status") {
      if (has_status) current = &status_now;
    } else {
      current = find_extension(extensions, slot);
    }
    if (current == nullptr) continue;
    if (std::find(result.covered_slots.begin(), result.covered_slots.end(), slot) == result.covered_slots.end()) {
      result.covered_slots.push_back(slot);
    }
    const auto recorded = std::find_if(last.begin(), last.end(), [&](const auto& entry) { return entry.first == slot; });
    if (*current == recorded->second) {
      result.written.emplace_back(record[i].first, record[i].second);
    } else if (std::find(changed.begin(), changed.end(), slot) == changed.end()) {
      changed.push_back(slot);
      result.written.emplace_back(record[i].first, *current);
    }
  }
  return result;
}

IxResult<InterchangeWriter> open_interchange_document(OutputFile&& sink, InterchangeKind kind,
                                                      const DocumentHeader& header, std::string_view datatype,
                                                      std::string_view original) {
  InterchangeWriter writer(XmlWriter(std::move(sink)), kind);
  XmlWriter& xml = writer.xml();
  xml.declaration();
  if (kind == InterchangeKind::Xliff) {
    if (header.source_locale.empty()) return InterchangeError::make_message("XLIFF export requires a source locale");
    xml.start("xliff");
    xml.attribute("xmlns", "urn:oasis:names:tc:xliff:document:1.2");
    xml.attribute("version", "1.2");
    start_xliff_file(xml, header, datatype, original);
    writer.set_file_resource(original);
  } else {
    xml.start("tmx");
    xml.attribute("version", "1.4");
    if (header.source_locale.empty()) return InterchangeError::make_message("TMX export requires a source locale");
    const OrderedStringMap& ext = header.extensions;
    xml.indent(1);
    xml.start("header");
    xml.attribute("creationtool", extension_or(ext, "tool_name", "varno"));
    xml.attribute("creationtoolversion", extension_or(ext, "tool_version", "0.1"));
    xml.attribute("segtype", extension_or(ext, "segmentation", "sentence"));
    xml.attribute("o-tmf", extension_or(ext, "translation_memory_format", "varno"));
    xml.attribute("adminlang", extension_or(ext, "admin_locale", header.source_locale));
    xml.attribute("srclang", header.source_locale);
    xml.attribute("datatype", extension_or(ext, "data_type", "text"));
    if (!header.export_timestamp.empty()) xml.attribute("creationdate", header.export_timestamp);
    bool any = false;
    for (const auto& [type, value] : tmx_header_properties(ext)) {
      xml.indent(2);
      xml.start("prop");
      xml.attribute("type", type);
      xml.text(value);  // an empty value is still an element with text
      xml.end("prop");
      any = true;
    }
    if (any) xml.indent(1);
    xml.end_or_empty("header");
    xml.indent(1);
    xml.start("body");
  }
  if (IxStatus failure = sink_status(xml)) return std::move(*failure);
  return writer;
}

IxStatus write_interchange_unit(InterchangeWriter& writer, const InterchangeRecord& unit, bool include_empty_targets,
                                const DocumentHeader& header) {
  XmlWriter& xml = writer.xml();
  const std::string* raw_id = find_extension(unit.extensions, "unit_id");
  if (writer.kind() == InterchangeKind::Tmx) {
    xml.indent(2);
    xml.start("tu");
    // The id the unit had in its file; a unit read from a `tu` without
    // `tuid` keeps an empty one and is written without.
    const std::string_view tuid = raw_id != nullptr ? std::string_view(*raw_id) : std::string_view(unit.unit_id);
    if (!tuid.empty()) xml.attribute("tuid", xml_safe_id(tuid));
    for (const auto& [name, value] : unit.unit_attributes) xml.attribute(name, value);
    const auto& covered = unit.covered_slots;
    if (unit.status != "unknown" && std::find(covered.begin(), covered.end(), "status") == covered.end()) {
      xml.indent(3);
      xml.start("prop");
      xml.attribute("type", "x-status");
      xml.text(unit.status);
      xml.end("prop");
    }
    for (const auto& [type, text] : unit.context_properties) write_prop(xml, type, text);
    write_unit_properties(xml, unit);
    for (const auto& [type, text] : unit.comment_properties) {
      xml.indent(3);
      xml.start("prop");
      xml.attribute("type", type);
      xml.text(text);
      xml.end("prop");
    }
    for (const auto& [from, text] : unit.notes) write_note(xml, 3, from, text);
    if (header.source_locale.empty()) return InterchangeError::make_message("TMX export requires a source locale");
    write_variant(xml, header.source_locale, unit.source,
                  unit.source_segment ? &*unit.source_segment : nullptr);
    if (unit.target) {
      if (!header.target_locale) {
        // Named as the Python writers name it, with the step that lets the export go ahead.
        return InterchangeError::make_message("TMX target of unit " + varno::quote_id(unit.unit_id) +
                                              " has no language: the document names no target locale; name it"
                                              " first, for example document.target_locale = \"fr\"");
      }
      // A target entry of the same locale, in any case, is the unit's own record of it.
      const bool replaced = std::any_of(unit.target_pairs.begin(), unit.target_pairs.end(), [&](const auto& pair) {
        return same_locale(pair.first, *header.target_locale);
      });
      if (!replaced) {
        write_variant(xml, *header.target_locale, *unit.target, unit.target_segment ? &*unit.target_segment : nullptr);
      }
    }
    for (std::size_t i = 0; i < unit.target_pairs.size(); ++i) {
      const auto& [locale, text] = unit.target_pairs[i];
      if (!include_empty_targets && text.empty()) continue;
      const bool coded = i < unit.target_pair_segments.size() && unit.target_pair_segments[i];
      write_variant(xml, locale, text, coded ? &*unit.target_pair_segments[i] : nullptr);
    }
    xml.indent(2);
    xml.end("tu");
    return sink_status(xml);
  }
  follow_resource(writer, unit, header);
  xml.indent(3);
  xml.start("trans-unit");
  const std::string written_id = unique_unit_id(writer.used_ids(), raw_id, unit.unit_id);
  xml.attribute("id", written_id);
  if (const std::string* space = find_extension(unit.extensions, "space"); space != nullptr && !space->empty()) {
    xml.attribute("xml:space", *space);
  }
  xml.indent(4);
  xml.start("source");
  write_xliff_segment_content(xml, unit.source, unit.source_segment ? &*unit.source_segment : nullptr);
  xml.end_or_empty("source");
  std::optional<std::string_view> target;
  const InterchangeSegment* target_segment = nullptr;
  if (unit.target) {
    target = *unit.target;
    if (unit.target_segment) target_segment = &*unit.target_segment;
  } else if (header.target_locale) {
    for (const auto& [locale, text] : unit.target_pairs) {
      if (normalize_locale_tag(locale) != *header.target_locale) continue;
      if (target) {
        return InterchangeError::make_message("translation unit " + quote_text(unit.unit_id) +
                                              " has duplicate targets for " + *header.target_locale);
      }
      target = text;
    }
  }
  if (target) {
    xml.indent(4);
    xml.start("target");
    if (auto state = xliff12_state_for_status(unit.status)) xml.attribute("state", *state);
    write_xliff_segment_content(xml, *target, target_segment);
    xml.end_or_empty("target");
  }
  write_gettext_contexts(xml, unit.extensions, written_id);
  write_property_contexts(xml, unit, written_id);
  for (const auto& [from, text] : unit.notes) write_note(xml, 4, from, text);
  xml.indent(3);
  xml.end("trans-unit");
  return sink_status(xml);
}

IxStatus close_interchange_document(InterchangeWriter&& writer) {
  XmlWriter& xml = writer.xml();
  if (writer.kind() == InterchangeKind::Xliff) {
    xml.indent(2);
    xml.end("body");
    xml.indent(1);
    xml.end("file");
    xml.indent(0);
    xml.end("xliff");
  } else {
    xml.indent(1);
    xml.end("body");
    xml.indent(0);
    xml.end("tmx");
  }
  xml.raw("\n");
  if (auto failure = xml.finish()) return InterchangeError::make_io(std::move(*failure));
  return std::nullopt;
}

}  // namespace varno
