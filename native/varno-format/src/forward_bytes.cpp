/*
 * Reads a file forward through one buffer that drops the bytes behind the cursor whenever it takes
 * in more. ensure() fills until enough bytes stand after the cursor, and skip_prefix() builds on
 * it.
 */
#include "varno/forward_bytes.hpp"

#include <cerrno>
#include <cstring>

#include <unistd.h>

#include "varno/input_file.hpp"

namespace varno {

bool ForwardBytes::open(const std::string& path, std::string& failure) {
  auto opened = open_input_file(path);
  if (!opened.ok()) {
    failure = opened.error().message;
    return false;
  }
  fd_ = opened.value();
  return true;
}

ForwardBytes::~ForwardBytes() {
  if (fd_ >= 0) ::close(fd_);
}

// Moves the unread bytes and may reallocate the buffer, so pointers into it from before the call
// no longer hold.
bool ForwardBytes::fill() {
  if (at_end_ || failed_ || fd_ < 0) return false;
  // The bytes before the cursor are done with: move the rest to the front.
  if (pos_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + pos_, end_ - pos_);
    end_ -= pos_;
    pos_ = 0;
  }
  if (buffer_.size() - end_ < kChunk) buffer_.resize(end_ + kChunk);
  while (true) {
    const ssize_t got = ::read(fd_, buffer_.data() + end_, buffer_.size() - end_);
    if (got > 0) {
      end_ += static_cast<std::size_t>(got);
      return true;
    }
    if (got == 0) {
      at_end_ = true;
      return false;
    }
    if (errno != EINTR) {
      failed_ = true;
      return false;
    }
  }
}

bool ForwardBytes::ensure(std::size_t count) {
  while (end_ - pos_ < count) {
    if (!fill()) return false;
  }
  return true;
}

// On a mismatch or too few bytes left the cursor stays where it was.
bool ForwardBytes::skip_prefix(std::string_view prefix) {
  if (!ensure(prefix.size())) return false;
  if (window().substr(0, prefix.size()) != prefix) return false;
  pos_ += prefix.size();
  return true;
}

}  // namespace varno
