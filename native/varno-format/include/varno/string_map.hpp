#pragma once

#include <string>
#include <utility>
#include <vector>

namespace varno {

using StringPair = std::pair<std::string, std::string>;

// Ordered (key, value) pairs with unique keys. Built from a Python dict it
// keeps the dict's order; lookups are linear because these maps are short
// (extensions, tag attributes) and order matters more than speed.
using OrderedStringMap = std::vector<StringPair>;

// Merges `pairs` into `map` in the given order: a key already present gets
// the new value and keeps its place; any other pair is appended.
void merge_string_pairs(OrderedStringMap& map, std::vector<StringPair>&& pairs);

}  // namespace varno
