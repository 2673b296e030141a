#include "lean_texts.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <utility>

#include "convert/lean_tags.hpp"
#include "varno/placeholder.hpp"
#include "varno/unit.hpp"

namespace ixn::lean_texts {

namespace {

namespace ph = varno::placeholder;
using convert::LeanView;

constexpr std::string_view kKind = "varno.placeholder.kind";
constexpr std::string_view kSequence = "varno.placeholder.sequence";
constexpr std::string_view kToken = "varno.placeholder.token";
constexpr std::string_view kKey = "varno.placeholder.key";

// A map larger than this goes to the engine: keys are looked up by a walk,
// and the codes a text references are kept as bits of one word.
constexpr std::size_t kMostEntries = 64;

// What an entry's placeholder attributes say, read as the engine reads
// them: none at all, a projected code's token, sequence and kind, or
// attributes the engine refuses.
enum class Metadata : std::uint8_t { None, Valid, Invalid };

struct Entry {
  std::string_view key;
  std::uint8_t type = 0;
  std::optional<std::string_view> original_text;
  Metadata metadata = Metadata::None;
  std::string_view token;
  std::uint64_t sequence = 0;
  bool runtime = false;
  // The argument a placeholder takes by place ("%s", "{}": key "@N"), as
  // the engine reads it from the first key attribute.
  std::optional<std::uint64_t> positional;
};

struct Part {
  bool code = false;
  std::string_view text;
};

// One side of a record (a text's tag map and parts), as views.
struct Side {
  std::vector<Entry> entries;
  std::vector<Part> parts;

  void clear() noexcept {
    entries.clear();
    parts.clear();
  }
  bool holds_any() const noexcept { return !entries.empty() || !parts.empty(); }
  bool has_metadata() const noexcept {
    for (const Entry& entry : entries) {
      if (entry.metadata != Metadata::None) return true;
    }
    return false;
  }
  std::optional<std::size_t> find(std::string_view key) const noexcept {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].key == key) return i;
    }
    return std::nullopt;
  }
  bool unique_keys() const noexcept {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      for (std::size_t j = i + 1; j < entries.size(); ++j) {
        if (entries[i].key == entries[j].key) return false;
      }
    }
    return true;
  }
};

std::optional<std::uint64_t> parse_sequence(std::string_view text) noexcept {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Reads an entry's attributes into its metadata, as the engine's reading of
// placeholder metadata judges them.
class MetadataReader {
 public:
  void attribute(std::string_view name, std::string_view value) {
    const Key key = key_of(name);
    if (key == Key::None) return;
    any_ = true;
    if (key == Key::Argument && !key_) key_ = value;
    if (invalid_) return;
    if (key == Key::Token) {
      invalid_ = token_.has_value();
      token_ = value;
    } else if (key == Key::Kind) {
      invalid_ = runtime_.has_value() || (value != "runtime" && value != "inline");
      runtime_ = value == "runtime";
    } else if (key == Key::Sequence) {
      invalid_ = sequence_.has_value();
      sequence_ = parse_sequence(value);
      invalid_ = invalid_ || !sequence_;
    }
  }

  void finish(Entry& entry) const {
    if (key_ && key_->starts_with('@')) entry.positional = parse_sequence(key_->substr(1));
    if (!any_) return;
    if (invalid_ || !token_ || !runtime_ || !sequence_) {
      entry.metadata = Metadata::Invalid;
      return;
    }
    entry.metadata = Metadata::Valid;
    entry.token = *token_;
    entry.sequence = *sequence_;
    entry.runtime = *runtime_;
  }

 private:
  enum class Key : std::uint8_t { None, Token, Kind, Sequence, Argument, Other };

  // Which placeholder metadata key `name` is (None for any other name):
  // the names `ph::is_placeholder_metadata_key` takes, told apart by their
  // ends, as every entry's every attribute is looked at.
  static Key key_of(std::string_view name) noexcept {
    constexpr std::string_view kPrefix = "varno.placeholder.";
    if (!name.starts_with(kPrefix)) return Key::None;
    const std::string_view end = name.substr(kPrefix.size());
    if (end == kToken.substr(kPrefix.size())) return Key::Token;
    if (end == kKind.substr(kPrefix.size())) return Key::Kind;
    if (end == kSequence.substr(kPrefix.size())) return Key::Sequence;
    if (end == kKey.substr(kPrefix.size())) return Key::Argument;
    if (end == "syntax" || end == "role" || end == "value_type") return Key::Other;
    // Any other name of the family the engine's own list judges.
    return ph::is_placeholder_metadata_key(name) ? Key::Other : Key::None;
  }

  bool any_ = false;
  bool invalid_ = false;
  std::optional<std::string_view> token_;
  std::optional<bool> runtime_;
  std::optional<std::uint64_t> sequence_;
  std::optional<std::string_view> key_;
};

// A tag map as the encoding writes it, keeping only what a text needs.
bool read_map(LeanView& view, Side& side) {
  const std::size_t count = view.count();
  if (count > kMostEntries) return false;
  for (std::size_t i = 0; i < count && !view.failed(); ++i) {
    Entry& entry = side.entries.emplace_back();
    entry.key = view.text();
    view.text();  // the id
    entry.type = view.byte();
    if (entry.type >= varno::kInlineTagKindCount) return false;
    MetadataReader metadata;
    const std::size_t attributes = view.count();
    for (std::size_t a = 0; a < attributes && !view.failed(); ++a) {
      const std::string_view name = view.text();
      metadata.attribute(name, view.text());
    }
    metadata.finish(entry);
    view.text();  // the attribute data
    view.skip_signed_number();  // the position
    view.skip_signed_number();  // the order
    view.optional_text();  // the pair id
    view.optional_text();  // the original name
    entry.original_text = view.optional_text();
  }
  return !view.failed();
}

bool read_parts(LeanView& view, Side& side) {
  const std::size_t count = view.count();
  for (std::size_t i = 0; i < count && !view.failed(); ++i) {
    Part& part = side.parts.emplace_back();
    part.code = view.byte() != 0;
    part.text = view.text();
  }
  return !view.failed();
}

// The token start of the unit's projected source ("{VARNO_P" as a rule), as
// the engine's source context finds it; false where the engine refuses the
// source's map.
bool token_start(const Side& source, std::optional<std::string>& start) {
  for (const Entry& entry : source.entries) {
    if (entry.metadata == Metadata::Invalid) return false;
    if (entry.metadata == Metadata::None) continue;
    auto token = ph::parse_projected_token(entry.token);
    if (!token || entry.sequence != token.value().number) return false;
    start = "{" + token.value().prefix + "_P";
    break;
  }
  return true;
}

// Stale: a translation whose parts no longer spell it (edited after
// reading), which the engine takes as its text.
enum class Outcome { Same, Changed, Stale, Engine };

// One text undone against its own side, as the engine undoes a text whose
// parts spell it; Engine where anything else would happen. `source` is the
// unit's source side for a translation, whose codes the engine lends to a
// translation whose parts name them.
Outcome undo_text(std::string_view text, const Side& side, const Side* source, Mode mode, std::string& out) {
  if (source != nullptr) {
    for (const Part& part : side.parts) {
      if (part.code && !side.find(part.text)) return Outcome::Engine;
    }
  }
  if (!side.has_metadata()) return Outcome::Same;
  if (side.parts.empty() || !side.unique_keys()) return Outcome::Engine;
  out.clear();
  out.reserve(text.size());
  std::size_t at = 0;
  std::uint64_t referenced = 0;
  std::uint64_t expected = 1;
  std::optional<std::string> prefix;
  const auto spelled = [&](std::string_view piece) {
    if (text.substr(at, piece.size()) != piece) return false;
    at += piece.size();
    return true;
  };
  // Only a translation is taken as its text when its parts fail to spell it.
  const Outcome unspelled = source != nullptr ? Outcome::Stale : Outcome::Engine;
  for (const Part& part : side.parts) {
    if (!part.code) {
      if (!spelled(part.text)) return unspelled;
      out.append(part.text);
      continue;
    }
    const auto found = side.find(part.text);
    if (!found || (referenced >> *found & 1) != 0) return Outcome::Engine;
    referenced |= std::uint64_t{1} << *found;
    const Entry& entry = side.entries[*found];
    if (entry.metadata == Metadata::Invalid) return Outcome::Engine;
    // A code without placeholder metadata stays a code: no text of its own.
    if (entry.metadata == Metadata::None) continue;
    if (!spelled(entry.token)) return unspelled;
    auto token = ph::parse_projected_token(entry.token);
    if (!token || entry.sequence != token.value().number || token.value().number != expected) {
      return Outcome::Engine;
    }
    if (!prefix) {
      prefix = std::move(token.value().prefix);
    } else if (*prefix != token.value().prefix) {
      return Outcome::Engine;
    }
    ++expected;
    if (mode == Mode::Literalize && (entry.runtime || entry.original_text)) {
      out.append(entry.original_text.value_or(std::string_view()));
    } else if (entry.runtime) {
      if (entry.type != static_cast<std::uint8_t>(varno::InlineTagKind::PlaceholderStandalone) ||
          !entry.original_text) {
        return Outcome::Engine;
      }
      out.append(*entry.original_text);
    }
  }
  if (at != text.size()) return unspelled;
  const std::size_t count = side.entries.size();
  const std::uint64_t all = count == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1;
  if (referenced != all) return Outcome::Engine;
  return Outcome::Changed;
}

// Whether every entry of a translation's own side is a runtime placeholder
// the engine resolves from a token (valid metadata, one token prefix, each
// token once, a standalone code with its original text) and every code part
// names one of them: the side the engine resolves an edited text against,
// with nothing else it could make of it.
bool placeholders_only(const Side& side, std::string& start) {
  if (side.entries.empty() || !side.unique_keys()) return false;
  std::optional<std::string> prefix;
  for (std::size_t i = 0; i < side.entries.size(); ++i) {
    const Entry& entry = side.entries[i];
    if (entry.metadata != Metadata::Valid || !entry.runtime || !entry.original_text ||
        entry.type != static_cast<std::uint8_t>(varno::InlineTagKind::PlaceholderStandalone)) {
      return false;
    }
    auto token = ph::parse_projected_token(entry.token);
    if (!token || entry.sequence != token.value().number) return false;
    if (!prefix) {
      prefix = std::move(token.value().prefix);
    } else if (*prefix != token.value().prefix) {
      return false;
    }
    for (std::size_t j = 0; j < i; ++j) {
      if (side.entries[j].token == entry.token) return false;
    }
  }
  for (const Part& part : side.parts) {
    if (part.code && !side.find(part.text)) return false;
  }
  start = "{" + *prefix + "_P";
  return true;
}

// Whether a written translation still gives a positional format's
// arguments to the placeholders the source gives them to, read from the
// text as its reader will read them: the engine's check of a translation
// taken as its text, which warns when it fails.
bool keeps_positional_arguments(const Side& side, std::string_view written) {
  std::vector<std::pair<std::uint64_t, std::string_view>> expected;
  for (const Entry& entry : side.entries) {
    if (!entry.runtime || !entry.original_text || entry.original_text->empty() || !entry.positional) continue;
    expected.emplace_back(*entry.positional, *entry.original_text);
  }
  return ph::keeps_argument_order(std::move(expected), written);
}

// An edited translation taken as its text, its tokens resolved against its
// own side as the engine resolves them: each token becomes its
// placeholder's original text. Engine unless every placeholder of the side
// stands exactly once and the text holds no other token, so that the
// engine would write it without a word.
Outcome take_text(std::string_view text, const Side& side, std::string& out) {
  std::string start;
  if (!placeholders_only(side, start)) return Outcome::Engine;
  out.clear();
  out.reserve(text.size());
  std::uint64_t referenced = 0;
  std::size_t cursor = 0;
  for (std::size_t at = text.find(start); at != std::string_view::npos; at = text.find(start, cursor)) {
    out.append(text.substr(cursor, at - cursor));
    const std::size_t close = text.find('}', at);
    if (close == std::string_view::npos) return Outcome::Engine;
    const std::string_view token = text.substr(at, close - at + 1);
    cursor = close + 1;
    std::optional<std::size_t> found;
    for (std::size_t i = 0; i < side.entries.size() && !found; ++i) {
      if (side.entries[i].token == token) found = i;
    }
    if (!found || !ph::parse_projected_token(token) || (referenced >> *found & 1) != 0) return Outcome::Engine;
    referenced |= std::uint64_t{1} << *found;
    out.append(*side.entries[*found].original_text);
  }
  out.append(text.substr(cursor));
  const std::size_t count = side.entries.size();
  const std::uint64_t all = count == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1;
  if (referenced != all || !keeps_positional_arguments(side, out)) return Outcome::Engine;
  return Outcome::Changed;
}

// Undoes a text into `slot`; false where the engine must take the unit.
bool undo_into(std::string_view text, const Side& side, const Side* source, Mode mode,
               std::optional<std::string>& slot) {
  std::string out;
  Outcome outcome = undo_text(text, side, source, mode, out);
  if (outcome == Outcome::Stale) outcome = take_text(text, side, out);
  switch (outcome) {
    case Outcome::Stale:
    case Outcome::Engine: return false;
    case Outcome::Changed: slot = std::move(out); return true;
    case Outcome::Same: return true;
  }
  return false;
}

// Whether a translation without parts of its own stays as it is: it holds
// no token of the source (one that does is resolved against the source's
// codes by the engine).
bool stays(std::string_view text, const std::optional<std::string>& start) {
  return !start || text.find(*start) == std::string_view::npos;
}

// The source map of the last unit read, with a copy of its bytes: the
// units of a file mostly carry the same codes (the same placeholders), whose
// map is then taken from here rather than read again.
struct MapCache {
  std::string bytes;
  std::vector<Entry> entries;  // views into `bytes` or the vocabulary
};

// Reads the tag map at the start of `record` into `side`; the bytes it
// took. Bytes the same as the cached map's are read the same way: the read
// looks at no byte past them.
std::optional<std::size_t> read_first_map(std::string_view record, Side& side, MapCache& cache) {
  const std::string_view held = cache.bytes;
  if (!held.empty() && record.starts_with(held)) {
    side.entries = cache.entries;
    return held.size();
  }
  LeanView view(record);
  if (!read_map(view, side)) return std::nullopt;
  const std::size_t size = record.size() - view.left();
  cache.bytes.assign(record.substr(0, size));
  cache.entries = side.entries;
  const std::less<const char*> before;
  const char* const from = record.data();
  const char* const to = from + size;
  const auto rebased = [&](std::string_view text) {
    if (text.empty() || before(text.data(), from) || !before(text.data(), to)) return text;
    return std::string_view(cache.bytes.data() + (text.data() - from), text.size());
  };
  for (Entry& entry : cache.entries) {
    entry.key = rebased(entry.key);
    entry.token = rebased(entry.token);
    if (entry.original_text) entry.original_text = rebased(*entry.original_text);
  }
  return size;
}

struct Scratch {
  Side source;
  Side target;
  Side translation;
  MapCache source_map;
};

}  // namespace

std::optional<UnitTexts> undone_texts(const UnitRecords& unit, Mode mode) {
  thread_local Scratch scratch;
  Side& source = scratch.source;
  source.clear();
  scratch.target.clear();
  UnitTexts out;
  out.targets.resize(unit.targets.size());
  std::optional<std::string> start;
  const Side* context = nullptr;
  if (unit.record) {
    const auto map_size = read_first_map(*unit.record, source, scratch.source_map);
    if (!map_size) return std::nullopt;
    LeanView view(unit.record->substr(*map_size));
    if (!read_map(view, scratch.target) || !read_parts(view, source) ||
        !read_parts(view, scratch.target) || !view.finished() || !token_start(source, start)) {
      return std::nullopt;
    }
    context = &source;
    if (!undo_into(unit.source, source, nullptr, mode, out.source)) return std::nullopt;
    if (unit.target) {
      if (scratch.target.holds_any()) {
        if (!undo_into(*unit.target, scratch.target, &source, mode, out.target)) return std::nullopt;
      } else if (!stays(*unit.target, start)) {
        return std::nullopt;
      }
    }
  }
  Side& translation = scratch.translation;
  for (std::size_t i = 0; i < unit.targets.size(); ++i) {
    const UnitRecords::Target& target = unit.targets[i];
    translation.clear();
    if (target.record) {
      LeanView view(*target.record);
      if (!read_map(view, translation) || !read_parts(view, translation) || !view.finished()) return std::nullopt;
    }
    const bool holds = translation.holds_any();
    // Parts without a text to spell are a stale translation, which the
    // engine reports.
    if (!target.text) {
      if (holds) return std::nullopt;
      continue;
    }
    if (holds) {
      if (!undo_into(*target.text, translation, context, mode, out.targets[i])) return std::nullopt;
    } else if (context != nullptr && !stays(*target.text, start)) {
      return std::nullopt;
    }
  }
  return out;
}

}  // namespace ixn::lean_texts
