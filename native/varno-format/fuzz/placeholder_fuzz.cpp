// libFuzzer target for the placeholder scanner and the text projection.
// The first bytes choose the options; the rest is the text. Beyond the
// sanitizers it checks the invariants every caller relies on.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "varno/placeholder.hpp"

namespace ph = varno::placeholder;

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

ph::PlaceholderOptions options_from(const std::uint8_t*& data, std::size_t& size) {
  ph::PlaceholderOptions options;
  if (size < 8) {
    options.auto_detect = true;
    return options;
  }
  std::uint64_t mask = 0;
  for (int i = 0; i < 6; ++i) mask |= static_cast<std::uint64_t>(data[i]) << (8 * i);
  const std::uint8_t control = data[6];
  const std::uint8_t limit = data[7];
  data += 8;
  size -= 8;
  // Rotating the enabled list exercises the order rules within a family.
  const std::size_t start = mask % ph::kSyntaxCount;
  for (std::size_t k = 0; k < ph::kSyntaxCount; ++k) {
    const std::size_t code = (start + k) % ph::kSyntaxCount;
    if ((control & 1) != 0 && (mask >> code & 1) != 0) options.syntaxes.push_back(static_cast<ph::Syntax>(code));
    if ((control & 2) != 0 && code == start) options.excluded_syntaxes.push_back(static_cast<ph::Syntax>(code));
  }
  options.auto_detect = options.syntaxes.empty() && (control & 4) == 0;
  if ((control & 8) != 0) {
    options.max_placeholder_bytes = 1 + limit;
    options.max_nesting = 1 + limit % 8;
    options.max_occurrences = 1 + limit % 32;
  }
  return options;
}

void check_scan(std::string_view text, const ph::PlaceholderOptions& options) {
  auto scanned = ph::scan_placeholders(text, options);
  if (!scanned) return;
  std::size_t previous_end = 0;
  for (const auto& o : scanned.value()) {
    require(o.start_byte >= previous_end && o.start_byte < o.end_byte && o.end_byte <= text.size());
    require(o.end_byte - o.start_byte <= options.max_placeholder_bytes);
    require(o.original_text == text.substr(o.start_byte, o.end_byte - o.start_byte));
    require(!o.key.empty());
    if (o.key_span_present) {
      require(o.start_byte <= o.key_start_byte && o.key_start_byte <= o.key_end_byte && o.key_end_byte <= o.end_byte);
      if (o.key_end_byte > o.key_start_byte) {
        require(o.key == text.substr(o.key_start_byte, o.key_end_byte - o.key_start_byte));
      }
    }
    previous_end = o.end_byte;
  }
  require(scanned.value().size() <= options.max_occurrences);

  auto canonical = ph::canonicalize_text(text, options);
  require(canonical.ok());
  auto reformed = ph::reform_target(text, text, text, options);
  if (reformed) {
    require(reformed.value().text == text && !reformed.value().changed);
  }
}

void check_projection(std::string_view text, const ph::PlaceholderOptions& options) {
  auto projected = ph::project_text_placeholders(ph::TextTriple{std::string(text), {}, {}}, options, {});
  if (!projected) return;
  const auto& p = projected.value().triple;
  const std::string& prefix = projected.value().token_prefix;
  // The parts spell the text back once every code part is replaced by its
  // tag's original text, and spell the projected text with tokens.
  std::string restored;
  std::string spelled;
  std::size_t code = 0;
  for (const auto& part : p.parts) {
    if (part.is_text()) {
      require(!part.text.empty());
      restored += part.text;
      spelled += part.text;
      continue;
    }
    require(code < p.tag_map.size() && p.tag_map[code].first == part.text);
    const varno::InterchangeTag& tag = p.tag_map[code].second;
    restored += tag.original_text.value();
    const std::string& token = tag.attributes.back().second;
    spelled += token;
    auto parsed = ph::parse_projected_token(token);
    require(parsed.ok() && parsed.value().prefix == prefix && parsed.value().number == code + 1);
    ++code;
  }
  require(code == p.tag_map.size());
  require(restored == text);
  require(spelled == p.text);

  // Resolving gives the text back, with no tags left.
  auto restored_triple = ph::restore_projected_text(p);
  require(restored_triple.ok() && restored_triple.value().text == text && restored_triple.value().tag_map.empty());
  auto literal = ph::literalize_text_placeholders(p);
  require(literal.ok() && literal.value().text == text && literal.value().tag_map.empty());
  // Projecting the projected text again changes nothing.
  auto again = ph::project_text_placeholders(p, options, {});
  require(again.ok() && again.value().triple == p);
}

// The text as the source of a unit and, split at its middle, as a
// translated target resolved against that source.
void check_unit(std::string_view text, const ph::PlaceholderOptions& options) {
  varno::InterchangeUnit unit;
  unit.source = std::string(text.substr(0, text.size() / 2));
  auto projected = ph::project_unit_placeholders(unit, options, {});
  if (!projected) return;
  varno::InterchangeUnit translated = projected.value();
  varno::InterchangeTarget target;
  target.text = std::string(text.substr(text.size() / 2));
  translated.targets.emplace_back("xx", std::move(target));
  (void)ph::resolve_unit_placeholders(translated);
  (void)ph::literalize_unit_placeholders(translated);
  auto resolved = ph::resolve_unit_placeholders(projected.value());
  require(resolved.ok() && resolved.value().source == unit.source);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ph::PlaceholderOptions options = options_from(data, size);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_scan(text, options);
  check_projection(text, options);
  check_unit(text, options);
  (void)ph::parse_projected_token(text);
  return 0;
}
