#include "varno/po_writer.hpp"
#include "varno/quote.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cerrno>
#include <map>
#include <type_traits>
#include <unordered_map>
#include <nlohmann/json.hpp>

#include "varno/po_text.hpp"

namespace varno {

namespace {

std::vector<std::string> split_keep_last(std::string_view text) {
  std::vector<std::string> lines;
  while (true) {
    const std::size_t lf = text.find('\n');
    lines.emplace_back(text.substr(0, lf));
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  return lines;
}

// Lines without a final empty one; a CR before each LF dropped.
std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const std::size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  return lines;
}

std::vector<std::string> extension_lines(const OrderedStringMap& extensions, std::string_view key) {
  const std::string* value = find_po_extension(extensions, key);
  if (value == nullptr) return {};
  return split_keep_last(*value);
}

const std::string* first_value(const OrderedStringMap& map, std::string_view key) {
  for (const auto& [k, v] : map) {
    if (k == key) return &v;
  }
  return nullptr;
}

void push_unique(std::vector<std::string>& list, const std::string& text) {
  if (std::find(list.begin(), list.end(), text) == list.end()) list.push_back(text);
}

// Appends `text` escaped as a PO string: the seven C escapes, a backslash
// before a double quote and a backslash, everything else unchanged. Runs of
// plain bytes are copied whole.
void append_escaped(std::string& out, std::string_view text) {
  static constexpr std::array<char, 256> kEscape = [] {
    std::array<char, 256> table{};
    table[static_cast<unsigned char>('\a')] = 'a';
    table[static_cast<unsigned char>('\b')] = 'b';
    table[static_cast<unsigned char>('\t')] = 't';
    table[static_cast<unsigned char>('\n')] = 'n';
    table[static_cast<unsigned char>('\v')] = 'v';
    table[static_cast<unsigned char>('\f')] = 'f';
    table[static_cast<unsigned char>('\r')] = 'r';
    table[static_cast<unsigned char>('"')] = '"';
    table[static_cast<unsigned char>('\\')] = '\\';
    return table;
  }();
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char escape = kEscape[static_cast<unsigned char>(text[i])];
    if (escape == 0) continue;
    out.append(text.data() + run, i - run);
    out += '\\';
    out += escape;
    run = i + 1;
  }
  out.append(text.data() + run, text.size() - run);
}

// Each line of each comment (split at every "\n", a final empty piece kept)
// as the prefix, one space and the line.
void append_comment_lines(std::string& out, std::string_view prefix, const std::vector<std::string>& comments) {
  for (const auto& comment : comments) {
    std::string_view rest = comment;
    while (true) {
      const std::size_t lf = rest.find('\n');
      out += prefix;
      out += ' ';
      out += rest.substr(0, lf);
      out += '\n';
      if (lf == std::string_view::npos) break;
      rest.remove_prefix(lf + 1);
    }
  }
}

// Escaped strings longer than this go on continuation lines of at most this
// many bytes: PO readers, ours included, bound the length of a line.
constexpr std::size_t kWrapBytes = 65536;

// Where a continuation line may end, at or before `end`: never inside a
// UTF-8 sequence nor between a backslash and the character it escapes.
std::size_t wrap_point(std::string_view escaped, std::size_t start, std::size_t end) {
  if (end >= escaped.size()) return escaped.size();
  while (end > start + 1 && (static_cast<unsigned char>(escaped[end]) & 0xC0) == 0x80) --end;
  std::size_t backslashes = 0;
  while (end - backslashes > start && escaped[end - 1 - backslashes] == '\\') ++backslashes;
  if (backslashes % 2 == 1) --end;
  return end;
}

// The quoted value after a keyword and its space: one string, or for a long
// value an empty first string and continuation lines.
void append_string_value(std::string& out, std::string_view text) {
  if (text.size() <= kWrapBytes / 2) {
    out += '"';
    append_escaped(out, text);
    out += "\"\n";
    return;
  }
  std::string escaped;
  escaped.reserve(text.size() + text.size() / 8);
  append_escaped(escaped, text);
  if (escaped.size() <= kWrapBytes) {
    out += '"';
    out += escaped;
    out += "\"\n";
    return;
  }
  out += "\"\"\n";
  const std::string_view all = escaped;
  std::size_t at = 0;
  while (at < all.size()) {
    const std::size_t end = wrap_point(all, at, at + kWrapBytes);
    out += '"';
    out += all.substr(at, end - at);
    out += "\"\n";
    at = end;
  }
}

void append_quoted(std::string& out, std::string_view keyword, std::string_view text) {
  out += keyword;
  out += ' ';
  append_string_value(out, text);
}

void append_joined(std::string& out, const std::vector<std::string>& items, std::string_view separator) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += separator;
    out += items[i];
  }
}

void append_references(std::string& out, const std::vector<PoReference>& references) {
  for (std::size_t i = 0; i < references.size(); ++i) {
    if (i > 0) out += ' ';
    out += references[i].path;
    if (!references[i].line.empty()) {
      out += ':';
      out += references[i].line;
    }
  }
}

bool is_translator_comment(const InterchangeComment& comment) {
  const std::string* kind = first_value(comment.extensions, "po_comment_kind");
  return kind != nullptr && *kind == "translator";
}

// A copy of `text`, or the text itself when the unit is being consumed.
template <class Text>
std::string take(Text& text) {
  if constexpr (std::is_const_v<Text>) {
    return text;
  } else {
    return std::move(text);
  }
}

// The translation a unit gives its entry: its target of the requested
// locale, else its own target, which is that locale's; a target of another
// locale never stands in for it. Without a locale, the unit's one target.
// `wanted` is the normalised target locale.
template <class Unit>
PoResult<std::string> unit_translation(const std::string& unit_id, Unit& unit,
                                       const std::optional<std::string>& target_locale, const std::string& wanted) {
  if (target_locale) {
    for (auto& [locale, target] : unit.targets) {
      if (normalize_po_locale(locale) == wanted) return target.text ? take(*target.text) : std::string{};
    }
    return unit.target ? take(*unit.target) : std::string{};
  }
  if (unit.targets.size() > 1) {
    return PoError::msg("translation unit " + unit_id +
                        " has multiple targets; select a target locale for PO export");
  }
  if (unit.targets.size() == 1) {
    auto& text = unit.targets.front().second.text;
    return text ? take(*text) : std::string{};
  }
  return unit.target ? take(*unit.target) : std::string{};
}

// The last value of `key` in an extension list: a later pair replaces an
// earlier one.
template <class Map>
auto last_value(Map& map, std::string_view key) -> decltype(&map.front().second) {
  decltype(&map.front().second) found = nullptr;
  for (auto& [k, v] : map) {
    if (k == key) found = &v;
  }
  return found;
}

// Builds the entry of the unit that first produces its key. When the unit is
// being consumed, texts it no longer needs afterwards are moved out of it:
// the extension values read here, its comments' texts, its plural text and
// the source text that becomes the msgid. (Later steps for this unit read
// only its targets, its comments' kinds, and its plural or source text when
// the entry has no plural text, which then was empty.)
template <class Unit>
PoEntry new_entry(const std::string& unit_id, Unit& unit, PoMode mode, std::string* kept_base) {
  auto& extensions = unit.extensions;
  PoEntry entry;
  const std::size_t eot = unit_id.find('\x04');
  const bool split = eot != std::string::npos;
  auto* const po_msgid = last_value(extensions, "po_msgid");
  auto* const kept_id = last_value(extensions, "varno_unit_id");
  if (auto* v = po_msgid) {
    entry.msgid = take(*v);
  } else if (split) {
    entry.msgid = unit_id.substr(eot + 1);
  } else if (mode == PoMode::TargetAsSource) {
    entry.msgid = unit_id;
  } else {
    // The source is not read again for this unit: a unit without plural
    // data takes its plural text from the entry only when it already has one.
    entry.msgid = take(unit.source);
  }
  if (auto* v = last_value(extensions, "po_msgctxt")) {
    entry.msgctxt = take(*v);
  } else if (split) {
    entry.msgctxt = unit_id.substr(0, eot);
  } else {
    for (const auto& comment : unit.comments) {
      if (comment.context_key) {
        entry.msgctxt = *comment.context_key;
        break;
      }
    }
  }
  if (auto* v = last_value(extensions, "po_msgid_plural")) {
    entry.msgid_plural = take(*v);
  } else if (unit.plural) {
    entry.msgid_plural = take(unit.plural->variant);
  }
  if (const auto* v = last_value(extensions, "flags")) {
    std::string_view rest = *v;
    while (true) {
      const std::size_t comma = rest.find(',');
      const std::string_view piece = po_trim(rest.substr(0, comma));
      if (!piece.empty() && piece != "fuzzy") entry.flags.emplace_back(piece);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  if (auto* v = last_value(extensions, "references")) {
    entry.references = parse_stored_po_references(*v);
  }
  if (const auto* v = last_value(extensions, "po_previous")) entry.previous = split_lines(*v);
  for (auto& comment : unit.comments) {
    (is_translator_comment(comment) ? entry.translator_comments : entry.extracted_comments)
        .push_back(take(comment.context));
  }
  std::string id_base = unit_id;
  if (unit.plural) {
    std::string_view base;
    if (parse_plural_id_suffix(unit_id, &base)) id_base = std::string(base);
  }
  if (kept_id != nullptr) id_base = take(*kept_id);
  // The id matches when reading the entry back computes it again.
  const bool matches = !entry.msgid.empty() && po_is_xml_text(entry.msgid) &&
                       po_entry_natural_id(entry.msgctxt, entry.msgid, 0) == id_base;
  const bool add_marker = kept_id != nullptr ? !matches : (po_msgid == nullptr && !matches);
  if (add_marker) entry.extracted_comments.push_back(encode_unit_id_marker(id_base));
  *kept_base = std::move(id_base);
  entry.msgid_line = 1;
  return entry;
}

// An open-addressing index of positions 0..n-1 by a key that the caller
// derives from the position itself, so that no key is stored twice and no
// node is allocated per entry. `key_of(position)` gives the key and `hash`
// hashes one.
template <class Key, class Hash>
class PositionIndex {
 public:
  explicit PositionIndex(std::size_t expected) {
    std::size_t capacity = 16;
    while (capacity < expected * 2) capacity *= 2;
    slots_.assign(capacity, Slot{});
  }

  // The position already indexed under `key`, or `position` after indexing
  // it there.
  template <class KeyOf>
  std::size_t find_or_insert(const Key& key, std::size_t position, const KeyOf& key_of) {
    const std::size_t hash = Hash{}(key);
    std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      Slot& slot = slots_[i];
      if (slot.position == kEmpty) {
        slot = Slot{hash, position};
        if (++size_ * 2 > slots_.size()) grow();
        return position;
      }
      if (slot.hash == hash && key_of(slot.position) == key) return slot.position;
    }
  }

 private:
  static constexpr std::size_t kEmpty = static_cast<std::size_t>(-1);
  struct Slot {
    std::size_t hash = 0;
    std::size_t position = kEmpty;
  };

  void grow() {
    std::vector<Slot> old(slots_.size() * 2, Slot{});
    old.swap(slots_);
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
      if (slot.position == kEmpty) continue;
      std::size_t i = slot.hash & mask;
      while (slots_[i].position != kEmpty) i = (i + 1) & mask;
      slots_[i] = slot;
    }
  }

  std::vector<Slot> slots_;
  std::size_t size_ = 0;
};

// A message as gettext identifies it, viewed in the entry that holds it:
// the msgid alone, or "\x01", the context, "\x04" and the msgid. Keys are
// equal when those byte strings are, whichever parts they come from.
struct MessageKey {
  bool has_context;
  std::string_view context;
  std::string_view msgid;

  template <class Visit>
  void pieces(const Visit& visit) const {
    if (has_context) {
      visit(std::string_view("\x01", 1));
      visit(context);
      visit(std::string_view("\x04", 1));
    }
    visit(msgid);
  }

  std::size_t size() const noexcept { return has_context ? context.size() + msgid.size() + 2 : msgid.size(); }

  bool operator==(const MessageKey& other) const {
    if (size() != other.size()) return false;
    std::array<std::string_view, 4> theirs{};
    std::size_t count = 0;
    other.pieces([&](std::string_view piece) { theirs[count++] = piece; });
    std::size_t at = 0;
    bool equal = true;
    pieces([&](std::string_view piece) {
      while (equal && !piece.empty()) {
        while (theirs[at].empty()) ++at;
        const std::size_t n = std::min(piece.size(), theirs[at].size());
        if (piece.substr(0, n) != theirs[at].substr(0, n)) equal = false;
        piece.remove_prefix(n);
        theirs[at].remove_prefix(n);
      }
    });
    return equal;
  }
};

// FNV-1a over the key's bytes, so that equal byte strings hash alike.
struct MessageKeyHash {
  std::size_t operator()(const MessageKey& key) const noexcept {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    key.pieces([&](std::string_view piece) {
      for (const char c : piece) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
      }
    });
    return static_cast<std::size_t>(hash ^ (hash >> 29));
  }
};

MessageKey message_key(const PoEntry& entry) {
  return entry.msgctxt ? MessageKey{true, *entry.msgctxt, entry.msgid} : MessageKey{false, {}, entry.msgid};
}

// Where a unit goes: the key of its entry, the plural form it gives, and
// whether a catalog of `nplurals` forms leaves it out.
struct UnitPlace {
  std::string key;
  std::uint32_t plural_index = 0;
  bool left_out = false;
};

template <class Unit>
UnitPlace place_of(const std::string& unit_id, const Unit& unit, std::optional<std::uint32_t> nplurals) {
  UnitPlace place;
  std::optional<std::uint32_t> index;
  const std::string* gettext_index = unit.plural ? first_value(unit.plural->extensions, "gettext_index") : nullptr;
  if (gettext_index == nullptr) gettext_index = first_value(unit.extensions, "gettext_index");
  if (gettext_index != nullptr) index = parse_po_u32(*gettext_index);
  std::string_view base;
  // The "[N]" suffix marks a plural form only on units with plural data;
  // other ids ending in brackets are ordinary ids of their own entries.
  if (!index && unit.plural) index = parse_plural_id_suffix(unit_id, &base);
  place.plural_index = index.value_or(0);
  if (const std::string* entry_index = first_value(unit.extensions, "po_entry_index")) {
    place.key.reserve(9 + entry_index->size());
    place.key += "po-entry-";
    place.key += *entry_index;
  } else if (unit.plural && parse_plural_id_suffix(unit_id, &base)) {
    place.key = std::string(base);
  } else {
    place.key = unit_id;
  }
  place.left_out = unit.plural && nplurals && place.plural_index >= *nplurals;
  return place;
}

// The unit's translation, plural form, comments and draft state added to
// the entry it belongs to (`joined`: an entry an earlier unit made).
template <class Unit>
std::optional<PoError> add_to_entry(PoEntry& entry, bool joined, const std::string& unit_id, Unit& unit,
                                    std::uint32_t plural_index, const std::optional<std::string>& target_locale,
                                    const std::string& wanted) {
  auto text = unit_translation(unit_id, unit, target_locale, wanted);
  if (!text.ok()) return std::move(*text.error);
  if (!unit.plural && entry.msgid_plural.empty()) {
    entry.msgstr = std::move(*text.value);
  } else {
    if (entry.msgid_plural.empty()) entry.msgid_plural = unit.plural ? unit.plural->variant : unit.source;
    if (entry.msgid_plural.empty()) {
      // Plural data without a plural text: written as a singular entry,
      // so its translation must not go to a msgstr[N] nobody writes.
      if (plural_index == 0) entry.msgstr = std::move(*text.value);
    } else {
      entry.plural_msgstrs.insert_or_assign(plural_index, std::move(*text.value));
    }
  }
  if (joined) {
    for (const auto& comment : unit.comments) {
      push_unique(is_translator_comment(comment) ? entry.translator_comments : entry.extracted_comments,
                  comment.context);
    }
  }
  if (unit.status == NativeTranslationStatus::Draft &&
      std::find(entry.flags.begin(), entry.flags.end(), "fuzzy") == entry.flags.end()) {
    entry.flags.insert(entry.flags.begin(), "fuzzy");
  }
  return std::nullopt;
}

// An entry whose message repeats an earlier one's without a context takes
// its unit id as context; the unit-id marker keeps the id.
void give_own_context(PoEntry& entry, const std::string& base) {
  entry.msgctxt = base;
  std::string marker = encode_unit_id_marker(base);
  if (std::find(entry.extracted_comments.begin(), entry.extracted_comments.end(), marker) ==
      entry.extracted_comments.end()) {
    entry.extracted_comments.push_back(std::move(marker));
  }
}

// Units to entries, the units read in place.
template <class Units>
PoResult<std::vector<PoEntry>> build_entries(Units& units, const std::optional<std::string>& target_locale,
                                             PoMode mode, std::optional<std::uint32_t> nplurals) {
  std::vector<PoEntry> entries;
  // Entry key to position. Every entry is held in memory until the file is
  // written, so an in-memory index adds little and spares a disk-backed
  // registry one read and write per unit.
  PositionIndex<std::string_view, std::hash<std::string_view>> keys(units.size());
  std::vector<std::string> entry_keys;  // the key of each entry
  std::vector<std::string> bases;       // the unit id each entry stands for
  entry_keys.reserve(units.size());
  entries.reserve(units.size());
  bases.reserve(units.size());
  const std::string wanted = target_locale ? normalize_po_locale(*target_locale) : std::string{};
  for (auto& [unit_id, unit] : units) {
    UnitPlace place = place_of(unit_id, unit, nplurals);
    if (place.left_out) continue;
    const std::size_t position = keys.find_or_insert(
        place.key, entries.size(), [&](std::size_t at) { return std::string_view(entry_keys[at]); });
    const bool inserted = position == entries.size();
    if (inserted) {
      entry_keys.push_back(std::move(place.key));
      bases.emplace_back();
      entries.push_back(new_entry(unit_id, unit, mode, &bases.back()));
    }
    if (auto failure = add_to_entry(entries[position], !inserted, unit_id, unit, place.plural_index, target_locale,
                                    wanted)) {
      return std::move(*failure);
    }
  }
  // Units with the same text and no context would give a catalog with a
  // duplicate message, which gettext refuses: a repeated message gets its
  // unit id as context, and the unit-id marker keeps the id. The keys view
  // the entries' own texts, which stay in place once entered.
  entry_keys = {};
  PositionIndex<MessageKey, MessageKeyHash> seen(entries.size());
  const auto message_at = [&](std::size_t at) { return message_key(entries[at]); };
  for (std::size_t i = 0; i < entries.size(); ++i) {
    PoEntry& entry = entries[i];
    if (seen.find_or_insert(message_key(entry), i, message_at) == i || entry.msgctxt) continue;
    give_own_context(entry, bases[i]);
    seen.find_or_insert(message_key(entry), i, message_at);
  }
  return entries;
}

std::uint64_t key_hash(std::string_view key) noexcept {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char c : key) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  return hash ^ (hash >> 29);
}

}  // namespace

// ---------------------------------------------------------------------------

std::string dropped_plural_form_warning(std::string_view unit_id, std::uint32_t index, std::uint32_t nplurals) {
  return "PO export: plural unit " + quote_text(unit_id) + " has index " + std::to_string(index) +
         ", but the catalog has " + std::to_string(nplurals) + " plural forms; its form was not written";
}

std::string escape_po_string(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  append_escaped(out, text);
  return out;
}

std::string format_po_references(const std::vector<PoReference>& references) {
  std::string out;
  append_references(out, references);
  return out;
}

std::string format_stored_po_references(const std::vector<PoReference>& references) {
  std::string out;
  for (std::size_t i = 0; i < references.size(); ++i) {
    if (i > 0) out += ", ";
    out += references[i].path;
    if (!references[i].line.empty()) {
      out += ':';
      out += references[i].line;
    }
  }
  return out;
}

std::string encode_po_metadata_json(const std::vector<StringPair>& pairs) {
  std::map<std::string, std::string> ordered;
  for (const auto& [k, v] : pairs) ordered.insert_or_assign(k, v);
  auto escape = [](std::string& out, std::string_view text) {
    static constexpr char kDigits[] = "0123456789abcdef";
    out += '"';
    for (const char c : text) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
          if (static_cast<unsigned char>(c) < 0x20) {
            out += "\\u00";
            out += kDigits[(c >> 4) & 0xF];
            out += kDigits[c & 0xF];
          } else {
            out += c;
          }
      }
    }
    out += '"';
  };
  std::string out = "{";
  bool first = true;
  for (const auto& [k, v] : ordered) {
    if (!first) out += ',';
    first = false;
    escape(out, k);
    out += ':';
    escape(out, v);
  }
  out += '}';
  return out;
}

PoResult<std::vector<StringPair>> parse_po_metadata_json(std::string_view text) {
  nlohmann::json value;
  try {
    value = nlohmann::json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& failure) {
    return PoError::msg(std::string("invalid PO metadata JSON: ") + failure.what());
  }
  if (!value.is_object()) return PoError::msg("invalid PO metadata JSON: expected a JSON object");
  std::vector<StringPair> pairs;
  for (const auto& [key, item] : value.items()) {
    if (!item.is_string()) {
      return PoError::msg("invalid PO metadata JSON: the value of " + key + " is not a string");
    }
    pairs.emplace_back(key, item.get<std::string>());
  }
  return pairs;
}

bool is_gettext_domain_header_unit(const OrderedStringMap& extensions) {
  for (const auto& [k, v] : extensions) {
    if (k == "xliff_restype" && v == "x-gettext-domain-header") return true;
  }
  return false;
}

void set_header_pair(std::vector<StringPair>& pairs, std::string_view key, std::string value) {
  for (auto& [k, v] : pairs) {
    if (k == key) {
      v = std::move(value);
      return;
    }
  }
  pairs.emplace_back(std::string(key), std::move(value));
}

std::optional<std::uint32_t> parse_plural_id_suffix(std::string_view unit_id, std::string_view* base) {
  if (unit_id.empty() || unit_id.back() != ']') return std::nullopt;
  const std::size_t open = unit_id.rfind('[');
  if (open == std::string_view::npos || open == 0) return std::nullopt;
  const auto index = parse_po_u32(unit_id.substr(open + 1, unit_id.size() - open - 2));
  if (index && base != nullptr) *base = unit_id.substr(0, open);
  return index;
}

const std::string* find_po_extension(const OrderedStringMap& extensions, std::string_view plain_key) {
  if (const std::string* v = first_value(extensions, plain_key)) return v;
  return first_value(extensions, "property.x_" + std::string(plain_key));
}

std::string normalize_po_locale(std::string_view tag) {
  std::string out;
  std::size_t index = 0;
  while (true) {
    const std::size_t sep = tag.find_first_of("-_");
    std::string part(tag.substr(0, sep));
    for (char& c : part) {
      if (index == 0 || part.size() == 2) {
        c = static_cast<char>(index == 0 ? std::tolower(static_cast<unsigned char>(c))
                                         : std::toupper(static_cast<unsigned char>(c)));
      } else if (part.size() == 4) {
        c = static_cast<char>(&c == &part[0] ? std::toupper(static_cast<unsigned char>(c))
                                             : std::tolower(static_cast<unsigned char>(c)));
      }
    }
    if (index > 0) out += '-';
    out += part;
    ++index;
    if (sep == std::string_view::npos) break;
    tag.remove_prefix(sep + 1);
  }
  return out;
}

void apply_po_header_defaults(PoHeader& header, const std::optional<std::string>& target_locale) {
  set_header_pair(header.pairs, "Content-Type", "text/plain; charset=UTF-8");
  set_header_pair(header.pairs, "Content-Transfer-Encoding", "8bit");
  if (target_locale) set_header_pair(header.pairs, "Language", *target_locale);
}

PoResult<PoHeader> build_po_header(const OrderedStringMap& extensions,
                                   const std::optional<std::string>& target_locale) {
  PoHeader header;
  if (const std::string* json = find_po_extension(extensions, "po_metadata_json")) {
    auto pairs = parse_po_metadata_json(*json);
    if (!pairs.ok()) {
      std::string detail = pairs.error->message.substr(std::string_view("invalid PO metadata JSON: ").size());
      return PoError::msg("invalid po_metadata_json extension: " + detail);
    }
    header.pairs = std::move(*pairs.value);
  }
  apply_po_header_defaults(header, target_locale);
  header.translator_comments = extension_lines(extensions, "po_header_translator_comments");
  header.extracted_comments = extension_lines(extensions, "po_header_extracted_comments");
  header.flags = extension_lines(extensions, "po_header_flags");
  header.previous = extension_lines(extensions, "po_header_previous");
  return header;
}

PoResult<std::vector<PoEntry>> unit_to_po_entry(const std::vector<UnitEntry>& units,
                                                const std::optional<std::string>& target_locale, PoMode mode,
                                                std::optional<std::uint32_t> nplurals) {
  return build_entries(units, target_locale, mode, nplurals);
}

PoEntryStream::PoEntryStream(std::optional<std::string> target_locale, PoMode mode)
    : target_locale_(std::move(target_locale)),
      wanted_(target_locale_ ? normalize_po_locale(*target_locale_) : std::string{}),
      mode_(mode) {}

bool PoEntryStream::add(const std::string& unit_id, InterchangeUnit& unit, std::vector<PoEntry>& ready) {
  if (broken_) return false;
  UnitPlace place = place_of(unit_id, unit, std::nullopt);
  const bool joins_open = open_.has_value() && place.key == open_key_;
  if (!joins_open) {
    if (!finish(ready) || !finished_keys_.insert(key_hash(place.key))) return broken();
    // The key stays marked as handed over from here: only the open entry may
    // take more units of it.
    open_key_ = std::move(place.key);
    open_.emplace(new_entry(unit_id, unit, mode_, &open_base_));
  }
  if (add_to_entry(*open_, joins_open, unit_id, unit, place.plural_index, target_locale_, wanted_)) return broken();
  return true;
}

bool PoEntryStream::finish(std::vector<PoEntry>& ready) {
  if (broken_) return false;
  if (!open_) return true;
  PoEntry& entry = *open_;
  // A message already written, or only one of the same hash, is settled by
  // the whole catalog's pass, which compares the texts themselves.
  if (!messages_.insert(MessageKeyHash{}(message_key(entry)))) return broken();
  ready.push_back(std::move(entry));
  open_.reset();
  return true;
}

bool PoEntryStream::HashSet::insert(std::uint64_t hash) {
  if (hash == 0) hash = 1;  // 0 marks an empty slot
  if ((size_ + 1) * 2 > slots_.size()) {
    std::vector<std::uint64_t> old(slots_.size() * 2, 0);
    old.swap(slots_);
    size_ = 0;
    for (const std::uint64_t held : old) {
      if (held != 0) insert(held);
    }
  }
  const std::size_t mask = slots_.size() - 1;
  // The hashes mix their high bits in already; the low ones pick the slot.
  for (std::size_t i = static_cast<std::size_t>(hash) & mask;; i = (i + 1) & mask) {
    if (slots_[i] == hash) return false;
    if (slots_[i] == 0) {
      slots_[i] = hash;
      ++size_;
      return true;
    }
  }
}

bool PoEntryStream::broken() {
  broken_ = true;
  open_.reset();
  return false;
}

void append_po_header(std::string& out, const PoHeader& header) {
  append_comment_lines(out, "#", header.translator_comments);
  append_comment_lines(out, "#.", header.extracted_comments);
  if (!header.flags.empty()) {
    out += "#, ";
    append_joined(out, header.flags, ", ");
    out += '\n';
  }
  append_comment_lines(out, "#|", header.previous);
  out += "msgid \"\"\nmsgstr \"\"\n";
  for (const auto& [key, value] : header.pairs) {
    out += '"';
    append_escaped(out, key);
    out += ": ";
    append_escaped(out, value);
    out += "\\n\"\n";
  }
  out += '\n';
}

void append_po_entry(std::string& out, const PoEntry& entry) {
  append_comment_lines(out, "#", entry.translator_comments);
  append_comment_lines(out, "#.", entry.extracted_comments);
  if (!entry.references.empty()) {
    out += "#: ";
    append_references(out, entry.references);
    out += '\n';
  }
  if (!entry.flags.empty()) {
    out += "#, ";
    append_joined(out, entry.flags, ", ");
    out += '\n';
  }
  append_comment_lines(out, "#|", entry.previous);
  if (entry.msgctxt) append_quoted(out, "msgctxt", *entry.msgctxt);
  append_quoted(out, "msgid", entry.msgid);
  if (!entry.msgid_plural.empty()) {
    append_quoted(out, "msgid_plural", entry.msgid_plural);
    for (const auto& [index, text] : entry.plural_msgstrs) {
      char digits[16];
      const auto converted = std::to_chars(digits, digits + sizeof digits, index);
      out += "msgstr[";
      out.append(digits, static_cast<std::size_t>(converted.ptr - digits));
      out += "] ";
      append_string_value(out, text);
    }
  } else {
    append_quoted(out, "msgstr", entry.msgstr);
  }
  out += '\n';
}

}  // namespace varno
