#include "plain_batches.hpp"

#include <string_view>

namespace ixn::plain {

namespace {

// Above this many bytes a text may pass the engine's input limit, which only
// the engine reports.
constexpr std::size_t kFastTextBytes = std::size_t{1} << 24;

// Every placeholder of every syntax the engine knows begins at "%", "{",
// "$", a backslash or "~": a text without any of them holds none, and its
// projection with the default options changes nothing.
bool may_hold_placeholder(std::string_view text) noexcept {
  if (text.size() > kFastTextBytes) return true;
  for (const char c : text) {
    if (c == '%' || c == '{' || c == '$' || c == '\\' || c == '~') return true;
  }
  return false;
}

bool needs_engine(const po::PoProjection& projection, const varno::InterchangeUnit& unit) noexcept {
  if (projection.syntaxes || po::gettext_flags(unit) != nullptr) return true;
  if (may_hold_placeholder(unit.source)) return true;
  if (unit.target && may_hold_placeholder(*unit.target)) return true;
  for (const auto& [locale, target] : unit.targets) {
    if (target.text && may_hold_placeholder(*target.text)) return true;
  }
  return false;
}

}  // namespace

std::optional<po::PoProjection> projection_arguments(PyObject* runtime_placeholders, PyObject* inline_placeholders,
                                                     PyObject* syntaxes) {
  return po::projection_arguments(runtime_placeholders, inline_placeholders, syntaxes, "syntaxes");
}

bool project_and_encode(std::optional<po::PoProjection>& projection, varno::InterchangeUnit& unit,
                        convert::EncodedTags& encoded) {
  if (!projection || !needs_engine(*projection, unit)) {
    encoded.unit.reset();
    encoded.targets.assign(unit.targets.size(), std::nullopt);
    return true;
  }
  std::string failure;
  const auto* options = po::options_for(*projection, unit, failure);
  if (options == nullptr) return false;
  // The readers' texts carry no tags: their projection is encoded as it is made.
  return !convert::project_plain_unit_encoded(unit, *options, projection->flags, encoded);
}

}  // namespace ixn::plain
