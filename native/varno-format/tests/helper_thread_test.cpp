/*
 * Exercises the helper-thread tools by racing a caller against background work and checking that
 * each job, index or batch is handled exactly once. The tests share a pattern: work is handed
 * over, the caller waits or takes it back, and counters captured by reference show what ran. Those
 * counters live on the test's stack, so work must be settled before they leave scope. Failures
 * thrown inside the work are expected to surface on the calling thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "varno/batch_prefetch.hpp"
#include "varno/helper_thread.hpp"

namespace {

TEST(HelperThread, EveryOfferedJobRunsOnceWhetherTheHelperOrTheCallerRunsIt) {
  varno::HelperThread helper;
  int on_helper = 0;
  int taken_back = 0;
  for (int i = 0; i < 2000; ++i) {
    std::atomic<int> runs{0};
    ASSERT_TRUE(helper.offer([&runs]() noexcept { runs.fetch_add(1); }));
    if (i % 3 == 0) std::this_thread::yield();
    // True means the helper ran the job; false means the caller got it back and must run it, hence
    // the manual increment below. Either way runs must be 1 before it leaves scope.
    if (helper.finish()) {
      ++on_helper;
    } else {
      ++taken_back;
      runs.fetch_add(1);
    }
    ASSERT_EQ(runs.load(), 1) << "offer " << i;
  }
  EXPECT_EQ(on_helper + taken_back, 2000);
}

TEST(HelperThread, FinishWaitsForAJobTheHelperHasBegun) {
  varno::HelperThread helper;
  std::mutex mutex;
  std::condition_variable changed;
  bool begun = false;
  bool released = false;
  ASSERT_TRUE(helper.offer([&]() noexcept {
    std::unique_lock lock(mutex);
    begun = true;
    changed.notify_all();
    changed.wait(lock, [&] { return released; });
  }));
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return begun; });
  }
  // The job is known to be blocked in its wait by now, so finish() cannot take it back. The 20 ms
  // delay makes it likely that finish() is already waiting when the release comes.
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  });
  EXPECT_TRUE(helper.finish());
  {
    std::lock_guard lock(mutex);
    EXPECT_TRUE(released);
  }
  releaser.join();
}

TEST(HelperThread, RunInPiecesCoversEveryIndexOnceAndRethrowsAFailure) {
  for (const std::size_t helpers_count : {0u, 1u, 3u}) {
    std::vector<varno::HelperThread> helpers(helpers_count);
    // The counts sit around the piece size of 16: nothing, one short piece, exactly one piece, one
    // index over, and many pieces.
    for (const std::size_t count : {0u, 1u, 15u, 16u, 17u, 1000u}) {
      std::vector<std::atomic<int>> seen(count);
      varno::run_in_pieces(
          count, 16,
          [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) seen[i].fetch_add(1);
          },
          std::span<varno::HelperThread>(helpers));
      for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(seen[i].load(), 1) << helpers_count << " " << count << " " << i;
    }
    EXPECT_THROW(varno::run_in_pieces(
                     100, 4,
                     [](std::size_t begin, std::size_t) {
                       if (begin == 40) throw std::runtime_error("broken");
                     },
                     std::span<varno::HelperThread>(helpers)),
                 std::runtime_error);
  }
}

TEST(WorkAhead, GivesEachPieceInOrderOnTheHelperOrInLineAndRethrows) {
  int made = 0;
  varno::WorkAhead<int> ahead([&made] {
    if (made == 7) {
      // Counting before the throw uses up number 7, so the piece after the failure is 8.
      ++made;
      throw std::runtime_error("broken");
    }
    return made++;
  });
  for (int i = 0; i < 7; ++i) {
    ahead.start(i % 2 == 0);
    ASSERT_EQ(ahead.take(), i);
  }
  ahead.start(true);
  EXPECT_THROW(ahead.take(), std::runtime_error);
  ahead.start(true);
  EXPECT_EQ(ahead.take(), 8);
  ahead.start(true);
  ahead.settle();
}

TEST(BatchPrefetch, BatchesStayInOrderAndAreNeverMadeTwiceAtOnceWhenTheCallerMakesSome) {
  struct Numbered {
    int value = 0;
    bool last = false;
  };
  std::atomic<int> in_flight{0};
  std::atomic<int> overlaps{0};
  int made = 0;
  std::mt19937 random(7);
  std::mutex random_mutex;
  const auto pause = [&] {
    int micros = 0;
    {
      std::lock_guard lock(random_mutex);
      micros = static_cast<int>(random() % 200);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(micros));
  };
  varno::BatchPrefetcher<Numbered> prefetch(
      [&](Numbered& batch) {
        // fetch_add returns the earlier count, so nonzero means another call is still inside. The
        // plain int made relies on that never happening.
        if (in_flight.fetch_add(1) != 0) overlaps.fetch_add(1);
        pause();
        batch.value = made;
        // The batch with value 499 raises made to 500 and is the last.
        batch.last = ++made == 500;
        in_flight.fetch_sub(1);
      },
      [](const Numbered& batch) { return batch.last; }, 1);
  for (int expected = 0;; ++expected) {
    const Numbered batch = prefetch.next();
    ASSERT_EQ(batch.value, expected);
    if (batch.last) break;
    pause();
  }
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(made, 500);
}

TEST(CoreRoom, CountsNoMoreCoresThanThisProcessMayUse) {
  const std::size_t cores = varno::free_cores(1);
  EXPECT_LE(cores, std::max<unsigned>(1, std::thread::hardware_concurrency()));
}

}  // namespace
