#include "varno/interchange_writer.hpp"

#include <algorithm>
#include <vector>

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
  xml.start("file");
  xml.attribute("original", original.empty() ? std::string_view("varno") : original);
  xml.attribute("datatype", datatype);
  xml.attribute("source-language", header.source_locale);
  if (header.target_locale) xml.attribute("target-language", *header.target_locale);
  xml.empty_element("header");
  xml.start("body");
}

// Units of one resource share a `file` element; a unit of another starts the next.
void follow_resource(InterchangeWriter& writer, const InterchangeRecord& unit, const DocumentHeader& header) {
  const std::string_view resource = extension_or(unit.extensions, "resource", "varno");
  if (resource == writer.file_resource()) return;
  XmlWriter& xml = writer.xml();
  xml.end("body");
  xml.end("file");
  start_xliff_file(xml, header, extension_or(unit.extensions, "data_type", "plaintext"), resource);
  writer.set_file_resource(resource);
}

void write_variant(XmlWriter& xml, std::string_view locale, std::string_view text) {
  xml.start("tuv");
  xml.attribute("xml:lang", locale);
  xml.element("seg", text);
  xml.end("tuv");
}

}  // namespace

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
    xml.start("header");
    xml.attribute("creationtool", extension_or(ext, "tool_name", "varno"));
    xml.attribute("creationtoolversion", extension_or(ext, "tool_version", "0.1"));
    xml.attribute("segtype", extension_or(ext, "segmentation", "sentence"));
    xml.attribute("o-tmf", extension_or(ext, "translation_memory_format", "varno"));
    xml.attribute("adminlang", extension_or(ext, "admin_locale", header.source_locale));
    xml.attribute("srclang", header.source_locale);
    xml.attribute("datatype", extension_or(ext, "data_type", "text"));
    if (!header.export_timestamp.empty()) xml.attribute("creationdate", header.export_timestamp);
    std::vector<std::pair<std::string_view, std::string_view>> properties;
    for (const auto& [key, value] : ext) {
      if (key.starts_with("property.")) properties.emplace_back(std::string_view(key).substr(9), value);
    }
    std::stable_sort(properties.begin(), properties.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [type, value] : properties) {
      xml.start("prop");
      xml.attribute("type", type);
      xml.text(value);
      xml.end("prop");
    }
    xml.end("header");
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
    xml.start("tu");
    // The record's id is the one the reader made unique; the raw "unit_id"
    // extension only tells whether the unit had an id of its own at all (an
    // empty one means it was generated and is left for the reader to
    // generate again).
    if (raw_id == nullptr || !raw_id->empty()) xml.attribute("tuid", unit.unit_id);
    if (unit.status != "unknown") {
      xml.start("prop");
      xml.attribute("type", "x-status");
      xml.text(unit.status);
      xml.end("prop");
    }
    if (header.source_locale.empty()) return InterchangeError::make_message("TMX export requires a source locale");
    write_variant(xml, header.source_locale, unit.source);
    if (unit.target) {
      if (!header.target_locale) {
        return InterchangeError::make_message("TMX export requires a locale for the selected target");
      }
      write_variant(xml, *header.target_locale, *unit.target);
    }
    for (const auto& [locale, text] : unit.target_pairs) {
      if (!include_empty_targets && text.empty()) continue;
      write_variant(xml, locale, text);
    }
    xml.end("tu");
    return sink_status(xml);
  }
  follow_resource(writer, unit, header);
  xml.start("trans-unit");
  // Always the record's own id: the raw extension repeats ids that were
  // made unique on reading.
  xml.attribute("id", unit.unit_id);
  if (const std::string* space = find_extension(unit.extensions, "space"); space != nullptr && !space->empty()) {
    xml.attribute("xml:space", *space);
  }
  xml.element("source", unit.source);
  std::optional<std::string_view> target;
  if (unit.target) {
    target = *unit.target;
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
    xml.start("target");
    if (auto state = xliff12_state_for_status(unit.status)) xml.attribute("state", *state);
    xml.text(*target);
    xml.end("target");
  }
  xml.end("trans-unit");
  return sink_status(xml);
}

IxStatus close_interchange_document(InterchangeWriter&& writer) {
  XmlWriter& xml = writer.xml();
  if (writer.kind() == InterchangeKind::Xliff) {
    xml.end("body");
    xml.end("file");
    xml.end("xliff");
  } else {
    xml.end("body");
    xml.end("tmx");
  }
  xml.raw("\n");
  if (auto failure = xml.finish()) return InterchangeError::make_io(std::move(*failure));
  return std::nullopt;
}

}  // namespace varno
