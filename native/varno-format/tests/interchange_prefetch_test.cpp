/*
 * Reads the same generated TMX document twice, once batch by batch on the calling thread and once
 * through a prefetcher that reads ahead on its own thread, and expects equal unit ids, locale
 * counts and error text. Both ways fill a Seen, so the serial result serves as the reference. A
 * second case drops the prefetcher while it still has work and then goes on with the same reader.
 */
#include "varno/interchange_prefetch.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "temp_file.hpp"

namespace {

using varno_test::TempFile;

// A TMX file of `units` units; unit `broken_at` (if any) is left unclosed.
std::string tmx(int units, int broken_at = -1) {
  std::string xml = "<tmx version=\"1.4\"><header srclang=\"en\"/><body>";
  for (int i = 0; i < units; ++i) {
    // Unit 0 gets de, units 1 and 2 get fr and unit 3 de again, so a document of two or more units
    // has two target locales.
    xml += "<tu tuid=\"u" + std::to_string(i) + "\"><tuv xml:lang=\"en\"><seg>s" + std::to_string(i) +
           "</seg></tuv><tuv xml:lang=\"" + (i % 3 == 0 ? "de" : "fr") + "\"><seg>t</seg></tuv>";
    // A closing tag that matches no open element breaks well-formedness, so reading fails here;
    // the default of -1 equals no index.
    xml += i == broken_at ? "</tux>" : "</tu>";
  }
  return xml + "</body></tmx>";
}

varno::InterchangeReaderPtr open(const TempFile& file) {
  varno::InterchangeOpenOptions options;
  options.is_xliff = false;
  auto opened = varno::open_interchange_reader(file.path(), options);
  EXPECT_TRUE(opened.ok());
  return std::move(opened).value();
}

struct Seen {
  std::vector<std::vector<std::string>> batches;  // unit ids per batch
  std::vector<std::size_t> locale_counts;
  std::string error;
};

Seen read_serially(const TempFile& file, std::size_t size) {
  auto reader = open(file);
  Seen seen;
  while (true) {
    auto batch = varno::read_interchange_batch(*reader, size);
    if (batch.error) {
      seen.error = batch.error->message;
      break;
    }
    // The error is looked at first, because a failed batch may be empty too and would pass for the
    // end.
    if (batch.records.empty()) break;
    auto& ids = seen.batches.emplace_back();
    for (const auto& record : batch.records) ids.push_back(record.unit_id);
    seen.locale_counts.push_back(varno::interchange_reader_header(*reader).target_locales.size());
  }
  return seen;
}

Seen read_prefetched(const TempFile& file, std::size_t size, std::size_t depth) {
  auto reader = open(file);
  Seen seen;
  // Works on the reader by reference, so it is declared after it and destroyed before it.
  varno::InterchangePrefetcher prefetcher(*reader, size, depth);
  while (true) {
    auto read = prefetcher.next();
    if (read.batch.error) {
      seen.error = read.batch.error->message;
      break;
    }
    if (read.batch.records.empty()) break;
    auto& ids = seen.batches.emplace_back();
    for (const auto& record : read.batch.records) ids.push_back(record.unit_id);
    // The count comes with the batch: the thread may have read further by now, and the reader's
    // own header would run ahead.
    seen.locale_counts.push_back(read.target_locale_count);
  }
  // After the last batch every call returns an empty one.
  EXPECT_TRUE(prefetcher.next().batch.records.empty());
  return seen;
}

TEST(InterchangePrefetch, GivesTheSameBatchesAsSerialReading) {
  // 1000 units in sevens leave a last batch of six; broken unit 321 falls in the 21st batch of 16.
  const struct {
    int units;
    int broken_at;
    std::size_t size;
    std::size_t depth;
  } cases[] = {
      {0, -1, 256, 2}, {1, -1, 1, 1}, {300, -1, 256, 2}, {1000, -1, 7, 1}, {1000, -1, 7, 4}, {500, 321, 16, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.units << " units, broken at " << c.broken_at << ", size " << c.size);
    TempFile file(tmx(c.units, c.broken_at));
    const Seen serial = read_serially(file, c.size);
    const Seen prefetched = read_prefetched(file, c.size, c.depth);
    EXPECT_EQ(prefetched.batches, serial.batches);
    EXPECT_EQ(prefetched.locale_counts, serial.locale_counts);
    EXPECT_EQ(prefetched.error, serial.error);
    if (c.broken_at >= 0) {
      // Without this, two empty errors would also compare equal.
      EXPECT_FALSE(serial.error.empty());
    }
  }
}

TEST(InterchangePrefetch, StopsWhenDroppedEarly) {
  // Far more batches than the queue holds: the thread waits on a full queue
  // and must still stop when the prefetcher goes away.
  TempFile file(tmx(5000));
  auto reader = open(file);
  {
    varno::InterchangePrefetcher prefetcher(*reader, 1, 2);
    EXPECT_EQ(prefetcher.next().batch.records.size(), 1u);
  }
  // The reader is the caller's again and reads on where the thread stopped.
  auto batch = varno::read_interchange_batch(*reader, 16384);
  EXPECT_FALSE(batch.error);
  EXPECT_FALSE(batch.records.empty());
}

}  // namespace
