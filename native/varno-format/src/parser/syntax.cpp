// Lines, statements and values of the `.varno` grammar.

#include <fcntl.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>

#include "internal.hpp"
#include "varno/input_file.hpp"
#include "varno/utf8.hpp"

namespace varno::ndoc {

using detail::fail;
using detail::fail_at;

namespace {

// Word-at-a-time scanning: eight bytes are tested with a few integer
// operations that carry nothing from one byte into the next, so every mark
// is exact and a word may be masked to any of its bytes.
constexpr bool kWordScan = std::endian::native == std::endian::little;
// Multiplying by a byte copies it to all eight positions: 0x0A becomes 0x0A0A0A0A0A0A0A0A.
constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
constexpr std::uint64_t kLowBits = 0x7F7F7F7F7F7F7F7FULL;

// memcpy permits any alignment and avoids aliasing trouble. The caller must guarantee eight
// readable bytes at `p`.
inline std::uint64_t load_word(const char* p) noexcept {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}
// Marks (high bit) the bytes of `word` below `limit` (at most 0x80).
inline std::uint64_t bytes_below(std::uint64_t word, unsigned char limit) noexcept {
  // Adding 0x80 - limit to the low seven bits sets the high bit exactly when they reach the limit.
  // With limit 0x20, 0x1F + 0x60 = 0x7F stays clear and is marked after the inversion, while 0x20
  // + 0x60 = 0x80 is not. Or-ing in `word` excludes bytes of 0x80 and above. The largest sum for a
  // limit of 1 or more is 0xFE, so no carry leaves a byte.
  return ~(((word & kLowBits) + kOnes * (0x80 - limit)) | word) & kHighBits;
}
// Marks the bytes of `word` equal to `byte`.
inline std::uint64_t bytes_equal(std::uint64_t word, unsigned char byte) noexcept {
  // XOR turns matching bytes into zero, and zero is the one value below 1.
  return bytes_below(word ^ (kOnes * byte), 1);
}
// Marks the bytes of `word` other than `byte`.
inline std::uint64_t bytes_other(std::uint64_t word, unsigned char byte) noexcept {
  return bytes_equal(word, byte) ^ kHighBits;
}
// Bytes readable past the end of the read buffer, so that the scans may
// load whole blocks; they are initialised (zero at first) and never taken
// for data.
constexpr std::size_t kScanPadding = LogicalLine::kPadding;

// Gives the byte index of the lowest mark, which on a little-endian machine is the earliest in
// memory: a mask of 0x800000 has 23 trailing zeros, hence byte 2. The mask must not be zero, or
// the result would be 8.
inline std::size_t first_marked(std::uint64_t mask) noexcept {
  return static_cast<std::size_t>(std::countr_zero(mask)) / 8;
}

}  // namespace

namespace detail {

// Returns the length of the longest valid prefix, always on a character boundary; it equals the
// input size when all is valid. `continuation` counts the non-leading bytes accepted, so a caller
// gets the number of characters as bytes minus continuation.
std::size_t utf8_valid_prefix(std::string_view bytes, std::size_t& continuation) noexcept {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  continuation = 0;
  while (i < n) {
    // ASCII runs dominate real documents: skip them a block at a time, up to
    // the first byte of 0x80 or above.
#if defined(__SSE2__)
    while (i + 16 <= n) {
      // One bit per byte, taken from its high bit; bit 0 is the byte at `i`.
      const auto high = static_cast<unsigned>(
          _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i))));
      if (high != 0) {
        i += static_cast<std::size_t>(std::countr_zero(high));
        break;
      }
      i += 16;
    }
#endif
    // Covers remainders of 8 to 15 bytes after the wider loop, or the whole run where SSE2 is
    // absent. If the wider loop stopped at a non-ASCII byte, this one finds it at distance zero
    // and leaves `i` unchanged.
    while (i + 8 <= n) {
      const std::uint64_t high = load_word(reinterpret_cast<const char*>(s + i)) & kHighBits;
      if (high != 0) {
        i += first_marked(high);
        break;
      }
      i += 8;
    }
    if (i >= n) break;
    const unsigned char c = s[i];
    // Reached for ASCII in a tail of fewer than eight bytes, which is stepped through singly.
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t need;
    // Limits for the second byte. Four lead bytes narrow them below, and that alone rules out
    // overlong forms, surrogates and values past U+10FFFF; later bytes need only the plain
    // continuation test.
    unsigned char lo = 0x80, hi = 0xBF;
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII, so they
    // fall to the final branch.
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
    } else if (c == 0xE0) {
      // After 0xE0, a second byte below 0xA0 would encode a value under U+0800, which fits in two
      // bytes.
      need = 2, lo = 0xA0;
    } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
      need = 2;
    } else if (c == 0xED) {
      // After 0xED, 0xA0 and above would encode the surrogates U+D800 to U+DFFF.
      need = 2, hi = 0x9F;
    } else if (c == 0xF0) {
      // The lower limit excludes values under U+10000, which have shorter forms.
      need = 3, lo = 0x90;
    } else if (c >= 0xF1 && c <= 0xF3) {
      need = 3;
    } else if (c == 0xF4) {
      // F4 8F BF BF is U+10FFFF, the last code point; a larger second byte would pass it.
      need = 3, hi = 0x8F;
    } else {
      return i;
    }
    // The sequence is cut off by the end of input. With `i` = 5 and `need` = 2 the last byte is at
    // index 7, so `n` must be at least 8. Testing this first keeps the reads below in bounds.
    if (i + need >= n) return i;
    if (s[i + 1] < lo || s[i + 1] > hi) return i;
    for (std::size_t k = 2; k <= need; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return i;
    }
    continuation += need;
    i += need + 1;
  }
  return n;
}

void append_utf8(std::string& out, std::uint32_t c) { varno::append_utf8(out, static_cast<char32_t>(c)); }

void wrong_statement_kind(const Statement& statement, StatementKind kind) {
  fail(ErrorKind::Syntax, std::string(statement.name) + " must be a " + std::string(statement_word(kind)),
       statement.span);
}

void wrong_value_kind(const Statement& statement, ValueKind kind) {
  fail(ErrorKind::ValueType, std::string(statement.name) + " requires a " + std::string(value_word(kind)),
       statement.span);
}

}  // namespace detail

// ---------------------------------------------------------------- sources

namespace {

// Owns the descriptor from construction on. Copying is deleted because two owners would close the
// same number twice.
class FdSource final : public ByteSource {
 public:
  explicit FdSource(int fd) : fd_(fd) {}
  ~FdSource() override { ::close(fd_); }
  FdSource(const FdSource&) = delete;
  FdSource& operator=(const FdSource&) = delete;

  bool read(std::span<char> into, std::size_t& got, IoError& error) override {
    // Asking for less than the span holds is harmless: `got` tells the reader how much arrived,
    // and it comes back for more.
    const std::size_t want = std::min<std::size_t>(into.size(), INT_MAX);
    for (;;) {
      const ssize_t n = ::read(fd_, into.data(), want);
      // Zero counts as success and signals the end of the file to the reader.
      if (n >= 0) {
        got = static_cast<std::size_t>(n);
        return true;
      }
      // A signal interrupted the call before any data was transferred, so it is repeated and not
      // reported.
      if (errno == EINTR) continue;
      error = IoError::from_errno(errno);
      return false;
    }
  }

 private:
  int fd_;
};

// Keeps a view and not a copy, so the bytes must outlive the source. Each read consumes from the
// front, and once the view is empty `got` is 0, the same end signal a file gives.
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
  bool read(std::span<char> into, std::size_t& got, IoError&) override {
    got = std::min(into.size(), bytes_.size());
    std::memcpy(into.data(), bytes_.data(), got);
    bytes_.remove_prefix(got);
    return true;
  }

 private:
  std::string_view bytes_;
};

}  // namespace

// Null means failure, with the reason in `error`. On success the descriptor passes to the
// FdSource, which closes it.
std::unique_ptr<ByteSource> open_file_source(const std::string& path, IoError& error) {
  auto opened = open_input_file(path);
  if (!opened.ok()) {
    error = std::move(opened).error();
    return nullptr;
  }
  return std::make_unique<FdSource>(opened.value());
}

std::unique_ptr<ByteSource> memory_source(std::string_view bytes) { return std::make_unique<MemorySource>(bytes); }

// ---------------------------------------------------------------- lines

SourcePosition LogicalLine::position(std::size_t index) const noexcept {
  // An index past the text is clamped to its end, so an error at the end of a line gets the column
  // just after the last character. Columns count characters from 1 while offsets count bytes:
  // after a two-byte character at the start of a line, index 2 gives column 2.
  index = std::min(index, text.size());
  // On an all-ASCII line every byte is a character.
  const std::uint64_t before = characters == text.size() ? index : detail::utf8_count(text.substr(0, index));
  return SourcePosition{line, before + 1, start_offset + index};
}

SourceSpan LogicalLine::span(std::size_t begin, std::size_t end) const noexcept {
  return SourceSpan{position(begin), position(end)};
}

LineReader::LineReader(std::unique_ptr<ByteSource> source, ParserLimits limits)
    : source_(std::move(source)), limits_(limits), buffer_(std::make_unique<char[]>(kReadBufferBytes + kScanPadding)) {}

// Overwrites the buffer from its start, so it may be called only when all bytes have been
// consumed, and lines handed out in place are no longer valid afterwards. Returns false at the end
// of input.
bool LineReader::refill(std::uint64_t line_start) {
  // Once a read has returned nothing, the source is not asked again.
  if (eof_) return false;
  std::size_t got = 0;
  IoError error;
  if (!source_->read(std::span<char>(buffer_.get(), kReadBufferBytes), got, error)) {
    // The failed line has not been counted yet, hence `lines_ + 1`; the position is its first
    // column.
    const SourcePosition at{lines_ + 1, 1, line_start};
    fail(ErrorKind::Io, error.message, SourceSpan{at, at});
  }
  pos_ = 0;
  end_ = got;
  if (got == 0) eof_ = true;
  return got != 0;
}

namespace {

// The first line feed in [p, stop), or null. `ascii` is cleared when a byte
// of 0x80 or above comes before it (or before `stop`). Reads whole blocks,
// up to kScanPadding bytes past `stop`.
const char* find_line_end(const char* p, const char* stop, bool& ascii) noexcept {
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n');
  for (; p < stop; p += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    auto lf_bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, lf)));
    auto high_bits = static_cast<unsigned>(_mm_movemask_epi8(block));
    const auto left = static_cast<std::size_t>(stop - p);
    // Bytes at or past `stop` were loaded but must not count. With 5 left, `keep` is 0x1F and the
    // marks of the other 11 bytes are dropped.
    if (left < 16) {
      const unsigned keep = (1u << left) - 1;
      lf_bits &= keep;
      high_bits &= keep;
    }
    if ((lf_bits | high_bits) != 0) {
      // The line feed wins only if no non-ASCII byte precedes it; high bytes after it belong to a
      // later line and must not clear `ascii`.
      if (lf_bits != 0 && (high_bits == 0 || std::countr_zero(lf_bits) < std::countr_zero(high_bits))) {
        return p + std::countr_zero(lf_bits);
      }
      ascii = false;
      // From the first high byte on, only the position of the line feed is still unknown, so the
      // plain library search finishes the job.
      return static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(stop - p)));
    }
  }
  return nullptr;
#else
  if constexpr (kWordScan) {
    for (; p < stop; p += 8) {
      const std::uint64_t word = load_word(p);
      std::uint64_t lf_bits = bytes_equal(word, '\n');
      std::uint64_t high_bits = word & kHighBits;
      const auto left = static_cast<std::size_t>(stop - p);
      if (left < 8) {
        // `left` is 1 to 7 here, so the shift stays below 64; 3 left gives 0xFFFFFF.
        const std::uint64_t keep = (1ULL << (8 * left)) - 1;
        lf_bits &= keep;
        high_bits &= keep;
      }
      if ((lf_bits | high_bits) != 0) {
        if (lf_bits != 0 && (high_bits == 0 || std::countr_zero(lf_bits) < std::countr_zero(high_bits))) {
          return p + first_marked(lf_bits);
        }
        ascii = false;
        return static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(stop - p)));
      }
    }
    return nullptr;
  }
  // Used where neither block scan applies; it gives the same result one byte at a time.
  for (; p < stop; ++p) {
    if (*p == '\n') return p;
    if (static_cast<unsigned char>(*p) >= 0x80) {
      ascii = false;
      return static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(stop - p)));
    }
  }
  return nullptr;
#endif
}

}  // namespace

// `text` points into the read buffer or into `line_`, so it is valid only until the next line is
// read. The offset is taken before anything is consumed and so names the line's first byte.
inline bool LineReader::read_physical_line(std::uint64_t& start_offset, std::string_view& text, bool& ascii) {
  start_offset = bytes_;
  if (pos_ < end_) {
    // The usual line lies whole in the buffer: find its end and learn whether
    // it is all ASCII in one pass, and hand it out in place.
    const char* const begin = buffer_.get() + pos_;
    ascii = true;
    const char* const newline = find_line_end(begin, buffer_.get() + end_, ascii);
    if (newline != nullptr) {
      const auto length = static_cast<std::size_t>(newline - begin);
      // An overlong line is left unconsumed, with `pos_` and `bytes_` untouched, so that
      // read_long_line starts at the same byte and raises the error.
      if (length <= limits_.max_line_bytes) {
        pos_ += length + 1;
        bytes_ += length + 1;
        ++lines_;
        text = std::string_view(begin, length);
        // A CR before the line feed is dropped from the text, but it was counted in `bytes_` and
        // in the length limit, which keeps file offsets exact.
        if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
        return true;
      }
    }
  }
  // The scan covered at most the buffered part and may have left the flag true. Clearing it makes
  // next_line validate the assembled text in full.
  ascii = false;
  return read_long_line(start_offset, text);
}

// A line that runs past the end of the buffer (or over the limit): it is
// assembled in `line_`, refilling the buffer as needed.
bool LineReader::read_long_line(std::uint64_t start_offset, std::string_view& text) {
  line_.clear();
  bool any = false;
  for (;;) {
    // Refill happens only when the buffer is used up. At the end of input, `any` separates a final
    // line without a line feed, which is still delivered, from no line at all; a file that ends in
    // a line feed yields no extra empty line.
    if (pos_ == end_ && !refill(start_offset)) {
      if (!any) return false;
      bytes_ += line_.size();
      break;
    }
    const char* begin = buffer_.get() + pos_;
    const std::size_t available = end_ - pos_;
    const auto* newline = static_cast<const char*>(std::memchr(begin, '\n', available));
    const std::size_t chunk = newline != nullptr ? static_cast<std::size_t>(newline - begin) : available;
    any = true;
    // Checked before appending, so `line_` never exceeds the limit and the subtraction below
    // cannot wrap.
    if (line_.size() + chunk > limits_.max_line_bytes) {
      // Point at the first byte past the limit, on a character boundary.
      line_.append(begin, limits_.max_line_bytes - line_.size());
      // The cut may fall inside a character. If the limit is 10 and a two-byte character starts at
      // index 9, the valid prefix is 9 bytes and the error points at that character.
      const std::size_t valid = detail::utf8_valid_prefix(line_);
      const SourcePosition at{lines_ + 1, detail::utf8_count(std::string_view(line_).substr(0, valid)) + 1,
                              start_offset + valid};
      fail(ErrorKind::LineTooLong, "line exceeds " + std::to_string(limits_.max_line_bytes) + " bytes",
           SourceSpan{at, at});
    }
    line_.append(begin, chunk);
    if (newline != nullptr) {
      pos_ += chunk + 1;
      // The two counters advance by different amounts: for 100 bytes from the old buffer and 20
      // from the new, `pos_` moves by 21 but `bytes_` by 121, the line feed included.
      bytes_ += line_.size() + 1;
      break;
    }
    pos_ = end_;
  }
  ++lines_;
  if (!line_.empty() && line_.back() == '\r') line_.pop_back();
  // Taken before the padding is added, so the view excludes it. The view itself is made after the
  // append, which may move the string's storage.
  const std::size_t length = line_.size();
  // Readable bytes after the text, as after a line in the read buffer.
  line_.append(LogicalLine::kPadding, '\0');
  text = std::string_view(line_.data(), length);
  return true;
}

namespace {

// Leading U+0020 spaces of a reader's line (whose padding makes whole
// blocks readable).
std::size_t leading_spaces(std::string_view text) noexcept {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(' ');
  // The last block may reach past the text into padding or the following line, so the result is
  // clamped to the text size.
  for (; i < text.size(); i += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    const auto other = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, space))) ^ 0xFFFFu;
    if (other != 0) return std::min(text.size(), i + static_cast<std::size_t>(std::countr_zero(other)));
  }
  return text.size();
#endif
  if constexpr (kWordScan) {
    while (i + 8 <= text.size()) {
      const std::uint64_t other = bytes_other(load_word(text.data() + i), ' ');
      if (other != 0) return i + first_marked(other);
      i += 8;
    }
  }
  while (i < text.size() && text[i] == ' ') ++i;
  return i;
}

}  // namespace

// Delivers the next line that has content, passing over blank lines and comments. Checks run in a
// fixed order: UTF-8, comment or tab, even indentation, depth limit. Comments are therefore
// validated as UTF-8 too, but may be indented by any amount.
[[gnu::always_inline]] inline bool LineReader::next_line(LogicalLine& out) {
  for (;;) {
    std::uint64_t start = 0;
    std::string_view text;
    bool ascii = false;
    if (!read_physical_line(start, text, ascii)) return false;
    out.text = text;
    out.line = lines_;
    out.start_offset = start;
    // Set before validation because the error path already asks this line for a position, which
    // must then count characters itself instead of relying on an old total.
    out.characters = LogicalLine::kUncounted;

    if (ascii) {
      out.characters = text.size();
    } else {
      std::size_t continuation = 0;
      const std::size_t valid = detail::utf8_valid_prefix(text, continuation);
      if (valid != text.size()) fail_at(out, valid, ErrorKind::InvalidUtf8, "input is not valid UTF-8");
      // Each character has one byte that is not a continuation byte. A six-byte line with one
      // two-byte character has 1 continuation byte and 5 characters.
      out.characters = text.size() - continuation;
    }

    const std::size_t size = text.size();
    std::size_t indent = leading_spaces(text);
    if (indent < size && (text[indent] == '#' || text[indent] == '\t')) {
      // A comment, however it is indented; else a tab in the indentation.
      std::size_t first = indent;
      while (first < size && (text[first] == ' ' || text[first] == '\t')) ++first;
      // Spaces, a tab and then `#` is a comment and is skipped; the same prefix before anything
      // else is an error at the first tab.
      if (first < size && text[first] == '#') continue;
      fail_at(out, indent, ErrorKind::Indentation, "tab characters are not permitted in indentation");
    }
    if (indent % 2 != 0) {
      fail_at(out, indent, ErrorKind::Indentation, "indentation must use multiples of two spaces");
    }
    // The limit itself is allowed: with a limit of 3, six spaces pass and eight fail.
    if (indent / 2 > limits_.max_depth) {
      fail_at(out, indent, ErrorKind::NestingDepth,
              "nesting depth " + std::to_string(indent / 2) + " exceeds configured limit " +
                  std::to_string(limits_.max_depth));
    }
    // Trailing spaces are left out of the content. For two spaces, `id = 1` and two more spaces,
    // `size` is 10, `end` is 8 and the content length is 6.
    std::size_t end = size;
    while (end > indent && text[end - 1] == ' ') --end;
    if (end == indent) continue;
    out.indent = indent;
    out.depth = indent / 2;
    out.content_length = end - indent;
    return true;
  }
}

// An ordinary callable function around the always-inlined next_line, which read_block_item uses
// directly.
bool LineReader::read_logical_line(LogicalLine& out) { return next_line(out); }

// ---------------------------------------------------------------- statements

std::string_view statement_word(StatementKind kind) noexcept {
  switch (kind) {
    case StatementKind::Property: return "property";
    case StatementKind::NamedProperty: return "named property";
    case StatementKind::Block: return "block";
    case StatementKind::NamedBlock: return "named block";
  }
  // Reached only for a value outside the enumerators; the switch has no default, so compilers can
  // warn when a new kind is not handled.
  return "property";
}

std::string_view value_word(ValueKind kind) noexcept {
  switch (kind) {
    case ValueKind::QuotedString: return "quoted string";
    case ValueKind::DecimalInteger: return "decimal integer";
    case ValueKind::EnumIdentifier: return "enum identifier";
    case ValueKind::StringArray: return "JSON string array";
  }
  return "quoted string";
}

namespace {

// Character classes of identifiers: bit 1 may start one, bit 2 may follow.
constexpr std::array<std::uint8_t, 256> kIdentifierClass = [] {
  // Letters and the underscore get both bits (3); digits, dot and hyphen get only the second (2).
  // So `a-1.b` is an identifier while `-a` and `1a` are not. Bytes of 0x80 and above stay 0.
  std::array<std::uint8_t, 256> table{};
  for (int c = 'A'; c <= 'Z'; ++c) table[c] = 3;
  for (int c = 'a'; c <= 'z'; ++c) table[c] = 3;
  table['_'] = 3;
  for (int c = '0'; c <= '9'; ++c) table[c] = 2;
  table['.'] = 2;
  table['-'] = 2;
  return table;
}();

bool identifier_start(char c) noexcept { return (kIdentifierClass[static_cast<unsigned char>(c)] & 1) != 0; }
// Called only by the variant without SSE2, hence the attribute.
[[maybe_unused]] bool identifier_char(char c) noexcept { return (kIdentifierClass[static_cast<unsigned char>(c)] & 2) != 0; }

int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A cursor over the content of one line; positions are indexes into the
// whole line text so that columns count the indentation.
class Cursor {
 public:
  // Keeps a reference to the line for error positions, so the line must outlive the cursor.
  // Trailing spaces lie beyond `end_` from the start.
  explicit Cursor(const LogicalLine& line)
      : line_(line), text_(line.text), i_(line.indent), end_(line.indent + line.content_length) {}

  bool at_end() const noexcept { return i_ >= end_; }
  // Does no bounds check; callers test `at_end` first.
  char peek() const noexcept { return text_[i_]; }
  std::size_t index() const noexcept { return i_; }
  std::size_t end() const noexcept { return end_; }
  void skip_spaces() noexcept {
    while (i_ < end_ && text_[i_] == ' ') ++i_;
  }
  [[noreturn]] void fail_here(ErrorKind kind, std::string message) const {
    fail_at(line_, i_, kind, std::move(message));
  }

  std::string_view identifier() {
    if (at_end() || !identifier_start(peek())) fail_here(ErrorKind::Syntax, "expected identifier");
    const std::size_t start = i_;
#if defined(__SSE2__)
    // Names are short: one block of sixteen bytes (the line's padding makes
    // it readable) usually holds the whole of one and the character after it.
    for (;;) {
      const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text_.data() + i_));
      // The comparisons are strict and signed, so the limits are widened by one, and bytes of 0x80
      // and above count as negative and fall below every lower limit.
      auto within = [&](const __m128i bytes, char low, char high) {
        return _mm_and_si128(_mm_cmpgt_epi8(bytes, _mm_set1_epi8(static_cast<char>(low - 1))),
                             _mm_cmplt_epi8(bytes, _mm_set1_epi8(static_cast<char>(high + 1))));
      };
      // Setting bit 0x20 maps A-Z onto a-z, so one range test covers both. Digits are tested on
      // the raw block, as folding would turn control bytes 0x10 to 0x19 into digits.
      const __m128i folded = _mm_or_si128(block, _mm_set1_epi8(0x20));
      const __m128i name = _mm_or_si128(
          _mm_or_si128(within(folded, 'a', 'z'), within(block, '0', '9')),
          _mm_or_si128(within(block, '-', '.'), _mm_cmpeq_epi8(block, _mm_set1_epi8('_'))));
      const auto other = static_cast<unsigned>(_mm_movemask_epi8(name)) ^ 0xFFFFu;
      if (other != 0) {
        // The block may extend past the content, so the stop is clamped to `end_`.
        i_ = std::min(end_, i_ + static_cast<std::size_t>(std::countr_zero(other)));
        return text_.substr(start, i_ - start);
      }
      i_ = std::min(end_, i_ + 16);
      if (i_ == end_) return text_.substr(start, i_ - start);
    }
#else
    while (i_ < end_ && identifier_char(text_[i_])) ++i_;
    return text_.substr(start, i_ - start);
#endif
  }

  // Four hexadecimal digits after "\u" at text_[at]; reports at `backslash`.
  std::uint32_t hex4(std::size_t at, std::size_t backslash) const {
    std::size_t k = at;
    // Counts four characters, not bytes, before looking at any digit. This separates a string that
    // ends too early from one with a wrong character, and guarantees that the four bytes read
    // below lie within the content.
    for (int n = 0; n < 4; ++n) {
      if (k >= end_) {
        fail_at(line_, backslash, ErrorKind::StringLiteral, "Unicode escape requires four hexadecimal digits");
      }
      ++k;
      while (k < end_ && (static_cast<unsigned char>(text_[k]) & 0xC0) == 0x80) ++k;
    }
    std::uint32_t value = 0;
    for (std::size_t j = at; j < at + 4; ++j) {
      const int digit = hex_value(text_[j]);
      if (digit < 0) {
        fail_at(line_, backslash, ErrorKind::StringLiteral, "Unicode escape contains a non-hexadecimal digit");
      }
      value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    return value;
  }

  // A test that does not raise an error, so a malformed second escape is reported as a missing low
  // surrogate at the first backslash.
  bool hex4_follows(std::size_t at) const noexcept {
    if (at + 4 > end_) return false;
    for (std::size_t j = at; j < at + 4; ++j) {
      if (hex_value(text_[j]) < 0) return false;
    }
    return true;
  }

  // The first index from `i` on of a double quote, a backslash or a control
  // character, or the end of the content.
  static std::uint64_t special_bytes(std::uint64_t word) noexcept {
    // Bytes of 0x80 and above are not marked, so multi-byte characters are copied as part of a
    // plain run.
    return bytes_equal(word, '"') | bytes_equal(word, '\\') | bytes_below(word, 0x20);
  }

  std::size_t plain_run_end(std::size_t i) const noexcept {
    const char* s = text_.data();
#if defined(__SSE2__)
    // Sixteen bytes at a time; the line's padding makes the last block
    // readable, and its bytes past the content are masked off.
    {
      const __m128i quote = _mm_set1_epi8('"');
      const __m128i backslash = _mm_set1_epi8('\\');
      const __m128i control_max = _mm_set1_epi8(0x1F);
      auto special = [&](const char* at) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        // SSE2 has no unsigned less-than for bytes. A byte equals its minimum with 0x1F exactly
        // when it is at most 0x1F, which does the same job.
        const __m128i hit = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(block, quote), _mm_cmpeq_epi8(block, backslash)),
            _mm_cmpeq_epi8(_mm_min_epu8(block, control_max), block));
        return static_cast<unsigned>(_mm_movemask_epi8(hit));
      };
      for (; i < end_; i += 16) {
        unsigned hit = special(s + i);
        // Drops hits past the content, such as those in padding; with 5 bytes left the mask is
        // 0x1F.
        if (end_ - i < 16) hit &= (1u << (end_ - i)) - 1;
        if (hit != 0) return i + static_cast<std::size_t>(std::countr_zero(hit));
      }
      return end_;
    }
#else
    if constexpr (kWordScan) {
      while (i + 8 <= end_) {
        const std::uint64_t hit = special_bytes(load_word(s + i));
        if (hit != 0) return i + first_marked(hit);
        i += 8;
      }
      // The rest in one word ending at the content's end, its bytes before
      // `i` masked off.
      if (i < end_ && end_ >= 8) {
        // Here `i` lies 1 to 7 bytes after `base`. With `end_` = 20 and `i` = 17, the word covers
        // 12 to 19 and a shift of 40 bits clears the marks of bytes 12 to 16, which were already
        // scanned.
        const std::size_t base = end_ - 8;
        const std::uint64_t hit = special_bytes(load_word(s + base)) & (~0ULL << (8 * (i - base)));
        return hit != 0 ? base + first_marked(hit) : end_;
      }
    }
    // Remains for content that ends before index 8, and for machines without the word scan.
    while (i < end_) {
      const auto c = static_cast<unsigned char>(s[i]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++i;
    }
    return i;
#endif
  }

  // Decodes the quoted string at the cursor into `out` (replacing its text).
  void quoted_string(std::string& out) {
    // Kept so that a missing closing quote is reported where the string began, since the end of
    // the line would tell the reader little.
    const std::size_t open = i_;
    ++i_;
    out.clear();
    for (;;) {
      // Copy the run of characters that need no attention in one piece.
      const std::size_t run = i_;
      i_ = plain_run_end(i_);
      out.append(text_.data() + run, i_ - run);
      if (i_ >= end_) fail_at(line_, open, ErrorKind::StringLiteral, "unterminated quoted string");
      const auto c = static_cast<unsigned char>(text_[i_]);
      if (c == '"') {
        ++i_;
        return;
      }
      // Raw control characters, a tab included, must be written as escapes. After this test the
      // only special byte left is a backslash.
      if (c < 0x20) fail_here(ErrorKind::StringLiteral, "unescaped control character in string");
      escape(out);
    }
  }

  void escape(std::string& out) {
    // Expects the cursor on the backslash and moves to the letter after it. Errors about the
    // escape point back at the backslash.
    const std::size_t backslash = i_++;
    if (i_ >= end_) fail_at(line_, backslash, ErrorKind::StringLiteral, "unterminated string escape");
    const char e = text_[i_];
    switch (e) {
      case '"': out += '"'; break;
      case '/': out += '/'; break;
      case '\\': out += '\\'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        // The cursor stands on `u`, so the digits start one further on, and adding 5 passes the
        // letter and all four of them.
        std::uint32_t value = hex4(i_ + 1, backslash);
        i_ += 5;
        // A low surrogate is legal only as the second half of a pair, and that half is consumed
        // below without coming through here.
        if (value >= 0xDC00 && value <= 0xDFFF) {
          fail_at(line_, backslash, ErrorKind::StringLiteral, "lone low surrogate is invalid");
        }
        if (value >= 0xD800 && value <= 0xDBFF) {
          if (!(i_ + 1 < end_ && text_[i_] == '\\' && text_[i_ + 1] == 'u' && hex4_follows(i_ + 2))) {
            fail_at(line_, backslash, ErrorKind::StringLiteral, "high surrogate must be followed by a low surrogate");
          }
          const std::uint32_t low = hex4(i_ + 2, backslash);
          if (low < 0xDC00 || low > 0xDFFF) {
            fail_at(line_, backslash, ErrorKind::StringLiteral, "invalid low surrogate");
          }
          // Joins the two 10-bit halves. For D83D DE00: 0x3D * 0x400 = 0xF400, plus 0x200, plus
          // 0x10000, gives U+1F600.
          value = 0x10000 + (value - 0xD800) * 0x400 + (low - 0xDC00);
          i_ += 6;
        }
        detail::append_utf8(out, value);
        return;
      }
      default: {
        // Extends over continuation bytes so that the message quotes a whole character and remains
        // valid UTF-8.
        std::size_t k = i_ + 1;
        while (k < end_ && (static_cast<unsigned char>(text_[k]) & 0xC0) == 0x80) ++k;
        fail_at(line_, backslash, ErrorKind::StringLiteral,
                "invalid JSON escape `\\" + std::string(text_.substr(i_, k - i_)) + "`");
      }
    }
    ++i_;
  }

  // Parses the value at the cursor into `value`, which holds the defaults.
  [[gnu::always_inline]] void value(PropertyValue& value) {
    // The first character selects the type: a quote, a digit or minus sign, an opening bracket, or
    // else a bare word. The caller must have reset `value`, since array elements are appended and
    // fields of other kinds are left alone.
    if (at_end()) fail_here(ErrorKind::ValueType, "missing property value");
    const char c = peek();
    if (c == '"') {
      value.kind = ValueKind::QuotedString;
      quoted_string(value.text);
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      value.kind = ValueKind::DecimalInteger;
      const std::size_t start = i_;
      if (c == '-') ++i_;
      const std::size_t digits = i_;
      while (i_ < end_ && text_[i_] >= '0' && text_[i_] <= '9') ++i_;
      // A minus sign without digits stops here. Leading zeros are accepted, so `007` gives 7, and
      // in `12ab` the number ends at `a`, which expect_end then rejects.
      if (i_ == digits) fail_at(line_, start, ErrorKind::Integer, "integer requires decimal digits");
      const auto [ptr, ec] = std::from_chars(text_.data() + start, text_.data() + i_, value.integer);
      // With the characters already known to be digits, overflow is what remains:
      // 9223372036854775807 is accepted, one more is not.
      if (ec != std::errc() || ptr != text_.data() + i_) {
        fail_at(line_, start, ErrorKind::Integer, "integer is outside the signed 64-bit range");
      }
    } else if (c == '[') {
      value.kind = ValueKind::StringArray;
      ++i_;
      skip_spaces();
      if (!at_end() && peek() == ']') {
        ++i_;
        return;
      }
      for (;;) {
        // Also entered after each comma, so a trailing comma as in `["a",]` is an error at the
        // bracket.
        if (at_end() || peek() != '"') {
          fail_here(ErrorKind::ValueType, "string arrays may contain only quoted strings");
        }
        quoted_string(value.array.emplace_back());
        skip_spaces();
        if (at_end() || (peek() != ',' && peek() != ']')) {
          fail_here(ErrorKind::Syntax, "expected `,` or `]` in string array");
        }
        if (peek() == ']') {
          ++i_;
          return;
        }
        ++i_;
        skip_spaces();
      }
    } else {
      value.kind = ValueKind::EnumIdentifier;
      value.text.assign(identifier());
    }
  }

  void advance() noexcept { ++i_; }

  void expect_end() {
    skip_spaces();
    if (!at_end()) fail_here(ErrorKind::Syntax, "unexpected trailing content");
  }

 private:
  const LogicalLine& line_;
  std::string_view text_;
  std::size_t i_;
  std::size_t end_;
};

}  // namespace

// Accepts four forms: `name {`, `name "key" {`, `name = value` and `name "key" = value`. A key
// makes the kind a named one, and the sign after it picks block or property.
[[gnu::always_inline]] inline void parse_into(const LogicalLine& line, Statement& statement) {
  Cursor cursor(line);
  statement.span = line.content_span();
  statement.name = cursor.identifier();
  // The statement is reused from line to line and its strings may have been moved from, so each
  // field is reset. Clearing also stops a key or array from an earlier line from showing up in
  // this one.
  statement.key.clear();
  PropertyValue& value = statement.value;
  value.kind = ValueKind::QuotedString;
  value.text.clear();
  value.integer = 0;
  value.array.clear();
  cursor.skip_spaces();
  if (cursor.at_end()) cursor.fail_here(ErrorKind::Syntax, "expected `{`, `=`, or a quoted key");
  char c = cursor.peek();
  bool named = false;
  if (c == '"') {
    cursor.quoted_string(statement.key);
    named = true;
    cursor.skip_spaces();
    if (cursor.at_end() || (cursor.peek() != '{' && cursor.peek() != '=')) {
      cursor.fail_here(ErrorKind::Syntax, "expected `{` or `=`");
    }
    c = cursor.peek();
  }
  if (c == '{') {
    statement.kind = named ? StatementKind::NamedBlock : StatementKind::Block;
  } else if (c == '=') {
    statement.kind = named ? StatementKind::NamedProperty : StatementKind::Property;
  } else {
    cursor.fail_here(ErrorKind::Syntax, "expected `{`, `=`, or a quoted key");
  }
  cursor.advance();
  if (c == '=') {
    cursor.skip_spaces();
    cursor.value(value);
  }
  // Applies to blocks too: the opening brace must end its line, so `tags { }` is rejected and the
  // closing brace needs a line of its own.
  cursor.expect_end();
}

void parse_statement(const LogicalLine& line, Statement& statement) { parse_into(line, statement); }

Statement parse_statement(const LogicalLine& line) {
  Statement statement;
  parse_statement(line, statement);
  return statement;
}

// ---------------------------------------------------------------- blocks

bool read_block_item(LineReader& reader, std::size_t depth, std::string_view block_name, Statement& out,
                     SourceSpan& brace) {
  // True means `out` holds a member at `depth`; false means the block was closed and `brace` is
  // set. Anything else leaves through an error, so callers can loop on the result without further
  // checks.
  LogicalLine line;
  if (!reader.next_line(line)) {
    // Input ended inside the block. No line exists to point at, so the position is the start of
    // the line after the last one read.
    const SourcePosition at{reader.lines_read() + 1, 1, reader.bytes_read()};
    fail(ErrorKind::UnclosedBlock, "unclosed " + std::string(block_name) + " block", SourceSpan{at, at});
  }
  if (line.content_length == 1 && line.text[line.indent] == '}') {
    // The closing brace aligns with the line that opened the block, one level above its members:
    // with `depth` 2, members have four spaces and the brace two.
    if (line.depth + 1 == depth) {
      brace = line.content_span();
      return false;
    }
    fail(ErrorKind::Indentation, "closing brace for " + std::string(block_name) + " has the wrong indentation",
         line.content_span());
  }
  // Catches lines that are too deep and lines that are too shallow. Indentation alone does not
  // close a block, so a shallower line before the brace is an error.
  if (line.depth != depth) {
    fail(ErrorKind::Indentation,
         "expected " + std::to_string(2 * depth) + " spaces of indentation, found " + std::to_string(line.indent),
         line.content_span());
  }
  parse_into(line, out);
  return true;
}

}  // namespace varno::ndoc
