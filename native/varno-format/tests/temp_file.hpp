#pragma once

// A file of the tests' own under /tmp, removed when the test is done with it.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace varno_test {

class TempFile {
 public:
  explicit TempFile(const std::string& content = {}) {
    char name[] = "/tmp/varno-test-XXXXXX";
    const int fd = ::mkstemp(name);
    ::close(fd);
    path_ = name;
    if (!content.empty()) std::ofstream(path_, std::ios::binary) << content;
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() { std::remove(path_.c_str()); }

  const std::string& path() const { return path_; }
  int open_for_writing() const { return ::open(path_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC); }
  std::string contents() const {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
  }

 private:
  std::string path_;
};

}  // namespace varno_test
