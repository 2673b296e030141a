#include "varno/unit_id_registry.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using varno::UnitIdRegistry;

std::string id_of(std::size_t n, const char* prefix = "unit-") {
  std::string id(prefix);
  id += std::to_string(n);
  return id;
}

bool inserted(UnitIdRegistry& registry, std::string_view id, std::uint64_t counter = 2) {
  auto result = registry.register_id(id, counter);
  EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().message);
  return result.ok() && result.value().inserted;
}

bool contains(UnitIdRegistry& registry, std::string_view id) {
  auto result = registry.contains(id);
  EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().message);
  return result.ok() && result.value();
}

std::string unique(UnitIdRegistry& registry, std::string_view id) {
  auto result = varno::unit_id_registry_make_unique(registry, id);
  EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().message);
  return result.ok() ? result.value() : std::string();
}

TEST(UnitIdRegistry, SpillsAfterTheLastIdThatFitsAndKeepsEveryId) {
  UnitIdRegistry registry;
  for (std::size_t i = 0; i < 16'384; ++i) ASSERT_TRUE(inserted(registry, id_of(i)));
  // Advanced counters must survive the move to disk.
  ASSERT_EQ(registry.next_suffix(id_of(7)).value(), 2u);
  ASSERT_EQ(registry.next_suffix(id_of(7)).value(), 3u);
  EXPECT_FALSE(registry.on_disk());
  ASSERT_TRUE(inserted(registry, id_of(16'384)));
  EXPECT_TRUE(registry.on_disk());
  for (std::size_t i = 0; i <= 16'384; ++i) ASSERT_TRUE(contains(registry, id_of(i))) << i;
  EXPECT_FALSE(contains(registry, id_of(16'385)));
  auto known = registry.register_id(id_of(7), 2);
  ASSERT_TRUE(known.ok());
  EXPECT_FALSE(known.value().inserted);
  EXPECT_EQ(known.value().counter, 4u);
  EXPECT_EQ(registry.next_suffix(id_of(7)).value(), 4u);
  EXPECT_EQ(registry.next_suffix(id_of(0)).value(), 2u);
}

// Bounds set anew hold for the ids still to come: raised, the table stays in
// memory past the old bounds, ids held before included; lowered below what it
// holds, the next new id moves everything to disk.
TEST(UnitIdRegistry, NewMemoryBoundsHoldForTheIdsStillToCome) {
  UnitIdRegistry registry(UnitIdRegistry::Limits{4, 64});
  for (std::size_t i = 0; i < 4; ++i) ASSERT_TRUE(inserted(registry, id_of(i)));
  registry.set_memory_limits(100, 1'000'000);
  for (std::size_t i = 4; i < 100; ++i) ASSERT_TRUE(inserted(registry, id_of(i)));
  EXPECT_FALSE(registry.on_disk());
  EXPECT_EQ(unique(registry, id_of(3)), id_of(3) + "#2");
  EXPECT_TRUE(registry.on_disk());
  for (std::size_t i = 0; i < 100; ++i) ASSERT_TRUE(contains(registry, id_of(i))) << i;
  EXPECT_TRUE(contains(registry, id_of(3) + "#2"));

  UnitIdRegistry lowered;
  for (std::size_t i = 0; i < 10; ++i) ASSERT_TRUE(inserted(lowered, id_of(i)));
  lowered.set_memory_limits(5, 1'000'000);
  EXPECT_FALSE(inserted(lowered, id_of(2)));
  EXPECT_FALSE(lowered.on_disk());
  ASSERT_TRUE(inserted(lowered, id_of(10)));
  EXPECT_TRUE(lowered.on_disk());
  for (std::size_t i = 0; i <= 10; ++i) ASSERT_TRUE(contains(lowered, id_of(i))) << i;
}

TEST(UnitIdRegistry, ByteBudgetIsInclusive) {
  UnitIdRegistry registry;
  const std::string a(1'048'576, 'a');
  std::string b(1'048'576, 'b');
  ASSERT_TRUE(inserted(registry, a));
  ASSERT_TRUE(inserted(registry, b));
  EXPECT_FALSE(registry.on_disk());
  ASSERT_TRUE(inserted(registry, "c"));
  EXPECT_TRUE(registry.on_disk());
  // Long ids are compared back from the heap in chunks: differ in the last byte.
  EXPECT_TRUE(contains(registry, a));
  EXPECT_TRUE(contains(registry, b));
  b.back() = 'x';
  EXPECT_FALSE(contains(registry, b));
  EXPECT_TRUE(contains(registry, "c"));
}

// Both modes answer alike; a registry with one memory slot runs on disk.
class BothModes : public ::testing::TestWithParam<bool> {
 protected:
  UnitIdRegistry make() const {
    return GetParam() ? UnitIdRegistry(UnitIdRegistry::Limits{1, 1 << 20}) : UnitIdRegistry();
  }
};

TEST_P(BothModes, SuffixConventionNumbersDuplicates) {
  UnitIdRegistry registry = make();
  ASSERT_TRUE(inserted(registry, "warmup"));
  EXPECT_EQ(unique(registry, "X"), "X");
  EXPECT_EQ(unique(registry, "X"), "X#2");
  EXPECT_EQ(unique(registry, "X"), "X#3");
  EXPECT_EQ(registry.on_disk(), GetParam());

  UnitIdRegistry other = make();
  EXPECT_EQ(unique(other, "Y#2"), "Y#2");
  EXPECT_EQ(unique(other, "Y"), "Y");
  EXPECT_EQ(unique(other, "Y"), "Y#3");
}

TEST_P(BothModes, EmptyIdIsAnIdOfItsOwn) {
  UnitIdRegistry registry = make();
  ASSERT_TRUE(inserted(registry, "a"));
  EXPECT_FALSE(contains(registry, ""));
  ASSERT_TRUE(inserted(registry, ""));
  EXPECT_TRUE(contains(registry, ""));
  EXPECT_FALSE(inserted(registry, ""));
  ASSERT_TRUE(inserted(registry, "b"));
  EXPECT_TRUE(contains(registry, "a"));
}

TEST_P(BothModes, NextSuffixErrors) {
  UnitIdRegistry registry = make();
  ASSERT_TRUE(inserted(registry, "a"));
  auto unknown = registry.next_suffix("nope");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().message, "unit ID is not registered");
  EXPECT_EQ(unknown.error().kind, varno::IoErrorKind::NotFound);

  const std::uint64_t max = 9'223'372'036'854'775'807ULL;
  ASSERT_TRUE(inserted(registry, "top", max - 1));
  EXPECT_EQ(registry.next_suffix("top").value(), max - 1);
  auto overflow = registry.next_suffix("top");
  ASSERT_FALSE(overflow.ok());
  EXPECT_EQ(overflow.error().message, "unit ID suffix counter overflow");
  // Neither error disables the registry.
  EXPECT_TRUE(contains(registry, "a"));
}

INSTANTIATE_TEST_SUITE_P(Modes, BothModes, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "disk" : "memory"; });

std::uint64_t length_only_hash(std::uint64_t, std::uint64_t, std::string_view bytes) { return bytes.size(); }

TEST(UnitIdRegistryDisk, EqualHashAndLengthAreToldApartByTheBytes) {
  UnitIdRegistry registry(UnitIdRegistry::Limits{1, 1 << 20}, length_only_hash);
  for (std::size_t i = 0; i < 300; ++i) ASSERT_TRUE(inserted(registry, id_of(1000 + i, "k")));
  ASSERT_TRUE(registry.on_disk());
  for (std::size_t i = 0; i < 300; ++i) {
    ASSERT_FALSE(inserted(registry, id_of(1000 + i, "k")));
  }
  EXPECT_FALSE(contains(registry, "k9999"));
}

TEST(UnitIdRegistryDisk, TableGrowthKeepsIdsAndCounters) {
  UnitIdRegistry registry(UnitIdRegistry::Limits{4, 1 << 20});
  constexpr std::size_t kIds = 5'000;  // spill at 5 gives 1,024 slots; grows three times
  for (std::size_t i = 0; i < kIds; ++i) {
    ASSERT_TRUE(inserted(registry, id_of(i), 2 + i));
  }
  for (std::size_t i = 0; i < kIds; ++i) {
    auto again = registry.register_id(id_of(i), 2);
    ASSERT_TRUE(again.ok());
    ASSERT_FALSE(again.value().inserted);
    ASSERT_EQ(again.value().counter, 2 + i);
  }
}

// Slot writes collect in memory and go to a change log in batches; a full
// log is folded into the table, and a growth rebuilds the table from the
// table file, the log and the batch not yet written. Whatever the batch
// size, the answers must be the same: with one or two writes per batch the
// log fills (and is folded in) again and again.
TEST(UnitIdRegistryDisk, SmallWriteBatchesKeepIdsAndCountersThroughFoldsAndGrowth) {
  struct Case {
    std::size_t batch;
    std::size_t ids;
  };
  const Case cases[] = {{1, 3'000}, {2, 3'000}, {3, 6'000}, {32'768, 6'000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.batch);
    UnitIdRegistry::Limits limits{4, 1 << 20};
    limits.pending_slot_writes = c.batch;
    UnitIdRegistry registry(limits);
    for (std::size_t i = 0; i < c.ids; ++i) {
      ASSERT_TRUE(inserted(registry, id_of(i), 2 + i));
      // Advance some counters right away, and some again later, so that a
      // slot's newest contents may lie in any batch.
      if (i % 7 == 0) {
        ASSERT_EQ(registry.next_suffix(id_of(i)).value(), 2 + i);
      }
      if (i % 11 == 0 && i >= 500) {
        ASSERT_EQ(registry.next_suffix(id_of(i - 500)).value(), 2 + (i - 500) + ((i - 500) % 7 == 0 ? 1 : 0));
      }
    }
    ASSERT_TRUE(registry.on_disk());
    for (std::size_t i = 0; i < c.ids; ++i) {
      std::uint64_t expected = 2 + i + (i % 7 == 0 ? 1 : 0);
      if ((i + 500) % 11 == 0 && i + 500 < c.ids) expected += 1;
      auto again = registry.register_id(id_of(i), 2);
      ASSERT_TRUE(again.ok());
      ASSERT_FALSE(again.value().inserted) << i;
      ASSERT_EQ(again.value().counter, expected) << i;
    }
    EXPECT_FALSE(contains(registry, id_of(c.ids)));
    EXPECT_EQ(unique(registry, id_of(1)), id_of(1) + "#3");
  }
}

// Every id with the same hash, whose home slot is the last one: a single run
// of occupied slots that wraps round the end of the table, through several
// growths. Each lookup walks it and tells the ids apart by their bytes.
std::uint64_t last_slot_hash(std::uint64_t, std::uint64_t, std::string_view) { return ~std::uint64_t{0}; }

TEST(UnitIdRegistryDisk, ARunOfSlotsAroundTheEndSurvivesGrowth) {
  for (const std::size_t batch : {std::size_t{5}, std::size_t{32'768}}) {
    SCOPED_TRACE(batch);
    UnitIdRegistry::Limits limits{1, 1 << 20};
    limits.pending_slot_writes = batch;
    UnitIdRegistry registry(limits, last_slot_hash);
    constexpr std::size_t kIds = 1'600;  // 1,024 slots at the spill, then 2,048 and 4,096
    for (std::size_t i = 0; i < kIds; ++i) ASSERT_TRUE(inserted(registry, id_of(i), 2 + i)) << i;
    for (std::size_t i = 0; i < kIds; i += 37) {
      auto again = registry.register_id(id_of(i), 2);
      ASSERT_TRUE(again.ok());
      ASSERT_FALSE(again.value().inserted) << i;
      ASSERT_EQ(again.value().counter, 2 + i) << i;
    }
    EXPECT_FALSE(contains(registry, id_of(kIds)));
  }
}

// The in-memory table under hashes that collide in every way it can meet:
// equal low bits for ids of one length, one hash for all (a probe run that
// wraps round the end of the slots), and the keyed default. Through its
// growths ids stay apart by their bytes (prefixes of one another, the empty
// id), keep their counters, and all reach the disk table at the spill.
std::uint64_t high_bits_hash(std::uint64_t, std::uint64_t, std::string_view bytes) {
  return std::uint64_t{bytes.size()} << 32;
}

TEST(UnitIdRegistryMemory, CollidingHashesGrowthAndSpillKeepIdsApart) {
  const std::vector<std::pair<const char*, UnitIdRegistry::HashFunction>> hashes = {
      {"default", nullptr},
      {"length only", length_only_hash},
      {"one hash, last slot", last_slot_hash},
      {"only high bits", high_bits_hash},
  };
  constexpr std::size_t kIds = 1'500;
  std::vector<std::string> ids = {"", "a", "aa", "aaa", "ab", "b"};
  for (std::size_t i = 0; ids.size() < kIds; ++i) ids.push_back(id_of(i, i % 2 == 0 ? "u" : "u-"));
  for (const auto& [name, hash] : hashes) {
    SCOPED_TRACE(name);
    UnitIdRegistry registry(UnitIdRegistry::Limits{kIds, 1 << 20}, hash);
    for (std::size_t i = 0; i < kIds; ++i) ASSERT_TRUE(inserted(registry, ids[i], 2 + i)) << ids[i];
    EXPECT_FALSE(registry.on_disk());
    for (std::size_t i = 0; i < kIds; ++i) {
      auto again = registry.register_id(ids[i], 2);
      ASSERT_TRUE(again.ok());
      ASSERT_FALSE(again.value().inserted) << ids[i];
      ASSERT_EQ(again.value().counter, 2 + i) << ids[i];
    }
    for (const char* absent : {"c", "aaaa", "u-0", "u1"}) EXPECT_FALSE(contains(registry, absent)) << absent;
    ASSERT_EQ(registry.next_suffix("aa").value(), 4u);
    ASSERT_EQ(registry.next_suffix("aa").value(), 5u);
    EXPECT_EQ(registry.next_suffix("c").error().message, "unit ID is not registered");
    ASSERT_TRUE(inserted(registry, "c"));
    EXPECT_TRUE(registry.on_disk());
    for (std::size_t i = 0; i < kIds; ++i) {
      auto carried = registry.register_id(ids[i], 2);
      ASSERT_TRUE(carried.ok());
      ASSERT_FALSE(carried.value().inserted) << ids[i];
      ASSERT_EQ(carried.value().counter, ids[i] == "aa" ? 6u : 2 + i) << ids[i];
    }
    EXPECT_FALSE(contains(registry, "aaaa"));
  }
}

// Ids compared back while their bytes are still in the heap's write buffer,
// after it was flushed, and across both (a long id written past the buffer).
TEST(UnitIdRegistryDisk, StoredIdsAreComparedWhereverTheirBytesAre) {
  UnitIdRegistry registry(UnitIdRegistry::Limits{1, 1 << 20}, length_only_hash);
  ASSERT_TRUE(inserted(registry, "warmup"));
  const std::string long_a(100'000, 'a');
  std::string long_b = long_a;
  long_b[99'999] = 'b';
  const std::vector<std::string> ids = {"k1", "k2", long_a, "k3", std::string(70'000, 'z'), "k4"};
  for (const auto& id : ids) ASSERT_TRUE(inserted(registry, id));
  ASSERT_TRUE(inserted(registry, long_b));
  for (const auto& id : ids) EXPECT_FALSE(inserted(registry, id)) << id.size();
  EXPECT_FALSE(contains(registry, "k5"));
  EXPECT_FALSE(contains(registry, std::string(70'000, 'y')));
}

// A write that the system refuses (a file-size limit gives EFBIG) sets the
// failed state, whichever file it was for: the table file made by a growth,
// the change log, or the key heap.
TEST(UnitIdRegistryDisk, AFailedWriteDisablesTheRegistry) {
  struct Case {
    const char* name;
    std::size_t batch;
    rlim_t file_limit;
    std::size_t id_length;
  };
  const Case cases[] = {
      // The grown table (2,048 slots, 64 KiB) is longer than the limit.
      {"table", 32'768, 40'000, 8},
      // Batches of 8 slot writes (320 bytes each) soon pass 4 KiB of log.
      {"log", 8, 4'096, 8},
      // 1,000-byte ids fill the 64 KiB heap buffer after 65 ids.
      {"heap", 32'768, 4'096, 1'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UnitIdRegistry::Limits limits{1, 1 << 20};
    limits.pending_slot_writes = c.batch;
    UnitIdRegistry registry(limits);
    ASSERT_TRUE(inserted(registry, "a"));
    ASSERT_TRUE(inserted(registry, "b"));
    ASSERT_TRUE(registry.on_disk());
    rlimit previous{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = previous;
    limited.rlim_cur = c.file_limit;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    std::string failure;
    for (std::size_t i = 0; i < 2'000 && failure.empty(); ++i) {
      std::string id = id_of(i);
      id.resize(std::max(id.size(), c.id_length), 'x');
      auto result = registry.register_id(id, 2);
      if (!result.ok()) failure = result.error().message;
    }
    setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, old_handler);
    ASSERT_FALSE(failure.empty());
    const char* message = "unit ID registry disk table is unavailable after an I/O failure";
    EXPECT_NE(failure, message);
    EXPECT_EQ(registry.contains("a").error().message, message);
    EXPECT_EQ(registry.register_id("z", 2).error().message, message);
    EXPECT_EQ(registry.next_suffix("a").error().message, message);
  }
}

TEST(UnitIdRegistry, AFailedSpillDisablesTheRegistry) {
  const char* previous = std::getenv("TMPDIR");
  const std::string saved = previous != nullptr ? previous : "";
  setenv("TMPDIR", "/nonexistent/varno-test-dir", 1);
  UnitIdRegistry registry(UnitIdRegistry::Limits{1, 1 << 20});
  ASSERT_TRUE(inserted(registry, "a"));
  auto spill = registry.register_id("b", 2);
  if (previous != nullptr) setenv("TMPDIR", saved.c_str(), 1); else unsetenv("TMPDIR");
  ASSERT_FALSE(spill.ok());
  EXPECT_EQ(spill.error().kind, varno::IoErrorKind::NotFound);
  const char* message = "unit ID registry is unavailable after an I/O failure";
  EXPECT_EQ(registry.contains("a").error().message, message);
  EXPECT_EQ(registry.register_id("c", 2).error().message, message);
  EXPECT_EQ(registry.next_suffix("a").error().message, message);
}

TEST(RegisterUnitIds, ReportsTheFirstDuplicateWithItsLabel) {
  const std::vector<varno::StringPair> entries = {{"x", "1"}, {"y", "2"}, {"x", "3"}, {"y", "4"}};
  auto duplicate = varno::register_unit_ids(entries, "document.extensions");
  ASSERT_TRUE(duplicate.ok());
  ASSERT_TRUE(duplicate.value().has_value());
  EXPECT_EQ(duplicate.value()->label, "document.extensions");
  EXPECT_EQ(duplicate.value()->name, "x");

  auto none = varno::register_unit_ids({}, "document.extensions");
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none.value().has_value());

  varno::TagMap tags;
  tags.emplace_back("1", varno::InterchangeTag{});
  tags.emplace_back("2", varno::InterchangeTag{});
  tags.emplace_back("2", varno::InterchangeTag{});
  auto tag_duplicate = varno::register_record_unit_ids(tags, "u.source_tag_map");
  ASSERT_TRUE(tag_duplicate.ok() && tag_duplicate.value().has_value());
  EXPECT_EQ(tag_duplicate.value()->name, "2");
}

TEST(IndexedEntries, KeepsEveryEntryAndIndexesTheNewest) {
  varno::IndexedEntries<int> list;
  varno::indexed_entries_push(list, "a", 1, false);
  varno::indexed_entries_push(list, "b", 2, true);
  varno::indexed_entries_push(list, "a", 3, true);
  ASSERT_EQ(list.entries.size(), 3u);
  EXPECT_EQ(list.entries[0].value, 1);
  EXPECT_EQ(list.index.at("a"), 2u);
  EXPECT_EQ(list.index.at("b"), 1u);
  EXPECT_TRUE(list.entries[2].flag);
}

}  // namespace
