/*
 * Reduces a unit with many targets to one with a single target. The first entry that matches the
 * locale is moved onto the unit field by field, and the whole target list is then cleared, so the
 * moved-from entry is never seen again. Without a match, the unit's own target either stays
 * untouched or is removed along with its target tags.
 */
#include "varno/target_projection.hpp"

namespace ixn {

namespace {

// An absent value leaves the unit's own field in place.
template <class T>
void replace_if_present(std::optional<T>& field, std::optional<T>& value) {
  if (value) field = std::move(value);
}

void move_target_onto_unit(varno::InterchangeUnit& unit, varno::InterchangeTarget& entry) {
  // Assigned without a test, unlike the fields below, so the unit's earlier target text does not
  // survive.
  unit.target = std::move(entry.text);
  if (entry.status != varno::NativeTranslationStatus::Unknown) unit.status = entry.status;
  replace_if_present(unit.plural, entry.plural);
  varno::InterchangeMeta& meta = unit.meta;
  replace_if_present(meta.usage_count, entry.meta.usage_count);
  replace_if_present(meta.max_length, entry.meta.max_length);
  replace_if_present(meta.min_length, entry.meta.min_length);
  replace_if_present(meta.last_used, entry.meta.last_used);
  replace_if_present(meta.first_used, entry.meta.first_used);
  replace_if_present(meta.created, entry.meta.created);
  replace_if_present(meta.updated, entry.meta.updated);
  varno::merge_string_pairs(meta.extensions, std::move(entry.meta.extensions));
  // Comments are replaced as a whole, not merged; an entry without comments leaves the unit's own.
  if (!entry.comments.empty()) unit.comments = std::move(entry.comments);
  varno::merge_string_pairs(unit.extensions, std::move(entry.extensions));
  varno::apply_target_tags(unit.tags, std::move(entry.tags));
}

}  // namespace

bool project_unit_on_locale(varno::InterchangeUnit& unit, std::string_view locale,
                            const std::optional<std::string>& legacy_locale, bool include_missing) {
  bool keep = true;
  auto found = unit.targets.begin();
  while (found != unit.targets.end() && found->first != locale) ++found;
  if (found != unit.targets.end()) {
    move_target_onto_unit(unit, found->second);
  } else if (!(legacy_locale && *legacy_locale == locale && unit.target)) {
    unit.target.reset();
    varno::apply_target_tags(unit.tags, std::nullopt);
    keep = include_missing;
  }
  unit.targets.clear();
  return keep;
}

}  // namespace ixn
