#include "po_projection.hpp"

#include <algorithm>
#include <array>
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

// Above this many bytes a text may pass the engine's input limit, which only
// the engine reports.
constexpr std::size_t kFastTextBytes = std::size_t{1} << 24;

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

bool may_hold_placeholder(std::string_view text) noexcept {
  if (text.size() > kFastTextBytes) return true;
  // One look-up a byte: every text of a catalog passes through here.
  static constexpr auto kStarts = [] {
    std::array<bool, 256> starts{};
    for (const unsigned char c : std::string_view("%{$\\~")) starts[c] = true;
    return starts;
  }();
  for (const char c : text) {
    if (kStarts[static_cast<unsigned char>(c)]) return true;
  }
  return false;
}

bool may_hold_placeholder(const varno::InterchangeUnit& unit) noexcept {
  if (may_hold_placeholder(unit.source)) return true;
  if (unit.target && may_hold_placeholder(*unit.target)) return true;
  for (const auto& [locale, target] : unit.targets) {
    if (target.text && may_hold_placeholder(*target.text)) return true;
  }
  return false;
}

namespace {

// The texts the projection may change, kept aside to be put back where
// the engine refuses a plain unit past one of its limits.
struct KeptTexts {
  std::string source;
  std::optional<std::string> target;

  explicit KeptTexts(const varno::InterchangeUnit& unit) : source(unit.source), target(unit.target) {}

  void restore(varno::InterchangeUnit& unit) {
    unit.source = std::move(source);
    unit.target = std::move(target);
  }
};

// A unit as a catalog gives it: no tags, no targets by locale.
bool is_plain(const varno::InterchangeUnit& unit) noexcept { return !unit.tags && unit.targets.empty(); }

// Projects one unit in place, the encoding of the tags it ends with into
// `out`; where the engine refuses it, the unit is left as read when `keep`.
// A plain unit is encoded as the engine projects it, without tag records in
// between; another goes through the tag records.
std::optional<ph::PlaceholderError> project_one(varno::InterchangeUnit& unit, const ph::PlaceholderOptions& options,
                                                const ph::ProjectionFlags& flags, bool keep,
                                                std::optional<std::string>& out) {
  if (is_plain(unit)) {
    std::optional<KeptTexts> as_read;
    if (keep) as_read.emplace(unit);
    convert::EncodedTags made;
    if (auto error = convert::project_plain_unit_encoded(unit, options, flags, made)) {
      if (as_read) as_read->restore(unit);
      return error;
    }
    out = std::move(made.unit);
    return std::nullopt;
  }
  std::optional<varno::InterchangeUnit> as_read;
  if (keep) as_read = unit;
  auto projected = ph::project_unit_placeholders(std::move(unit), options, flags);
  if (!projected.ok()) {
    if (as_read) unit = std::move(*as_read);
    return projected.error();
  }
  unit = std::move(projected).value();
  // A PO unit has no targets by locale: its own tags are all there is.
  if (unit.tags) out = convert::encode_unit_tags(unit).unit;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> project_units(PoProjection& projection, std::vector<varno::UnitEntry>& units,
                                         std::vector<std::string>& warnings,
                                         std::vector<std::optional<std::string>>& encoded) {
  encoded.assign(units.size(), std::nullopt);
  for (std::size_t at = 0; at < units.size(); ++at) {
    auto& [unit_id, unit] = units[at];
    std::string failure;
    // The options first: flags naming no syntax refuse the unit even where
    // its texts hold nothing to project.
    const ph::PlaceholderOptions* options = options_for(projection, unit, failure);
    if (options == nullptr) return failure;
    if (is_plain(unit) && !may_hold_placeholder(unit)) continue;
    // Only a unit long enough to pass a limit has its texts kept aside, to
    // be handed on as they were read when it does.
    const bool keep = may_pass_text_limit(unit, *options);
    auto error = project_one(unit, *options, projection.flags, keep, encoded[at]);
    if (!error) continue;
    if (!keep || !is_text_limit(error->kind())) return error->text();
    encoded[at].reset();
    warnings.push_back("unit " + varno::quote_name(unit_id) + ": " + error->text() +
                       "; its texts are kept as written, their placeholders as plain text");
  }
  return std::nullopt;
}

}  // namespace ixn::po
