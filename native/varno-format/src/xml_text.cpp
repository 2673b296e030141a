/*
 * Checks XML characters and resolves entity references, maps workflow states onto one status
 * vocabulary, normalizes locale tags and property keys, and picks the target text for PO export.
 * The functions keep no state of their own; what persists sits in the header or map the caller
 * passes in. Header locales go through normalize_locale_tag before they are stored, so later
 * lookups can compare them byte for byte. The XML checks share one scan that yields the first
 * forbidden code point, and the validate functions turn that into an error message.
 */
#include "varno/xml_text.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>

#include "varno/quote.hpp"
#include "varno/utf8.hpp"

namespace varno {

// Keys compare byte for byte and the first match wins. The result points into the map itself, so
// it lasts only while that entry stays in place; nullptr means the key is absent, which differs
// from an entry with an empty value.
const std::string* find_extension(const OrderedStringMap& map, std::string_view key) noexcept {
  for (const auto& entry : map) {
    if (entry.first == key) return &entry.second;
  }
  return nullptr;
}

// An existing key keeps its position and only its value changes, so entries stay in the order of
// first insertion. Searching before appending is what avoids duplicate keys.
void set_extension(OrderedStringMap& map, std::string_view key, std::string value) {
  for (auto& entry : map) {
    if (entry.first == key) {
      entry.second = std::move(value);
      return;
    }
  }
  map.emplace_back(std::string(key), std::move(value));
}

std::string forbidden_xml_char_message(std::string_view what, std::uint32_t cp) {
  char hex[16];
  // At least four hex digits, more when needed: 0xB prints as U+000B, 0x1FFFE as U+1FFFE.
  std::snprintf(hex, sizeof hex, "%04X", static_cast<unsigned>(cp));
  return std::string(what) + " contains character U+" + hex + ", which is not permitted in XML 1.0";
}

namespace {

// Decodes the next scalar value; invalid UTF-8 yields U+FFFD, which passes.
std::uint32_t next_code_point(std::string_view text, std::size_t& i) noexcept {
  // `i` must be below text.size() on entry, since U8_NEXT reads a byte at once. On return it
  // stands behind the bytes consumed, so a caller's loop advances even over malformed input.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  auto index = static_cast<std::int32_t>(i);
  UChar32 cp = 0;
  U8_NEXT(bytes, index, length, cp);
  i = static_cast<std::size_t>(index);
  return cp < 0 ? 0xFFFDu : static_cast<std::uint32_t>(cp);
}

// The first forbidden code point, if any. ASCII runs are checked bytewise.
std::optional<std::uint32_t> first_forbidden(std::string_view text) noexcept {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<std::uint8_t>(text[i]);
    if (byte < 0x80) {
      // Tab, line feed and carriage return are the only controls below 0x20 that XML 1.0 admits.
      // For an 'a' followed by 0x0B the loop passes the letter and returns 0x0B.
      if (byte < 0x20 && byte != 0x9 && byte != 0xA && byte != 0xD) return byte;
      ++i;
      continue;
    }
    const std::uint32_t cp = next_code_point(text, i);
    if (!is_xml_char(cp)) return cp;
  }
  return std::nullopt;
}

}  // namespace

// Success is std::nullopt, so the message is built only once a forbidden character has turned up;
// `what` opens that message.
IxStatus validate_xml_chars(std::string_view text, std::string_view what) {
  if (auto bad = first_forbidden(text)) return InterchangeError::make_message(forbidden_xml_char_message(what, *bad));
  return std::nullopt;
}

// Takes the decoded number, because a reference such as &#1; is plain ASCII in the source and
// would pass a scan of the raw text.
IxStatus validate_xml_char_reference(std::uint32_t cp) {
  if (!is_xml_char(cp)) return InterchangeError::make_message(forbidden_xml_char_message("XML character reference", cp));
  return std::nullopt;
}

bool is_valid_xml_text(std::string_view text) noexcept { return !first_forbidden(text).has_value(); }

std::optional<char> xml_escape_entity(std::string_view name) noexcept {
  if (name == "lt") return '<';
  if (name == "gt") return '>';
  if (name == "amp") return '&';
  if (name == "apos") return '\'';
  if (name == "quot") return '"';
  return std::nullopt;
}

// The returned count is the only length there is: a four-byte character fills `out` and leaves no
// room for a terminator.
std::size_t encode_utf8_char(std::uint32_t cp, char out[4]) noexcept {
  return encode_utf8(static_cast<char32_t>(cp), out);
}

// `body` is what stands between '&' and ';'. "#x41" loses its prefix, is read in base 16 and gives
// "A"; "#65" gives the same in base 10. Only a lower-case x marks hex, so "#X41" fails.
IxResult<std::string> resolve_entity_reference(std::string_view body) {
  if (!body.empty() && body.front() == '#') {
    std::string_view digits = body.substr(1);
    int base = 10;
    if (!digits.empty() && digits.front() == 'x') {
      digits.remove_prefix(1);
      base = 16;
    }
    std::uint32_t cp = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), cp, base);
    // from_chars stops at the first character that is no digit, so `end` is compared too;
    // otherwise "#12z" would pass as 12. A number beyond 32 bits comes back as an error code.
    // Surrogates have no UTF-8 form and are refused.
    if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size() || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return InterchangeError::make_message("invalid XML character reference: &" + std::string(body) + ";");
    }
    char buffer[4];
    return std::string(buffer, encode_utf8_char(cp, buffer));
  }
  if (auto c = xml_escape_entity(body)) return std::string(1, *c);
  return InterchangeError::make_message("unresolved XML entity reference: &" + std::string(body) + ";");
}

namespace {

// `value` equals the lower-case `word` once its ASCII capitals are made small.
constexpr bool ascii_lower_equals(std::string_view value, std::string_view word) noexcept {
  if (value.size() != word.size()) return false;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != word[i]) return false;
  }
  return true;
}

// One row of a state table. `word` must be lower-case, because ascii_lower_equals folds only the
// incoming value.
struct StatusWord {
  std::string_view word;
  std::string_view status;
};

// N comes from the array, so adding a row needs no change here. A status taken from a row points
// at a string literal and outlives the argument.
template <std::size_t N>
constexpr std::string_view lookup_status(const StatusWord (&table)[N], std::string_view value) noexcept {
  for (const auto& entry : table) {
    if (ascii_lower_equals(value, entry.word)) return entry.status;
  }
  return kDefaultStatusUnknown;
}

// A translation review still due counts as draft, while an l10n or adaptation review still due
// already counts as reviewed. "Needs-Translation" folds onto the second row and gives "new".
constexpr StatusWord kXliff12States[] = {
    {"new", "new"},
    {"needs-translation", "new"},
    {"translated", "translated"},
    {"needs-review-translation", "draft"},
    {"needs-review-l10n", "reviewed"},
    {"needs-review-adaptation", "reviewed"},
    {"signed-off", "approved"},
    {"final", "approved"},
};

constexpr StatusWord kXliff2States[] = {
    {"initial", "new"},
    {"translated", "translated"},
    {"reviewed", "reviewed"},
    {"final", "approved"},
};

// Hyphens are not folded, so "notapproved" and "not-approved" each need a row.
constexpr StatusWord kStatusWords[] = {
    {"new", "new"},
    {"draft", "draft"},
    {"unapproved", "draft"},
    {"notapproved", "draft"},
    {"not-approved", "draft"},
    {"translated", "translated"},
    {"complete", "translated"},
    {"review", "reviewed"},
    {"reviewed", "reviewed"},
    {"approved", "approved"},
    {"final", "approved"},
    {"signed-off", "approved"},
    {"rejected", "rejected"},
};

}  // namespace

std::string_view map_xliff12_state(std::string_view value) noexcept { return lookup_status(kXliff12States, value); }

std::string_view map_xliff2_state(std::string_view value) noexcept { return lookup_status(kXliff2States, value); }

std::string_view map_status_word(std::string_view value) noexcept { return lookup_status(kStatusWords, value); }

bool is_status_property_type(std::string_view type) noexcept {
  if (type == "status" || type == "x-status") return true;
  // "x-review-status" matches, while "review-status" does not, for want of the prefix. The
  // comparison is case-sensitive.
  return type.size() >= 8 && type.starts_with("x-") && type.ends_with("-status");
}

namespace {
constexpr bool is_ascii_alpha(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr char to_lower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char to_upper(char c) noexcept { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
}  // namespace

// Cuts at '-' or '_' and rejoins with '-'. The first piece becomes lower-case, later two-letter
// pieces upper-case and four-letter pieces title-case; other pieces stay as they are. "ZH_hant_tw"
// becomes "zh-Hant-TW" and "es_419" becomes "es-419".
std::string normalize_locale_tag(std::string_view tag) {
  std::string out;
  out.reserve(tag.size());
  std::size_t start = 0;
  bool first = true;
  while (true) {
    std::size_t end = start;
    while (end < tag.size() && tag[end] != '-' && tag[end] != '_') ++end;
    const std::string_view piece = tag.substr(start, end - start);
    if (first) {
      for (char c : piece) out += to_lower(c);
      first = false;
    } else {
      out += '-';
      const bool letters = std::all_of(piece.begin(), piece.end(), is_ascii_alpha);
      if (piece.size() == 2 && letters) {
        for (char c : piece) out += to_upper(c);
      } else if (piece.size() == 4 && letters) {
        out += to_upper(piece[0]);
        for (std::size_t k = 1; k < 4; ++k) out += to_lower(piece[k]);
      } else {
        out += piece;
      }
    }
    // After a trailing separator `start` equals tag.size(), which substr accepts, so an empty last
    // piece is read and "en-" keeps its hyphen.
    if (end >= tag.size()) break;
    start = end + 1;
  }
  return out;
}

// Compares without building copies. Case is ignored throughout, whereas normalize_locale_tag
// leaves longer pieces alone: "sl-ROZAJ" equals "sl-rozaj" here, though their normalized forms
// differ.
bool locale_tags_equal(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i] == '_' ? '-' : to_lower(a[i]);
    char y = b[i] == '_' ? '-' : to_lower(b[i]);
    if (x != y) return false;
  }
  return true;
}

std::string primary_language_subtag(std::string_view tag) {
  std::string out;
  for (char c : tag) {
    if (c == '-' || c == '_') break;
    out += to_lower(c);
  }
  return out;
}

void set_source_locale(DocumentHeader& header, std::string_view tag) {
  // The first usable tag wins and later ones are ignored. "*all*" names no single language, so it
  // must not take the slot.
  if (tag.empty() || tag == "*all*" || !header.source_locale.empty()) return;
  header.source_locale = normalize_locale_tag(tag);
  header.source_language = primary_language_subtag(header.source_locale);
}

void add_target_locale(DocumentHeader& header, std::string_view tag) {
  if (tag.empty()) return;
  add_normalized_target_locale(header, normalize_locale_tag(tag));
}

// `t` must already be normalized, as known locales are found by exact comparison. Both lists grow
// together here, so a language may repeat: de-DE and de-AT add "de" twice. target_locale is kept
// only while there is a single locale; a second distinct one clears it.
void add_normalized_target_locale(DocumentHeader& header, std::string t) {
  if (t.empty()) return;
  // The usual case while units stream by: the one known target locale again,
  // which would leave the header exactly as it is.
  if (header.target_locales.size() == 1 && header.target_locales.front() == t && header.target_locale == t &&
      header.target_language == std::string_view(t).substr(0, t.find('-'))) {
    return;
  }
  bool known = false;
  for (const auto& existing : header.target_locales) known = known || existing == t;
  // Taken before the push_back below, which would hide that this is the first locale.
  const bool was_empty = header.target_locales.empty();
  if (!known) {
    header.target_languages.push_back(primary_language_subtag(t));
    header.target_locales.push_back(t);
  }
  if ((known && header.target_locales.size() == 1) || (!known && was_empty)) {
    header.target_language = primary_language_subtag(t);
    header.target_locale = std::move(t);
  } else {
    header.target_locale.reset();
    header.target_language.reset();
  }
}

std::string replace_chars_with_underscore(std::string_view text, char first, char second) {
  std::string out(text);
  for (char& c : out) {
    if (c == first || c == second) c = '_';
  }
  return out;
}

std::string ascii_lowercase_copy(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = to_lower(c);
  return out;
}

std::string normalize_property_key(std::string_view text) {
  // "Max Length-Px" becomes "max_length_px".
  return replace_chars_with_underscore(ascii_lowercase_copy(text), ' ', '-');
}

std::string_view trim_ascii_space(std::string_view text) noexcept {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::string trim_unicode_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    if (!u_isUWhiteSpace(static_cast<UChar32>(next_code_point(text, next)))) break;
    begin = next;
  }
  // `end` moves only behind a character that is not white space, so inner spaces stay: in " a b "
  // `begin` is 1 and `end` stops at 4. Blank text leaves both at text.size() and gives an empty
  // string.
  std::size_t end = begin;
  std::size_t i = begin;
  while (i < text.size()) {
    const std::uint32_t cp = next_code_point(text, i);
    if (!u_isUWhiteSpace(static_cast<UChar32>(cp))) end = i;
  }
  return std::string(text.substr(begin, end - begin));
}

std::string normalize_trimmed_property_key(std::string_view text) {
  // Trimming must come first, since outer spaces would otherwise turn into underscores.
  return normalize_property_key(trim_unicode_space(text));
}

// The record's own target goes first, then the pair for the header's locale, then a lone pair. An
// empty optional means there is no translation and is not an error; several pairs without a target
// locale are one, as nothing decides between them.
IxResult<std::optional<std::string>> select_po_target_text(const InterchangeRecord& record,
                                                           const DocumentHeader& header) {
  if (record.target) return std::optional<std::string>(*record.target);
  if (header.target_locale) {
    // Both sides are normalized, so a pair stored under "de_de" matches "de-DE".
    const std::string wanted = normalize_locale_tag(*header.target_locale);
    for (const auto& [locale, text] : record.target_pairs) {
      if (normalize_locale_tag(locale) == wanted) return std::optional<std::string>(text);
    }
    return std::optional<std::string>();
  }
  if (record.target_pairs.empty()) return std::optional<std::string>();
  if (record.target_pairs.size() == 1) return std::optional<std::string>(record.target_pairs.front().second);
  return InterchangeError::make_message("translation unit " + record.unit_id +
                                        " has multiple targets; select a target locale for PO export");
}

}  // namespace varno
