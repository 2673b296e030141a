/*
 * Streams XML to a file descriptor or to a string in memory, through two layers of buffering. The
 * writer appends markup to scratch_, which goes to the output in large runs; the output gathers
 * those in its own buffer and passes them on to the descriptor. A start tag is left without its
 * '>' so that attributes can follow, and the next call that adds content closes it. A failed write
 * is remembered in the output and stops later writes, so callers learn of it from finish and not
 * from each call.
 */
#include "varno/xml_writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace varno {

Result<OutputFile> OutputFile::create(const std::string& path) {
  // open() takes a C string and would stop at the NUL: a path of a, NUL, b would create or
  // truncate a file named a.
  if (path.find('\0') != std::string::npos) {
    return IoError::custom(IoErrorKind::InvalidInput, "file name contained an unexpected NUL byte");
  }
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return IoError::from_errno(errno);
  return OutputFile(fd);
}

// The moved-from object is left with descriptor -1, so its destructor neither flushes nor closes
// the file that now belongs here.
OutputFile::OutputFile(OutputFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), memory_(other.memory_), buffer_(std::move(other.buffer_)),
      error_(std::move(other.error_)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) {
      // Pending bytes must go out before the descriptor is replaced. An error from this flush is
      // overwritten by the other object's error_, so call finish first where the result matters.
      flush();
      close_fd();
    }
    fd_ = std::exchange(other.fd_, -1);
    memory_ = other.memory_;
    buffer_ = std::move(other.buffer_);
    error_ = std::move(other.error_);
  }
  return *this;
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) {
    flush();
    close_fd();
  }
}

void OutputFile::close_fd() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void OutputFile::write(std::string_view bytes) {
  if (error_) return;
  if (memory_) {
    buffer_.append(bytes);
    return;
  }
  // Flushes first when the new bytes would not fit beside the old ones. A piece longer than the
  // whole buffer is still appended whole and goes out at the check below.
  if (buffer_.size() + bytes.size() > kBufferSize) {
    flush();
    if (error_) return;
  }
  buffer_.append(bytes);
  if (buffer_.size() >= kBufferSize) flush();
}

void OutputFile::flush() {
  std::size_t done = 0;
  // write() may take fewer bytes than offered: if it takes 4 of 10, done becomes 4 and the next
  // call offers the last 6.
  while (!error_ && done < buffer_.size()) {
    const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      error_ = IoError::from_errno(errno);
    } else if (n == 0) {
      error_ = IoError::custom(IoErrorKind::WriteZero, "failed to write whole buffer");
    } else {
      done += static_cast<std::size_t>(n);
    }
  }
  // Cleared after a failure too, since error_ stays set and the loop would never send these bytes.
  buffer_.clear();
}

std::optional<IoError> OutputFile::finish() {
  if (fd_ >= 0) {
    flush();
    // The descriptor is given up before close() runs, so the destructor cannot close it twice. An
    // earlier write error takes precedence over one from close.
    if (::close(std::exchange(fd_, -1)) != 0 && !error_ && errno != EINTR) error_ = IoError::from_errno(errno);
  }
  return error_;
}

namespace {

// Copies unescaped stretches in one append each. For a<b the match at 1 appends "a" and the
// reference, run becomes 2, and the last append adds "b".
template <bool Attribute>
void append_escaped(std::string& out, std::string_view text) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char* replacement = nullptr;
    switch (text[i]) {
      case '&': replacement = "&amp;"; break;
      case '<': replacement = "&lt;"; break;
      case '>': replacement = "&gt;"; break;
      case '"': replacement = "&quot;"; break;
      case '\'': replacement = "&apos;"; break;
      // An XML parser turns a raw tab or line end in an attribute into a space; a character
      // reference survives.
      case '\t': replacement = Attribute ? "&#9;" : nullptr; break;
      case '\n': replacement = Attribute ? "&#10;" : nullptr; break;
      case '\r': replacement = Attribute ? "&#13;" : nullptr; break;
      default: break;
    }
    if (replacement != nullptr) {
      out.append(text.substr(run, i - run));
      out.append(replacement);
      run = i + 1;
    }
  }
  out.append(text.substr(run));
}

// Text and attribute values as lxml escapes them: quotes stay in text, an
// apostrophe stays everywhere, a CR is always a character reference.
template <bool Attribute>
void append_lxml_escaped(std::string& out, std::string_view text) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char* replacement = nullptr;
    switch (text[i]) {
      case '&': replacement = "&amp;"; break;
      case '<': replacement = "&lt;"; break;
      case '>': replacement = "&gt;"; break;
      case '"': replacement = Attribute ? "&quot;" : nullptr; break;
      case '\t': replacement = Attribute ? "&#9;" : nullptr; break;
      case '\n': replacement = Attribute ? "&#10;" : nullptr; break;
      case '\r': replacement = "&#13;"; break;
      default: break;
    }
    if (replacement != nullptr) {
      out.append(text.substr(run, i - run));
      out.append(replacement);
      run = i + 1;
    }
  }
  out.append(text.substr(run));
}

}  // namespace

void append_xml_escaped_text(std::string& out, std::string_view text) { append_escaped<false>(out, text); }
void append_xml_escaped_attribute(std::string& out, std::string_view value) { append_escaped<true>(out, value); }
void append_written_text(std::string& out, std::string_view text) { append_lxml_escaped<false>(out, text); }
void append_written_attribute(std::string& out, std::string_view value) { append_lxml_escaped<true>(out, value); }

// Markup is gathered and handed to the file in runs of this many bytes.
constexpr std::size_t kScratchRun = 16'384;

XmlWriter::~XmlWriter() {
  // Holds markup only if something was written after the last emit, take_markup or finish emptied
  // it.
  if (!scratch_.empty()) file_.write(scratch_);
}

void XmlWriter::emit() {
  if (scratch_.size() < kScratchRun) return;
  file_.write(scratch_);
  scratch_.clear();
}

void XmlWriter::close_pending() {
  if (pending_start_) {
    scratch_ += '>';
    pending_start_ = false;
  }
}

void XmlWriter::declaration() {
  scratch_ += "<?xml version='1.0' encoding='UTF-8'?>\n";
  emit();
}

void XmlWriter::indent(int level) {
  // This closes a pending start tag, so end_or_empty can no longer shorten it to "/>". Level 2
  // gives a newline and four spaces.
  close_pending();
  scratch_ += '\n';
  scratch_.append(static_cast<std::size_t>(level) * 2, ' ');
  emit();
}

void XmlWriter::start(std::string_view name) {
  close_pending();
  scratch_ += '<';
  scratch_ += name;
  pending_start_ = true;
  emit();
}

void XmlWriter::attribute(std::string_view name, std::string_view value) {
  // Does not close the pending tag, so it must directly follow start or another attribute.
  scratch_ += ' ';
  scratch_ += name;
  scratch_ += "=\"";
  append_lxml_escaped<true>(scratch_, value);
  scratch_ += '"';
  emit();
}

void XmlWriter::text(std::string_view value) {
  close_pending();
  append_lxml_escaped<false>(scratch_, value);
  emit();
}

void XmlWriter::end(std::string_view name) {
  close_pending();
  scratch_ += "</";
  scratch_ += name;
  scratch_ += '>';
  emit();
}

void XmlWriter::end_or_empty(std::string_view name) {
  if (!pending_start_) {
    end(name);
    return;
  }
  scratch_ += "/>";
  pending_start_ = false;
  emit();
}

void XmlWriter::leaf(std::string_view name, std::string_view value) {
  start(name);
  // Skipping text for an empty value keeps the start tag pending, so the result is <a/>; element
  // gives <a></a> instead.
  if (!value.empty()) text(value);
  end_or_empty(name);
}

void XmlWriter::element(std::string_view name, std::string_view value) {
  start(name);
  text(value);
  end(name);
}

void XmlWriter::empty_element(std::string_view name) {
  close_pending();
  scratch_ += '<';
  scratch_ += name;
  scratch_ += "/>";
  emit();
}

void XmlWriter::raw(std::string_view bytes) {
  close_pending();
  scratch_ += bytes;
  emit();
}

std::string XmlWriter::take_markup() {
  close_pending();
  file_.write(scratch_);
  scratch_.clear();
  return file_.take();
}

std::optional<IoError> XmlWriter::finish() {
  close_pending();
  file_.write(scratch_);
  scratch_.clear();
  return file_.finish();
}

}  // namespace varno
