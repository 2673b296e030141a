#pragma once

// Batches made one step ahead of their consumer, in a thread of its own:
// while the caller turns one batch into other objects, the next ones are
// being made. Batches arrive in the order `produce` fills them, and at most
// `depth` finished ones wait at a time, so memory stays bounded by the
// batch size. The consumer hands each spent batch back: the thread empties
// and fills it again, so its storage is freed (or reused) where it was made.
// `produce` runs on the thread only, from the first `next` on, until it
// fills a batch for which `last` holds; touch nothing it uses before the
// prefetcher is destroyed. Where no thread can be started, `next` fills
// each batch on the caller's thread; so it does whenever it finds nothing
// made and the thread not making a batch (on a busy machine the thread may
// wait for a core far longer than a batch takes): the caller never waits
// for a thread that is not at work, and `produce` never runs on two threads
// at once. While no core is free beside the caller, the thread makes no
// batch, so a busy machine reads on one thread.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "varno/helper_thread.hpp"

namespace varno {

template <class Batch>
class BatchPrefetcher {
 public:
  // `produce` fills a batch, given emptied or newly made.
  BatchPrefetcher(std::function<void(Batch&)> produce, std::function<bool(const Batch&)> last, std::size_t depth = 2)
      : produce_(std::move(produce)), last_(std::move(last)), depth_(depth == 0 ? 1 : depth) {}
  BatchPrefetcher(const BatchPrefetcher&) = delete;
  BatchPrefetcher& operator=(const BatchPrefetcher&) = delete;
  // Stops the thread after the batch it is making and waits for it.
  ~BatchPrefetcher() { stop(); }

  // Starts making batches now rather than at the first `next`; from here on
  // `produce` runs on the thread. Does nothing once started.
  void start() {
    if (started_) return;
    started_ = true;
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      // No thread to spare: next() makes the batches itself.
    }
  }

  // The next batch, waiting for it if need be; call only until the last
  // one came. A failure `produce` met is rethrown here.
  Batch next(Batch spent = Batch{}) {
    start();
    Item item;
    if (thread_.joinable()) {
      std::unique_lock lock(mutex_);
      if (queue_.empty() && !producing_ && !finished_) {
        // Nothing made and nothing being made: make this one here.
        producing_ = true;
        lock.unlock();
        item = make(std::move(spent));
        lock.lock();
        producing_ = false;
        if (item.failure || last_(item.batch)) finished_ = true;
        lock.unlock();
        drained_.notify_one();
      } else {
        // One more spare than batches waiting, so that a spent batch handed
        // back before the thread took the last one is still released there.
        if (spares_.size() <= depth_) spares_.push_back(std::move(spent));
        filled_.wait(lock, [&] { return !queue_.empty(); });
        item = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        drained_.notify_one();
      }
    } else {
      item = make(std::move(spent));
    }
    if (item.failure) std::rethrow_exception(item.failure);
    return std::move(item.batch);
  }

 private:
  struct Item {
    Batch batch{};
    std::exception_ptr failure;
  };

  Item make(Batch batch) {
    Item item;
    try {
      produce_(batch);
      item.batch = std::move(batch);
    } catch (...) {
      item.failure = std::current_exception();
    }
    return item;
  }

  void run() noexcept {
    while (true) {
      const bool room = room_.spare();
      Batch reused{};
      {
        std::unique_lock lock(mutex_);
        if (!room) {
          // No core to spare: the caller makes its batches itself while the
          // machine is busy; look again shortly.
          drained_.wait_for(lock, kRecheck, [&] { return stopping_ || finished_; });
          if (stopping_ || finished_) return;
          continue;
        }
        // The caller may be making a batch itself; the next one waits for it.
        drained_.wait(lock, [&] { return stopping_ || finished_ || !producing_; });
        if (stopping_ || finished_) return;
        producing_ = true;
        if (!spares_.empty()) {
          reused = std::move(spares_.front());
          spares_.pop_front();
        }
      }
      Item item = make(std::move(reused));
      const bool last = item.failure || last_(item.batch);
      std::unique_lock lock(mutex_);
      drained_.wait(lock, [&] { return stopping_ || queue_.size() < depth_; });
      // Made but not yet queued, the batch still counts as being made, so
      // that the caller waits for it rather than making the one after it.
      producing_ = false;
      if (stopping_) return;
      queue_.push_back(std::move(item));
      if (last) finished_ = true;
      lock.unlock();
      filled_.notify_one();
      if (last) return;
    }
  }

  void stop() noexcept {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    drained_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  static constexpr std::chrono::milliseconds kRecheck{40};

  std::function<void(Batch&)> produce_;
  std::function<bool(const Batch&)> last_;
  CoreRoom room_{2};  // this thread's and the caller's
  const std::size_t depth_;
  bool started_ = false;
  std::mutex mutex_;
  std::condition_variable filled_;
  std::condition_variable drained_;
  std::deque<Item> queue_;
  std::deque<Batch> spares_;  // spent batches handed back, for the thread to fill again
  bool stopping_ = false;
  bool producing_ = false;  // a batch is being made, on the thread or by the caller
  bool finished_ = false;   // the last batch has been made
  std::thread thread_;
};

}  // namespace varno
