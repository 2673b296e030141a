#include "varno/json_names.hpp"

#include <nlohmann/json.hpp>

namespace varno {

std::optional<std::vector<std::string>> json_string_array(std::string_view text) {
  // nlohmann's parser takes the grammar json.loads takes for arrays of
  // strings (the same four whitespace characters, the same escapes, no raw
  // control characters) and refuses lone surrogates, which json.loads would
  // keep: those reach json.loads.
  const nlohmann::json parsed = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (parsed.is_discarded() || !parsed.is_array()) return std::nullopt;
  std::vector<std::string> names;
  names.reserve(parsed.size());
  for (const nlohmann::json& element : parsed) {
    if (!element.is_string()) return std::nullopt;
    names.push_back(element.get<std::string>());
  }
  return names;
}

}  // namespace varno
