#pragma once

// The set of unit ids (and other names) one native reader, writer or
// validation pass has seen, each with a suffix counter from which duplicates
// are made unique as id + "#" + n. Up to 16,384 ids or 2 MiB of id text are
// held in memory; beyond that the registry moves, once, into unnamed
// temporary files (a slot table with open addressing, an append-only key
// heap, and a log of the slot writes made since the table was last
// rebuilt), so memory stays bounded whatever the input size: two bytes per
// table slot and fixed-size buffers. One thread uses a registry at a time;
// dropping it discards its files.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "varno/result.hpp"
#include "varno/string_map.hpp"
#include "varno/unit.hpp"

namespace varno {

class UnitIdRegistry {
 public:
  struct Limits {
    std::size_t max_entries = 16'384;
    std::size_t max_bytes = 2'097'152;
    // Slot writes of the disk table collected in memory before they go to
    // its log together (at least 1, at most 2^24); smaller only in tests, to
    // force frequent log writes and rebuilds.
    std::size_t pending_slot_writes = 32'768;
  };
  // Keyed 64-bit hash of the id bytes; replaceable only so that tests can
  // force collisions.
  using HashFunction = std::uint64_t (*)(std::uint64_t key0, std::uint64_t key1, std::string_view bytes);

  struct Registered {
    bool inserted;          // false: the id was already registered
    std::uint64_t counter;  // the id's current counter when already registered
  };

  UnitIdRegistry();
  explicit UnitIdRegistry(Limits limits, HashFunction hash = nullptr);
  UnitIdRegistry(UnitIdRegistry&&) noexcept;
  UnitIdRegistry& operator=(UnitIdRegistry&&) noexcept;
  ~UnitIdRegistry();

  // Registers `id` with the initial counter `counter`; a known id is left as
  // it is and its counter is returned.
  Result<Registered> register_id(std::string_view id, std::uint64_t counter);
  Result<bool> contains(std::string_view id);
  // The id's current counter; the stored counter becomes counter + 1.
  Result<std::uint64_t> next_suffix(std::string_view id);

  // Starts loading the memory that registering or looking up `id` reads
  // first, so that a call made a little later does not wait for it. Changes
  // nothing; worth it only once the registry is on disk, where that memory
  // is a large table.
  void prefetch(std::string_view id) noexcept;

  bool on_disk() const noexcept { return disk_ != nullptr; }

  // Bounds the memory table anew for the ids still to come: a caller that
  // keeps every id itself anyway (a reader building a whole document) gains
  // nothing from moving them to disk early. A registry on disk stays there.
  void set_memory_limits(std::size_t max_entries, std::size_t max_bytes) noexcept {
    limits_.max_entries = max_entries;
    limits_.max_bytes = max_bytes;
  }

 private:
  // One slot of the in-memory table (open addressing, linear probing): the
  // low 32 bits of the id's hash and where its entry starts in the arena,
  // plus one (0: vacant). An entry is the id's counter (8 bytes), its length
  // (4 bytes) and its bytes, so a lookup reads one 8-byte slot and, when the
  // hashes match, one stretch of the arena.
  struct MemorySlot {
    std::uint32_t hash;
    std::uint32_t entry;
  };
  class DiskTable;

  Result<Registered> spill_and_register(std::string_view id, std::uint64_t counter);
  std::uint32_t memory_hash(std::string_view id) const noexcept;
  // The slot that holds `id`, or the vacant slot that ends its probe.
  std::size_t memory_probe(std::string_view id, std::uint32_t hash) const noexcept;
  std::string_view memory_key(std::uint32_t entry) const noexcept;
  std::uint64_t memory_counter(std::uint32_t entry) const noexcept;
  void memory_set_counter(std::uint32_t entry, std::uint64_t counter) noexcept;
  void memory_grow();
  void memory_clear() noexcept;

  Limits limits_;
  HashFunction hash_;
  std::vector<MemorySlot> slots_;  // empty until the first id, then a power of two
  std::vector<char> arena_;
  std::size_t count_ = 0;
  std::size_t bytes_used_ = 0;
  bool failed_ = false;
  std::unique_ptr<DiskTable> disk_;
};

inline Result<UnitIdRegistry::Registered> unit_id_registry_register(UnitIdRegistry& registry, std::string_view id,
                                                                     std::uint64_t counter) {
  return registry.register_id(id, counter);
}
inline Result<bool> unit_id_registry_contains(UnitIdRegistry& registry, std::string_view id) {
  return registry.contains(id);
}
inline Result<std::uint64_t> unit_id_registry_next_suffix(UnitIdRegistry& registry, std::string_view id) {
  return registry.next_suffix(id);
}

// The suffix convention: registers `id` and gives it back when it is new;
// for a duplicate, the first candidate id + "#" + n (n from the id's counter)
// that is not registered yet, registered with counter 2. X, X, X give X, X#2,
// X#3; a candidate that is already an input id is skipped.
Result<std::string> unit_id_registry_make_unique(UnitIdRegistry& registry, std::string_view id);

// The first duplicate name of a list, found with a registry of its own:
// the label (copied) and the name. Callers report "duplicate key " + name +
// " in " + label.
struct DuplicateName {
  std::string label;
  std::string name;
};
Result<std::optional<DuplicateName>> register_unit_ids(const std::vector<StringPair>& entries, std::string_view label);
Result<std::optional<DuplicateName>> register_record_unit_ids(const TagMap& entries, std::string_view label);

// An ordered list of named entries with an index from name to the newest
// entry of that name; earlier entries of the same name stay in the list.
template <class Value>
struct IndexedEntry {
  std::string name;
  Value value;
  bool flag = false;
};

template <class Value>
struct IndexedEntries {
  std::vector<IndexedEntry<Value>> entries;
  std::unordered_map<std::string, std::size_t> index;
};

template <class Value>
void indexed_entries_push(IndexedEntries<Value>& list, std::string name, Value value, bool flag) {
  list.index.insert_or_assign(name, list.entries.size());
  list.entries.push_back(IndexedEntry<Value>{std::move(name), std::move(value), flag});
}

}  // namespace varno
