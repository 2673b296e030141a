#pragma once

// Shared pieces of the XLIFF, TMX and PO code: XML 1.0 character checks,
// references, the status vocabularies, locale tags and property keys.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "varno/interchange_error.hpp"
#include "varno/interchange_record.hpp"
#include "varno/unit.hpp"

namespace varno {

// The Char production of XML 1.0.
constexpr bool is_xml_char(std::uint32_t cp) noexcept {
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
         (cp >= 0x10000 && cp <= 0x10FFFF);
}

// what + " contains character U+XXXX, which is not permitted in XML 1.0".
std::string forbidden_xml_char_message(std::string_view what, std::uint32_t cp);
// Fails at the first character (of UTF-8 `text`) outside the XML 1.0 set;
// bytes that are not UTF-8 count as U+FFFD's failure-free replacement and pass.
IxStatus validate_xml_chars(std::string_view text, std::string_view what);
IxStatus validate_xml_char_reference(std::uint32_t cp);
bool is_valid_xml_text(std::string_view text) noexcept;

// The character of one of the five predefined entities (exact name), or nothing.
std::optional<char> xml_escape_entity(std::string_view name) noexcept;
// UTF-8 encoding of a scalar value into `out`; returns the length (1 to 4).
std::size_t encode_utf8_char(std::uint32_t cp, char out[4]) noexcept;
// The body of a reference (between '&' and ';') as text. Character
// references need only denote a scalar value; other names must be one of the
// five predefined entities.
IxResult<std::string> resolve_entity_reference(std::string_view body);

// Status words. Each returns one of the seven native status texts.
inline constexpr std::string_view kDefaultStatusUnknown = "unknown";
std::string_view map_xliff12_state(std::string_view value) noexcept;
std::string_view map_xliff2_state(std::string_view value) noexcept;
std::string_view map_status_word(std::string_view value) noexcept;
bool is_status_property_type(std::string_view lowercase_type) noexcept;

// Locale tags.
std::string normalize_locale_tag(std::string_view tag);
bool locale_tags_equal(std::string_view a, std::string_view b) noexcept;
std::string primary_language_subtag(std::string_view tag);
void set_source_locale(DocumentHeader& header, std::string_view tag);
void add_target_locale(DocumentHeader& header, std::string_view tag);
// add_target_locale for a tag already in the form normalize_locale_tag gives.
void add_normalized_target_locale(DocumentHeader& header, std::string tag);

// Keys.
std::string replace_chars_with_underscore(std::string_view text, char first, char second);
std::string ascii_lowercase_copy(std::string_view text);
std::string normalize_property_key(std::string_view text);
std::string normalize_trimmed_property_key(std::string_view text);
// ASCII white space trimmed at both ends.
std::string_view trim_ascii_space(std::string_view text) noexcept;
// Unicode White_Space trimmed at both ends.
std::string trim_unicode_space(std::string_view text);

// The one target text a record contributes to a PO translation.
IxResult<std::optional<std::string>> select_po_target_text(const InterchangeRecord& record,
                                                           const DocumentHeader& header);

}  // namespace varno
