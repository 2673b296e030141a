#pragma once

// Reads an interchange file's batches one step ahead of their consumer, in a
// thread of its own: while the caller turns one batch into other objects, the
// next one is being parsed. Batches arrive in file order and are exactly those
// read_interchange_batch would have returned one after another; at most
// `depth` finished batches wait at a time, so memory stays bounded by the
// batch budget. The reader belongs to the thread until the prefetcher is
// destroyed: touch neither it nor its header before then.
//
// Where no thread can be started, next() reads on the caller's thread.

#include <cstddef>

#include "varno/batch_prefetch.hpp"
#include "varno/interchange_reader.hpp"

namespace varno {

struct PrefetchedBatch {
  InterchangeBatch batch;
  // The size of the header's target_locales once this batch was read.
  std::size_t target_locale_count = 0;
  // The last batch: an error, or no records.
  bool last() const noexcept { return batch.error.has_value() || batch.records.empty(); }
};

class InterchangePrefetcher {
 public:
  InterchangePrefetcher(InterchangeReader& reader, std::size_t batch_size, std::size_t depth = 2);
  InterchangePrefetcher(const InterchangePrefetcher&) = delete;
  InterchangePrefetcher& operator=(const InterchangePrefetcher&) = delete;

  // The next batch, waiting for it if need be. After the last batch, every
  // call returns an empty one. A failure the thread met (out of memory) is
  // rethrown here.
  PrefetchedBatch next();

 private:
  void read_one(PrefetchedBatch& batch);

  InterchangeReader& reader_;
  const std::size_t batch_size_;
  bool ended_ = false;  // the last batch has been handed out
  // Declared last: it stops its thread, after the batch it is reading, first.
  BatchPrefetcher<PrefetchedBatch> batches_;
};

}  // namespace varno
