#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "varno/batch_prefetch.hpp"

namespace {

struct Batch {
  std::vector<int> values;
  bool last = false;
};

TEST(BatchPrefetch, BatchesComeInOrderAndSpentOnesAreFilledAgain) {
  int made = 0;
  int reused = 0;
  varno::BatchPrefetcher<Batch> prefetch(
      [&](Batch& batch) {
        if (batch.values.capacity() > 0) ++reused;
        batch.values.assign({made, made + 1});
        batch.last = ++made == 20;
      },
      [](const Batch& batch) { return batch.last; });
  std::vector<int> seen;
  Batch spent;
  while (true) {
    Batch batch = prefetch.next(std::move(spent));
    seen.push_back(batch.values.front());
    if (batch.last) break;
    spent = std::move(batch);
  }
  std::vector<int> expected;
  for (int i = 0; i < 20; ++i) expected.push_back(i);
  EXPECT_EQ(seen, expected);
  EXPECT_GT(reused, 0);
}

TEST(BatchPrefetch, AFailureReachesTheConsumerAtItsBatch) {
  int made = 0;
  varno::BatchPrefetcher<Batch> prefetch(
      [&](Batch& batch) {
        if (++made == 3) throw std::runtime_error("broken");
        batch.values = {made};
      },
      [](const Batch&) { return false; });
  EXPECT_EQ(prefetch.next().values, std::vector<int>{1});
  EXPECT_EQ(prefetch.next().values, std::vector<int>{2});
  EXPECT_THROW(prefetch.next(), std::runtime_error);
}

TEST(BatchPrefetch, StopsWhileBatchesWait) {
  // Destroyed with finished batches waiting and the thread blocked on the
  // queue bound: no hang, no leak.
  varno::BatchPrefetcher<Batch> prefetch([](Batch& batch) { batch.values = {1}; },
                                         [](const Batch&) { return false; }, 1);
  EXPECT_EQ(prefetch.next().values, std::vector<int>{1});
}

}  // namespace
