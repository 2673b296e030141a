#pragma once

#include <optional>
#include <string>

namespace varno {

// Kinds of I/O failure, following the usual classification of POSIX error
// numbers; the Python layer maps each kind to one OSError subclass.
enum class IoErrorKind {
  NotFound,
  PermissionDenied,
  ConnectionRefused,
  ConnectionReset,
  ConnectionAborted,
  BrokenPipe,
  AlreadyExists,
  WouldBlock,
  NotADirectory,
  IsADirectory,
  TimedOut,
  Interrupted,
  OutOfMemory,
  // Kinds of errors the native code makes itself (no error number).
  InvalidData,
  InvalidInput,
  UnexpectedEof,
  WriteZero,
  Other,
};

IoErrorKind io_error_kind(int os_errno) noexcept;

// One failed I/O operation: either an operating-system error number, or an
// error the native code made itself with a kind and a message.
struct IoError {
  std::optional<int> os_errno;
  IoErrorKind kind = IoErrorKind::Other;
  std::string message;

  static IoError from_errno(int number);
  static IoError custom(IoErrorKind kind, std::string message);
};

// The system's description of an error number, then " (os error N)".
std::string describe_os_error(int number);

}  // namespace varno
