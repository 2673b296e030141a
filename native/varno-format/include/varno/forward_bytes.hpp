#pragma once

// A regular file read forward through a window of its bytes, for the
// readers that walk a file once: the window holds the bytes from the cursor
// on, refilled in chunks as the cursor reaches its end, so memory stays at
// a chunk (plus any stretch a caller asks to see whole) whatever the file's
// size. Owns its descriptor; one thread uses it at a time.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace varno {

class ForwardBytes {
 public:
  static constexpr std::size_t kChunk = 256 * 1024;

  // Opens `path` (bytes, as the file system takes them) without blocking on
  // a FIFO or device; false, with the reason in `failure`, when it cannot be
  // opened or is no regular file.
  bool open(const std::string& path, std::string& failure);
  ForwardBytes() = default;
  ForwardBytes(const ForwardBytes&) = delete;
  ForwardBytes& operator=(const ForwardBytes&) = delete;
  ~ForwardBytes();

  // The byte at the cursor, or -1 at the end of the file (or after a read
  // error, which `failed` then tells).
  int peek() {
    if (pos_ < end_) return static_cast<unsigned char>(buffer_[pos_]);
    return fill() ? static_cast<unsigned char>(buffer_[pos_]) : -1;
  }
  void skip(std::size_t count) noexcept { pos_ += count; }
  // The bytes from the cursor to the end of the window (possibly none).
  std::string_view window() const noexcept { return {buffer_.data() + pos_, end_ - pos_}; }
  // Reads more of the file into the window, keeping the bytes from the
  // cursor on: false at the end of the file or on a read error.
  bool fill();
  // Makes the window hold at least `count` bytes from the cursor, where the
  // file has them; false when it ends (or fails) first.
  bool ensure(std::size_t count);
  bool failed() const noexcept { return failed_; }
  // Whether the file's bytes begin with `prefix`; the cursor skips it if so.
  // Only right at the start.
  bool skip_prefix(std::string_view prefix);

 private:
  int fd_ = -1;
  std::vector<char> buffer_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool at_end_ = false;
  bool failed_ = false;
};

}  // namespace varno
