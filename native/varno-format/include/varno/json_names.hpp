#pragma once

// The member names a JSON i18n unit records for its place in the file: a
// JSON array of strings, as the reader writes it into the unit's
// "json_path" extension. Decoded here as Python's json.loads decodes it,
// for the common case only: anything else (another JSON value, an element
// that is not a string, an escaped half of a surrogate pair, which UTF-8
// cannot hold, or text json.loads would refuse) gives nothing, and the
// caller leaves the unit to json.loads itself.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varno {

std::optional<std::vector<std::string>> json_string_array(std::string_view text);

}  // namespace varno
