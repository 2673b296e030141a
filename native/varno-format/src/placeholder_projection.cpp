// Projection of texts and whole units to tokens, and its two inverses:
// resolving tokens back to placeholder text, and literalizing them.

#include <algorithm>
#include <array>
#include <limits>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "varno/placeholder.hpp"

namespace varno::placeholder {

namespace {

using varno::InlineTagKind;
using varno::InterchangePart;
using varno::InterchangeTag;
using varno::TagMap;

constexpr std::string_view kKind = "varno.placeholder.kind";
constexpr std::string_view kSyntaxKey = "varno.placeholder.syntax";
constexpr std::string_view kKey = "varno.placeholder.key";
constexpr std::string_view kRole = "varno.placeholder.role";
constexpr std::string_view kValueType = "varno.placeholder.value_type";
constexpr std::string_view kSequence = "varno.placeholder.sequence";
constexpr std::string_view kToken = "varno.placeholder.token";

std::int64_t capped(std::uint64_t value) noexcept {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(std::min(value, kMax));
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::string hex16_lower(std::uint64_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i, value >>= 4) out[static_cast<std::size_t>(i)] = kDigits[value & 0xF];
  return out;
}

PlaceholderError entry_metadata_error(std::string_view key) {
  return PlaceholderError::with_text(ErrorKind::TagMapEntryHasProjectionMetadata, key);
}

struct Metadata {
  std::string token;
  std::uint64_t sequence = 0;
  bool runtime = false;
};

std::optional<std::uint64_t> parse_sequence(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Not a projected entry (nullopt), its metadata, or an error.
Result<std::optional<Metadata>> read_placeholder_metadata(std::string_view key, const InterchangeTag& tag) {
  bool any = false;
  std::optional<std::string> token;
  std::optional<bool> runtime;
  std::optional<std::uint64_t> sequence;
  for (const auto& [name, value] : tag.attributes) {
    if (!is_placeholder_metadata_key(name)) continue;
    any = true;
    if (name == kToken) {
      if (token) return entry_metadata_error(key);
      token = value;
    } else if (name == kKind) {
      if (runtime || (value != "runtime" && value != "inline")) return entry_metadata_error(key);
      runtime = value == "runtime";
    } else if (name == kSequence) {
      if (sequence) return entry_metadata_error(key);
      sequence = parse_sequence(value);
      if (!sequence) return entry_metadata_error(key);
    }
  }
  if (!any) return std::optional<Metadata>();
  if (!token || !runtime || !sequence) return entry_metadata_error(key);
  return std::optional<Metadata>(Metadata{std::move(*token), *sequence, *runtime});
}

void strip_metadata(InterchangeTag& tag) {
  std::erase_if(tag.attributes, [](const auto& pair) { return is_placeholder_metadata_key(pair.first); });
}

bool structural(ErrorKind kind) noexcept {
  return kind == ErrorKind::DuplicateTagMapKey || kind == ErrorKind::DuplicateCodePartReference ||
         kind == ErrorKind::CodePartWithoutTagMapEntry || kind == ErrorKind::TagMapEntryWithoutCodePart ||
         kind == ErrorKind::PartsDoNotReproduceText;
}

std::optional<PlaceholderError> index_keys(const TagMap& tag_map, std::unordered_map<std::string_view, std::size_t>& index) {
  index.reserve(tag_map.size());
  for (std::size_t i = 0; i < tag_map.size(); ++i) {
    if (!index.emplace(tag_map[i].first, i).second) {
      return PlaceholderError::with_text(ErrorKind::DuplicateTagMapKey, tag_map[i].first);
    }
  }
  return std::nullopt;
}

enum class UndoMode { Restore, Literalize };

// Walks a triple's parts, checks that they agree with its text and tag map,
// and undoes the projection of every projected code part. The codes that
// stay are taken from `owned` when given (the triple's own map), else copied:
// a caller that keeps the triple pays only for what the result holds.
Result<TextTriple> undo_projection(const std::string& text, const TagMap& tag_map_in,
                                   const std::vector<InterchangePart>& parts_in, UndoMode mode, TagMap* owned) {
  std::unordered_map<std::string_view, std::size_t> index;
  if (auto error = index_keys(tag_map_in, index)) return *error;
  if (parts_in.empty()) {
    if (!tag_map_in.empty()) {
      return PlaceholderError::with_text(ErrorKind::TagMapEntryWithoutCodePart, tag_map_in.front().first);
    }
    return TextTriple{text, {}, {}};
  }
  std::string check;
  check.reserve(text.size());
  std::string restored;
  std::vector<InterchangePart> parts;
  std::vector<bool> referenced(tag_map_in.size(), false);
  std::vector<bool> consumed(tag_map_in.size(), false);
  std::optional<std::string> prefix;
  std::uint64_t expected = 1;
  for (const InterchangePart& part : parts_in) {
    if (part.is_text()) {
      check.append(part.text);
      restored.append(part.text);
      append_text_part(parts, part.text);
      continue;
    }
    const auto found = index.find(part.text);
    if (found != index.end() && referenced[found->second]) {
      return PlaceholderError::with_text(ErrorKind::DuplicateCodePartReference, part.text);
    }
    if (found == index.end()) return PlaceholderError::with_text(ErrorKind::CodePartWithoutTagMapEntry, part.text);
    const std::size_t at = found->second;
    referenced[at] = true;
    const InterchangeTag& tag = tag_map_in[at].second;
    auto metadata = read_placeholder_metadata(part.text, tag);
    if (!metadata) return metadata.error();
    if (!metadata.value()) {
      parts.push_back(part);
      continue;
    }
    const Metadata& meta = *metadata.value();
    check.append(meta.token);
    auto token = parse_projected_token(meta.token);
    if (!token) return token.error();
    if (meta.sequence != token.value().number || token.value().number != expected) {
      return PlaceholderError::sequence_mismatch(expected, token.value().number);
    }
    if (!prefix) {
      prefix = token.value().prefix;
    } else if (*prefix != token.value().prefix) {
      return PlaceholderError::with_text(ErrorKind::InvalidProjectedToken, meta.token);
    }
    ++expected;
    if (mode == UndoMode::Literalize && (meta.runtime || tag.original_text)) {
      // Written as the text it stands for, never as the token: a
      // placeholder's own spelling, a code's markup where it was read with
      // one. A code read without markup of its own (an XLIFF `g` or `x`)
      // has no text to stand for and stays a code.
      const std::string literal = tag.original_text.value_or(std::string());
      restored.append(literal);
      append_text_part(parts, literal);
      consumed[at] = true;
    } else if (!meta.runtime) {
      parts.push_back(part);
    } else {
      if (tag.type != InlineTagKind::PlaceholderStandalone) return entry_metadata_error(part.text);
      if (!tag.original_text) {
        return PlaceholderError::with_text(ErrorKind::RuntimePlaceholderWithoutOriginal, part.text);
      }
      restored.append(*tag.original_text);
      append_text_part(parts, *tag.original_text);
      consumed[at] = true;
    }
  }
  if (check != text) return PlaceholderError::parts_do_not_reproduce_text();
  for (std::size_t i = 0; i < tag_map_in.size(); ++i) {
    if (!referenced[i]) {
      return PlaceholderError::with_text(ErrorKind::TagMapEntryWithoutCodePart, tag_map_in[i].first);
    }
  }
  TagMap tag_map;
  for (std::size_t i = 0; i < tag_map_in.size(); ++i) {
    if (consumed[i]) continue;
    if (owned != nullptr) {
      tag_map.push_back(std::move((*owned)[i]));
    } else {
      tag_map.push_back(tag_map_in[i]);
    }
    strip_metadata(tag_map.back().second);
  }
  return TextTriple{std::move(restored), std::move(tag_map), std::move(parts)};
}

Result<TextTriple> undo_projection(TextTriple triple, UndoMode mode) {
  if (triple.parts.empty() && triple.tag_map.empty()) return TextTriple{std::move(triple.text), {}, {}};
  // The walk reads the map; its codes are moved out only once it is done.
  return undo_projection(triple.text, triple.tag_map, triple.parts, mode, &triple.tag_map);
}

// ---- projection of one text triple

// The ids a triple's codes use: a list while it is short, a hashed set once
// it is long.
class IdSet {
 public:
  bool contains(std::string_view id) const {
    if (!hashed_.empty()) return hashed_.contains(std::string(id));
    return std::find(list_.begin(), list_.end(), id) != list_.end();
  }
  // False when the id was there already.
  bool insert(const std::string& id) {
    if (contains(id)) return false;
    if (hashed_.empty() && list_.size() < kListLimit) {
      list_.push_back(id);
    } else {
      if (hashed_.empty()) hashed_.insert(list_.begin(), list_.end());
      hashed_.insert(id);
    }
    return true;
  }
  std::size_t size() const noexcept { return hashed_.empty() ? list_.size() : hashed_.size(); }
  // Room for `count` ids in the list, as far as the list holds them.
  void reserve(std::size_t count) { list_.reserve(std::min(count, kListLimit)); }

 private:
  static constexpr std::size_t kListLimit = 32;
  std::vector<std::string> list_;
  std::unordered_set<std::string> hashed_;
};

// Whether restoring a triple that holds no projection metadata gives it
// back as it stands: its keys distinct, every code part naming an entry
// once and every entry named, its text parts spelling the text, none of
// them empty and no two in a row. Any other triple takes the restoring
// walk, which reports the faults.
bool stands_restored(const std::string& text, const TagMap& tag_map, const std::vector<InterchangePart>& parts) {
  if (parts.empty()) return tag_map.empty();
  constexpr std::size_t kLimit = 64;
  if (tag_map.size() > kLimit) return false;
  for (std::size_t i = 0; i < tag_map.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (tag_map[i].first == tag_map[j].first) return false;
    }
  }
  std::uint64_t named = 0;
  std::size_t spelled = 0;
  bool after_text = false;
  for (const InterchangePart& part : parts) {
    if (part.is_text()) {
      if (part.text.empty() || after_text || text.compare(spelled, part.text.size(), part.text) != 0) return false;
      spelled += part.text.size();
      after_text = true;
      continue;
    }
    after_text = false;
    std::size_t at = 0;
    while (at < tag_map.size() && tag_map[at].first != part.text) ++at;
    if (at == tag_map.size() || (named & (std::uint64_t{1} << at)) != 0) return false;
    named |= std::uint64_t{1} << at;
  }
  const std::uint64_t all = tag_map.size() == kLimit ? ~std::uint64_t{0} : (std::uint64_t{1} << tag_map.size()) - 1;
  return spelled == text.size() && named == all;
}

struct ProjectionState {
  ProjectionState(const PlaceholderOptions& opts, const ProjectionFlags& fl) : options(opts), flags(fl) {}
  const PlaceholderOptions& options;
  const ProjectionFlags& flags;
  std::string token_prefix;
  std::uint64_t id_hash = 0;
  std::string text;
  std::vector<InterchangePart> parts;
  TagMap tag_map;
  IdSet used_ids;
  // A text that came without tags: its ids are the plain numbered ones,
  // which no other entry holds, so none is looked up or remembered.
  bool fresh_ids = false;
  std::uint64_t sequence = 0;
  std::uint64_t byte_offset = 0;
  std::array<std::uint64_t, kFamilyCount> counters{};

  std::string token(std::uint64_t n) const {
    std::string out;
    out.reserve(token_prefix.size() + 24);
    out.push_back('{');
    out.append(token_prefix);
    out.append("_P");
    out.append(std::to_string(n));
    out.push_back('}');
    return out;
  }
};

std::optional<std::string> choose_id(const ProjectionState& state, std::uint64_t n) {
  std::string candidate = "varno-ph-" + std::to_string(n);
  if (state.fresh_ids || !state.used_ids.contains(candidate)) return candidate;
  const std::string hashed = "varno-" + hex16_lower(state.id_hash) + "-ph-" + std::to_string(n);
  if (!state.used_ids.contains(hashed)) return hashed;
  const std::uint64_t last = static_cast<std::uint64_t>(state.used_ids.size()) + 2;
  for (std::uint64_t w = 2; w <= last; ++w) {
    std::string next = hashed + "-" + std::to_string(w);
    if (!state.used_ids.contains(next)) return next;
  }
  return std::nullopt;
}

// The runtime placeholders `spans` found in one stretch of text, told to
// `sink` with the text around them; the state numbers them across the
// stretches of one triple.
std::optional<PlaceholderError> project_spans(ProjectionState& state, std::string_view text,
                                              const std::vector<PlaceholderSpan>& spans, ProjectionSink& sink) {
  std::size_t cursor = 0;
  std::string key;
  for (const PlaceholderSpan& span : spans) {
    if (state.sequence >= state.options.max_occurrences) {
      return PlaceholderError::occurrence_limit(state.options.max_occurrences);
    }
    const std::uint64_t n = ++state.sequence;
    // Implicit keys count across all segments of the triple.
    if (!span.key_span_present) {
      key = "@" + std::to_string(state.counters[static_cast<std::size_t>(family_of(span.syntax))]++);
    } else if (span.implicit_key) {
      key = "@" + std::to_string(span.implicit_number);
    } else {
      key.assign(text.substr(span.key_start_byte, span.key_end_byte - span.key_start_byte));
    }
    if (span.start_byte > cursor) sink.literal(text.substr(cursor, span.start_byte - cursor));
    const std::string token = state.token(n);
    const auto id = choose_id(state, n);
    if (!id) return PlaceholderError::token_namespace_exhausted();
    const std::string sequence = std::to_string(n);
    RuntimePlaceholder placeholder;
    placeholder.id = *id;
    placeholder.token = token;
    placeholder.original_text = text.substr(span.start_byte, span.end_byte - span.start_byte);
    placeholder.attributes = {{
        {kKind, "runtime"},
        {kSyntaxKey, syntax_name(span.syntax)},
        {kKey, key},
        {kRole, role_name(span.role)},
        {kValueType, value_type_name(span.value_type)},
        {kSequence, sequence},
        {kToken, token},
    }};
    placeholder.position = capped(saturating_add(state.byte_offset, span.start_byte));
    placeholder.order = capped(n - 1);
    if (!state.fresh_ids) state.used_ids.insert(*id);
    sink.placeholder(placeholder);
    cursor = span.end_byte;
  }
  if (cursor < text.size()) sink.literal(text.substr(cursor));
  state.byte_offset = saturating_add(state.byte_offset, text.size());
  return std::nullopt;
}

// The runtime placeholders of one stretch of text, told to `sink`.
std::optional<PlaceholderError> project_runtime_placeholders(ProjectionState& state, std::string_view text,
                                                            ProjectionSink& sink) {
  if (!state.flags.runtime_placeholders) {
    if (!text.empty()) sink.literal(text);
    state.byte_offset = saturating_add(state.byte_offset, text.size());
    return std::nullopt;
  }
  auto scanned = scan_placeholder_spans(text, state.options);
  if (!scanned) return scanned.error();
  return project_spans(state, text, scanned.value(), sink);
}

// The sink that builds a triple: its projected text, parts and tag map.
class TripleSink final : public ProjectionSink {
 public:
  explicit TripleSink(ProjectionState& state) : state_(state) {}

  void literal(std::string_view text) override {
    state_.text.append(text);
    state_.parts.push_back(InterchangePart::text_part(std::string(text)));
  }

  void placeholder(const RuntimePlaceholder& placeholder) override {
    state_.text.append(placeholder.token);
    state_.parts.push_back(InterchangePart::code_part(std::string(placeholder.id)));
    InterchangeTag tag;
    tag.id = std::string(placeholder.id);
    tag.type = InlineTagKind::PlaceholderStandalone;
    tag.attributes.reserve(placeholder.attributes.size());
    for (const auto& [name, value] : placeholder.attributes) tag.attributes.emplace_back(name, value);
    tag.original_text.emplace(placeholder.original_text);
    tag.position = placeholder.position;
    tag.order = placeholder.order;
    state_.tag_map.emplace_back(std::string(placeholder.id), std::move(tag));
  }

 private:
  ProjectionState& state_;
};

std::optional<PlaceholderError> project_text_runtime_placeholders(ProjectionState& state, std::string_view text) {
  TripleSink sink(state);
  return project_runtime_placeholders(state, text, sink);
}

// A text part of a triple projected: a part that holds no placeholder is
// taken as it stands (moved, not copied), as the sink would have copied it.
std::optional<PlaceholderError> project_text_part(ProjectionState& state, InterchangePart& part) {
  const std::size_t size = part.text.size();
  if (state.flags.runtime_placeholders) {
    auto scanned = scan_placeholder_spans(part.text, state.options);
    if (!scanned) return scanned.error();
    if (!scanned.value().empty()) {
      TripleSink sink(state);
      return project_spans(state, part.text, scanned.value(), sink);
    }
  }
  if (size != 0) {
    state.text.append(part.text);
    state.parts.push_back(InterchangePart::text_part(std::move(part.text)));
  }
  state.byte_offset = saturating_add(state.byte_offset, size);
  return std::nullopt;
}

// A text without parts or tags projected into `sink`, the state fresh.
std::optional<PlaceholderError> project_plain_state(ProjectionState& state, std::string_view text,
                                                    ProjectionSink& sink) {
  if (text.size() > state.options.max_input_bytes) {
    return PlaceholderError::input_too_large(text.size(), state.options.max_input_bytes);
  }
  state.token_prefix = choose_token_prefix(text);
  state.fresh_ids = true;
  return project_runtime_placeholders(state, text, sink);
}

}  // namespace

std::optional<PlaceholderError> project_plain_text(std::string_view text, const PlaceholderOptions& options,
                                                   const ProjectionFlags& flags, ProjectionSink& sink) {
  ProjectionState state(options, flags);
  return project_plain_state(state, text, sink);
}

void append_text_part(std::vector<InterchangePart>& parts, std::string_view text) {
  if (text.empty()) return;
  if (!parts.empty() && parts.back().is_text()) {
    parts.back().text.append(text);
    return;
  }
  parts.push_back(InterchangePart::text_part(std::string(text)));
}

bool is_placeholder_metadata_key(std::string_view key) noexcept {
  return key == kKind || key == kSyntaxKey || key == kKey || key == kRole || key == kValueType || key == kSequence ||
         key == kToken;
}

bool has_placeholder_metadata(const TagMap& tag_map) noexcept {
  for (const auto& entry : tag_map) {
    for (const auto& attribute : entry.second.attributes) {
      if (is_placeholder_metadata_key(attribute.first)) return true;
    }
  }
  return false;
}

Result<TextTriple> restore_projected_text(TextTriple triple) { return undo_projection(std::move(triple), UndoMode::Restore); }

Result<TextTriple> resolve_text_placeholders(TextTriple triple) {
  if (!has_placeholder_metadata(triple.tag_map)) return triple;
  return restore_projected_text(std::move(triple));
}

Result<TextTriple> literalize_text_placeholders(TextTriple triple) {
  if (!has_placeholder_metadata(triple.tag_map)) return triple;
  return undo_projection(std::move(triple), UndoMode::Literalize);
}

Result<ProjectedText> project_text_placeholders(TextTriple triple, const PlaceholderOptions& options,
                                                const ProjectionFlags& flags) {
  if (triple.parts.empty() && triple.tag_map.empty()) {
    // A text without tags: restoring would give it back unchanged, and
    // there is no entry for a new id to meet.
    ProjectionState state(options, flags);
    state.text.reserve(triple.text.size());
    TripleSink sink(state);
    if (auto error = project_plain_state(state, triple.text, sink)) return *error;
    return ProjectedText{TextTriple{std::move(state.text), std::move(state.tag_map), std::move(state.parts)},
                         std::move(state.token_prefix)};
  }
  const bool had_metadata = has_placeholder_metadata(triple.tag_map);
  TextTriple restored;
  if (!had_metadata && stands_restored(triple.text, triple.tag_map, triple.parts)) {
    // Nothing to restore and nothing the walk would refuse.
    restored = std::move(triple);
  } else {
    auto restored_result = restore_projected_text(triple);
    if (!restored_result) {
      if (!had_metadata && structural(restored_result.error().kind())) {
        std::string prefix = choose_token_prefix(triple.text);
        return ProjectedText{std::move(triple), std::move(prefix)};
      }
      return restored_result.error();
    }
    restored = std::move(restored_result).value();
  }
  if (restored.text.size() > options.max_input_bytes) {
    return PlaceholderError::input_too_large(restored.text.size(), options.max_input_bytes);
  }
  ProjectionState state(options, flags);
  state.token_prefix = choose_token_prefix(restored.text);
  state.id_hash = fnv1a64(restored.text);
  state.used_ids.reserve(restored.tag_map.size());
  for (const auto& entry : restored.tag_map) {
    if (!state.used_ids.insert(entry.first)) {
      return PlaceholderError::with_text(ErrorKind::DuplicateTagMapKey, entry.first);
    }
  }
  state.text.reserve(restored.text.size() + 12 * restored.tag_map.size());
  state.tag_map = std::move(restored.tag_map);
  if (restored.parts.empty()) {
    if (auto error = project_text_runtime_placeholders(state, restored.text)) return *error;
  } else {
    // Keys are copied: projecting a text part appends to the tag map, which
    // may move every entry (and a short key's characters with it). The
    // codes read come first in the map, and are looked up among themselves.
    // Room for the parts read and a few split around placeholders.
    state.parts.reserve(restored.parts.size() + 4);
    const std::size_t read_codes = state.tag_map.size();
    std::unordered_map<std::string, std::size_t> index;
    if (read_codes > 32) {
      for (std::size_t i = 0; i < read_codes; ++i) index.emplace(state.tag_map[i].first, i);
    }
    const auto code_at = [&](const std::string& key) -> std::size_t {
      if (!index.empty()) return index.at(key);
      std::size_t at = 0;
      while (state.tag_map[at].first != key) ++at;
      return at;
    };
    for (InterchangePart& part : restored.parts) {
      if (part.is_text()) {
        if (auto error = project_text_part(state, part)) return *error;
        continue;
      }
      if (flags.inline_placeholders) {
        if (state.sequence >= options.max_occurrences) return PlaceholderError::occurrence_limit(options.max_occurrences);
        const std::uint64_t n = ++state.sequence;
        std::string token = state.token(n);
        // Restoring checked that every code part names an entry.
        InterchangeTag& tag = state.tag_map[code_at(part.text)].second;
        tag.attributes.reserve(tag.attributes.size() + 3);
        tag.attributes.emplace_back(std::string(kKind), "inline");
        tag.attributes.emplace_back(std::string(kSequence), std::to_string(n));
        tag.attributes.emplace_back(std::string(kToken), token);
        state.text.append(token);
      }
      state.parts.push_back(std::move(part));
    }
  }
  return ProjectedText{TextTriple{std::move(state.text), std::move(state.tag_map), std::move(state.parts)},
                       std::move(state.token_prefix)};
}

// ---- whole units

namespace {

bool holds_any(const TagMap& tag_map, const std::vector<InterchangePart>& parts) {
  return !tag_map.empty() || !parts.empty();
}

bool holds_any(const std::optional<varno::InterchangeTargetTags>& tags) {
  return tags && holds_any(tags->tag_map, tags->parts);
}

}  // namespace

Result<varno::InterchangeUnit> project_unit_placeholders(varno::InterchangeUnit unit, const PlaceholderOptions& options,
                                                         const ProjectionFlags& flags) {
  const bool had_tags = unit.tags.has_value();
  varno::InterchangeTags tags = had_tags ? std::move(*unit.tags) : varno::InterchangeTags{};

  // Projects one triple in place; it takes the result only when it had parts
  // or tag-map entries, or the projection made some.
  // The triple is handed over whole: a failure drops the unit, and a text
  // with nothing projected comes back as it went.
  auto project = [&](std::string& text, TagMap& tag_map, std::vector<InterchangePart>& parts,
                     bool* took) -> std::optional<PlaceholderError> {
    const bool had = holds_any(tag_map, parts);
    auto projected =
        project_text_placeholders(TextTriple{std::move(text), std::move(tag_map), std::move(parts)}, options, flags);
    if (!projected) return projected.error();
    TextTriple& result = projected.value().triple;
    const bool take = had || !result.tag_map.empty();
    text = std::move(result.text);
    if (take) {
      tag_map = std::move(result.tag_map);
      parts = std::move(result.parts);
    } else {
      tag_map.clear();
      parts.clear();
    }
    if (took != nullptr) *took = take;
    return std::nullopt;
  };

  if (auto error = project(unit.source, tags.source_tag_map, tags.source_parts, nullptr)) return *error;
  if (flags.project_targets) {
    if (unit.target) {
      if (auto error = project(*unit.target, tags.target_tag_map, tags.target_parts, nullptr)) return *error;
    }
    for (auto& [locale, target] : unit.targets) {
      if (!target.text) {
        if (holds_any(target.tags)) return PlaceholderError::parts_do_not_reproduce_text();
        continue;
      }
      varno::InterchangeTargetTags target_tags = target.tags ? std::move(*target.tags) : varno::InterchangeTargetTags{};
      const bool had_target_tags = target.tags.has_value();
      bool took = false;
      if (auto error = project(*target.text, target_tags.tag_map, target_tags.parts, &took)) return *error;
      if (had_target_tags || (took && !target_tags.tag_map.empty())) {
        target.tags = std::move(target_tags);
      } else {
        target.tags.reset();
      }
    }
  }
  if (had_tags || holds_any(tags.source_tag_map, tags.source_parts) || holds_any(tags.target_tag_map, tags.target_parts)) {
    unit.tags = std::move(tags);
  }
  return unit;
}

namespace {

struct TableEntry {
  std::string key;
  const InterchangeTag* tag;
  std::string token;
  bool runtime;
};

// What resolving translated targets needs of the unit's projected source.
class SourceProjectionContext {
 public:
  explicit SourceProjectionContext(const TagMap& source_tag_map) : source_(source_tag_map) {}

  std::optional<PlaceholderError> init() {
    for (const auto& [key, tag] : source_) {
      auto metadata = read_placeholder_metadata(key, tag);
      if (!metadata) return metadata.error();
      if (!metadata.value()) continue;
      auto token = parse_projected_token(metadata.value()->token);
      if (!token) return token.error();
      if (metadata.value()->sequence != token.value().number) {
        return PlaceholderError::sequence_mismatch(metadata.value()->sequence, token.value().number);
      }
      token_start_ = "{" + token.value().prefix + "_P";
      break;
    }
    return std::nullopt;
  }

  const std::optional<std::string>& token_start() const { return token_start_; }
  const TagMap& tag_map() const { return source_; }

  // The token table, built at the first target that needs it.
  std::optional<PlaceholderError> ensure_table() {
    if (table_built_) return std::nullopt;
    std::optional<std::string> prefix;
    for (const auto& [key, tag] : source_) {
      auto metadata = read_placeholder_metadata(key, tag);
      if (!metadata) return metadata.error();
      if (!metadata.value()) continue;
      const Metadata& meta = *metadata.value();
      auto token = parse_projected_token(meta.token);
      if (!token) return token.error();
      if (meta.sequence != token.value().number) {
        return PlaceholderError::sequence_mismatch(meta.sequence, token.value().number);
      }
      if (!prefix) prefix = token.value().prefix;
      if (*prefix != token.value().prefix || by_token_.contains(meta.token)) {
        return PlaceholderError::with_text(ErrorKind::InvalidProjectedToken, meta.token);
      }
      by_token_.emplace(meta.token, table_.size());
      table_.push_back({key, &tag, meta.token, meta.runtime});
    }
    table_built_ = true;
    return std::nullopt;
  }

  const std::vector<TableEntry>& table() const { return table_; }
  std::optional<std::size_t> find(const std::string& token) const {
    const auto found = by_token_.find(token);
    if (found == by_token_.end()) return std::nullopt;
    return found->second;
  }

 private:
  const TagMap& source_;
  std::optional<std::string> token_start_;
  bool table_built_ = false;
  std::vector<TableEntry> table_;
  std::unordered_map<std::string, std::size_t> by_token_;
};

// The first `count` characters of a UTF-8 text.
std::string_view leading_characters(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t n = 0; i < text.size() && n < count; ++n) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return text.substr(0, i);
}

bool ends_with(std::string_view text, std::string_view suffix) { return text.ends_with(suffix); }

// One piece of a resolved translation before its codes are paired: a text,
// or an inline code of the token table.
struct Piece {
  std::string text;
  std::optional<std::size_t> entry;
};

bool is_open_kind(const InterchangeTag& tag) { return ends_with(varno::inline_tag_kind_name(tag.type), ".open"); }
bool is_close_kind(const InterchangeTag& tag) { return ends_with(varno::inline_tag_kind_name(tag.type), ".close"); }

// The paired codes a translation no longer balances: an end whose start is
// not open before it, and a start that is never ended. Left out, they are
// matched as nested pairs (a writer of nested elements needs them so); kept,
// each end is matched with a start of its pair before it, so that crossing
// pairs stay pairs and only an end without its partner stands alone.
std::vector<bool> unbalanced_pieces(const std::vector<Piece>& pieces, const std::vector<TableEntry>& table,
                                    UnpairedCodes rule) {
  std::vector<bool> unbalanced(pieces.size(), false);
  std::vector<std::size_t> open_stack;
  const auto pair_of = [&](std::size_t at) -> const std::optional<std::string>& {
    return table[*pieces[at].entry].tag->pair_id;
  };
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (!pieces[i].entry) continue;
    const InterchangeTag& tag = *table[*pieces[i].entry].tag;
    if (!tag.pair_id) continue;
    if (is_open_kind(tag)) {
      open_stack.push_back(i);
    } else if (is_close_kind(tag)) {
      auto start = open_stack.end();
      if (rule == UnpairedCodes::Drop) {
        if (!open_stack.empty() && pair_of(open_stack.back()) == tag.pair_id) start = open_stack.end() - 1;
      } else {
        for (auto it = open_stack.rbegin(); it != open_stack.rend(); ++it) {
          if (pair_of(*it) == tag.pair_id) {
            start = std::next(it).base();
            break;
          }
        }
      }
      if (start == open_stack.end()) {
        unbalanced[i] = true;
      } else {
        open_stack.erase(start);
      }
    }
  }
  for (std::size_t at : open_stack) unbalanced[at] = true;
  return unbalanced;
}

// Whether a code marks text rather than standing for markup of the
// original: an XLIFF `mrk` (a segment marker among them) or `sm`/`em`, a
// TMX `hi`. A translation that keeps one end of one is given the other.
bool is_annotation(const InterchangeTag& tag) {
  if (!tag.original_name || !tag.pair_id) return false;
  std::string_view name = *tag.original_name;
  if (const auto colon = name.rfind(':'); colon != std::string_view::npos) name.remove_prefix(colon + 1);
  return name == "mrk" || name == "sm" || name == "em" || name == "hi";
}

// The entry of the table that ends (or starts, for an end) the annotation
// of `at`, unused by the translation; nullopt when there is none.
std::optional<std::size_t> annotation_partner(const std::vector<TableEntry>& table, const std::vector<bool>& used,
                                              std::size_t at) {
  const InterchangeTag& tag = *table[at].tag;
  const bool opening = is_open_kind(tag);
  for (std::size_t i = 0; i < table.size(); ++i) {
    const InterchangeTag& other = *table[i].tag;
    if (i == at || used[i] || table[i].runtime || other.pair_id != tag.pair_id) continue;
    if (opening ? is_close_kind(other) : is_open_kind(other)) return i;
  }
  return std::nullopt;
}

// Where the partner of the annotation piece `at` goes: an end before the
// first end of a code open around the start (or at the text's end), a start
// after the last start of a code still open at the end (or at its start), so
// that it nests with the codes around it.
std::size_t partner_place(const std::vector<Piece>& pieces, const std::vector<TableEntry>& table, std::size_t at) {
  const bool opening = is_open_kind(*table[*pieces[at].entry].tag);
  int depth = 0;
  if (opening) {
    for (std::size_t i = at + 1; i < pieces.size(); ++i) {
      if (!pieces[i].entry) continue;
      const InterchangeTag& tag = *table[*pieces[i].entry].tag;
      if (is_open_kind(tag)) ++depth;
      if (is_close_kind(tag) && depth-- == 0) return i;
    }
    return pieces.size();
  }
  for (std::size_t i = at; i-- > 0;) {
    if (!pieces[i].entry) continue;
    const InterchangeTag& tag = *table[*pieces[i].entry].tag;
    if (is_close_kind(tag)) ++depth;
    if (is_open_kind(tag) && depth-- == 0) return i + 1;
  }
  return 0;
}

// Whether an annotation stands between the piece `at` and `place`, where
// its partner would go: a code around annotations is closed as they are.
bool encloses_annotation(const std::vector<Piece>& pieces, const std::vector<TableEntry>& table, std::size_t at,
                         std::size_t place) {
  const std::size_t first = std::min(at, place);
  const std::size_t last = std::max(at, place);
  for (std::size_t i = first; i < last && i < pieces.size(); ++i) {
    if (i != at && pieces[i].entry && is_annotation(*table[*pieces[i].entry].tag)) return true;
  }
  return false;
}

// Gives each annotation the translation keeps one end of its other end, so
// that the text it marked stays marked (a segment marker is structure, not
// a code a translator may leave out); true when one was closed. A paired
// code around annotations is closed the same way: the segment markers of a
// text keep the nesting of the source's, which an isolated end would break.
bool close_annotations(std::vector<Piece>& pieces, const std::vector<TableEntry>& table, std::vector<bool>& used,
                       UnpairedCodes rule) {
  bool closed = false;
  for (bool again = true; again;) {
    again = false;
    const std::vector<bool> unbalanced = unbalanced_pieces(pieces, table, rule);
    for (std::size_t at = 0; at < pieces.size() && !again; ++at) {
      if (!unbalanced[at]) continue;
      const std::size_t place = partner_place(pieces, table, at);
      if (!is_annotation(*table[*pieces[at].entry].tag) && !encloses_annotation(pieces, table, at, place)) continue;
      const auto partner = annotation_partner(table, used, *pieces[at].entry);
      if (!partner) continue;
      used[*partner] = true;
      pieces.insert(pieces.begin() + static_cast<std::ptrdiff_t>(place), Piece{std::string(), *partner});
      closed = again = true;
    }
  }
  return closed;
}

// What one unit operation carries to each text it undoes: what becomes of a
// paired code a translation no longer balances, and where what it finds is
// reported (nowhere when the caller did not ask).
struct UnitRun {
  UnpairedCodes unpaired = UnpairedCodes::Drop;
  UnitReport* report = nullptr;
};

// What resolving a translation against a token table found: which codes of
// the table it holds, and whether it holds a token naming none of them, or
// repeats a code that stands once.
struct Findings {
  std::vector<bool> kept;
  bool invented = false;
  // A paired code whose partner the translation leaves out or puts before it.
  bool unpaired = false;
  // An annotation the translation kept one end of, closed around the text.
  bool closed = false;
};

// Resolves a target that came back as plain text: nullopt when it is kept.
// The translation is the translator's: tokens it holds become their
// placeholder text or code, in its order and as often as it repeats them;
// tokens it lacks are left out. A paired code it no longer balances is left
// out too, or kept for a writer that writes it as an isolated code (`rule`).
// A token that names no code of the unit is text, kept as typed; only a
// token left open to the end of the text is refused.
Result<std::optional<TextTriple>> resolve_translated_target(SourceProjectionContext& context, const std::string& target,
                                                            UndoMode mode, UnpairedCodes rule,
                                                            Findings* findings = nullptr) {
  using Answer = std::optional<TextTriple>;
  if (!context.token_start()) return Answer();
  const std::string& start = *context.token_start();
  // A target without any token is taken as it is, even when the source had
  // placeholders: a translation may leave them out.
  if (target.find(start) == std::string::npos) return Answer();
  if (auto error = context.ensure_table()) return *error;
  const auto& table = context.table();
  std::vector<bool> used(table.size(), false);
  std::vector<bool> runtime_seen(table.size(), false);
  std::vector<Piece> pieces;
  auto add_text = [&pieces](std::string_view text) {
    if (text.empty()) return;
    if (!pieces.empty() && !pieces.back().entry) {
      pieces.back().text.append(text);
    } else {
      pieces.push_back(Piece{std::string(text), std::nullopt});
    }
  };
  bool invented = false;
  std::size_t cursor = 0;
  for (std::size_t at = target.find(start); at != std::string::npos; at = target.find(start, cursor)) {
    add_text(std::string_view(target).substr(cursor, at - cursor));
    const std::size_t close = target.find('}', at);
    if (close == std::string::npos) {
      return PlaceholderError::with_text(ErrorKind::InvalidProjectedToken,
                                         leading_characters(std::string_view(target).substr(at), 128));
    }
    const std::string token = target.substr(at, close - at + 1);
    cursor = close + 1;
    const auto found = parse_projected_token(token) ? context.find(token) : std::nullopt;
    if (!found) {
      add_text(token);
      invented = true;
      continue;
    }
    const TableEntry& entry = table[*found];
    if (entry.runtime) {
      if (entry.tag->type != InlineTagKind::PlaceholderStandalone) return entry_metadata_error(entry.key);
      if (!entry.tag->original_text) {
        return PlaceholderError::with_text(ErrorKind::RuntimePlaceholderWithoutOriginal, entry.key);
      }
      add_text(*entry.tag->original_text);
      runtime_seen[*found] = true;
      continue;
    }
    if (mode == UndoMode::Literalize && entry.tag->original_text) {
      add_text(*entry.tag->original_text);
      runtime_seen[*found] = true;
      continue;
    }
    // A code stands once in a text: a repeat of it is left out.
    if (used[*found]) {
      invented = true;
      continue;
    }
    used[*found] = true;
    pieces.push_back(Piece{std::string(), *found});
  }
  add_text(std::string_view(target).substr(cursor));
  const bool closed = close_annotations(pieces, table, used, rule);
  const std::vector<bool> unbalanced = unbalanced_pieces(pieces, table, rule);
  TextTriple out;
  std::vector<bool> kept(table.size(), false);
  bool unpaired = false;
  for (std::size_t at = 0; at < pieces.size(); ++at) {
    Piece& piece = pieces[at];
    if (unbalanced[at]) {
      unpaired = true;
      // Left out, the code is still no code the translator left out.
      runtime_seen[*piece.entry] = true;
      if (rule == UnpairedCodes::Drop) continue;
    }
    if (piece.entry) {
      kept[*piece.entry] = true;
      out.parts.push_back(InterchangePart::code_part(table[*piece.entry].key));
    } else {
      out.text.append(piece.text);
      append_text_part(out.parts, piece.text);
    }
  }
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (!kept[i]) continue;
    InterchangeTag copy = *table[i].tag;
    strip_metadata(copy);
    out.tag_map.emplace_back(table[i].key, std::move(copy));
  }
  if (findings != nullptr) {
    for (std::size_t i = 0; i < table.size(); ++i) kept[i] = kept[i] || runtime_seen[i];
    findings->kept = std::move(kept);
    findings->invented = invented;
    findings->unpaired = unpaired;
    findings->closed = closed;
  }
  return Answer(std::move(out));
}

// The argument number of a placeholder that takes its argument by place
// ("%s", "{}": key "@N"), or nullopt for one that names its argument.
std::optional<std::uint64_t> positional_argument(const InterchangeTag& tag) {
  for (const auto& [name, value] : tag.attributes) {
    if (name != kKey) continue;
    if (!value.starts_with('@')) return std::nullopt;
    return parse_sequence(std::string_view(value).substr(1));
  }
  return std::nullopt;
}

// Whether a translation still gives a positional format's arguments to the
// placeholders the source gives them to. Each such placeholder takes the
// next argument, so a dropped one or two of another kind swapped hands every
// later argument to another placeholder ("%s of %s" written " von %s" takes
// the first argument where the second belongs). The placeholders are read
// from the written text, as its reader will read them, whether the translator
// kept the tokens or typed the placeholders.
bool keeps_positional_arguments(const std::vector<TableEntry>& table, std::string_view written) {
  std::vector<std::pair<std::uint64_t, std::string_view>> expected;
  for (const TableEntry& entry : table) {
    if (!entry.runtime || !entry.tag->original_text || entry.tag->original_text->empty()) continue;
    if (auto argument = positional_argument(*entry.tag)) expected.emplace_back(*argument, *entry.tag->original_text);
  }
  return keeps_argument_order(std::move(expected), written);
}

// Whether the '%' at `at` is the second of a "%%", which printf reads as a
// literal percent sign: an odd run of '%' stands right before it.
bool escaped_percent(std::string_view written, std::size_t at) {
  std::size_t run = 0;
  while (run < at && written[at - run - 1] == '%') ++run;
  return run % 2 == 1;
}

// How often `text` stands in `written`, occurrences not overlapping. A
// directive ("%s") does not stand in "%%s", the literal "%" then "s".
std::size_t occurrences(std::string_view written, std::string_view text) {
  const bool directive = text.size() > 1 && text.front() == '%' && text[1] != '%';
  std::size_t count = 0;
  std::size_t at = written.find(text);
  while (at != std::string_view::npos) {
    if (directive && escaped_percent(written, at)) {
      at = written.find(text, at + 1);
      continue;
    }
    ++count;
    at = written.find(text, at + text.size());
  }
  return count;
}

// How many codes of `table` are spelled `text`.
std::size_t spelled_alike(const std::vector<TableEntry>& table, std::string_view text) {
  return static_cast<std::size_t>(std::count_if(table.begin(), table.end(), [&](const TableEntry& entry) {
    return entry.tag->original_text && *entry.tag->original_text == text;
  }));
}

// Notes what a translation resolved from its text did to the codes it was
// resolved with: a pair it no longer balances; and for a text taken in place
// of parts read with it (`taken`), a code it leaves out (a placeholder counts
// as kept when its own text stands in the translation), or a token it holds
// that names none. An emptied translation loses nothing: it is no
// translation yet. A translation set without parts may leave codes out as it
// likes (a plural form without its number).
std::optional<PlaceholderError> note_losses(SourceProjectionContext& context, const std::string& written,
                                            Findings& findings, UndoMode mode, UnitReport* report, bool taken) {
  if (report == nullptr || !context.token_start()) return std::nullopt;
  if (findings.unpaired) ++report->unpaired_texts;
  if (findings.closed) ++report->closed_texts;
  if (!taken || written.empty()) return std::nullopt;
  if (auto error = context.ensure_table()) return *error;
  const auto& table = context.table();
  findings.kept.resize(table.size(), false);
  bool dropped = false;
  for (std::size_t i = 0; i < table.size() && !dropped; ++i) {
    if (findings.kept[i]) continue;
    const std::optional<std::string>& original = table[i].tag->original_text;
    // Made literal, a code is its own text too. A text read with several
    // codes of one spelling ("%(user)s ... %(user)s") must stand as often.
    const bool typed = (table[i].runtime || mode == UndoMode::Literalize) && original && !original->empty() &&
                       occurrences(written, *original) >= spelled_alike(table, *original);
    dropped = !typed;
  }
  if (!dropped) dropped = !keeps_positional_arguments(table, written);
  if (dropped) ++report->dropping_texts;
  if (findings.invented) ++report->inventing_texts;
  return std::nullopt;
}

// A translation resolved against the codes of `context` (nullopt when it is
// kept as it stands), with what it did to them noted in the run's report;
// `taken` as for `note_losses`.
Result<std::optional<TextTriple>> translated_target(SourceProjectionContext& context, const std::string& target,
                                                    UndoMode mode, const UnitRun& run, bool taken = false) {
  Findings findings;
  auto resolved = resolve_translated_target(context, target, mode, run.unpaired, &findings);
  if (!resolved) return resolved.error();
  const std::string& written = resolved.value() ? resolved.value()->text : target;
  if (auto error = note_losses(context, written, findings, mode, run.report, taken)) return *error;
  return resolved;
}

// A text whose parts no longer spell it: the parts were left behind by an
// earlier translation, so the text is taken and its tokens resolved against
// the codes of its own tag map, or of the source when that map has none.
Result<TextTriple> take_text(const std::string& text, const TagMap& own_tag_map, SourceProjectionContext* source,
                             UndoMode mode, const UnitRun& run) {
  SourceProjectionContext own(own_tag_map);
  if (auto error = own.init()) return *error;
  SourceProjectionContext* context = own.token_start() ? &own : source;
  TextTriple out{text, {}, {}};
  if (context == nullptr) return out;
  auto resolved = translated_target(*context, text, mode, run, true);
  if (!resolved) return resolved.error();
  if (resolved.value()) out = std::move(*resolved.value());
  return out;
}

// Whether a triple that fails to restore is a translation edited after
// reading, whose text is taken: parts that no longer agree with the text,
// and in a target also codes in another order than their tokens.
bool stale(ErrorKind kind, bool target) noexcept {
  return structural(kind) || (target && kind == ErrorKind::ProjectedSequenceMismatch);
}

// A target's code parts may name codes of the source that the target's own
// map lacks (a target made from a copy of the source's parts): the source's
// entries stand for them. The target's map with those entries, or nullopt
// when it lacks none.
std::optional<TagMap> with_source_codes(const SourceProjectionContext* source, const TagMap& tag_map,
                                        const std::vector<InterchangePart>& parts) {
  if (source == nullptr) return std::nullopt;
  std::optional<TagMap> extended;
  for (const InterchangePart& part : parts) {
    if (!part.is_code()) continue;
    const auto same = [&part](const auto& entry) { return entry.first == part.text; };
    const TagMap& held = extended ? *extended : tag_map;
    if (std::any_of(held.begin(), held.end(), same)) continue;
    const auto found = std::find_if(source->tag_map().begin(), source->tag_map().end(), same);
    if (found == source->tag_map().end()) continue;
    if (!extended) extended = tag_map;
    extended->push_back(*found);
  }
  return extended;
}

void count_stale(UnitReport* report) {
  if (report != nullptr) ++report->stale_texts;
}

// Resolves a triple; one whose parts do not agree with its text takes the text.
// The arguments are the triple as the unit holds it; the unit keeps them
// until it takes the result.
Result<TextTriple> resolve_or_take(const std::string& text, const TagMap& tag_map,
                                   const std::vector<InterchangePart>& parts, SourceProjectionContext* source,
                                   const UnitRun& run) {
  // The unit keeps its triple until it takes the result: only what the
  // result holds is copied.
  const std::optional<TagMap> borrowed = with_source_codes(source, tag_map, parts);
  const TagMap& codes = borrowed ? *borrowed : tag_map;
  if (!has_placeholder_metadata(codes)) return TextTriple{text, codes, parts};
  auto resolved = undo_projection(text, codes, parts, UndoMode::Restore, nullptr);
  if (resolved) return resolved;
  if (!stale(resolved.error().kind(), source != nullptr)) return resolved.error();
  count_stale(run.report);
  return take_text(text, tag_map, source, UndoMode::Restore, run);
}

std::optional<PlaceholderError> resolve_target_placeholders(varno::InterchangeTarget& target,
                                                            SourceProjectionContext* context, const UnitRun& run) {
  if (!target.text) {
    // Parts without a text to spell belong to no translation: nothing is written.
    if (holds_any(target.tags)) {
      count_stale(run.report);
      target.tags.reset();
    }
    return std::nullopt;
  }
  const bool had_tags = target.tags.has_value();
  TextTriple result;
  if (holds_any(target.tags)) {
    auto resolved = resolve_or_take(*target.text, target.tags->tag_map, target.tags->parts, context, run);
    if (!resolved) return resolved.error();
    result = std::move(resolved).value();
  } else if (context != nullptr) {
    auto resolved = translated_target(*context, *target.text, UndoMode::Restore, run);
    if (!resolved) return resolved.error();
    if (!resolved.value()) return std::nullopt;
    result = std::move(*resolved.value());
  } else {
    return std::nullopt;
  }
  target.text = std::move(result.text);
  if (had_tags || holds_any(result.tag_map, result.parts)) {
    target.tags = varno::InterchangeTargetTags{std::move(result.tag_map), std::move(result.parts)};
  }
  return std::nullopt;
}

// Literalizes a triple; one whose parts do not agree with its text keeps the
// text as it stands, without parts.
Result<TextTriple> literalize_or_take(const std::string& text, const TagMap& tag_map,
                                      const std::vector<InterchangePart>& parts, SourceProjectionContext* source,
                                      const UnitRun& run) {
  const std::optional<TagMap> borrowed = with_source_codes(source, tag_map, parts);
  auto literal = literalize_text_placeholders(TextTriple{text, borrowed ? *borrowed : tag_map, parts});
  if (literal) return literal;
  if (!stale(literal.error().kind(), source != nullptr)) return literal.error();
  count_stale(run.report);
  return take_text(text, tag_map, source, UndoMode::Literalize, run);
}

// A translation without parts of its own: the source's tokens it holds
// become their literal text.
Result<std::optional<TextTriple>> literalize_translated_target(SourceProjectionContext* context,
                                                               const std::string& target, const UnitRun& run) {
  if (context == nullptr) return std::optional<TextTriple>();
  return translated_target(*context, target, UndoMode::Literalize, run);
}

}  // namespace

Result<varno::InterchangeUnit> resolve_unit_placeholders(varno::InterchangeUnit unit, UnitReport* report,
                                                         UnpairedCodes unpaired) {
  const UnitRun run{unpaired, report};
  if (!unit.tags) {
    for (auto& entry : unit.targets) {
      if (auto error = resolve_target_placeholders(entry.second, nullptr, run)) return *error;
    }
    return unit;
  }
  varno::InterchangeTags& tags = *unit.tags;
  SourceProjectionContext context(tags.source_tag_map);
  if (auto error = context.init()) return *error;
  const std::size_t taken_before = report != nullptr ? report->stale_texts : 0;
  auto source = resolve_or_take(unit.source, tags.source_tag_map, tags.source_parts, nullptr, run);
  if (!source) return source.error();
  if (report != nullptr && report->stale_texts > taken_before) report->stale_source = true;
  if (unit.target) {
    if (holds_any(tags.target_tag_map, tags.target_parts)) {
      auto resolved = resolve_or_take(*unit.target, tags.target_tag_map, tags.target_parts, &context, run);
      if (!resolved) return resolved.error();
      unit.target = std::move(resolved.value().text);
      tags.target_tag_map = std::move(resolved.value().tag_map);
      tags.target_parts = std::move(resolved.value().parts);
    } else {
      auto resolved = translated_target(context, *unit.target, UndoMode::Restore, run);
      if (!resolved) return resolved.error();
      if (resolved.value()) {
        unit.target = std::move(resolved.value()->text);
        tags.target_tag_map = std::move(resolved.value()->tag_map);
        tags.target_parts = std::move(resolved.value()->parts);
      }
    }
  }
  for (auto& entry : unit.targets) {
    if (auto error = resolve_target_placeholders(entry.second, &context, run)) return *error;
  }
  unit.source = std::move(source.value().text);
  tags.source_tag_map = std::move(source.value().tag_map);
  tags.source_parts = std::move(source.value().parts);
  return unit;
}

Result<varno::InterchangeUnit> literalize_unit_placeholders(varno::InterchangeUnit unit, UnitReport* report,
                                                            UnpairedCodes unpaired) {
  const UnitRun run{unpaired, report};
  // The context reads the unit's source tag map, which takes its own result last.
  std::optional<SourceProjectionContext> context;
  std::optional<TextTriple> source;
  if (unit.tags) {
    varno::InterchangeTags& tags = *unit.tags;
    context.emplace(tags.source_tag_map);
    if (auto error = context->init()) return *error;
    const std::size_t taken_before = report != nullptr ? report->stale_texts : 0;
    auto literal = literalize_or_take(unit.source, tags.source_tag_map, tags.source_parts, nullptr, run);
    if (!literal) return literal.error();
    if (report != nullptr && report->stale_texts > taken_before) report->stale_source = true;
    source = std::move(literal).value();
    if (unit.target) {
      if (holds_any(tags.target_tag_map, tags.target_parts)) {
        auto target = literalize_or_take(*unit.target, tags.target_tag_map, tags.target_parts, &*context, run);
        if (!target) return target.error();
        unit.target = std::move(target.value().text);
        tags.target_tag_map = std::move(target.value().tag_map);
        tags.target_parts = std::move(target.value().parts);
      } else {
        auto plain = literalize_translated_target(&*context, *unit.target, run);
        if (!plain) return plain.error();
        if (plain.value()) unit.target = std::move(plain.value()->text);
      }
    }
  }
  SourceProjectionContext* source_context = context ? &*context : nullptr;
  for (auto& entry : unit.targets) {
    varno::InterchangeTarget& target = entry.second;
    if (!target.text) {
      if (holds_any(target.tags)) {
        count_stale(run.report);
        target.tags.reset();
      }
      continue;
    }
    if (!holds_any(target.tags)) {
      // A translation that holds the source's tokens as plain text.
      auto plain = literalize_translated_target(source_context, *target.text, run);
      if (!plain) return plain.error();
      if (!plain.value()) continue;
      TextTriple& taken = *plain.value();
      target.text = std::move(taken.text);
      // The codes it kept (those without markup to stand for them).
      if (!taken.tag_map.empty()) {
        target.tags = varno::InterchangeTargetTags{std::move(taken.tag_map), std::move(taken.parts)};
      }
      continue;
    }
    auto literal = literalize_or_take(*target.text, target.tags->tag_map, target.tags->parts, source_context, run);
    if (!literal) return literal.error();
    target.text = std::move(literal.value().text);
    target.tags->tag_map = std::move(literal.value().tag_map);
    target.tags->parts = std::move(literal.value().parts);
  }
  if (source) {
    unit.source = std::move(source->text);
    unit.tags->source_tag_map = std::move(source->tag_map);
    unit.tags->source_parts = std::move(source->parts);
  }
  return unit;
}

bool keeps_argument_order(std::vector<std::pair<std::uint64_t, std::string_view>> expected, std::string_view written) {
  if (expected.empty()) return true;
  std::sort(expected.begin(), expected.end());
  std::size_t next = 0;
  for (std::size_t at = 0; at < written.size();) {
    if (written[at] == '%' && at + 1 < written.size() && written[at + 1] == '%') {
      at += 2;  // a literal percent sign, no directive
      continue;
    }
    std::string_view longest;
    for (const auto& [argument, text] : expected) {
      if (text.size() > longest.size() && written.substr(at).starts_with(text)) longest = text;
    }
    if (longest.empty()) {
      ++at;
      continue;
    }
    if (next >= expected.size() || longest != expected[next].second) return false;
    ++next;
    at += longest.size();
  }
  return next == expected.size();
}

}  // namespace varno::placeholder
