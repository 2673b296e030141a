#pragma once

#include <string>

#include "varno/result.hpp"

namespace varno {

// Opens `path` for reading the way every input of the package is opened:
// without waiting (a FIFO opened for reading would wait for a writer), then
// the opened file itself is checked, so that what is read is the file that
// was checked, even if another file has been renamed into its place since.
// Anything but a regular file is refused: a directory with EISDIR, anything
// else (FIFO, device, socket) with EINVAL. The descriptor is blocking again
// when returned, and close-on-exec; the caller owns it.
Result<int> open_input_file(const std::string& path);

// A second, independent descriptor (its own offset) of the file `fd` was
// opened on, checked as `open_input_file` checks it. `path` is used only
// where the system has no /proc/self/fd, and must then name the same file.
Result<int> reopen_input_file(int fd, const std::string& path);

}  // namespace varno
