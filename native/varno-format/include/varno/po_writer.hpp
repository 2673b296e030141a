#pragma once

// Units to gettext PO entries and their PO text: the header entry built from
// document extensions, entries grouped from the units of their plural forms,
// every string on one line, "\n" line ends. A document is written as PO by
// the package's PO exporter, which lays its entries out itself; these are
// the pieces the native conversions to and from XLIFF and TMX share.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "varno/po_parser.hpp"
#include "varno/po_reader.hpp"
#include "varno/unit.hpp"

namespace varno {

struct PoHeader {
  std::vector<StringPair> pairs;
  std::vector<std::string> translator_comments;
  std::vector<std::string> extracted_comments;
  std::vector<std::string> flags;
  std::vector<std::string> previous;
};

std::string escape_po_string(std::string_view text);
std::string format_po_references(const std::vector<PoReference>& references);
// References as the extension text keeps them: items joined with ", ", which
// reads back exactly (`parse_stored_po_references`).
std::string format_stored_po_references(const std::vector<PoReference>& references);
std::string encode_po_metadata_json(const std::vector<StringPair>& pairs);
PoResult<std::vector<StringPair>> parse_po_metadata_json(std::string_view text);
bool is_gettext_domain_header_unit(const OrderedStringMap& extensions);
void set_header_pair(std::vector<StringPair>& pairs, std::string_view key, std::string value);
// (present, index): an id ending in "[N]" whose "[" is not its first character.
std::optional<std::uint32_t> parse_plural_id_suffix(std::string_view unit_id, std::string_view* base = nullptr);
const std::string* find_po_extension(const OrderedStringMap& extensions, std::string_view plain_key);
std::string normalize_po_locale(std::string_view tag);

PoResult<PoHeader> build_po_header(const OrderedStringMap& extensions, const std::optional<std::string>& target_locale);
// The pairs every written header carries: the UTF-8 content type, the 8bit
// transfer encoding and, with a target locale, the language.
void apply_po_header_defaults(PoHeader& header, const std::optional<std::string>& target_locale);
PoResult<std::vector<PoEntry>> unit_to_po_entry(const std::vector<UnitEntry>& units,
                                                const std::optional<std::string>& target_locale, PoMode mode,
                                                std::optional<std::uint32_t> nplurals);

// Units to the entries `unit_to_po_entry` builds (no plural form left out),
// one entry at a time: an entry goes to `ready` once the next unit starts
// another. Only catalogs whose units come entry by entry and whose messages
// are all distinct stream: `add` and `finish` answer false (and stay false)
// for a unit of an entry handed over earlier, a message that may repeat an
// earlier one, or a unit the whole build refuses. Such a catalog is built
// whole, which settles each case as it always has.
class PoEntryStream {
 public:
  PoEntryStream(std::optional<std::string> target_locale, PoMode mode);
  // Reads the unit in place, moving texts out of it.
  bool add(const std::string& unit_id, InterchangeUnit& unit, std::vector<PoEntry>& ready);
  // The last entry to `ready`.
  bool finish(std::vector<PoEntry>& ready);

 private:
  bool broken();

  std::optional<std::string> target_locale_;
  std::string wanted_;
  PoMode mode_;
  std::optional<PoEntry> open_;
  std::string open_key_;
  std::string open_base_;
  // 64-bit hashes, open addressed: a catalog's worth costs 16 bytes an entry.
  class HashSet {
   public:
    // False when `hash` was in the set already.
    bool insert(std::uint64_t hash);

   private:
    std::vector<std::uint64_t> slots_ = std::vector<std::uint64_t>(1024, 0);
    std::size_t size_ = 0;
  };

  HashSet finished_keys_;  // the entry keys seen
  HashSet messages_;       // the messages handed over
  bool broken_ = false;
};

void append_po_header(std::string& out, const PoHeader& header);
void append_po_entry(std::string& out, const PoEntry& entry);

// The warning for a plural form the catalog's nplurals leaves no msgstr for.
std::string dropped_plural_form_warning(std::string_view unit_id, std::uint32_t index, std::uint32_t nplurals);

}  // namespace varno
