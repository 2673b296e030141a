#pragma once

// Canonical writer of `.varno` documents: one fixed textual form, so the same
// header and units always give the same bytes, and nothing is written that
// the reader would refuse as a duplicate. Plain C++, no Python.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "varno/io_error.hpp"
#include "varno/unit.hpp"
#include "varno/unit_id_registry.hpp"

namespace varno::ndoc {

inline constexpr std::size_t kWriteBufferBytes = 65'536;
// The reader's longest line, not counting the line feed.
inline constexpr std::size_t kMaxCanonicalLine = 1'048'576;

struct WriteError {
  struct OutputFailure {
    IoError error;
  };
  struct DuplicateKey {
    std::string context;
    std::string key;
  };
  struct OverlongLine {
    std::size_t length;
    std::size_t maximum;
  };
  struct InvalidState {
    std::string action;
    std::string state;
  };
  std::variant<OutputFailure, DuplicateKey, OverlongLine, InvalidState> detail;

  bool is_output_failure() const noexcept { return std::holds_alternative<OutputFailure>(detail); }
  std::string text() const;
};

enum class WriterState : std::uint8_t { New, Open, Finished, Failed };

// Owns the file descriptor it writes to and closes it when destroyed, after
// writing out what the buffer still holds (errors then are ignored).
class CanonicalWriter {
 public:
  CanonicalWriter(const CanonicalWriter&) = delete;
  CanonicalWriter& operator=(const CanonicalWriter&) = delete;
  ~CanonicalWriter();

  // Takes ownership of `fd` in every case. On success the writer is Open
  // with the header in its buffer.
  static std::optional<WriteError> open(int fd, const DocumentHeader& header, std::unique_ptr<CanonicalWriter>& out);

  std::optional<WriteError> write_unit(std::string_view unit_id, const InterchangeUnit& unit);
  std::optional<WriteError> finish();

  WriterState state() const noexcept { return state_; }

 private:
  class Emitter;
  explicit CanonicalWriter(int fd);

  bool flush(IoError& error);

  int fd_;
  std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0;
  UnitIdRegistry unit_ids_;
  WriterState state_ = WriterState::New;
};

}  // namespace varno::ndoc
