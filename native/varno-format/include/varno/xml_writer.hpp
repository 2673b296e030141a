#pragma once

// Buffered file output and a minimal XML event writer: no indentation, no
// white space between elements, exactly the five predefined entities escaped
// in text; in attribute values tab, carriage return and line feed are also
// written as character references, because a reader normalises them to
// spaces and the value would otherwise change on a round trip.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "varno/io_error.hpp"
#include "varno/result.hpp"

namespace varno {

// A file created (or truncated) in place with permission bits 0666 before
// the umask, written through a 65,536-byte buffer. The first failure is kept
// and later writes do nothing; `finish` reports it. A file that is dropped
// without `finish` is flushed without reporting errors.
class OutputFile {
 public:
  static constexpr std::size_t kBufferSize = 65'536;

  static Result<OutputFile> create(const std::string& path);
  // Output kept in memory, for markup that is compared before it is written.
  static OutputFile in_memory() { return OutputFile(-1, true); }
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  void write(std::string_view bytes);
  const std::optional<IoError>& error() const noexcept { return error_; }
  // Writes out the buffer and closes the file; the first failure, if any.
  std::optional<IoError> finish();
  // What an in-memory output holds, handed over.
  std::string take() noexcept { return std::exchange(buffer_, {}); }

 private:
  explicit OutputFile(int fd) : fd_(fd) { buffer_.reserve(kBufferSize); }
  OutputFile(int fd, bool memory) : fd_(fd), memory_(memory) {}
  void flush();
  void close_fd() noexcept;

  int fd_ = -1;
  bool memory_ = false;
  std::string buffer_;
  std::optional<IoError> error_;
};

// Appends the text with &, <, >, " and ' escaped.
void append_xml_escaped_text(std::string& out, std::string_view text);
// As above, and tab, CR and LF as &#9;, &#13;, &#10;.
void append_xml_escaped_attribute(std::string& out, std::string_view value);
// As XmlWriter (and lxml) escape text and attribute values: quotes stay in
// text, an apostrophe everywhere, a CR is always a character reference.
void append_written_text(std::string& out, std::string_view text);
void append_written_attribute(std::string& out, std::string_view value);

class XmlWriter {
 public:
  explicit XmlWriter(OutputFile&& file) : file_(std::move(file)) {}
  XmlWriter(XmlWriter&& other) noexcept
      : file_(std::move(other.file_)), scratch_(std::exchange(other.scratch_, {})),
        pending_start_(other.pending_start_) {}
  XmlWriter& operator=(XmlWriter&&) = delete;
  // A writer dropped without `finish` hands what it holds to its file.
  ~XmlWriter();

  // The declaration as lxml writes it, with its line break:
  // <?xml version='1.0' encoding='UTF-8'?>
  void declaration();
  // A line break and two spaces per level, as the exporters indent.
  void indent(int level);
  void start(std::string_view name);
  // Valid only directly after start().
  void attribute(std::string_view name, std::string_view value);
  void text(std::string_view value);
  // Closes the innermost element; an element without content is written as
  // a start tag followed by an end tag, never as an empty-element tag.
  void end(std::string_view name);
  // Closes the innermost element; one without content becomes an
  // empty-element tag (<name/>), as lxml writes an element with no text.
  void end_or_empty(std::string_view name);
  // An element holding only text.
  void element(std::string_view name, std::string_view value);
  // An element holding only text, or <name/> when the text is empty.
  void leaf(std::string_view name, std::string_view value);
  // <name/> with no attributes.
  void empty_element(std::string_view name);
  void raw(std::string_view bytes);

  const std::optional<IoError>& error() const noexcept { return file_.error(); }
  std::optional<IoError> finish();
  // The markup written so far to an in-memory output, handed over.
  std::string take_markup();

 private:
  void close_pending();
  void emit();

  OutputFile file_;
  std::string scratch_;
  bool pending_start_ = false;
};

}  // namespace varno
