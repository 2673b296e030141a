/*
 * Merges pairs in order: a key already in the map, even from the same batch, keeps its position
 * and takes the later value; others are appended.
 */
#include "varno/string_map.hpp"

namespace varno {

void merge_string_pairs(OrderedStringMap& map, std::vector<StringPair>&& pairs) {
  for (auto& pair : pairs) {
    bool replaced = false;
    for (auto& entry : map) {
      if (entry.first == pair.first) {
        entry.second = std::move(pair.second);
        replaced = true;
        break;
      }
    }
    if (!replaced) map.push_back(std::move(pair));
  }
  pairs.clear();
}

}  // namespace varno
