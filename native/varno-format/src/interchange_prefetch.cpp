#include "varno/interchange_prefetch.hpp"

#include <system_error>
#include <utility>

namespace varno {

InterchangePrefetcher::InterchangePrefetcher(InterchangeReader& reader, std::size_t batch_size, std::size_t depth)
    : reader_(reader), batch_size_(batch_size), depth_(depth == 0 ? 1 : depth) {
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    // No thread to spare: next() reads on the caller's thread instead.
  }
}

InterchangePrefetcher::~InterchangePrefetcher() { stop(); }

void InterchangePrefetcher::stop() noexcept {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  drained_.notify_all();
  if (thread_.joinable()) thread_.join();
}

InterchangePrefetcher::Item InterchangePrefetcher::read_one() {
  Item item;
  try {
    item.batch.batch = read_interchange_batch(reader_, batch_size_);
    item.batch.target_locale_count = interchange_reader_header(reader_).target_locales.size();
  } catch (...) {
    item.failure = std::current_exception();
  }
  return item;
}

void InterchangePrefetcher::run() noexcept {
  while (true) {
    Item item = read_one();
    const bool last = item.failure || item.batch.last();
    std::unique_lock lock(mutex_);
    drained_.wait(lock, [&] { return stopping_ || queue_.size() < depth_; });
    if (stopping_) return;
    queue_.push_back(std::move(item));
    lock.unlock();
    filled_.notify_one();
    if (last) return;
  }
}

PrefetchedBatch InterchangePrefetcher::next() {
  if (ended_) return {};
  Item item;
  if (thread_.joinable()) {
    std::unique_lock lock(mutex_);
    filled_.wait(lock, [&] { return !queue_.empty(); });
    item = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    drained_.notify_one();
  } else {
    item = read_one();
  }
  if (item.failure || item.batch.last()) ended_ = true;
  if (item.failure) std::rethrow_exception(item.failure);
  return std::move(item.batch);
}

}  // namespace varno
