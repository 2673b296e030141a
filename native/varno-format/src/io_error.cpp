/*
 * Turns an errno value into an IoError holding the number, a portable kind and a readable text
 * that ends with the number. Errors without a system number take the caller's kind and message and
 * leave the number empty.
 */
#include "varno/io_error.hpp"

#include <cerrno>
#include <cstring>

namespace varno {

IoErrorKind io_error_kind(int os_errno) noexcept {
  switch (os_errno) {
    case ENOENT: return IoErrorKind::NotFound;
    case EPERM:
    case EACCES: return IoErrorKind::PermissionDenied;
    case ECONNREFUSED: return IoErrorKind::ConnectionRefused;
    case ECONNRESET: return IoErrorKind::ConnectionReset;
    case ECONNABORTED: return IoErrorKind::ConnectionAborted;
    case EPIPE: return IoErrorKind::BrokenPipe;
    case EEXIST: return IoErrorKind::AlreadyExists;
#if EWOULDBLOCK != EAGAIN
    // Guarded because two case labels of equal value do not compile on platforms where both names
    // share one number.
    case EWOULDBLOCK:
#endif
    case EAGAIN: return IoErrorKind::WouldBlock;
    case ENOTDIR: return IoErrorKind::NotADirectory;
    case EISDIR: return IoErrorKind::IsADirectory;
    case ETIMEDOUT: return IoErrorKind::TimedOut;
    case EINTR: return IoErrorKind::Interrupted;
    case ENOMEM: return IoErrorKind::OutOfMemory;
    default: return IoErrorKind::Other;
  }
}

std::string describe_os_error(int number) {
  char buffer[256];
  // GNU strerror_r may return a static string instead of filling the buffer.
  const char* text = strerror_r(number, buffer, sizeof buffer);
  // The text is copied here because it may lie in the local buffer, which dies on return. Number 2
  // on Linux gives "No such file or directory (os error 2)".
  std::string out = text != nullptr ? text : "Unknown error";
  out += " (os error ";
  out += std::to_string(number);
  out += ')';
  return out;
}

IoError IoError::from_errno(int number) {
  return IoError{number, io_error_kind(number), describe_os_error(number)};
}

IoError IoError::custom(IoErrorKind kind, std::string message) {
  return IoError{std::nullopt, kind, std::move(message)};
}

}  // namespace varno
