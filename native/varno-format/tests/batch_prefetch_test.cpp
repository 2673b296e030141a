#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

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

struct Releases {
  std::mutex mutex;
  std::vector<int> released;  // the values of the batches released, in turn
  int on_other_thread = 0;    // released where they were not made
};

// A batch whose storage records, as it goes, which batch it held and
// whether it goes on the thread that made it.
struct Tracked {
  struct Storage {
    Storage(Releases& releases, int value) : releases(releases), value(value) {}
    Storage(const Storage&) = delete;
    Storage& operator=(const Storage&) = delete;
    ~Storage() {
      std::lock_guard lock(releases.mutex);
      releases.released.push_back(value);
      if (maker != std::this_thread::get_id()) ++releases.on_other_thread;
    }
    Releases& releases;
    int value;
    std::thread::id maker = std::this_thread::get_id();
  };
  std::unique_ptr<Storage> storage;
  bool last = false;
};

// 200 numbered batches, each made after the spent one it is given is
// released; the consumer hands every batch back. The values in the order
// they came; `made_elsewhere` counts those made on another thread than the
// consumer's.
std::vector<int> consume_tracked(Releases& releases, int& made_elsewhere) {
  const std::thread::id consumer = std::this_thread::get_id();
  int made = 0;
  std::atomic<int> elsewhere{0};
  std::vector<int> seen;
  {
    varno::BatchPrefetcher<Tracked> prefetch(
        [&](Tracked& batch) {
          batch.storage.reset();
          batch.storage = std::make_unique<Tracked::Storage>(releases, made);
          batch.last = ++made == 200;
          if (std::this_thread::get_id() != consumer) elsewhere.fetch_add(1);
        },
        [](const Tracked& batch) { return batch.last; }, 1);
    Tracked spent;
    while (true) {
      Tracked batch = prefetch.next(std::move(spent));
      seen.push_back(batch.storage->value);
      if (batch.last) break;
      spent = std::move(batch);
    }
  }
  made_elsewhere = elsewhere.load();
  return seen;
}

std::vector<int> numbers(int count) {
  std::vector<int> values;
  for (int i = 0; i < count; ++i) values.push_back(i);
  return values;
}

TEST(BatchPrefetch, SpentBatchesHandedBackAreReleasedOnceAndTheBatchesStayInOrder) {
  Releases releases;
  int made_elsewhere = 0;
  EXPECT_EQ(consume_tracked(releases, made_elsewhere), numbers(200));
  // Every batch released exactly once, whether the thread refilled it, the
  // caller did, or it still waited when the prefetcher stopped.
  std::vector<int> released = releases.released;
  std::sort(released.begin(), released.end());
  EXPECT_EQ(released, numbers(200));
}

#if defined(__linux__)
TEST(BatchPrefetch, WithNoCoreToSpareTheCallerMakesAndReleasesEveryBatchItself) {
  // Confined to one core, the thread finds no core beside its caller and
  // never makes a batch: the caller makes each one, in order, and releases
  // each spent one on its own thread, where it was made.
  cpu_set_t before;
  ASSERT_EQ(sched_getaffinity(0, sizeof(before), &before), 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &before)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
  Releases releases;
  int made_elsewhere = -1;
  const std::vector<int> seen = consume_tracked(releases, made_elsewhere);
  sched_setaffinity(0, sizeof(before), &before);
  EXPECT_EQ(seen, numbers(200));
  EXPECT_EQ(made_elsewhere, 0);
  EXPECT_EQ(releases.on_other_thread, 0);
  EXPECT_EQ(releases.released, numbers(200));
}
#endif
