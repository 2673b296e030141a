/*
 * Pairs each string of a JSON source with its texts in the target locales and hands the pairs out
 * in batches. The first read loads every target pass into one in-memory map; after that the source
 * is streamed and each leaf is looked up there. Both sides join the member path with dots and
 * number repeated keys in order of appearance, so the nth repeat in the source meets the nth
 * repeat in a target. A decline is final: its first reason is kept and later reads return it at
 * once.
 */
#include "varno/json_i18n_units.hpp"

#include <cstring>
#include <utility>

namespace varno {

namespace {

void append_quoted(std::string& out, std::string_view name) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (const char c : name) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += "\\u00";
          out.push_back(kHex[(c >> 4) & 0xF]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

void join_path(const std::vector<std::string>& path, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (i > 0) out.push_back('.');
    out += path[i];
  }
}

// The key of a target text: the locale's place, then the unique key.
void target_key(std::size_t locale, std::string_view key, std::string& out) {
  // The place takes a fixed four bytes, so it cannot run into the key behind it: place 1 with
  // "a.b" gives seven bytes. The bytes are in machine order, which suits a map that lives only in
  // memory.
  const auto place = static_cast<std::uint32_t>(locale);
  out.assign(reinterpret_cast<const char*>(&place), sizeof place);
  out.append(key);
}

// The keys of one scope held in memory before the registry moves them to
// its files: as many as the per-unit road's key index holds in memory, so
// the native road spills no sooner than that one.
UnitIdRegistry key_registry() {
  UnitIdRegistry::Limits limits;
  limits.max_entries = std::size_t{1} << 20;
  limits.max_bytes = std::size_t{64} << 20;
  return UnitIdRegistry(limits);
}

NativeTranslationStatus status_of(const std::optional<std::string>& text) noexcept {
  // An empty text counts as untranslated, just like a missing one.
  return text && !text->empty() ? NativeTranslationStatus::Translated : NativeTranslationStatus::New;
}

}  // namespace

std::string json_path_text(const std::vector<std::string>& path) {
  std::string out = "[";
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (i > 0) out += ", ";
    append_quoted(out, path[i]);
  }
  out.push_back(']');
  return out;
}

// Splits at every dot, so it fits only paths whose names hold none. "a.b" gives ["a", "b"], "a."
// gives ["a", ""], and an empty input gives one empty name.
std::string json_path_text_of_joined(std::string_view joined) {
  std::string out = "[";
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = joined.find('.', start);
    if (start > 0) out += ", ";
    append_quoted(out, joined.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  out.push_back(']');
  return out;
}

JsonI18nUnitReader::JsonI18nUnitReader(JsonI18nPlan plan) : plan_(std::move(plan)), source_ids_(key_registry()) {}

JsonI18nUnitReader::Step JsonI18nUnitReader::decline(std::string reason) {
  // The reason is taken by value, so a text that came from leaves_ outlives the reset on the next
  // line.
  if (declined_.empty()) declined_ = std::move(reason);
  leaves_.reset();
  return Step::Declined;
}

bool JsonI18nUnitReader::load_pass(const JsonI18nPlan::TargetPass& pass) {
  // Each pass numbers the repeated keys of each of its locales afresh.
  std::unordered_map<std::size_t, UnitIdRegistry> scopes;
  JsonLeafReader reader(pass.path, pass.roots, pass.whole_file);
  std::string joined;
  std::string key;
  while (true) {
    const JsonLeafReader::Step step = reader.next();
    if (step == JsonLeafReader::Step::End) return true;
    if (step == JsonLeafReader::Step::Declined) {
      decline("target file: " + reader.declined());
      return false;
    }
    // A whole-file pass belongs to one locale; otherwise the locale is the scope of the selected
    // member being walked.
    const std::size_t locale = pass.whole_file ? pass.locale : reader.scope();
    join_path(reader.path(), joined);
    auto scope = scopes.find(locale);
    if (scope == scopes.end()) scope = scopes.emplace(locale, key_registry()).first;
    auto unique = unit_id_registry_make_unique(scope->second, joined);
    if (!unique.ok()) {
      decline("the key index failed: " + unique.error().message);
      return false;
    }
    target_key(locale, unique.value(), key);
    std::string& text = reader.text();
    // Repeats within a pass already have distinct keys, so a key found here came from an earlier
    // pass and the later text wins. The old text leaves the count first: a 10-byte key with a
    // 5-byte text counts 79 with the flat 64 per entry, and 82 once the text is replaced by one of
    // 8 bytes.
    auto [slot, inserted] = targets_.try_emplace(key);
    if (inserted) {
      target_bytes_ += key.size() + 64;
    } else {
      target_bytes_ -= slot->second.size();
    }
    target_bytes_ += text.size();
    slot->second = std::move(text);
    if (target_bytes_ > plan_.target_budget) {
      decline("target texts past the memory budget");
      return false;
    }
  }
}

bool JsonI18nUnitReader::load_targets() {
  for (const auto& pass : plan_.target_passes) {
    if (!load_pass(pass)) return false;
  }
  return true;
}

// The full path is kept only when a name contains a dot, because the joined key is then ambiguous:
// "a.b" over "c" and "a" over "b.c" both give "a.b.c".
void JsonI18nUnitReader::make_unit(JsonI18nUnit& made, std::string&& key, const std::vector<std::string>& path,
                                   std::string&& text) {
  for (const std::string& name : path) {
    if (name.find('.') != std::string::npos) {
      made.json_path = json_path_text(path);
      break;
    }
  }
  InterchangeUnit& unit = made.unit;
  unit.source = std::move(text);
  unit.status = NativeTranslationStatus::New;
  auto found = [&](std::size_t locale) -> std::optional<std::string> {
    target_key(locale, key, lookup_);
    const auto entry = targets_.find(lookup_);
    if (entry == targets_.end()) return std::nullopt;
    return entry->second;
  };
  const auto& locales = plan_.locales;
  if (plan_.single_target) {
    for (std::size_t i = 0; i < locales.size(); ++i) {
      if (locales[i] == *plan_.single_target) unit.target = found(i);
    }
    unit.status = status_of(unit.target);
  } else {
    for (std::size_t i = 0; i < locales.size(); ++i) {
      // A nameless locale gets no target but still uses up its index, since target keys were
      // stored under the position in this list.
      if (locales[i].empty()) continue;
      InterchangeTarget target;
      target.text = found(i);
      target.status = status_of(target.text);
      unit.targets.emplace_back(locales[i], std::move(target));
    }
  }
  // Moved last, because the lookups above still read the key.
  made.id = std::move(key);
}

// Returns Units for a batch cut short by the end of the file, and End only when nothing was left
// to add. On a decline, units appended earlier in the same call stay in out.
JsonI18nUnitReader::Step JsonI18nUnitReader::read(std::size_t count, std::vector<JsonI18nUnit>& out) {
  if (!declined_.empty()) return Step::Declined;
  if (!started_) {
    started_ = true;
    if (!load_targets()) return Step::Declined;
    std::vector<JsonSelectedMember> roots;
    if (plan_.source_root) roots.push_back(*plan_.source_root);
    leaves_ = std::make_unique<JsonLeafReader>(plan_.source_path, std::move(roots), !plan_.source_root);
  }
  if (!leaves_) return Step::End;
  out.reserve(out.size() + count);
  std::string joined;
  for (std::size_t made = 0; made < count; ++made) {
    const JsonLeafReader::Step step = leaves_->next();
    if (step == JsonLeafReader::Step::End) {
      leaves_.reset();
      return made > 0 ? Step::Units : Step::End;
    }
    if (step == JsonLeafReader::Step::Declined) return decline(leaves_->declined());
    join_path(leaves_->path(), joined);
    auto unique = unit_id_registry_make_unique(source_ids_, joined);
    if (!unique.ok()) return decline("the key index failed: " + unique.error().message);
    JsonI18nUnit& unit = out.emplace_back();
    // Counts what uniqueness added to the joined path, zero if the length is unchanged. It must be
    // taken before the key is moved on the next line.
    unit.suffix_bytes = unique.value().size() - joined.size();
    make_unit(unit, std::move(unique).value(), leaves_->path(), std::move(leaves_->text()));
  }
  return Step::Units;
}

}  // namespace varno
