#pragma once

#include <atomic>
#include <cstdint>

#include "pyx/error.hpp"

namespace pyx {

// Per-object access flag of the readers and writers. A method that changes
// the object takes it exclusively, an attribute read shares it; neither waits,
// so two threads never work on one object even with the interpreter lock
// released.
class AccessFlag {
 public:
  class Exclusive {
   public:
    explicit Exclusive(AccessFlag& flag) : flag_(flag) {
      std::int64_t expected = 0;
      if (!flag_.state_.compare_exchange_strong(expected, kExclusive, std::memory_order_acquire)) {
        throw ErrorValue::runtime_error("Already borrowed");
      }
    }
    Exclusive(const Exclusive&) = delete;
    Exclusive& operator=(const Exclusive&) = delete;
    ~Exclusive() { flag_.state_.store(0, std::memory_order_release); }

   private:
    AccessFlag& flag_;
  };

  class Shared {
   public:
    explicit Shared(AccessFlag& flag) : flag_(flag) {
      std::int64_t current = flag_.state_.load(std::memory_order_relaxed);
      do {
        if (current == kExclusive) throw ErrorValue::runtime_error("Already mutably borrowed");
      } while (!flag_.state_.compare_exchange_weak(current, current + 1, std::memory_order_acquire));
    }
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;
    ~Shared() { flag_.state_.fetch_sub(1, std::memory_order_release); }

   private:
    AccessFlag& flag_;
  };

 private:
  static constexpr std::int64_t kExclusive = -1;
  std::atomic<std::int64_t> state_{0};
};

}  // namespace pyx
