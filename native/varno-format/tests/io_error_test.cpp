/*
 * Checks how errno values are sorted into error kinds, and what an IoError holds when it is built
 * from an errno or from a kind and a message.
 */
#include "varno/io_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

struct KindCase {
  int number;
  varno::IoErrorKind kind;
};

TEST(IoErrorKind, FollowsTheStandardClassification) {
  // EXDEV and 0 have no kind of their own and must fall to Other. EAGAIN and EWOULDBLOCK may be
  // the same number on a platform, so both are listed to make sure that they agree either way.
  const KindCase cases[] = {
      {ENOENT, varno::IoErrorKind::NotFound},
      {EPERM, varno::IoErrorKind::PermissionDenied},
      {EACCES, varno::IoErrorKind::PermissionDenied},
      {ECONNREFUSED, varno::IoErrorKind::ConnectionRefused},
      {ECONNRESET, varno::IoErrorKind::ConnectionReset},
      {ECONNABORTED, varno::IoErrorKind::ConnectionAborted},
      {EPIPE, varno::IoErrorKind::BrokenPipe},
      {EEXIST, varno::IoErrorKind::AlreadyExists},
      {EAGAIN, varno::IoErrorKind::WouldBlock},
      {EWOULDBLOCK, varno::IoErrorKind::WouldBlock},
      {ENOTDIR, varno::IoErrorKind::NotADirectory},
      {EISDIR, varno::IoErrorKind::IsADirectory},
      {ETIMEDOUT, varno::IoErrorKind::TimedOut},
      {EINTR, varno::IoErrorKind::Interrupted},
      {ENOMEM, varno::IoErrorKind::OutOfMemory},
      {EXDEV, varno::IoErrorKind::Other},
      {0, varno::IoErrorKind::Other},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(varno::io_error_kind(c.number), c.kind) << "errno " << c.number;
  }
}

TEST(IoError, MessageEndsWithTheErrorNumber) {
  const auto error = varno::IoError::from_errno(ENOENT);
  ASSERT_TRUE(error.os_errno.has_value());
  EXPECT_EQ(*error.os_errno, ENOENT);
  EXPECT_EQ(error.kind, varno::IoErrorKind::NotFound);
  // ENOENT is 2. The wording before the suffix comes with the system and may differ, so the next
  // check only asks that something stands there.
  EXPECT_TRUE(error.message.ends_with(" (os error 2)")) << error.message;
  EXPECT_GT(error.message.size(), std::string(" (os error 2)").size());
}

TEST(IoError, CustomErrorsCarryNoNumber) {
  const auto error = varno::IoError::custom(varno::IoErrorKind::BrokenPipe, "pipe gone");
  EXPECT_FALSE(error.os_errno.has_value());
  EXPECT_EQ(error.message, "pipe gone");
}

}  // namespace
