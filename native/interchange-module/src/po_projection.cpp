#include "po_projection.hpp"

#include <algorithm>
#include <cstdint>

#include "convert/lean_tags.hpp"
#include "placeholder_args.hpp"
#include "varno/quote.hpp"

namespace ixn::po {

namespace ph = varno::placeholder;

std::optional<PoProjection> projection_arguments(PyObject* runtime_placeholders, PyObject* inline_placeholders,
                                                 PyObject* syntaxes, const char* syntaxes_name) {
  PoProjection projection;
  projection.flags.runtime_placeholders =
      runtime_placeholders != nullptr && placeholder_args::flag(runtime_placeholders, "runtime_placeholders");
  projection.flags.inline_placeholders =
      inline_placeholders != nullptr && placeholder_args::flag(inline_placeholders, "inline_placeholders");
  if (syntaxes != nullptr) projection.syntaxes = placeholder_args::texts(syntaxes, syntaxes_name);
  placeholder_args::OptionArguments arguments;
  arguments.syntaxes = projection.syntaxes;
  projection.plain = placeholder_args::build_options(arguments);
  if (!projection.flags.runtime_placeholders && !projection.flags.inline_placeholders) return std::nullopt;
  return projection;
}

namespace {

// The engine's limits on one text: a unit past one of them keeps its texts
// as written rather than failing the catalog.
bool is_text_limit(ph::ErrorKind kind) noexcept {
  return kind == ph::ErrorKind::OccurrenceLimitExceeded || kind == ph::ErrorKind::PlaceholderTooLarge ||
         kind == ph::ErrorKind::InputTooLarge;
}

// Whether a text of the unit is long enough to pass one of those limits.
bool may_pass_text_limit(const varno::InterchangeUnit& unit, const ph::PlaceholderOptions& options) noexcept {
  const std::uint64_t shortest =
      std::min({options.max_occurrences, options.max_placeholder_bytes, options.max_input_bytes});
  if (unit.source.size() > shortest) return true;
  if (unit.target && unit.target->size() > shortest) return true;
  for (const auto& [locale, target] : unit.targets) {
    if (target.text && target.text->size() > shortest) return true;
  }
  return false;
}

}  // namespace

const std::string* gettext_flags(const varno::InterchangeUnit& unit) noexcept {
  for (const auto& [key, value] : unit.extensions) {
    if (key == "flags") return &value;
  }
  return nullptr;
}

const ph::PlaceholderOptions* options_for(PoProjection& projection, const varno::InterchangeUnit& unit,
                                          std::string& failure) {
  const std::string* flags = gettext_flags(unit);
  if (flags == nullptr || flags->empty()) return &projection.plain;
  // The unit's gettext flags name its syntaxes, as for project_data.
  auto known = std::find_if(projection.flagged.begin(), projection.flagged.end(),
                            [&](const auto& entry) { return entry.first == *flags; });
  if (known == projection.flagged.end()) {
    auto built = ph::build_placeholder_options(projection.syntaxes, std::vector<std::string>{*flags}, true, {});
    if (auto* message = std::get_if<std::string>(&built)) {
      failure = *message;
      return nullptr;
    }
    if (projection.flagged.size() >= 64) projection.flagged.clear();
    projection.flagged.emplace_back(*flags, std::get<ph::PlaceholderOptions>(std::move(built)));
    known = projection.flagged.end() - 1;
  }
  return &known->second;
}

std::optional<std::string> project_units(PoProjection& projection, std::vector<varno::UnitEntry>& units,
                                         std::vector<std::string>& warnings,
                                         std::vector<std::optional<std::string>>& encoded) {
  encoded.assign(units.size(), std::nullopt);
  for (std::size_t at = 0; at < units.size(); ++at) {
    auto& [unit_id, unit] = units[at];
    std::string failure;
    const ph::PlaceholderOptions* options = options_for(projection, unit, failure);
    if (options == nullptr) return failure;
    // Only a unit long enough to pass a limit is kept aside, to be handed on
    // as it was read when it does.
    std::optional<varno::InterchangeUnit> as_read;
    if (may_pass_text_limit(unit, *options)) as_read = unit;
    auto projected = ph::project_unit_placeholders(std::move(unit), *options, projection.flags);
    if (!projected.ok()) {
      if (!as_read || !is_text_limit(projected.error().kind())) return projected.error().text();
      unit = std::move(*as_read);
      warnings.push_back("unit " + varno::quote_text(unit_id) + ": " + projected.error().text() +
                         "; its texts are kept as written, their placeholders as plain text");
      continue;
    }
    unit = std::move(projected).value();
    // A PO unit has no targets by locale: its own tags are all there is.
    if (unit.tags) encoded[at] = convert::encode_unit_tags(unit).unit;
  }
  return std::nullopt;
}

}  // namespace ixn::po
