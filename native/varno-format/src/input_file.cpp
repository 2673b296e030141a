#include "varno/input_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace varno {

namespace {

// The open descriptor, unless it is not a regular file.
Result<int> checked(int fd) {
  struct stat status {};
  int refusal = 0;
  if (::fstat(fd, &status) != 0) {
    refusal = errno;
  } else if (S_ISDIR(status.st_mode)) {
    refusal = EISDIR;
  } else if (!S_ISREG(status.st_mode)) {
    refusal = EINVAL;
  } else {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) refusal = errno;
  }
  if (refusal == 0) return fd;
  ::close(fd);
  if (refusal == EINVAL) return IoError{EINVAL, IoErrorKind::InvalidInput, "not a regular file"};
  return IoError::from_errno(refusal);
}

Result<int> open_checked(const char* path) {
  int fd = -1;
  do {
    fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // A socket cannot be opened at all: it is refused as what it is.
    if (errno == ENXIO) return IoError{EINVAL, IoErrorKind::InvalidInput, "not a regular file"};
    return IoError::from_errno(errno);
  }
  return checked(fd);
}

}  // namespace

Result<int> open_input_file(const std::string& path) {
  if (path.find('\0') != std::string::npos) {
    return IoError::custom(IoErrorKind::InvalidInput, "file name contained an unexpected NUL byte");
  }
  return open_checked(path.c_str());
}

Result<int> reopen_input_file(int fd, const std::string& path) {
  const std::string own = "/proc/self/fd/" + std::to_string(fd);
  auto again = open_checked(own.c_str());
  if (again.ok() || again.error().os_errno != ENOENT) return again;
  // No /proc: the path again, which must still name the file of `fd`.
  auto by_name = open_input_file(path);
  if (!by_name.ok()) return by_name;
  struct stat first {};
  struct stat second {};
  if (::fstat(fd, &first) != 0 || ::fstat(by_name.value(), &second) != 0 || first.st_dev != second.st_dev ||
      first.st_ino != second.st_ino) {
    ::close(by_name.value());
    return IoError::from_errno(ESTALE);
  }
  return by_name;
}

}  // namespace varno
