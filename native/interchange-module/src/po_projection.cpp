#include "po_projection.hpp"

#include <algorithm>

#include "placeholder_args.hpp"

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

std::optional<std::string> project_unit(PoProjection& projection, varno::InterchangeUnit& unit) {
  std::string failure;
  const ph::PlaceholderOptions* options = options_for(projection, unit, failure);
  if (options == nullptr) return failure;
  auto projected = ph::project_unit_placeholders(std::move(unit), *options, projection.flags);
  if (!projected.ok()) return projected.error().text();
  unit = std::move(projected).value();
  return std::nullopt;
}

std::optional<std::string> project_units(PoProjection& projection, std::vector<varno::UnitEntry>& units) {
  for (auto& [unit_id, unit] : units) {
    if (auto failure = project_unit(projection, unit)) return failure;
  }
  return std::nullopt;
}

}  // namespace ixn::po
