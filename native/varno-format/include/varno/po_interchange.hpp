#pragma once

// PO data in XLIFF 1.2 and TMX 1.4: writing PO headers and entries with the
// x-po-* vocabulary that keeps every PO detail, reading that vocabulary back
// from unit markup, and the streaming conversions between PO files and
// XLIFF or TMX files.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "varno/interchange_error.hpp"
#include "varno/interchange_reader.hpp"
#include "varno/po_parser.hpp"
#include "varno/po_reader.hpp"
#include "varno/po_writer.hpp"
#include "varno/unit.hpp"
#include "varno/xml_writer.hpp"

namespace varno {

enum class PoInterchangeFormat { Xliff, Tmx };

InterchangeError po_error_to_interchange(const PoError& error);

// label + " contains U+XXXX, which is not permitted in XML 1.0".
IxStatus check_xml_text_chars(std::string_view text, std::string_view label);
IxStatus validate_po_entry_chars(const PoEntry& entry);

// The form indexes of an entry: 0 for a singular entry; 0 and the stored
// plural indexes, ascending, for a plural entry.
std::vector<std::uint32_t> po_entry_plural_indexes(const PoEntry& entry);

struct PoFormText {
  std::string source;
  std::optional<std::string> target;
};
PoFormText po_entry_msgstr_at(const PoEntry& entry, std::uint32_t index, PoMode mode);

struct PoInterchangeLocales {
  std::optional<std::string> source_locale;
  std::optional<std::string> target_locale;
};

void write_xliff_file_header(XmlWriter& xml, std::string_view original, const PoHeader& header,
                             const PoInterchangeLocales& locales);
void write_tmx_header(XmlWriter& xml, const PoHeader& header, const PoInterchangeLocales& locales);
std::uint64_t write_po_xliff_unit(XmlWriter& xml, const PoEntry& entry, std::uint64_t number, PoMode mode);
std::uint64_t write_po_tmx_unit(XmlWriter& xml, const PoEntry& entry, std::uint64_t number,
                                const PoInterchangeLocales& locales, PoMode mode);

// The body of export_base_po_interchange: the units of a PO-derived document
// as XLIFF or TMX; the number of trans-unit or tu elements written.
IxResult<std::uint64_t> write_po_interchange(const std::string& path, const std::vector<UnitEntry>& units,
                                             std::string_view source_locale,
                                             const std::optional<std::string>& target_locale,
                                             const OrderedStringMap& extensions, PoMode mode,
                                             PoInterchangeFormat format);

// The file `write_po_interchange` writes, entry by entry: the header on
// `open`, then each entry as `PoEntryStream` hands it over. A failure is the
// whole road's to report: the caller discards the file and writes the
// catalog with `write_po_interchange`, which checks everything first.
class PoInterchangeStream {
 public:
  static IxResult<PoInterchangeStream> open(const std::string& path, std::string_view source_locale,
                                            const std::optional<std::string>& target_locale,
                                            const OrderedStringMap& extensions, PoMode mode,
                                            PoInterchangeFormat format);
  IxStatus write(const PoEntry& entry);
  // The number of trans-unit or tu elements written.
  IxResult<std::uint64_t> close();

 private:
  PoInterchangeStream(XmlWriter&& xml, PoInterchangeLocales locales, PoMode mode, PoInterchangeFormat format)
      : xml_(std::move(xml)), locales_(std::move(locales)), mode_(mode), format_(format) {}

  XmlWriter xml_;
  PoInterchangeLocales locales_;
  PoMode mode_;
  PoInterchangeFormat format_;
  std::uint64_t count_ = 0;
  std::uint64_t number_ = 0;
};

// The PO road of convert_interchange: a PO file streamed into XLIFF or TMX.
IxResult<std::uint64_t> convert_po_to_interchange(const std::string& source_path, const std::string& target_path,
                                                  const std::optional<std::string>& source_language,
                                                  const std::optional<std::string>& target_language, PoMode mode,
                                                  PoInterchangeFormat format);

// PO data carried in the markup of one unit.
struct UnitPoData {
  std::vector<std::string> flags;
  std::vector<PoReference> references;
  std::vector<std::string> previous;
  std::vector<std::string> translator_comments;
  std::vector<std::string> extracted_comments;
  std::optional<std::string> msgid;
  std::optional<std::string> msgctxt;
  std::optional<std::string> msgid_plural;
  std::optional<std::string> entry_index;
  std::optional<std::string> metadata_json;
  std::optional<std::string> unit_id;
  std::optional<std::uint32_t> plural_index;
  bool header = false;
};

IxResult<UnitPoData> scan_unit_po_data(std::string_view raw_markup);
// The props of an XLIFF file before its first unit, by normalized type.
IxResult<OrderedStringMap> scan_xliff_header_properties(const std::string& path);

// XLIFF or TMX to PO; the number of entries written after the header.
IxResult<std::uint64_t> convert_interchange_to_po(const std::string& source_path, const std::string& target_path,
                                                  bool is_xliff, const std::optional<std::string>& source_language,
                                                  const std::optional<std::string>& target_language, ReaderMode mode,
                                                  std::vector<std::string>* warnings = nullptr);

}  // namespace varno
