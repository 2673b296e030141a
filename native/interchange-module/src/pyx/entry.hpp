#pragma once

#include <cstddef>
#include <exception>
#include <new>

#include "pyx/error.hpp"
#include "pyx/python.hpp"

namespace pyx {

// Runs the body of an entry point and turns every way it can fail into a
// Python exception, so that no C++ exception crosses into the interpreter.
template <class Body>
PyObject* guarded(Body&& body) noexcept {
  try {
    return body();
  } catch (const PythonErrorSet&) {
    return nullptr;
  } catch (const ErrorValue& error) {
    error.raise();
    return nullptr;
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
    return nullptr;
  } catch (const std::exception& failure) {
    raise_internal_failure(failure.what());
    return nullptr;
  } catch (...) {
    raise_internal_failure({});
    return nullptr;
  }
}

// Releases the interpreter lock for the lifetime of the guard.
class AllowThreads {
 public:
  AllowThreads() noexcept : state_(PyEval_SaveThread()) {}
  AllowThreads(const AllowThreads&) = delete;
  AllowThreads& operator=(const AllowThreads&) = delete;
  ~AllowThreads() { PyEval_RestoreThread(state_); }

 private:
  PyThreadState* state_;
};

// Releases the interpreter lock for the lifetime of the guard when the work
// is large enough to pay for it. Under contention every release hands the
// lock to another thread and back, two thread switches that cost more than a
// few microseconds of native work; small work keeps the lock.
class AllowThreadsFor {
 public:
  static constexpr std::size_t kMinBytes = 16384;

  explicit AllowThreadsFor(std::size_t work_bytes) noexcept
      : state_(work_bytes >= kMinBytes ? PyEval_SaveThread() : nullptr) {}
  AllowThreadsFor(const AllowThreadsFor&) = delete;
  AllowThreadsFor& operator=(const AllowThreadsFor&) = delete;
  ~AllowThreadsFor() {
    if (state_ != nullptr) PyEval_RestoreThread(state_);
  }

 private:
  PyThreadState* state_;
};

}  // namespace pyx
