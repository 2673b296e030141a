// What the engine makes of scanned placeholders: canonical text and
// signatures, reforming of a candidate target, and token projection of text.

#include <algorithm>
#include <array>
#include <stdexcept>
#include <charconv>
#include <cstdio>
#include <limits>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "varno/placeholder.hpp"

namespace varno::placeholder {

namespace {

// Numbers placeholder keys by order of first appearance, so texts that differ only in key names
// yield the same signature. That numbering feeds both the canonical text and reform_target, which
// compares signatures and then pairs the placeholders of source, target and query through the
// shared indexes. Scan failures come back as error results before any output is built. The token
// functions at the end stand apart: one picks a prefix to suit a text, the other splits a token
// into prefix and number. Nothing is kept between calls.
constexpr char kUnitSeparator = '\x1f';

// The family takes exactly one leading byte, so equal keys of two families stay distinct without a
// delimiter.
std::string pair_key(Family family, std::string_view key) {
  std::string out;
  out.reserve(key.size() + 1);
  out.push_back(static_cast<char>(family));
  out.append(key);
  return out;
}

// A separator already in the text is doubled, so literal text cannot pass for the single separator
// that opens an entry.
void escape_unit_separator(std::string& out, std::string_view text) {
  for (char c : text) {
    out.push_back(c);
    if (c == kUnitSeparator) out.push_back(c);
  }
}

// The key is left out on purpose: only family, index, role and value type count when two
// signatures are compared.
void append_entry(std::string& out, const PlaceholderOccurrence& occ, std::size_t index) {
  out.append(family_name(family_of(occ.syntax)));
  out.push_back(':');
  out.append(std::to_string(index));
  out.push_back(':');
  out.append(role_name(occ.role));
  out.push_back(':');
  out.append(value_type_name(occ.value_type));
}

std::string hex16(std::uint64_t value, bool upper) {
  // Sixteen zero-padded digits plus the terminating null that snprintf writes; the null is not
  // copied into the result.
  char buffer[17];
  std::snprintf(buffer, sizeof buffer, upper ? "%016llX" : "%016llx", static_cast<unsigned long long>(value));
  return std::string(buffer, 16);
}

std::int64_t capped(std::uint64_t value) noexcept {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(std::min(value, kMax));
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
  // Comparing against max - b keeps the test itself from wrapping.
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace

// ---- canonical form

std::vector<std::size_t> canonical_indexes(const std::vector<PlaceholderOccurrence>& occurrences) {
  std::unordered_map<std::string, std::size_t> seen;
  std::vector<std::size_t> indexes;
  indexes.reserve(occurrences.size());
  for (const PlaceholderOccurrence& occ : occurrences) {
    // seen.size() is read before the insertion, so a new key gets the next free index, while a
    // repeated key inserts nothing and returns its old one. Keys user, n, user give 0, 1, 0.
    const auto [it, inserted] = seen.try_emplace(pair_key(family_of(occ.syntax), occ.key), seen.size());
    indexes.push_back(it->second);
  }
  return indexes;
}

// The occurrences must be in text order, without overlap, and hold byte offsets into this same
// text; otherwise the subtraction from cursor would wrap.
CanonicalText build_canonical_text(std::string_view text, const std::vector<PlaceholderOccurrence>& occurrences) {
  const std::vector<std::size_t> indexes = canonical_indexes(occurrences);
  CanonicalText out;
  out.text.reserve(text.size() + occurrences.size() * 32);
  out.signature = "v1|";
  std::size_t cursor = 0;
  for (std::size_t i = 0; i < occurrences.size(); ++i) {
    const PlaceholderOccurrence& occ = occurrences[i];
    escape_unit_separator(out.text, text.substr(cursor, occ.start_byte - cursor));
    out.text.push_back(kUnitSeparator);
    out.text.append("varno:");
    append_entry(out.text, occ, indexes[i]);
    out.text.push_back(kUnitSeparator);
    // The "v1|" header is three characters long, so the first entry gets no semicolon before it.
    if (out.signature.size() > 3) out.signature.push_back(';');
    append_entry(out.signature, occ, indexes[i]);
    cursor = occ.end_byte;
  }
  escape_unit_separator(out.text, text.substr(cursor));
  return out;
}

Result<CanonicalText> canonicalize_text(std::string_view text, const PlaceholderOptions& options) {
  auto scanned = scan_placeholders(text, options);
  if (!scanned) return scanned.error();
  return build_canonical_text(text, scanned.value());
}

// ---- reforming

namespace {

bool value_types_compatible(ValueType a, ValueType b) noexcept {
  // Any matches everything, and the three numeric types match each other; other types must be
  // equal.
  if (a == ValueType::Any || b == ValueType::Any || a == b) return true;
  auto numeric = [](ValueType t) {
    return t == ValueType::Integer || t == ValueType::Number || t == ValueType::Float;
  };
  return numeric(a) && numeric(b);
}

// Output pieces held as views, joined once at the end with the exact size.
class BoundedPieces {
 public:
  explicit BoundedPieces(std::uint64_t limit) : limit_(limit) {}
  // The limit is tested before anything is stored, so a refused piece leaves the total and the
  // list as they were.
  std::optional<PlaceholderError> push(std::string_view piece) {
    const std::uint64_t total = saturating_add(total_, piece.size());
    if (total > limit_) return PlaceholderError::reform_output_too_large(limit_, total);
    total_ = total;
    if (!piece.empty()) pieces_.push_back(piece);
    return std::nullopt;
  }
  std::string join() const {
    std::string out;
    out.reserve(static_cast<std::size_t>(total_));
    for (std::string_view piece : pieces_) out.append(piece);
    return out;
  }

 private:
  std::uint64_t limit_;
  std::uint64_t total_ = 0;
  // Borrowed views: the text behind each piece must outlive the call to join.
  std::vector<std::string_view> pieces_;
};

}  // namespace

Result<ReformedText> reform_target(std::string_view candidate_source, std::string_view candidate_target,
                                   std::string_view query_source, const PlaceholderOptions& options) {
  auto a_scan = scan_placeholders(candidate_source, options);
  if (!a_scan) return a_scan.error();
  auto q_scan = scan_placeholders(query_source, options);
  if (!q_scan) return q_scan.error();
  auto t_scan = scan_placeholders(candidate_target, options);
  if (!t_scan) return t_scan.error();
  const auto& a = a_scan.value();
  const auto& q = q_scan.value();
  const auto& t = t_scan.value();

  const CanonicalText a_canonical = build_canonical_text(candidate_source, a);
  CanonicalText q_canonical = build_canonical_text(query_source, q);
  // Equal signatures mean the same number of placeholders with the same pattern of repeats. Source
  // keys user, n, user match query keys person, n, person, since both number as 0, 1, 0.
  if (a_canonical.signature != q_canonical.signature) {
    return PlaceholderError::incompatible_signature(a_canonical.signature, q_canonical.signature);
  }

  const std::vector<std::size_t> a_indexes = canonical_indexes(a);
  const std::vector<std::size_t> q_indexes = canonical_indexes(q);
  std::vector<const PlaceholderOccurrence*> slots;
  for (std::size_t i = 0; i < q.size(); ++i) {
    if (q_indexes[i] >= slots.size()) slots.resize(q_indexes[i] + 1, nullptr);
    // The first query occurrence of an index fills its slot; later repeats leave it alone.
    if (slots[q_indexes[i]] == nullptr) slots[q_indexes[i]] = &q[i];
  }
  std::unordered_map<std::string, std::pair<const PlaceholderOccurrence*, std::size_t>> source_map;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // A repeated source key likewise keeps its first occurrence, which sets the role and type a
    // target placeholder is checked against.
    source_map.try_emplace(pair_key(family_of(a[i].syntax), a[i].key), &a[i], a_indexes[i]);
  }

  // The output is held to the same byte limit as the options set for input.
  BoundedPieces pieces(options.max_input_bytes);
  bool changed = false;
  std::size_t cursor = 0;
  for (const PlaceholderOccurrence& occ : t) {
    // The target may reorder, repeat or omit source placeholders; only one whose family and key
    // the source lacks is an error.
    const auto found = source_map.find(pair_key(family_of(occ.syntax), occ.key));
    if (found == source_map.end()) return PlaceholderError::target_not_in_source(occ.key, occ.syntax);
    const PlaceholderOccurrence& source = *found->second.first;
    if (occ.role != source.role || !value_types_compatible(occ.value_type, source.value_type)) {
      return PlaceholderError::target_incompatible(occ.key, occ.syntax);
    }
    // Equal signatures give every canonical index of the source a slot.
    const PlaceholderOccurrence* query = found->second.second < slots.size() ? slots[found->second.second] : nullptr;
    if (query == nullptr) throw std::logic_error("reforming found no query placeholder for a canonical index");
    if (auto error = pieces.push(candidate_target.substr(cursor, occ.start_byte - cursor))) return *error;
    // Only the key bytes are exchanged, so the target keeps its own syntax around them: with the
    // key span on user in {user} and the query key person, the pieces are {, person and }. If
    // either side has no key span, or the keys are equal, the occurrence is copied unchanged.
    if (occ.key_span_present && query->key_span_present && occ.key != query->key) {
      for (std::string_view piece :
           {candidate_target.substr(occ.start_byte, occ.key_start_byte - occ.start_byte), std::string_view(query->key),
            candidate_target.substr(occ.key_end_byte, occ.end_byte - occ.key_end_byte)}) {
        if (auto error = pieces.push(piece)) return *error;
      }
      changed = true;
    } else if (auto error = pieces.push(candidate_target.substr(occ.start_byte, occ.end_byte - occ.start_byte))) {
      return *error;
    }
    cursor = occ.end_byte;
  }
  if (auto error = pieces.push(candidate_target.substr(cursor))) return *error;
  return ReformedText{pieces.join(), changed, std::move(q_canonical.signature)};
}

// ---- token projection

std::uint64_t fnv1a64(std::string_view bytes) noexcept {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  // Reading bytes as unsigned keeps values from 0x80 up from being sign-extended into the high
  // bits of the hash.
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

std::string choose_token_prefix(std::string_view text) {
  // The short prefix serves unless the text already holds something that looks like one of its
  // tokens. Otherwise the prefix comes from a hash of the text, so the same text gets the same
  // prefix each time.
  if (text.find("{VARNO_P") == std::string_view::npos) return "VARNO";
  const std::string candidate = "VARNO_" + hex16(fnv1a64(text), true);
  auto free = [&](const std::string& prefix) { return text.find("{" + prefix + "_P") == std::string_view::npos; };
  if (free(candidate)) return candidate;
  for (int i = 2; i <= 1024; ++i) {
    std::string next = candidate + "_" + std::to_string(i);
    if (free(next)) return next;
  }
  return candidate + "_" + std::to_string(text.size());
}

Result<ProjectedToken> parse_projected_token(std::string_view token) {
  const auto invalid = [&] { return PlaceholderError::with_text(ErrorKind::InvalidProjectedToken, token); };
  if (token.size() < 2 || token.front() != '{' || token.back() != '}') return invalid();
  const std::string_view inner = token.substr(1, token.size() - 2);
  // The last marker is taken, so a prefix may itself contain "_P": {VARNO_PX_P3} splits into
  // VARNO_PX and 3.
  const std::size_t marker = inner.rfind("_P");
  if (marker == std::string_view::npos) return invalid();
  const std::string_view prefix = inner.substr(0, marker);
  if (prefix.size() < 5 || !prefix.starts_with("VARNO")) return invalid();
  std::string_view number = inner.substr(marker + 2);
  // from_chars accepts no plus sign, so one is dropped here; a second fails the digit check below.
  if (number.starts_with('+')) number.remove_prefix(1);
  // Numbers start at 1 and carry no leading zeros, so 0 and 07 are both refused.
  if (number.empty() || number.front() == '0') return invalid();
  if (!std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) return invalid();
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  // A digit string too large for 64 bits passes the checks above and is caught here through ec.
  if (ec != std::errc() || end != number.data() + number.size() || value == 0) return invalid();
  return ProjectedToken{std::string(prefix), value};
}

}  // namespace varno::placeholder
