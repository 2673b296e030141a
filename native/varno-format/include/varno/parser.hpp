#pragma once

// Reader of the package's own indentation-based text format (`.varno`):
// physical and logical lines, statements and values, blocks, the document
// header and the unit blocks. Plain C++: nothing here touches Python, so a
// caller may run all of it with the interpreter lock released.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "varno/document_error.hpp"
#include "varno/io_error.hpp"
#include "varno/unit.hpp"
#include "varno/unit_id_registry.hpp"

namespace varno::ndoc {

struct ParserLimits {
  std::size_t max_line_bytes = 1'048'576;
  std::size_t max_depth = 16;
};

inline constexpr std::size_t kReadBufferBytes = 65'536;

// Where the document's bytes come from: a file, or memory (tests, fuzzing).
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to into.size() bytes; 0 means end of input. False on failure.
  virtual bool read(std::span<char> into, std::size_t& got, IoError& error) = 0;
};

// Opens `path` read-only (close-on-exec). A path holding a NUL byte is an
// error of its own, as it can name no file.
std::unique_ptr<ByteSource> open_file_source(const std::string& path, IoError& error);
std::unique_ptr<ByteSource> memory_source(std::string_view bytes);

// Thrown inside the parser only; the public entry points below return it.
struct DocumentFailure {
  DocumentError error;
};

// One significant line. `text` points into the reader's buffers and is valid
// until the next read.
struct LogicalLine {
  static constexpr std::size_t kUncounted = static_cast<std::size_t>(-1);
  // A reader's line is followed by at least this many readable bytes (of no
  // meaning), so that scans over it may load whole blocks.
  static constexpr std::size_t kPadding = 16;

  std::string_view text;
  std::uint64_t line = 0;
  std::uint64_t start_offset = 0;
  std::size_t indent = 0;
  std::size_t depth = 0;
  std::size_t content_length = 0;
  // UTF-8 characters in `text`, counted while the line was validated, so that
  // the usual positions cost no second pass (kUncounted: count on demand).
  std::size_t characters = kUncounted;

  std::string_view content() const noexcept { return text.substr(indent, content_length); }
  // Position of byte `index` of `text` (column in characters).
  SourcePosition position(std::size_t index) const noexcept;
  SourceSpan span(std::size_t begin, std::size_t end) const noexcept;
  SourceSpan content_span() const noexcept {
    const std::size_t end = indent + content_length;
    if (characters == kUncounted) return span(indent, end);
    // The indentation and the trailing spaces cut from the content are one
    // byte per character, so both ends follow from the line's count.
    return SourceSpan{SourcePosition{line, indent + 1, start_offset + indent},
                      SourcePosition{line, characters - (text.size() - end) + 1, start_offset + end}};
  }
};

struct Statement;

class LineReader {
 public:
  LineReader(std::unique_ptr<ByteSource> source, ParserLimits limits);

  // The next significant line (blank and comment lines skipped), or false at
  // the end of input. Throws DocumentFailure.
  bool read_logical_line(LogicalLine& out);

  std::uint64_t lines_read() const noexcept { return lines_; }
  std::uint64_t bytes_read() const noexcept { return bytes_; }
  const ParserLimits& limits() const noexcept { return limits_; }

 private:
  // The next physical line without its terminator; `ascii` is set when the
  // line is known to hold only ASCII bytes (then it needs no validation).
  bool read_physical_line(std::uint64_t& start_offset, std::string_view& text, bool& ascii);
  bool read_long_line(std::uint64_t start_offset, std::string_view& text);
  // read_logical_line, inlined into the block reader.
  bool next_line(LogicalLine& out);
  friend bool read_block_item(LineReader& reader, std::size_t depth, std::string_view block_name, Statement& out,
                              SourceSpan& brace);
  bool refill(std::uint64_t line_start);

  std::unique_ptr<ByteSource> source_;
  ParserLimits limits_;
  std::unique_ptr<char[]> buffer_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool eof_ = false;
  std::string line_;
  std::uint64_t lines_ = 0;
  std::uint64_t bytes_ = 0;
};

enum class StatementKind : std::uint8_t { Property, NamedProperty, Block, NamedBlock };
enum class ValueKind : std::uint8_t { QuotedString, DecimalInteger, EnumIdentifier, StringArray };

std::string_view statement_word(StatementKind kind) noexcept;
std::string_view value_word(ValueKind kind) noexcept;

struct PropertyValue {
  ValueKind kind = ValueKind::QuotedString;
  std::string text;  // QuotedString and EnumIdentifier
  std::int64_t integer = 0;
  std::vector<std::string> array;
};

struct Statement {
  std::string_view name;  // into the line buffer, valid until the next read
  StatementKind kind = StatementKind::Property;
  std::string key;
  PropertyValue value;
  SourceSpan span;
};

// `line` is one handed out by a LineReader: the scans rely on its padding.
Statement parse_statement(const LogicalLine& line);
// The same into `out`, whose strings keep their buffers between statements.
void parse_statement(const LogicalLine& line, Statement& out);

// Reads the next member of a block whose members stand at `depth`: true and
// `out` for a statement, false and `brace` at its closing brace.
bool read_block_item(LineReader& reader, std::size_t depth, std::string_view block_name, Statement& out,
                     SourceSpan& brace);

// Every ".varno" reader's view of one open document: the skeleton (magic
// line, document block) and one unit after another, with the unit ids kept
// unique through a registry.
class DocumentParser {
 public:
  explicit DocumentParser(std::unique_ptr<ByteSource> source, ParserLimits limits = {});

  // Magic line, `document {` and the header block.
  std::optional<DocumentError> read_preamble(DocumentHeader& header);
  // The next unit, or an empty `out` once the input has ended.
  std::optional<DocumentError> read_next_unit(std::optional<UnitEntry>& out);

 private:
  LineReader reader_;
  UnitIdRegistry unit_ids_;
  bool ended_ = false;
};

// Opens the file and reads its preamble.
struct OpenedDocument {
  std::unique_ptr<DocumentParser> parser;
  DocumentHeader header;
};
std::optional<DocumentError> open_document(const std::string& path, OpenedDocument& out);
std::optional<DocumentError> open_document(std::unique_ptr<ByteSource> source, OpenedDocument& out);

}  // namespace varno::ndoc
