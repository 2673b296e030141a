#pragma once

// An open PO file as a source of units: the header entry, the document
// header derived from it, and the split of entries into units (one per
// plural form), with unit ids kept unique within the file.

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "varno/po_parser.hpp"
#include "varno/unit.hpp"
#include "varno/unit_id_registry.hpp"

namespace varno {

enum class PoMode { Auto, Gettext, Source, TargetAsSource };

PoResult<PoMode> parse_po_mode(std::string_view text);
PoResult<PoMode> parse_optional_po_mode(const std::optional<std::string>& text, PoMode fallback);
std::string_view po_mode_name(PoMode mode) noexcept;
// "auto" resolved from the file name: source for a .pot file, else gettext.
PoMode resolve_po_mode(PoMode mode, std::string_view path) noexcept;

inline constexpr std::string_view kUnitIdMarkerPrefix = "varno-unit-id-v1:";
std::optional<std::string> decode_unit_id_marker(std::string_view text);
std::string encode_unit_id_marker(std::string_view unit_id);

// The unit id a PO reader computes for an entry before it is made unique:
// msgctxt, U+0004 and msgid when the msgctxt is not empty, else the msgid;
// "po-" and the entry index when that text is empty or not XML 1.0 text.
std::string po_entry_natural_id(const std::optional<std::string>& msgctxt, std::string_view msgid,
                                std::uint64_t index);

struct PoHeaderComments {
  std::vector<std::string> translator;
  std::vector<std::string> extracted;
  std::vector<std::string> flags;
  std::vector<std::string> previous;
};

struct PoReaderState {
  std::unique_ptr<PoInput> input;
  std::vector<StringPair> header_fields;
  PoHeaderComments header_comments;
  DocumentHeader header;
  std::optional<PoEntry> pending;
  PoEntry scratch;  // the entry being turned into units; its storage is reused
  std::deque<UnitEntry> ready;
  std::uint64_t entry_counter = 0;
  UnitIdRegistry ids;
  PoMode mode = PoMode::Gettext;
  std::optional<std::string> source_locale;
  std::optional<std::string> target_locale;
  // The plural category of each gettext index, from the locale and header.
  std::vector<std::optional<NativePluralCategory>> plural_categories;

  bool exhausted() const noexcept { return !pending && ready.empty() && input->finished(); }
};

PoResult<std::unique_ptr<PoReaderState>> open_po_input(std::string path, std::optional<std::string> source_locale,
                                                       std::optional<std::string> target_locale, PoMode mode);

struct PoBatch {
  std::vector<UnitEntry> units;
  std::optional<PoError> error;
  bool exhausted = false;
};

// `storage` lends its capacity to the batch's units (any units it holds are
// dropped), so that a caller reading many batches can hand the vector of
// one back for the next instead of allocating it anew.
PoBatch read_po_unit_batch(PoReaderState& reader, std::size_t batch_size, std::vector<UnitEntry>&& storage = {});

// Keeps the unit ids and message keys the reader has seen in memory up to
// these bounds (both tables), for a caller that holds every unit anyway.
inline void set_po_key_memory_limits(PoReaderState& reader, std::size_t max_entries, std::size_t max_bytes) noexcept {
  reader.ids.set_memory_limits(max_entries, max_bytes);
  reader.input->set_key_memory_limits(max_entries, max_bytes);
}

PoResult<std::string> register_unique_unit_id(PoReaderState& reader, std::string_view candidate);

// The header values for building a document.
DocumentHeader po_reader_document_header(const PoReaderState& reader);

}  // namespace varno
