/*
 * Converts gettext messages to XLIFF 1.2 or TMX 1.4 and turns such documents back into a PO
 * catalog. On the way out, a whole unit list, an entry stream and a PO file share the same
 * helpers: a header writer opens the document down to its body, a unit writer adds one element per
 * plural form, and close_xml ends what the header left open. PO data without a field of its own
 * there travels as typed properties, context items and notes, which the reading half looks for
 * again. Coming back, a unit's markup is scanned for that data, and neighbouring units with one
 * group key merge into a pending entry that is written once the key changes.
 */
#include "varno/po_interchange.hpp"

#include <expat.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <unordered_set>
#include <cerrno>
#include <cstdio>

#include "varno/input_file.hpp"
#include "varno/po_text.hpp"
#include "varno/version.hpp"
#include "varno/xml_reader.hpp"
#include "varno/xml_text.hpp"

namespace varno {

namespace {

// The separator goes between items only: "fuzzy" and "c-format" joined with ", " give "fuzzy,
// c-format", and an empty list gives an empty string.
std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += separator;
    out += items[i];
  }
  return out;
}

// Compares whole strings exactly, case included. It serves as the membership test for comment
// lists too, not just for flags.
bool has_flag(const std::vector<std::string>& flags, std::string_view flag) {
  return std::find(flags.begin(), flags.end(), flag) != flags.end();
}

// Keeps the order of first appearance, which is why a merged entry lists its comments and flags in
// the order its units gave them.
void push_unique(std::vector<std::string>& list, const std::string& text) {
  if (!has_flag(list, text)) list.push_back(text);
}

// Comments that do not decode as a marker are passed over, and the first that does wins. The id
// then travels as an item of its own, and the writers leave marker comments out of the visible
// notes.
std::optional<std::string> first_marker(const PoEntry& entry) {
  for (const auto& comment : entry.extracted_comments) {
    if (auto id = decode_unit_id_marker(comment)) return id;
  }
  return std::nullopt;
}

// Replaces bytes that are not UTF-8 with U+FFFD.
std::string valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    char32_t c = 0;
    const std::size_t n = decode_utf8_char(text, c);
    // A length of 0 means no character could be decoded here. One byte is dropped for one U+FFFD,
    // so the loop moves on in either branch and ends: the bytes 'a', 0xFF, 'b' come out as "a",
    // U+FFFD, "b".
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      text.remove_prefix(1);
    } else {
      out.append(text.substr(0, n));
      text.remove_prefix(n);
    }
  }
  return out;
}

using Items = std::vector<std::pair<std::string_view, std::string>>;

// An entry's flags as the PO writer orders them: "fuzzy" (a unit's status)
// first, the others as the entry gives them. An entry read from a file and
// the same entry made from its units so give one text.
std::vector<std::string> flags_in_writing_order(const std::vector<std::string>& flags) {
  std::vector<std::string> ordered;
  ordered.reserve(flags.size());
  // The flags "c-format", "fuzzy" become "fuzzy", "c-format". A repeated "fuzzy" shrinks to one,
  // while other repeats stay.
  if (has_flag(flags, "fuzzy")) ordered.emplace_back("fuzzy");
  for (const auto& flag : flags) {
    if (flag != "fuzzy") ordered.push_back(flag);
  }
  return ordered;
}

// Collects the PO data of one plural form as type and value pairs, which XLIFF writes as context
// elements and TMX as prop elements. The types are views of string literals and the values are
// owned copies, so the list does not depend on the entry's lifetime. The unit id stands before the
// msgid in TMX and after it in XLIFF.
Items entry_items(const PoEntry& entry, std::uint64_t number, std::uint32_t index, bool tmx) {
  Items items;
  const auto marker = first_marker(entry);
  if (tmx && marker) items.emplace_back("x-varno-unit-id", *marker);
  items.emplace_back("x-po-msgid", entry.msgid);
  if (!tmx && marker) items.emplace_back("x-varno-unit-id", *marker);
  if (entry.msgctxt) items.emplace_back("x-po-msgctxt", *entry.msgctxt);
  // Only a plural entry needs these. The entry index is the same for its forms and lets the reader
  // group them again, and the plural index tells which form a unit holds.
  if (!entry.msgid_plural.empty()) {
    items.emplace_back("x-po-msgid-plural", entry.msgid_plural);
    items.emplace_back("x-po-plural-index", std::to_string(index));
    items.emplace_back("x-po-entry-index", std::to_string(number));
  }
  if (!entry.flags.empty()) items.emplace_back("x-po-flags", join(flags_in_writing_order(entry.flags), ", "));
  if (!entry.references.empty()) {
    items.emplace_back("x-po-references", format_stored_po_references(entry.references));
  }
  // TMX notes are written without a kind, so the kind of each comment is kept in a property. XLIFF
  // notes carry it in their "from" attribute and need no such item.
  if (tmx) {
    for (const auto& c : entry.translator_comments) items.emplace_back("x-po-translator-comment", c);
    for (const auto& c : entry.extracted_comments) {
      if (!decode_unit_id_marker(c)) items.emplace_back("x-po-extracted-comment", c);
    }
  }
  for (const auto& p : entry.previous) items.emplace_back("x-po-previous", p);
  return items;
}

// The attribute has to be given between the start tag and the text. An empty attribute name leaves
// it out altogether.
void text_element(XmlWriter& xml, std::string_view name, std::string_view attribute, std::string_view attribute_value,
                  std::string_view text) {
  xml.start(name);
  if (!attribute.empty()) xml.attribute(attribute, attribute_value);
  xml.text(text);
  xml.end(name);
}

// Entry 3 gives "po-3" when singular, and "po-3[0]", "po-3[1]" for its forms when plural. The
// suffix keeps the forms apart from each other and from the XLIFF group, which has the bare
// "po-3".
std::string form_id(const PoEntry& entry, std::uint64_t number, std::uint32_t index) {
  std::string id = "po-" + std::to_string(number);
  if (!entry.msgid_plural.empty()) id += "[" + std::to_string(index) + "]";
  return id;
}

// Bridges the PO result type to the interchange one, so that callers here deal with one kind of
// error. It takes the result by rvalue because the value is moved out of it.
template <class T>
IxResult<T> from_po(PoResult<T>&& result) {
  if (!result.ok()) return po_error_to_interchange(*result.error);
  return std::move(*result.value);
}

// Covers the key and value pairs alone, not the header's comment, flag and previous lists.
IxStatus check_header(const PoHeader& header) {
  for (const auto& [key, value] : header.pairs) {
    if (auto failure = check_xml_text_chars(key, "PO metadata key")) return failure;
    if (auto failure = check_xml_text_chars(value, "PO metadata value")) return failure;
  }
  return std::nullopt;
}

// Creates the output file and writes the XML declaration. The functions here check the header
// first, so a header that cannot be written is reported before a file is made.
IxResult<XmlWriter> create_xml(const std::string& path) {
  auto file = OutputFile::create(path);
  if (!file.ok()) return InterchangeError::make_io(std::move(file).error());
  XmlWriter xml(std::move(file).value());
  xml.declaration();
  return xml;
}

// Ends the elements the matching header writer left open, in reverse order: body, file, xliff for
// XLIFF, and body, tmx for TMX. The format must therefore be the one the header was written with.
// A write error met earlier surfaces here through finish.
IxStatus close_xml(XmlWriter& xml, PoInterchangeFormat format) {
  xml.end("body");
  if (format == PoInterchangeFormat::Xliff) {
    xml.end("file");
    xml.end("xliff");
  } else {
    xml.end("tmx");
  }
  xml.raw("\n");
  if (auto failure = xml.finish()) return InterchangeError::make_io(std::move(*failure));
  return std::nullopt;
}

}  // namespace

InterchangeError po_error_to_interchange(const PoError& error) {
  if (error.kind == PoError::Kind::Io) {
    // An I/O error with a system cause keeps that cause and the path. One without it becomes a
    // custom error of kind Other that has only the message.
    if (error.io_error) return InterchangeError::make_io(*error.io_error, error.path);
    return InterchangeError::make_io(IoError::custom(IoErrorKind::Other, error.message));
  }
  return InterchangeError::make_message(error.message);
}

// Reports the first character XML 1.0 cannot hold, even when escaped, and names the field through
// the label. No value means the text may be written.
IxStatus check_xml_text_chars(std::string_view text, std::string_view label) {
  const auto bad = po_first_non_xml_char(text);
  if (!bad) return std::nullopt;
  // Four hex digits at least, more when needed: the control character 1 prints as U+0001. A 32-bit
  // value takes up to eight digits, so the buffer holds it with its terminator.
  char hex[16];
  std::snprintf(hex, sizeof hex, "%04X", static_cast<unsigned>(*bad));
  return InterchangeError::make_message(std::string(label) + " contains U+" + hex +
                                        ", which is not permitted in XML 1.0");
}

// Runs before any element of the entry is written, because a failure found halfway would leave a
// broken unit behind. The first bad field ends the check and is the one reported.
IxStatus validate_po_entry_chars(const PoEntry& entry) {
  if (auto f = check_xml_text_chars(entry.msgid, "PO msgid")) return f;
  if (auto f = check_xml_text_chars(entry.msgid_plural, "PO msgid_plural")) return f;
  if (auto f = check_xml_text_chars(entry.msgstr, "PO msgstr")) return f;
  if (entry.msgctxt) {
    if (auto f = check_xml_text_chars(*entry.msgctxt, "PO msgctxt")) return f;
  }
  for (const auto& [index, text] : entry.plural_msgstrs) {
    if (auto f = check_xml_text_chars(text, "PO entry field")) return f;
  }
  for (const auto* list : {&entry.flags, &entry.extracted_comments, &entry.translator_comments, &entry.previous}) {
    for (const auto& text : *list) {
      if (auto f = check_xml_text_chars(text, "PO entry field")) return f;
    }
  }
  for (const auto& reference : entry.references) {
    if (auto f = check_xml_text_chars(reference.path, "PO reference path")) return f;
    if (auto f = check_xml_text_chars(reference.line, "PO reference line")) return f;
  }
  return std::nullopt;
}

// Lists the forms to write, one unit for each. Form 0 is listed even when the entry has no text
// for it, because its unit carries the msgid as source: stored forms 1 and 2 give 0, 1, 2, and a
// singular entry or a plural one with no forms gives just 0.
std::vector<std::uint32_t> po_entry_plural_indexes(const PoEntry& entry) {
  std::vector<std::uint32_t> indexes{0};
  if (entry.msgid_plural.empty()) return indexes;
  for (const auto& [index, text] : entry.plural_msgstrs) {
    // Form 0 is already in the list, and adding it again would write two units with the same id.
    if (index != 0) indexes.push_back(index);
  }
  return indexes;
}

// Picks the source and target texts of one form. With msgid "file", msgid_plural "files" and form
// 1 "Dateien", Gettext mode gives source "files" and target "Dateien", TargetAsSource gives source
// "Dateien" without a target, and other modes give "files" alone.
PoFormText po_entry_msgstr_at(const PoEntry& entry, std::uint32_t index, PoMode mode) {
  const bool plural = !entry.msgid_plural.empty();
  std::string source = index == 0 ? entry.msgid : entry.msgid_plural;
  std::optional<std::string> translation;
  if (plural) {
    const auto found = entry.plural_msgstrs.find(index);
    // An empty msgstr is how PO writes an untranslated message, so it counts as no translation
    // instead of becoming an empty target.
    if (found != entry.plural_msgstrs.end() && !found->second.empty()) translation = found->second;
  } else if (!entry.msgstr.empty()) {
    translation = entry.msgstr;
  }
  switch (mode) {
    case PoMode::Gettext: return {std::move(source), std::move(translation)};
    // An untranslated form falls back to the source text, so the unit is still written with
    // something in it.
    case PoMode::TargetAsSource: return {translation ? *translation : source, std::nullopt};
    default: return {std::move(source), std::nullopt};
  }
}

// The PO header's own data as properties; XLIFF names the property type with
// "prop-type", TMX with "type".
void write_header_props(XmlWriter& xml, const PoHeader& header, std::string_view type_attribute) {
  // The pairs go into one JSON property, apart from the lists below, and the import looks for it
  // under its own key.
  if (!header.pairs.empty()) {
    text_element(xml, "prop", type_attribute, "x-po-metadata-json", encode_po_metadata_json(header.pairs));
  }
  // Each list becomes one property with its items joined by line feeds, flags included, and
  // append_split divides it at them again. An empty list writes nothing, since an empty property
  // would come back as a list with one empty item.
  const std::pair<std::string_view, const std::vector<std::string>*> lists[] = {
      {"x-po-header-translator-comments", &header.translator_comments},
      {"x-po-header-extracted-comments", &header.extracted_comments},
      {"x-po-header-flags", &header.flags},
      {"x-po-header-previous", &header.previous},
  };
  for (const auto& [type, list] : lists) {
    if (!list->empty()) text_element(xml, "prop", type_attribute, type, join(*list, "\n"));
  }
}

// Leaves xliff, file and body open for the units, so nothing may follow but unit writers and then
// close_xml.
void write_xliff_file_header(XmlWriter& xml, std::string_view original, const PoHeader& header,
                             const PoInterchangeLocales& locales) {
  xml.start("xliff");
  xml.attribute("xmlns", "urn:oasis:names:tc:xliff:document:1.2");
  xml.attribute("version", "1.2");
  xml.start("file");
  // A file name need not be UTF-8, while the XML document must be, so stray bytes are replaced
  // here and not refused.
  xml.attribute("original", valid_utf8(original));
  xml.attribute("datatype", "gettext");
  // XLIFF 1.2 requires a source language; "und" is the standard tag for an undetermined one. The
  // target language is optional and is left out when unknown.
  xml.attribute("source-language", locales.source_locale.value_or("und"));
  if (locales.target_locale) xml.attribute("target-language", *locales.target_locale);
  xml.start("header");
  // The header element is written either way; just the prop-group inside depends on there being
  // something to put in it.
  const bool any = !header.pairs.empty() || !header.translator_comments.empty() ||
                   !header.extracted_comments.empty() || !header.flags.empty() || !header.previous.empty();
  if (any) {
    xml.start("prop-group");
    xml.attribute("name", "varno-gettext-header");
    write_header_props(xml, header, "prop-type");
    xml.end("prop-group");
  }
  xml.end("header");
  xml.start("body");
}

// The TMX counterpart of the XLIFF header writer: it leaves tmx and body open for close_xml to
// end.
void write_tmx_header(XmlWriter& xml, const PoHeader& header, const PoInterchangeLocales& locales) {
  const std::string source = locales.source_locale.value_or("und");
  xml.start("tmx");
  xml.attribute("version", "1.4");
  xml.start("header");
  xml.attribute("creationtool", "varno");
  xml.attribute("creationtoolversion", kBackendVersion);
  xml.attribute("segtype", "sentence");
  xml.attribute("o-tmf", "varno-gettext");
  xml.attribute("adminlang", source);
  // The unit writer falls back to the same "und" for its source tuv. The two must agree, because
  // TMX readers find the source text of a tu by comparing its language with srclang.
  xml.attribute("srclang", source);
  xml.attribute("datatype", "text");
  write_header_props(xml, header, "type");
  xml.end("header");
  xml.start("body");
}

// Writes one entry and returns the number of trans-units, not of entries: a plural entry with
// forms 0 and 1 and number 3 gives a group "po-3" around "po-3[0]" and "po-3[1]" and returns 2.
// Callers add this to their count and raise the entry number by one.
std::uint64_t write_po_xliff_unit(XmlWriter& xml, const PoEntry& entry, std::uint64_t number, PoMode mode) {
  const bool plural = !entry.msgid_plural.empty();
  if (plural) {
    xml.start("group");
    xml.attribute("id", "po-" + std::to_string(number));
    xml.attribute("restype", "x-gettext-plurals");
  }
  const auto indexes = po_entry_plural_indexes(entry);
  const bool fuzzy = has_flag(entry.flags, "fuzzy");
  for (const std::uint32_t index : indexes) {
    const PoFormText form = po_entry_msgstr_at(entry, index, mode);
    xml.start("trans-unit");
    const std::string id = form_id(entry, number, index);
    xml.attribute("id", id);
    xml.element("source", form.source);
    // An untranslated form has no target element at all. The state shows fuzziness to XLIFF tools,
    // while the flag itself also travels in the x-po-flags item.
    if (form.target) text_element(xml, "target", "state", fuzzy ? "needs-review-translation" : "translated", *form.target);
    xml.start("context-group");
    // Unique in the `file`, as XLIFF 1.2 keys context-group names per file.
    xml.attribute("name", "varno-gettext:" + id);
    xml.attribute("purpose", "information");
    for (const auto& [type, value] : entry_items(entry, number, index, false)) {
      text_element(xml, "context", "context-type", type, value);
    }
    xml.end("context-group");
    // Comments belong to the whole entry, so the notes go with form 0 alone, which
    // po_entry_plural_indexes always lists. The context items above are repeated for each form.
    if (index == 0) {
      for (const auto& c : entry.translator_comments) text_element(xml, "note", "from", "po-translator", c);
      for (const auto& c : entry.extracted_comments) {
        // The marker already went out as x-varno-unit-id, and as a note it would show translators
        // an internal id.
        if (!decode_unit_id_marker(c)) text_element(xml, "note", "from", "developer", c);
      }
    }
    xml.end("trans-unit");
  }
  if (plural) xml.end("group");
  return indexes.size();
}

// Writes one tu for each form and returns how many. TMX has no group element here, so the forms
// are tied together only by their shared x-po-entry-index property, and comments are repeated on
// each tu.
std::uint64_t write_po_tmx_unit(XmlWriter& xml, const PoEntry& entry, std::uint64_t number,
                                const PoInterchangeLocales& locales, PoMode mode) {
  const auto indexes = po_entry_plural_indexes(entry);
  for (const std::uint32_t index : indexes) {
    const PoFormText form = po_entry_msgstr_at(entry, index, mode);
    xml.start("tu");
    xml.attribute("tuid", form_id(entry, number, index));
    // The properties come before the notes, and the reader counts on it: when it meets a note, it
    // already knows from them whether that text is a translator or an extracted comment.
    for (const auto& [type, value] : entry_items(entry, number, index, true)) text_element(xml, "prop", "type", type, value);
    // Each comment is also a note, which every TMX reader sees; the property
    // only gives its kind back.
    for (const auto& c : entry.translator_comments) {
      if (!c.empty()) xml.element("note", c);
    }
    for (const auto& c : entry.extracted_comments) {
      if (!c.empty() && !decode_unit_id_marker(c)) xml.element("note", c);
    }
    xml.start("tuv");
    xml.attribute("xml:lang", locales.source_locale.value_or("und"));
    xml.element("seg", form.source);
    xml.end("tuv");
    // A tuv needs a language, so a translation is written only when the target locale is known.
    // Fuzziness has no mark on the tuv and is carried by the flags property.
    if (locales.target_locale && form.target) {
      xml.start("tuv");
      xml.attribute("xml:lang", *locales.target_locale);
      xml.element("seg", *form.target);
      xml.end("tuv");
    }
    xml.end("tu");
  }
  return indexes.size();
}

// Exports units held in memory. The steps are ordered so that the header and all entries are built
// and checked before the output file is created. The result counts the written forms, so a catalog
// with one singular entry and one plural entry of two forms returns 3.
IxResult<std::uint64_t> write_po_interchange(const std::string& path, const std::vector<UnitEntry>& units,
                                             std::string_view source_locale,
                                             const std::optional<std::string>& target_locale,
                                             const OrderedStringMap& extensions, PoMode mode,
                                             PoInterchangeFormat format) {
  auto header = from_po(build_po_header(extensions, target_locale));
  if (!header.ok()) return std::move(header).error();
  // Forms past the catalog's count are kept: XLIFF and TMX carry any index,
  // gettext compiles such forms, and a catalog read back from the file has
  // them again (its PO export names each one it leaves out).
  auto entries = from_po(unit_to_po_entry(units, target_locale, mode, std::nullopt));
  if (!entries.ok()) return std::move(entries).error();
  PoInterchangeLocales locales;
  // An empty source locale means unknown and is left unset, so the header writers put "und" and
  // not an empty language attribute.
  if (!source_locale.empty()) locales.source_locale = std::string(source_locale);
  locales.target_locale = target_locale;
  if (auto failure = check_header(header.value())) return std::move(*failure);
  for (const auto& entry : entries.value()) {
    if (auto failure = validate_po_entry_chars(entry)) return std::move(*failure);
  }
  auto created = create_xml(path);
  if (!created.ok()) return std::move(created).error();
  XmlWriter& xml = created.value();
  if (format == PoInterchangeFormat::Xliff) {
    // The output's own path is no file name of the document's: it would
    // change from run to run (a temporary file) and disclose a local path.
    write_xliff_file_header(xml, "varno", header.value(), locales);
  } else {
    write_tmx_header(xml, header.value(), locales);
  }
  std::uint64_t count = 0;
  std::uint64_t number = 0;
  for (const auto& entry : entries.value()) {
    count += format == PoInterchangeFormat::Xliff ? write_po_xliff_unit(xml, entry, number, mode)
                                                  : write_po_tmx_unit(xml, entry, number, locales, mode);
    // Numbers count entries from 0 and not forms, so that the forms of one entry share a number
    // and the ids stay unique in the document.
    ++number;
    // After a write error more units are pointless. The error is not returned here but by the
    // closing step below.
    if (xml.error()) break;
  }
  if (auto failure = close_xml(xml, format)) return std::move(*failure);
  return count;
}

// Starts a document whose entries arrive one at a time: open writes the header, write adds
// entries, and close ends the elements and the file. Until close has run the document lacks its
// end tags. The header is checked before the file is created, whereas entries can only be checked
// as they come.
IxResult<PoInterchangeStream> PoInterchangeStream::open(const std::string& path, std::string_view source_locale,
                                                        const std::optional<std::string>& target_locale,
                                                        const OrderedStringMap& extensions, PoMode mode,
                                                        PoInterchangeFormat format) {
  auto header = from_po(build_po_header(extensions, target_locale));
  if (!header.ok()) return std::move(header).error();
  if (auto failure = check_header(header.value())) return std::move(*failure);
  PoInterchangeLocales locales;
  if (!source_locale.empty()) locales.source_locale = std::string(source_locale);
  locales.target_locale = target_locale;
  auto created = create_xml(path);
  if (!created.ok()) return std::move(created).error();
  XmlWriter& xml = created.value();
  if (format == PoInterchangeFormat::Xliff) {
    write_xliff_file_header(xml, "varno", header.value(), locales);
  } else {
    write_tmx_header(xml, header.value(), locales);
  }
  return PoInterchangeStream(std::move(created).value(), std::move(locales), mode, format);
}

IxStatus PoInterchangeStream::write(const PoEntry& entry) {
  // A refused entry has written nothing and used up no number, so the ids of later entries follow
  // on without a gap.
  if (auto failure = validate_po_entry_chars(entry)) return failure;
  if (xml_.error()) return std::nullopt;  // reported by `close`, as the whole road reports it
  count_ += format_ == PoInterchangeFormat::Xliff ? write_po_xliff_unit(xml_, entry, number_, mode_)
                                                  : write_po_tmx_unit(xml_, entry, number_, locales_, mode_);
  ++number_;
  return std::nullopt;
}

// To be called once, after the last entry, since it ends the body. It returns the number of forms
// written and is also where a write error from an earlier entry becomes visible.
IxResult<std::uint64_t> PoInterchangeStream::close() {
  if (auto failure = close_xml(xml_, format_)) return std::move(*failure);
  return count_;
}

// Reads and writes entry by entry, so memory use does not grow with the number of messages. An
// entry that fails its check therefore ends the conversion after the target file has been started,
// unlike the export from units.
IxResult<std::uint64_t> convert_po_to_interchange(const std::string& source_path, const std::string& target_path,
                                                  const std::optional<std::string>& source_language,
                                                  const std::optional<std::string>& target_language, PoMode mode,
                                                  PoInterchangeFormat format) {
  auto opened = from_po(open_po_input(source_path, source_language, target_language, mode));
  if (!opened.ok()) return std::move(opened).error();
  PoReaderState& reader = *opened.value();
  PoHeader header;
  header.pairs = reader.header_fields;
  header.translator_comments = reader.header_comments.translator;
  header.extracted_comments = reader.header_comments.extracted;
  header.flags = reader.header_comments.flags;
  header.previous = reader.header_comments.previous;
  // The file is written as the catalog's units would be: the header with the
  // pairs every written header carries.
  apply_po_header_defaults(header, reader.target_locale);
  if (auto failure = check_header(header)) return std::move(*failure);
  // check_header looks at the pairs alone, so the comment, flag and previous lists read from the
  // file are checked here before they become header properties.
  for (const auto* list : {&header.translator_comments, &header.extracted_comments, &header.flags, &header.previous}) {
    for (const auto& text : *list) {
      if (auto failure = check_xml_text_chars(text, "PO header comment")) return std::move(*failure);
    }
  }
  // The locales come from the opened reader and not from the arguments, and the loop below takes
  // the reader's mode likewise. Their characters are checked because they end up in XML
  // attributes.
  PoInterchangeLocales locales{reader.source_locale, reader.target_locale};
  if (locales.source_locale) {
    if (auto failure = check_xml_text_chars(*locales.source_locale, "PO source locale")) return std::move(*failure);
  }
  if (locales.target_locale) {
    if (auto failure = check_xml_text_chars(*locales.target_locale, "PO target locale")) return std::move(*failure);
  }
  auto created = create_xml(target_path);
  if (!created.ok()) return std::move(created).error();
  XmlWriter& xml = created.value();
  if (format == PoInterchangeFormat::Xliff) {
    // As for the units of a catalog: no file name of the reader's, which
    // would disclose a local path.
    write_xliff_file_header(xml, "varno", header, locales);
  } else {
    write_tmx_header(xml, header, locales);
  }
  // Forms past the catalog's count are kept, as a document's own export
  // keeps them: the whole and the streamed road write the same file.
  std::uint64_t count = 0;
  // Obsolete entries and the header are skipped before the number is raised, so they leave no gaps
  // in the ids.
  std::uint64_t number = 0;
  while (true) {
    std::optional<PoEntry> entry;
    // An entry already held by the opened reader comes first, or the first message would be lost.
    // The reset is needed because a moved-from optional still counts as filled, and the loop would
    // take it again on every turn.
    if (reader.pending) {
      entry = std::move(reader.pending);
      reader.pending.reset();
    } else {
      auto next = reader.input->next_entry();
      // Two cases end the reading: an error is returned as it is, while a result whose entry is
      // empty means the input is used up.
      if (!next.ok()) return po_error_to_interchange(*next.error);
      entry = std::move(*next.value);
      if (!entry) break;
    }
    // An empty msgid is the header only without a context: with one it is
    // a message gettext compiles, and the catalog's reader keeps it.
    if (entry->obsolete || (entry->msgid.empty() && !entry->msgctxt)) continue;
    if (auto failure = validate_po_entry_chars(*entry)) return std::move(*failure);
    count += format == PoInterchangeFormat::Xliff ? write_po_xliff_unit(xml, *entry, number, reader.mode)
                                                  : write_po_tmx_unit(xml, *entry, number, locales, reader.mode);
    ++number;
    // The check comes after each entry, so a full disk, for example, stops the conversion without
    // reading the rest of the catalog.
    if (xml.error()) return InterchangeError::make_io(*xml.error());
  }
  if (auto failure = close_xml(xml, format)) return std::move(*failure);
  return count;
}

// ---------------------------------------------------------------------------
// Reading the PO vocabulary back.

namespace {

enum class OpenKind { Context, Note, Property };

// The note, prop or context element being read. The name is kept to recognise its end tag, and the
// text grows until then because the parser may deliver it in pieces.
struct OpenElement {
  OpenKind kind;
  std::string attribute;
  std::string name;
  std::string text;
};

// Stores one property under its normalized key, in which the hyphens of the written type are
// underscores: "x-po-msgid" is looked up as "x_po_msgid". Several keys have a second accepted
// spelling, and unknown keys are ignored. Single values are replaced by a later property, while
// flags, references, previous lines and comments add up.
void apply_property(UnitPoData& data, const std::string& key, std::string text) {
  if (key == "x_po_msgid") {
    data.msgid = std::move(text);
  } else if (key == "x_po_msgctxt" || key == "x_context") {
    data.msgctxt = std::move(text);
  } else if (key == "x_po_msgid_plural") {
    data.msgid_plural = std::move(text);
  } else if (key == "x_po_plural_index") {
    data.plural_index = parse_po_u32(text);
  } else if (key == "x_po_entry_index") {
    data.entry_index = std::move(text);
  } else if (key == "x_po_flags") {
    // Undoes the join of entry_items: "fuzzy, c-format" gives "fuzzy" and "c-format". Pieces are
    // trimmed and empty ones dropped, so ", ," adds no flag. For the last piece the comma position
    // is npos, and substr then takes the rest.
    std::string_view rest = text;
    while (true) {
      const std::size_t comma = rest.find(',');
      const std::string_view piece = po_trim(rest.substr(0, comma));
      if (!piece.empty()) data.flags.emplace_back(piece);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  } else if (key == "x_po_references") {
    for (auto& reference : parse_stored_po_references(text)) data.references.push_back(std::move(reference));
  } else if (key == "x_po_previous") {
    std::string_view rest = text;
    // Splits at line feeds, so one property may hold several previous lines. An empty text adds
    // nothing, and a final line feed does not give an empty last line, in contrast to
    // append_split.
    while (!rest.empty()) {
      const std::size_t lf = rest.find('\n');
      data.previous.emplace_back(rest.substr(0, lf));
      if (lf == std::string_view::npos) break;
      rest.remove_prefix(lf + 1);
    }
  } else if (key == "x_po_translator_comment" || key == "x_po_trancomment") {
    // TMX repeats an entry's comments on each form and as notes, so the same text may turn up more
    // than once and is kept once.
    push_unique(data.translator_comments, text);
  } else if (key == "x_po_extracted_comment" || key == "x_po_autocomment") {
    push_unique(data.extracted_comments, text);
  } else if (key == "x_po_metadata_json") {
    data.metadata_json = std::move(text);
  } else if (key == "x_varno_unit_id") {
    data.unit_id = std::move(text);
  }
}

// State of one scan over a unit's markup. Expat calls the static handlers with a pointer to this
// object, so it must stay in place until the parse has ended. At most one element is open at a
// time, and its data is applied at its end tag.
struct UnitScan {
  UnitPoData data;
  std::optional<OpenElement> open;
  std::optional<InterchangeError> failure;
  XML_Parser parser = nullptr;

  void fail(InterchangeError error) {
    // The first failure is kept, because expat may still deliver a callback after being told to
    // stop. Stopping also makes XML_Parse return an error status of its own.
    if (!failure) failure = std::move(error);
    XML_StopParser(parser, XML_FALSE);
  }

  static void on_start(void* self_ptr, const XML_Char* name, const XML_Char** attributes) {
    auto& self = *static_cast<UnitScan*>(self_ptr);
    const std::string_view local = xml_local_name(name);
    XmlAttributes attrs(attributes);
    // The restype marks a unit that carries the catalog's header and is no message. The convert
    // function merges such a unit into the PO header and does not write it as an entry.
    if (local == "unit" || local == "segment" || local == "trans-unit") {
      const char* restype = attrs.find("restype");
      self.data.header = restype != nullptr && std::string_view(restype) == "x-gettext-domain-header";
      return;
    }
    // Markup inside an open element starts nothing new; its text simply joins that of the outer
    // element.
    if (self.open) return;
    // A missing attribute yields an empty string and not a null pointer. For prop two names are
    // tried, since TMX calls the attribute "type" and XLIFF "prop-type".
    auto attribute = [&](const char* first, const char* second) -> std::string {
      const char* value = attrs.find(first);
      if (value == nullptr && second != nullptr) value = attrs.find(second);
      return value != nullptr ? value : "";
    };
    if (local == "note") {
      self.open = OpenElement{OpenKind::Note, attribute("from", nullptr), std::string(local), {}};
    } else if (local == "prop") {
      self.open = OpenElement{OpenKind::Property, attribute("type", "prop-type"), std::string(local), {}};
    } else if (local == "context") {
      self.open = OpenElement{OpenKind::Context, attribute("context-type", nullptr), std::string(local), {}};
    }
  }

  static void on_end(void* self_ptr, const XML_Char* name) {
    auto& self = *static_cast<UnitScan*>(self_ptr);
    // End tags of inline markup inside the open element differ in name and leave it open.
    if (!self.open || xml_local_name(name) != self.open->name) return;
    OpenElement element = std::move(*self.open);
    self.open.reset();
    const std::string key = normalize_trimmed_property_key(element.attribute);
    if (element.kind == OpenKind::Note) {
      // Any note not marked as the translator's counts as an extracted comment, unless its text is
      // known already. In TMX a translator comment "Check this" arrives first as a property and
      // then as a plain note; without the test on both lists it would come back a second time as
      // an extracted comment.
      if (key == "po_translator") {
        push_unique(self.data.translator_comments, element.text);
      } else if (!has_flag(self.data.translator_comments, element.text) &&
                 !has_flag(self.data.extracted_comments, element.text)) {
        self.data.extracted_comments.push_back(std::move(element.text));
      }
      return;
    }
    apply_property(self.data, key, std::move(element.text));
  }

  static void on_text(void* self_ptr, const XML_Char* text, int length) {
    auto& self = *static_cast<UnitScan*>(self_ptr);
    if (!self.open) return;
    const std::string_view piece(text, static_cast<std::size_t>(length));
    if (auto failure = check_xml_text_chars(piece, "interchange PO field")) return self.fail(std::move(*failure));
    // Expat may split one text over several calls, at line ends or entities for instance, so
    // pieces are appended and never assigned.
    self.open->text += piece;
  }
};

// Lets unique_ptr free the parser on each way out of the scan, early returns included.
struct ParserDeleter {
  void operator()(XML_ParserStruct* parser) const noexcept { XML_ParserFree(parser); }
};

}  // namespace

// Extracts the PO data from the markup of a single unit. Fields the markup does not mention stay
// unset, and the caller then falls back to the record's own source text and id.
IxResult<UnitPoData> scan_unit_po_data(std::string_view raw_markup) {
  std::unique_ptr<XML_ParserStruct, ParserDeleter> parser(XML_ParserCreate("UTF-8"));
  if (!parser) throw std::bad_alloc();
  XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
  UnitScan scan;
  scan.parser = parser.get();
  XML_SetUserData(parser.get(), &scan);
  XML_SetElementHandler(parser.get(), &UnitScan::on_start, &UnitScan::on_end);
  XML_SetCharacterDataHandler(parser.get(), &UnitScan::on_text);
  // The markup is handed over in one piece and marked as final, so an element left unclosed is
  // reported as an error.
  const auto status = XML_Parse(parser.get(), raw_markup.data(), static_cast<int>(raw_markup.size()), XML_TRUE);
  // The handler's own failure is looked at first. XML_Parse also reports an error after a stop,
  // and its message would say only that parsing was aborted, not which character was refused.
  if (scan.failure) return std::move(*scan.failure);
  if (status != XML_STATUS_OK) {
    return InterchangeError::make_xml(std::string(XML_ErrorString(XML_GetErrorCode(parser.get()))) + " at line " +
                                      std::to_string(XML_GetCurrentLineNumber(parser.get())) + ", column " +
                                      std::to_string(XML_GetCurrentColumnNumber(parser.get())));
  }
  return std::move(scan.data);
}

namespace {

// Collects the prop elements that stand before the first unit of an XLIFF file, under normalized
// keys. Text outside a prop is ignored, and the characters of a prop are checked as they arrive.
class HeaderScan final : public XmlEventHandler {
 public:
  explicit HeaderScan(XmlPullReader& pull) : pull_(pull) {}
  OrderedStringMap properties;
  bool done = false;

  IxStatus start_element(std::string_view name, const XmlAttributes& attributes) override {
    const std::string_view local = xml_local_name(name);
    if (local == "unit" || local == "segment" || local == "trans-unit") {
      done = true;
      // The header properties precede the units, so the pull reader is paused at the first unit
      // and the rest of a large file is not parsed.
      pull_.pause();
      return std::nullopt;
    }
    if (local == "prop" && !open_) {
      const char* type = attributes.find("prop-type");
      // Same order of attribute names as the other way round in UnitScan, which makes no
      // difference for a prop with just one of them; a prop with neither gets the key of an empty
      // string.
      if (type == nullptr) type = attributes.find("type");
      open_ = true;
      key_ = normalize_trimmed_property_key(type != nullptr ? type : "");
      text_.clear();
    }
    return std::nullopt;
  }
  IxStatus end_element(std::string_view name, bool empty) override {
    if (xml_local_name(name) == "prop" && open_) {
      open_ = false;
      // An empty-element prop adds nothing.
      if (!empty) set_extension(properties, key_, std::move(text_));
    }
    return std::nullopt;
  }
  IxStatus text(std::string_view data, bool) override {
    if (!open_) return std::nullopt;
    if (auto failure = check_xml_text_chars(data, "interchange PO field")) return failure;
    text_ += data;
    return std::nullopt;
  }
  IxStatus end_of_input(bool) override { return std::nullopt; }

 private:
  XmlPullReader& pull_;
  bool open_ = false;
  std::string key_;
  std::string text_;
};

}  // namespace

// Opens the source a second time, apart from the interchange reader, which keeps its own position.
// The opened file must outlive the pull reader built on it.
IxResult<OrderedStringMap> scan_xliff_header_properties(const std::string& path) {
  auto opened = open_input_file(path);
  if (!opened.ok()) return InterchangeError::make_io(std::move(opened).error(), path);
  XmlPullReader pull(opened.value());
  HeaderScan scan(pull);
  auto step = pull.run(scan);
  if (!step.ok()) return std::move(step).error();
  return std::move(scan.properties);
}

// ---------------------------------------------------------------------------

namespace {

// A PO entry still being put together from the units of its plural forms. The key decides whether
// the next unit belongs to it; the base becomes its context if the message turns out to be a
// repeat.
struct PendingEntry {
  std::string key;
  std::string base;  // the unit id the entry stands for
  PoEntry entry;
};

// The text gettext tells messages apart by: context (or none) and msgid.
std::string message_identity(const PoEntry& entry) {
  // The first byte separates no context from an empty one, which gettext treats as different
  // messages: msgid "Open" gives 0x05 0x04 "Open" without a context and 0x04 0x04 "Open" with an
  // empty one.
  std::string identity = entry.msgctxt ? "\x04" + *entry.msgctxt : std::string("\x05");
  identity += '\x04';
  identity += entry.msgid;
  return identity;
}

// Undoes the join of the header lists and keeps empty lines: "a", an empty line and "b" come back
// as three items. An empty value gives one empty item.
void append_split(std::vector<std::string>& list, std::string_view value) {
  while (true) {
    const std::size_t lf = value.find('\n');
    list.emplace_back(value.substr(0, lf));
    if (lf == std::string_view::npos) break;
    value.remove_prefix(lf + 1);
  }
}

// An entry grouped as plural whose units gave it no plural text is written
// as a singular entry, so that the translation of form 0 is not lost.
void settle_entry(PoEntry& entry) {
  if (!entry.msgid_plural.empty() || entry.plural_msgstrs.empty()) return;
  // A msgstr that is already there is kept. Otherwise form 0 moves into it, so forms with only
  // "Datei" at index 0 end as the plain msgstr "Datei", and the form list is then cleared to make
  // the entry singular.
  if (entry.msgstr.empty()) {
    const auto first = entry.plural_msgstrs.find(0);
    if (first != entry.plural_msgstrs.end()) entry.msgstr = first->second;
  }
  entry.plural_msgstrs.clear();
}

}  // namespace

// Writes an XLIFF or TMX document as a PO file and returns the number of messages, not of units:
// two units that are forms of one message count as 1. Header data is gathered first, then records
// are read in batches and merged through the pending entry. The warnings list may be null, in
// which case left-out forms are not reported.
IxResult<std::uint64_t> convert_interchange_to_po(const std::string& source_path, const std::string& target_path,
                                                  bool is_xliff, const std::optional<std::string>& source_language,
                                                  const std::optional<std::string>& target_language, ReaderMode mode,
                                                  std::vector<std::string>* warnings) {
  InterchangeOpenOptions options;
  options.is_xliff = is_xliff;
  options.source_language = source_language;
  options.target_language = target_language;
  options.mode = mode;
  options.strict_validation = false;
  auto opened = open_interchange_reader(source_path, options);
  if (!opened.ok()) return std::move(opened).error();
  InterchangeReaderPtr reader = std::move(opened).value();
  OrderedStringMap properties;
  if (is_xliff) {
    auto scanned = scan_xliff_header_properties(source_path);
    if (!scanned.ok()) return std::move(scanned).error();
    properties = std::move(scanned).value();
  }
  const DocumentHeader& live = interchange_reader_header(*reader);
  PoHeader header;
  {
    // The reader's own header comes first, then the properties scanned from the XLIFF file under
    // either spelling. Only the first one found is parsed, and without any the pairs start out
    // empty.
    const std::string* json = find_extension(live.extensions, "property.x_po_metadata_json");
    if (json == nullptr) json = find_extension(properties, "po_metadata_json");
    if (json == nullptr) json = find_extension(properties, "x_po_metadata_json");
    if (json != nullptr) {
      auto pairs = from_po(parse_po_metadata_json(*json));
      if (!pairs.ok()) return std::move(pairs).error();
      header.pairs = std::move(pairs).value();
    }
    // Ties the names a header list may go by to the list it fills: first and second are looked up
    // in the reader's header, plain and prefixed among the scanned properties.
    struct Row {
      std::string_view first, second, plain, prefixed;
      std::vector<std::string>* list;
    };
    const Row rows[] = {
        {"property.po_header_translator_comments", "property.x_po_header_translator_comments",
         "po_header_translator_comments", "x_po_header_translator_comments", &header.translator_comments},
        {"property.po_header_extracted_comments", "property.x_po_header_extracted_comments",
         "po_header_extracted_comments", "x_po_header_extracted_comments", &header.extracted_comments},
        {"property.po_header_flags", "property.x_po_header_flags", "po_header_flags", "x_po_header_flags",
         &header.flags},
        {"property.po_header_previous", "property.x_po_header_previous", "po_header_previous",
         "x_po_header_previous", &header.previous},
    };
    for (const Row& row : rows) {
      const std::string* value = find_extension(live.extensions, row.first);
      if (value == nullptr) value = find_extension(live.extensions, row.second);
      if (value != nullptr) append_split(*row.list, *value);
    }
    for (const Row& row : rows) {
      for (const auto& [key, value] : properties) {
        if (key == row.plain || key == row.prefixed) append_split(*row.list, value);
      }
    }
  }
  auto file = OutputFile::create(target_path);
  if (!file.ok()) return InterchangeError::make_io(std::move(file).error());
  OutputFile out = std::move(file).value();
  bool header_written = false;
  std::optional<PendingEntry> pending;
  std::uint64_t written = 0;
  std::string text;
  // Called once, before the first message or after the loop when there is none, because a PO
  // header has to lead the file. The encoding pairs are set regardless of what the source catalog
  // said, since they must describe the file being written here.
  auto write_header = [&] {
    const DocumentHeader& h = interchange_reader_header(*reader);
    set_header_pair(header.pairs, "Content-Type", "text/plain; charset=UTF-8");
    set_header_pair(header.pairs, "Content-Transfer-Encoding", "8bit");
    if (h.target_locale) set_header_pair(header.pairs, "Language", *h.target_locale);
    text.clear();
    append_po_header(text, header);
    out.write(text);
    header_written = true;
  };
  // Repeated sources would give a duplicate message, which gettext refuses:
  // as in the PO export, a repeated message without a context gets its unit
  // id as context, and the unit-id marker keeps the id.
  std::unordered_set<std::string> written_messages;
  // Writes the pending entry, if there is one, and counts it. It is the one place where messages
  // reach the output, so the test for repeats sees them all.
  auto flush_pending = [&] {
    if (!pending) return;
    settle_entry(pending->entry);
    // If units "a" and "b" both have the source "Open" and no context, the first is written as it
    // is and the second gets the context "b". The new identity is then recorded as well, so that a
    // later message is compared with what was really written.
    if (!written_messages.insert(message_identity(pending->entry)).second && !pending->entry.msgctxt) {
      PoEntry& entry = pending->entry;
      entry.msgctxt = pending->base;
      std::string marker = encode_unit_id_marker(pending->base);
      // The marker may have come along with the unit's own data, and a second one would repeat the
      // same comment.
      if (std::find(entry.extracted_comments.begin(), entry.extracted_comments.end(), marker) ==
          entry.extracted_comments.end()) {
        entry.extracted_comments.push_back(std::move(marker));
      }
      written_messages.insert(message_identity(entry));
    }
    text.clear();
    append_po_entry(text, pending->entry);
    out.write(text);
    ++written;
    pending.reset();
  };
  while (true) {
    // Up to 256 records are held at a time. An error ends the conversion before its batch is used,
    // and an empty batch is the end of the document.
    InterchangeBatch batch = read_interchange_batch(*reader, 256);
    if (batch.error) return std::move(*batch.error);
    if (batch.records.empty()) break;
    for (const InterchangeRecord& record : batch.records) {
      // A record without markup keeps the empty defaults, so it becomes a singular message made of
      // its source, its target and its status.
      UnitPoData data;
      if (record.raw_xml) {
        auto scanned = scan_unit_po_data(*record.raw_xml);
        if (!scanned.ok()) return std::move(scanned).error();
        data = std::move(scanned).value();
      }
      const DocumentHeader& h = interchange_reader_header(*reader);
      if (data.header) {
        auto target = select_po_target_text(record, h);
        if (!target.ok()) return std::move(target).error();
        // The header text sits in the target of its unit, as a PO header sits in the msgstr of the
        // empty msgid; the source stands in when there is no target.
        const std::string body = target.value() ? *target.value() : record.source;
        for (auto& [key, value] : parse_po_header_fields(body)) set_header_pair(header.pairs, key, std::move(value));
        // The pairs kept as JSON are set after the fields parsed from the unit's text. A JSON
        // value that cannot be parsed ends the conversion.
        if (data.metadata_json) {
          auto pairs = from_po(parse_po_metadata_json(*data.metadata_json));
          if (!pairs.ok()) return std::move(pairs).error();
          for (auto& [key, value] : pairs.value()) set_header_pair(header.pairs, key, std::move(value));
        }
        for (const auto& c : data.translator_comments) push_unique(header.translator_comments, c);
        for (const auto& c : data.extracted_comments) push_unique(header.extracted_comments, c);
        for (const auto& c : data.flags) push_unique(header.flags, c);
        for (const auto& c : data.previous) push_unique(header.previous, c);
        continue;
      }
      // Units with header data that come first are merged by the branch above before this point
      // writes the header out.
      if (!header_written) write_header();
      auto selected = select_po_target_text(record, h);
      if (!selected.ok()) return std::move(selected).error();
      const std::string target = selected.value().value_or("");

      // Group key and plural index. An id ending in "[N]" marks a plural
      // form only for a unit whose PO data says it is plural; other ids with
      // brackets are units of their own.
      std::string key = record.unit_id;
      std::string base = record.unit_id;
      std::uint32_t n = 0;
      bool plural = false;
      // The explicit index is preferred to the id's suffix. Index 1 with entry index "3" gives the
      // key "po-entry-3" and n = 1, so the forms meet under one key although their unit ids
      // differ.
      if (data.plural_index) {
        n = *data.plural_index;
        plural = true;
        if (data.entry_index) key = "po-entry-" + *data.entry_index;
      } else if (data.msgid_plural) {
        // Without an index the id has to tell the form: "msg[1]" gives key and base "msg" with n =
        // 1. An id without such a suffix counts as form 0 under its own name.
        plural = true;
        const std::string* id = find_extension(record.extensions, "unit_id");
        const std::string_view candidate = id != nullptr && !id->empty() ? std::string_view(*id) : record.unit_id;
        std::string_view base_view;
        if (auto index = parse_plural_id_suffix(candidate, &base_view)) {
          key = std::string(base_view);
          base = key;
          n = *index;
        }
      }
      if (plural) {
        const auto nplurals = po_header_nplurals(header.pairs);
        // PO allows indexes 0 to nplurals - 1, so with nplurals=2 form 2 is left out and a warning
        // names it.
        if (nplurals && n >= *nplurals) {
          if (warnings != nullptr) warnings->push_back(dropped_plural_form_warning(record.unit_id, n, *nplurals));
          // The left-out form may be the one unit that knows the plural text. With nplurals=1 form
          // 1 is dropped, but without taking its msgid_plural here settle_entry would turn the
          // entry into a singular one.
          if (pending && pending->key == key && pending->entry.msgid_plural.empty()) {
            pending->entry.msgid_plural = data.msgid_plural ? *data.msgid_plural : record.source;
          }
          continue;
        }
      }
      // Forms are merged only while their units follow one another. A unit that returns to an
      // earlier key after another one starts a new entry.
      if (pending && pending->key != key) flush_pending();
      const std::optional<std::string> marker =
          data.unit_id ? std::optional<std::string>(encode_unit_id_marker(*data.unit_id)) : std::nullopt;
      if (!pending) {
        PoEntry entry;
        // The stored msgid is preferred, because in some modes the source of the unit holds the
        // translation instead. If the first unit seen is form 1 and has no stored msgid, its
        // source is a stopgap until form 0 arrives.
        entry.msgid = data.msgid ? *data.msgid : record.source;
        if (data.msgid_plural) {
          entry.msgid_plural = *data.msgid_plural;
        } else if (plural && n >= 1) {
          entry.msgid_plural = record.source;
        }
        entry.flags = data.flags;
        entry.translator_comments = data.translator_comments;
        entry.extracted_comments = data.extracted_comments;
        entry.references = data.references;
        entry.previous = data.previous;
        if (marker) entry.extracted_comments.push_back(*marker);
        entry.msgctxt = data.msgctxt;
        entry.msgid_line = 1;
        pending = PendingEntry{key, std::move(base), std::move(entry)};
      }
      PoEntry& entry = pending->entry;
      // Form 0 has the real singular text, so it replaces whatever an earlier form put there.
      if (plural && n == 0) entry.msgid = data.msgid ? *data.msgid : record.source;
      // For a form from 1 up the unit's source is the plural text, as po_entry_msgstr_at wrote it,
      // so it can stand in when no msgid_plural came along.
      if (plural && n >= 1 && entry.msgid_plural.empty()) {
        entry.msgid_plural = data.msgid_plural ? *data.msgid_plural : record.source;
      }
      if (plural) {
        // If two units give the same form, the later one counts.
        entry.plural_msgstrs.insert_or_assign(n, target);
      } else {
        entry.msgstr = target;
      }
      // Gettext has no such statuses; "fuzzy" is its mark for a translation that must not be used
      // yet, and msgfmt leaves those out by default. One such form marks the whole entry, as PO
      // flags belong to the message.
      if ((record.status == "draft" || record.status == "rejected") && !has_flag(entry.flags, "fuzzy")) {
        entry.flags.push_back("fuzzy");
      }
      // Joins what the forms say about the message, without repeats. For the unit that has just
      // created the entry this finds everything in place already.
      for (const auto& f : data.flags) push_unique(entry.flags, f);
      for (const auto& c : data.translator_comments) push_unique(entry.translator_comments, c);
      for (const auto& c : data.extracted_comments) push_unique(entry.extracted_comments, c);
      if (marker) push_unique(entry.extracted_comments, *marker);
      for (const auto& p : data.previous) push_unique(entry.previous, p);
      for (const auto& reference : data.references) {
        if (std::find(entry.references.begin(), entry.references.end(), reference) == entry.references.end()) {
          entry.references.push_back(reference);
        }
      }
    }
    // Checked once per batch, so a write error stops the reading after 256 records at most and not
    // at the end of the document.
    if (out.error()) return InterchangeError::make_io(*out.error());
  }
  // A document with no messages still gets its PO header. The order matters for the last entry,
  // which is still pending when the loop ends and must follow the header.
  if (!header_written) write_header();
  flush_pending();
  if (auto failure = out.finish()) return InterchangeError::make_io(std::move(*failure));
  return written;
}

}  // namespace varno
