#pragma once

// A thread that helps its owner with work the owner can always do alone.
// The owner offers a job; the helper runs it once it gets a core. When the
// owner needs the job done and the helper has not begun it (on a busy
// machine the helper may wait for a core far longer than the job takes),
// the owner takes the job back and runs it itself: an offer never makes the
// owner wait for a thread that is not running, so a read with helpers is
// never slower than the same read on one thread by more than the job a
// helper had already begun. The helper sleeps on a condition variable
// between jobs, never spinning.
//
// `CoreRoom` says whether the machine has a core to spare for a helper
// beside what is runnable now; where none is, offering work only adds
// hand-offs that queue behind other processes, so the owner works alone.

#include <chrono>
#include <condition_variable>
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <span>
#include <thread>
#include <utility>

namespace varno {

class HelperThread {
 public:
  HelperThread() = default;
  HelperThread(const HelperThread&) = delete;
  HelperThread& operator=(const HelperThread&) = delete;
  // Waits for a job the helper has begun, then stops it.
  ~HelperThread();

  // Offers `job`, which must not throw; one offer at a time. False when no
  // thread can be started: the caller runs the job itself.
  bool offer(std::function<void()> job);
  // Ends the offer: true once the helper has run the job (waiting for it if
  // it has begun), false when the job was taken back unbegun, for the
  // caller to run.
  bool finish();

 private:
  enum class State { Idle, Offered, Running, Done };
  void run() noexcept;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  State state_ = State::Idle;
  bool stopping_ = false;
  bool unavailable_ = false;  // starting the thread failed once
  std::function<void()> job_;
  std::thread thread_;
};

// Whether a core is free for one helper beside the caller's `own` running
// threads, judged from the number of runnable threads on the machine and the
// cores this process may use. The answer is kept for a short while, so that
// asking once per batch costs nothing.
class CoreRoom {
 public:
  explicit CoreRoom(std::size_t own = 1) : own_(own) {}
  bool spare();

 private:
  std::size_t own_;
  bool answer_ = true;
  std::chrono::steady_clock::time_point asked_{};
};

// The next piece of a pipeline, made ahead on a helper thread while the
// caller works on the one before. `take` gives it: waited for when the
// helper has begun it, made on the caller's thread when it was never offered
// or the helper had not begun. A failure is rethrown by `take`.
template <class T>
class WorkAhead {
 public:
  explicit WorkAhead(std::function<T()> make) : make_(std::move(make)) {}
  WorkAhead(const WorkAhead&) = delete;
  WorkAhead& operator=(const WorkAhead&) = delete;
  ~WorkAhead() { settle(); }

  // Starts the next piece; on the helper only when `on_helper` holds.
  void start(bool on_helper) {
    started_ = true;
    offered_ = on_helper && helper_.offer([this]() noexcept { make_into(); });
  }
  bool started() const noexcept { return started_; }
  T take() {
    const bool made = offered_ && helper_.finish();
    offered_ = false;
    started_ = false;
    if (!made) make_into();
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
    return std::move(made_);
  }
  // Drops the piece: waits for it when the helper has begun it.
  void settle() noexcept {
    if (offered_) helper_.finish();
    offered_ = false;
    started_ = false;
    made_ = T{};
    failure_ = nullptr;
  }

 private:
  void make_into() noexcept {
    try {
      made_ = make_();
    } catch (...) {
      failure_ = std::current_exception();
    }
  }

  std::function<T()> make_;
  T made_{};
  std::exception_ptr failure_;
  bool started_ = false;
  bool offered_ = false;
  // Declared last: it finishes the piece it has begun before the rest goes.
  HelperThread helper_;
};

// Runs `run(begin, end)` over [0, count) in pieces of `piece`, taken in turn
// by the caller and each helper that begins before they run out; helpers
// that have not begun are not waited for. A failure on any thread is
// rethrown here once every thread has stopped taking pieces.
template <class Run>
void run_in_pieces(std::size_t count, std::size_t piece, const Run& run, std::span<HelperThread> helpers) {
  std::atomic<std::size_t> next{0};
  std::mutex failed_mutex;
  std::exception_ptr failure;
  const auto take = [&]() noexcept {
    try {
      while (true) {
        const std::size_t begin = next.fetch_add(piece);
        if (begin >= count) return;
        run(begin, std::min(count, begin + piece));
      }
    } catch (...) {
      next.store(count);
      std::lock_guard lock(failed_mutex);
      if (!failure) failure = std::current_exception();
    }
  };
  std::size_t offered = 0;
  for (HelperThread& helper : helpers) {
    if (!helper.offer(take)) break;
    ++offered;
  }
  take();
  for (std::size_t i = 0; i < offered; ++i) helpers[i].finish();
  if (failure) std::rethrow_exception(failure);
}

// The same question, asked now: cores this process may use less the
// runnable threads that are not the caller's `own`.
std::size_t free_cores(std::size_t own);

}  // namespace varno
