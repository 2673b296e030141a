#include "varno/helper_thread.hpp"

#include <cstdio>
#include <system_error>
#include <utility>

#if defined(__linux__)
#include <sched.h>
#endif

namespace varno {

HelperThread::~HelperThread() {
  {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    // A job offered and never begun is dropped; one begun is waited for.
    done_.wait(lock, [&] { return state_ != State::Running; });
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool HelperThread::offer(std::function<void()> job) {
  std::unique_lock lock(mutex_);
  if (unavailable_) return false;
  if (!thread_.joinable()) {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      unavailable_ = true;
      return false;
    }
  }
  job_ = std::move(job);
  state_ = State::Offered;
  lock.unlock();
  wake_.notify_one();
  return true;
}

bool HelperThread::finish() {
  std::unique_lock lock(mutex_);
  if (state_ == State::Offered) {
    state_ = State::Idle;
    job_ = nullptr;
    return false;
  }
  done_.wait(lock, [&] { return state_ != State::Running; });
  const bool ran = state_ == State::Done;
  state_ = State::Idle;
  return ran;
}

void HelperThread::run() noexcept {
  std::unique_lock lock(mutex_);
  while (true) {
    wake_.wait(lock, [&] { return stopping_ || state_ == State::Offered; });
    if (stopping_) return;
    state_ = State::Running;
    std::function<void()> job = std::move(job_);
    job_ = nullptr;
    lock.unlock();
    job();
    lock.lock();
    state_ = State::Done;
    done_.notify_all();
  }
}

std::size_t free_cores(std::size_t own) {
#if defined(__linux__)
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0) return 1;
  const std::size_t cores = static_cast<std::size_t>(CPU_COUNT(&allowed));
  // The fourth field of /proc/loadavg counts the threads runnable now,
  // the caller's own among them.
  std::FILE* file = std::fopen("/proc/loadavg", "re");
  if (file == nullptr) return cores;
  double one = 0, five = 0, fifteen = 0;
  unsigned long running = 0, total = 0;
  const int read = std::fscanf(file, "%lf %lf %lf %lu/%lu", &one, &five, &fifteen, &running, &total);
  std::fclose(file);
  if (read != 5) return cores;
  const std::size_t others = running > own ? running - own : 0;
  return cores > others ? cores - others : 0;
#else
  (void)own;
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : cores;
#endif
}

bool CoreRoom::spare() {
  // Runnable counts swing from one moment to the next; a fresh look every
  // few tens of milliseconds follows the machine without costing a read a
  // batch.
  constexpr auto kFresh = std::chrono::milliseconds(40);
  const auto now = std::chrono::steady_clock::now();
  if (asked_ == std::chrono::steady_clock::time_point{} || now - asked_ >= kFresh) {
    asked_ = now;
    // One core for the caller, one for a helper.
    answer_ = free_cores(own_) >= 2;
  }
  return answer_;
}

}  // namespace varno
