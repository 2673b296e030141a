#include "varno/interchange_prefetch.hpp"

#include <utility>

namespace varno {

InterchangePrefetcher::InterchangePrefetcher(InterchangeReader& reader, std::size_t batch_size, std::size_t depth)
    : reader_(reader),
      batch_size_(batch_size),
      batches_([this](PrefetchedBatch& batch) { read_one(batch); },
               [](const PrefetchedBatch& batch) { return batch.last(); }, depth) {
  // Parsing starts at once, so the first batch is on its way before it is asked for.
  batches_.start();
}

void InterchangePrefetcher::read_one(PrefetchedBatch& batch) {
  batch.batch = read_interchange_batch(reader_, batch_size_);
  batch.target_locale_count = interchange_reader_header(reader_).target_locales.size();
}

PrefetchedBatch InterchangePrefetcher::next() {
  if (ended_) return {};
  PrefetchedBatch batch;
  try {
    batch = batches_.next();
  } catch (...) {
    ended_ = true;
    throw;
  }
  if (batch.last()) ended_ = true;
  return batch;
}

}  // namespace varno
