#include "varno/po_parser.hpp"

#include <iconv.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

#include "varno/input_file.hpp"
#include "varno/po_text.hpp"
#include "varno/quote.hpp"
#include "varno/xml_text.hpp"

namespace varno {

namespace {

constexpr std::size_t kReadBufferBytes = 65536;

std::string located(std::string_view path, std::uint64_t line, std::string_view message) {
  std::string out(path);
  out += ':';
  out += std::to_string(line);
  out += ": ";
  out += message;
  return out;
}

bool ascii_ieq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The length of the white-space character at the start of `text`, 0 if none.
std::size_t ws_prefix(std::string_view text) {
  if (text.empty()) return 0;
  const auto b0 = static_cast<unsigned char>(text[0]);
  if ((b0 >= 0x09 && b0 <= 0x0D) || b0 == 0x20) return 1;
  if (b0 < 0x80) return 0;
  char32_t c = 0;
  const std::size_t n = decode_utf8_char(text, c);
  return n != 0 && is_unicode_white_space(c) ? n : 0;
}

// The length of the white-space character at the end of `text`, 0 if none.
std::size_t ws_suffix(std::string_view text) {
  if (text.empty()) return 0;
  const auto last = static_cast<unsigned char>(text.back());
  if ((last >= 0x09 && last <= 0x0D) || last == 0x20) return 1;
  if (last < 0x80) return 0;
  std::size_t start = text.size() - 1;
  while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  char32_t c = 0;
  const std::size_t n = decode_utf8_char(text.substr(start), c);
  return n == text.size() - start && is_unicode_white_space(c) ? n : 0;
}

// gettext's lexer ends a keyword at the first character that cannot be part
// of one, so white space or the opening quote may follow it.
bool starts_keyword(std::string_view text, std::string_view keyword) {
  return text.size() > keyword.size() && text.substr(0, keyword.size()) == keyword &&
         (text[keyword.size()] == '"' || ws_prefix(text.substr(keyword.size())) > 0);
}

}  // namespace

// Conversion of one declared character set into UTF-8.
class PoCharsetConverter {
 public:
  static std::unique_ptr<PoCharsetConverter> open(const std::string& charset) {
    iconv_t handle = iconv_open("UTF-8", charset.c_str());
    if (handle == reinterpret_cast<iconv_t>(-1)) return nullptr;
    return std::unique_ptr<PoCharsetConverter>(new PoCharsetConverter(handle, charset));
  }
  ~PoCharsetConverter() { iconv_close(handle_); }
  PoCharsetConverter(const PoCharsetConverter&) = delete;
  PoCharsetConverter& operator=(const PoCharsetConverter&) = delete;

  const std::string& charset() const noexcept { return charset_; }

  // Converts `input` as a whole into `out` (its storage is reused); on
  // failure the byte offset of the fault.
  bool convert(std::string_view input, std::string& out, std::size_t& fault) {
    iconv(handle_, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(input.data());
    std::size_t in_left = input.size();
    out.resize(input.size() * 4 + 16);
    char* dest = out.data();
    std::size_t dest_left = out.size();
    while (in_left > 0) {
      const std::size_t r = iconv(handle_, &in, &in_left, &dest, &dest_left);
      if (r == static_cast<std::size_t>(-1)) {
        if (errno == E2BIG) {
          const std::size_t used = out.size() - dest_left;
          out.resize(out.size() * 2);
          dest = out.data() + used;
          dest_left = out.size() - used;
          continue;
        }
        fault = input.size() - in_left;
        out.clear();
        return false;
      }
    }
    if (iconv(handle_, nullptr, nullptr, &dest, &dest_left) == static_cast<std::size_t>(-1)) {
      fault = input.size();
      out.clear();
      return false;
    }
    out.resize(out.size() - dest_left);
    return true;
  }

 private:
  PoCharsetConverter(iconv_t handle, std::string charset) : handle_(handle), charset_(std::move(charset)) {}
  iconv_t handle_;
  std::string charset_;
};

std::string_view po_trim_start(std::string_view text) {
  while (std::size_t n = ws_prefix(text)) text.remove_prefix(n);
  return text;
}

std::string_view po_trim(std::string_view text) {
  text = po_trim_start(text);
  while (std::size_t n = ws_suffix(text)) text.remove_suffix(n);
  return text;
}

std::optional<std::uint32_t> parse_po_u32(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

namespace {

// Whether the eight bytes hold only printable ASCII (0x20 to 0x7F).
bool printable_ascii_word(const char* at) noexcept {
  std::uint64_t word;
  std::memcpy(&word, at, 8);
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  // A byte below 0x20 has its high bit set after adding 0x60 unless it
  // was 0x80 or above already; both cases show in `kHigh`.
  return ((word + 0x6060606060606060ULL) & kHigh) == kHigh && (word & kHigh) == 0;
}

}  // namespace

std::optional<char32_t> po_first_non_xml_char(std::string_view utf8) {
  // Most texts are printable ASCII, all of it XML text: eight bytes a step.
  while (utf8.size() >= 8 && printable_ascii_word(utf8.data())) utf8.remove_prefix(8);
  while (!utf8.empty()) {
    const auto b = static_cast<unsigned char>(utf8.front());
    if (b < 0x80) {
      // ASCII: only the control characters other than tab, LF and CR fail.
      if (b < 0x20 && b != 0x09 && b != 0x0A && b != 0x0D) return static_cast<char32_t>(b);
      utf8.remove_prefix(1);
      continue;
    }
    char32_t c = 0;
    std::size_t n = decode_utf8_char(utf8, c);
    if (n == 0) return static_cast<char32_t>(0xFFFF);  // not text; callers pass valid UTF-8
    if (!is_xml_char(c)) return c;
    utf8.remove_prefix(n);
  }
  return std::nullopt;
}

bool po_is_xml_text(std::string_view utf8) { return !po_first_non_xml_char(utf8).has_value(); }

std::string po_quoted(std::string_view text) { return quote_text(text); }

namespace {

// The next blank-separated token of `rest`, consumed; empty at the end.
std::string_view next_reference_token(std::string_view& rest) {
  rest = po_trim_start(rest);
  std::size_t end = 0;
  while (end < rest.size()) {
    const auto b = static_cast<unsigned char>(rest[end]);
    if (b < 0x80) {
      if ((b >= 0x09 && b <= 0x0D) || b == 0x20) break;
      ++end;
      continue;
    }
    if (ws_prefix(rest.substr(end)) != 0) break;
    char32_t c = 0;
    const std::size_t n = decode_utf8_char(rest.substr(end), c);
    end += n == 0 ? 1 : n;
  }
  const std::string_view token = rest.substr(0, end);
  rest.remove_prefix(end);
  return token;
}

PoReference split_reference_token(std::string_view token) {
  const std::size_t colon = token.rfind(':');
  if (colon != std::string_view::npos) {
    const std::string_view digits = token.substr(colon + 1);
    if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return PoReference{std::string(token.substr(0, colon)), std::string(digits)};
    }
  }
  return PoReference{std::string(token), {}};
}

}  // namespace

std::optional<PoReference> next_po_reference(std::string_view& rest) {
  const std::string_view token = next_reference_token(rest);
  if (token.empty()) return std::nullopt;
  return split_reference_token(token);
}

std::vector<PoReference> parse_po_references(std::string_view text) {
  std::vector<PoReference> out;
  while (auto reference = next_po_reference(text)) out.push_back(std::move(*reference));
  return out;
}

std::vector<PoReference> parse_stored_po_references(std::string_view text) {
  // The text is either items joined with ", " (as the PO reader keeps them)
  // or a "#:" line (as an XLIFF or TMX file may carry it). A reference holds
  // no blank, so in the joined form every item but the last ends in the
  // comma that joined it to the next, and loses that one comma; in a "#:"
  // line the items stand as they are, a comma at the end of one included.
  // A lone comma joins nothing.
  std::vector<std::string_view> tokens;
  for (std::string_view token = next_reference_token(text); !token.empty(); token = next_reference_token(text)) {
    if (token.find_first_not_of(',') != std::string_view::npos) tokens.push_back(token);
  }
  bool joined = true;
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) joined = joined && tokens[i].back() == ',';
  std::vector<PoReference> out;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    std::string_view reference = tokens[i];
    if (joined && i + 1 < tokens.size()) reference.remove_suffix(1);
    out.push_back(split_reference_token(reference));
  }
  return out;
}

std::vector<StringPair> parse_po_header_fields(std::string_view text) {
  std::vector<StringPair> fields;
  while (!text.empty()) {
    const std::size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    text = lf == std::string_view::npos ? std::string_view{} : text.substr(lf + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    // msgfmt reads a field from its first line: a repeated key keeps its first value.
    const std::string_view key = po_trim(line.substr(0, colon));
    bool seen = false;
    for (const auto& field : fields) seen = seen || field.first == key;
    if (!seen) fields.emplace_back(std::string(key), std::string(po_trim(line.substr(colon + 1))));
  }
  return fields;
}

std::optional<std::uint32_t> po_header_nplurals(const std::vector<StringPair>& fields) {
  for (const auto& [key, value] : fields) {
    if (key != "Plural-Forms") continue;
    std::string_view rest = value;
    while (true) {
      const std::size_t semi = rest.find(';');
      const std::string_view piece = po_trim(rest.substr(0, semi));
      if (piece.substr(0, 8) == "nplurals") {
        const std::string_view after = po_trim_start(piece.substr(8));
        if (!after.empty() && after.front() == '=') {
          if (auto count = parse_po_u32(po_trim(after.substr(1)))) return count;
        }
      }
      if (semi == std::string_view::npos) break;
      rest.remove_prefix(semi + 1);
    }
    return std::nullopt;
  }
  return std::nullopt;
}

namespace {

// Decodes the literal `text` and appends its value to `out`. On failure `out`
// holds part of the value; callers then drop it.
std::optional<PoError> append_po_string_literal(std::string_view text, std::string_view path,
                                                std::uint64_t line_number, PoCharsetConverter* converter,
                                                std::string& out) {
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') {
    return PoError::msg(located(path, line_number, "invalid PO string literal: " + quote_text(text)));
  }
  const std::string_view body = text.substr(1, text.size() - 2);
  const auto* first_escape = static_cast<const char*>(std::memchr(body.data(), '\\', body.size()));
  if (first_escape == nullptr) {
    // Most literals hold no escape: the value is the text between the quotes.
    out.append(body);
    return std::nullopt;
  }
  const std::size_t start_size = out.size();
  out.reserve(start_size + body.size());
  std::string escaped_bytes;  // a run of escaped bytes at 0x80 and above
  bool raw_bytes_in_out = false;
  auto flush = [&]() -> std::optional<PoError> {
    if (escaped_bytes.empty()) return std::nullopt;
    if (converter != nullptr) {
      std::string converted;
      std::size_t fault = 0;
      if (!converter->convert(escaped_bytes, converted, fault)) {
        return PoError::msg(located(path, line_number, "PO string escapes do not form valid " + converter->charset()));
      }
      out += converted;
    } else {
      out += escaped_bytes;
      raw_bytes_in_out = true;
    }
    escaped_bytes.clear();
    return std::nullopt;
  };
  auto is_hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
  auto hex_value = [](char c) -> std::uint32_t {
    if (c >= '0' && c <= '9') return static_cast<std::uint32_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<std::uint32_t>(c - 'a' + 10);
    return static_cast<std::uint32_t>(c - 'A' + 10);
  };
  std::size_t i = static_cast<std::size_t>(first_escape - body.data());
  out.append(body.data(), i);
  while (i < body.size()) {
    if (body[i] != '\\') {
      // A run of plain characters up to the next escape.
      const auto* next = static_cast<const char*>(std::memchr(body.data() + i, '\\', body.size() - i));
      const std::size_t stop = next != nullptr ? static_cast<std::size_t>(next - body.data()) : body.size();
      if (auto error = flush()) return *error;
      out.append(body.data() + i, stop - i);
      i = stop;
      continue;
    }
    if (i + 1 >= body.size()) {
      return PoError::msg(located(path, line_number, "PO string ends with an escape prefix"));
    }
    const char e = body[i + 1];
    i += 2;
    char simple = 0;
    bool is_simple = true;
    switch (e) {
      case '"': simple = '"'; break;
      case '\\': simple = '\\'; break;
      case 'a': simple = '\a'; break;
      case 'b': simple = '\b'; break;
      case 'f': simple = '\f'; break;
      case 'n': simple = '\n'; break;
      case 'r': simple = '\r'; break;
      case 't': simple = '\t'; break;
      case 'v': simple = '\v'; break;
      default: is_simple = false; break;
    }
    if (is_simple) {
      if (auto error = flush()) return *error;
      out += simple;
      continue;
    }
    std::optional<std::uint64_t> number;
    bool too_large = false;
    if (e == 'x') {
      if (i >= body.size() || !is_hex(body[i])) {
        return PoError::msg(located(path, line_number, "PO hexadecimal escape has no digits"));
      }
      std::uint64_t value = 0;
      while (i < body.size() && is_hex(body[i])) {
        value = value * 16 + hex_value(body[i]);
        if (value > std::numeric_limits<std::uint32_t>::max()) too_large = true, value = 0x1'0000'0000ULL;
        ++i;
      }
      number = value;
    } else if (e >= '0' && e <= '7') {
      std::uint64_t value = static_cast<std::uint64_t>(e - '0');
      for (int digits = 1; digits < 3 && i < body.size() && body[i] >= '0' && body[i] <= '7'; ++digits, ++i) {
        value = value * 8 + static_cast<std::uint64_t>(body[i] - '0');
      }
      number = value;
    }
    if (!number) {
      // gettext refuses any other escape ("invalid control sequence").
      return PoError::msg(located(path, line_number, "PO string has an invalid escape: " + quote_text(std::string("\\") + e)));
    }
    if (too_large) {
      return PoError::msg(located(path, line_number, "invalid PO escape: number too large to fit in target type"));
    }
    const auto value = static_cast<std::uint32_t>(*number);
    if (value <= 0xFF) {
      // A byte of the file's encoding, as gettext reads it.
      if (value < 0x80) {
        if (auto error = flush()) return *error;
        out += static_cast<char>(value);
      } else {
        escaped_bytes += static_cast<char>(value);
      }
      continue;
    }
    if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "%04X", value);
      return PoError::msg(
          located(path, line_number, std::string("PO escape does not encode a Unicode scalar value: U+") + hex));
    }
    if (auto error = flush()) return *error;
    append_utf8(out, value);
  }
  if (auto error = flush()) return *error;
  // What came before is whole UTF-8, so checking the new part suffices.
  if (raw_bytes_in_out && !utf8_error(std::string_view(out).substr(start_size)).empty()) {
    return PoError::msg(located(path, line_number, "PO string escapes do not form valid UTF-8"));
  }
  return std::nullopt;
}

}  // namespace

PoResult<std::string> decode_po_string_literal(std::string_view text, std::string_view path,
                                               std::uint64_t line_number, PoCharsetConverter* converter) {
  std::string out;
  if (auto error = append_po_string_literal(text, path, line_number, converter, out)) return *error;
  return out;
}

// ---------------------------------------------------------------------------

namespace {

// The character set named by "charset=" in the first entry of the file, read
// ahead without decoding (the header is ASCII in every ASCII-compatible set).
std::string sniff_charset(std::FILE* file) {
  std::string text;
  char buffer[65536];
  bool seen_msgid = false;
  std::string line;
  while (text.size() <= kPoMaxEntryBytes) {
    if (std::fgets(buffer, sizeof buffer, file) == nullptr) break;
    line += buffer;
    if (line.empty() || line.back() != '\n') {
      if (line.size() > kPoMaxLineBytes + 5) break;
      continue;
    }
    const std::string_view trimmed = po_trim(line);
    if (trimmed.empty()) {
      if (seen_msgid) break;
    } else if (trimmed.substr(0, 5) == "msgid") {
      seen_msgid = true;
    }
    text += line;
    line.clear();
  }
  text += line;
  std::rewind(file);
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (!ascii_ieq(std::string_view(text).substr(at, 8), "charset=")) continue;
    std::size_t end = at + 8;
    while (end < text.size()) {
      const char c = text[end];
      const bool name_char = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                             c == '-' || c == '_' || c == '.' || c == ':';
      if (!name_char) break;
      ++end;
    }
    return text.substr(at + 8, end - at - 8);
  }
  return {};
}

bool charset_is_ascii(std::string_view charset) {
  return ascii_ieq(charset, "ASCII") || ascii_ieq(charset, "US-ASCII") || ascii_ieq(charset, "ANSI_X3.4-1968");
}

bool charset_is_utf8_compatible(std::string_view charset) {
  return charset.empty() || ascii_ieq(charset, "UTF-8") || ascii_ieq(charset, "UTF8") ||
         ascii_ieq(charset, "CHARSET") || charset_is_ascii(charset);
}

}  // namespace

PoInput::~PoInput() = default;

PoResult<std::unique_ptr<PoInput>> PoInput::open(std::string path) {
  if (path.find('\0') != std::string::npos) {
    return PoError::io(IoError::custom(IoErrorKind::InvalidInput, "path contains a NUL byte"));
  }
  auto opened = open_input_file(path);
  if (!opened.ok()) return PoError::io(opened.error(), path);
  std::FILE* raw = ::fdopen(opened.value(), "rb");
  if (raw == nullptr) {
    const int failure = errno;
    ::close(opened.value());
    return PoError::io(IoError::from_errno(failure), path);
  }
  std::unique_ptr<PoInput> input(new PoInput());
  input->file_.reset(raw);
  input->path_ = std::move(path);
  std::setvbuf(raw, nullptr, _IOFBF, kReadBufferBytes);
  input->buffer_ = std::make_unique<char[]>(kReadBufferBytes);
  const std::string charset = sniff_charset(raw);
  if (std::ferror(raw)) return PoError::io(IoError::from_errno(errno != 0 ? errno : EIO), input->path_);
  input->ascii_ = charset_is_ascii(charset);
  if (!charset_is_utf8_compatible(charset)) {
    input->converter_ = PoCharsetConverter::open(charset);
    if (!input->converter_) {
      return PoError::msg(input->path_ + ": PO charset " + quote_text(charset) + " is not supported");
    }
  }
  return input;
}

PoResult<bool> PoInput::refill() {
  std::FILE* file = file_.get();
  while (true) {
    const std::size_t got = std::fread(buffer_.get(), 1, kReadBufferBytes, file);
    if (got > 0) {
      // A failure after some bytes shows again at the next read, if lasting.
      if (std::ferror(file)) std::clearerr(file);
      buffer_begin_ = 0;
      buffer_end_ = got;
      return true;
    }
    if (!std::ferror(file)) return false;
    if (errno == EINTR) {
      std::clearerr(file);
      continue;
    }
    return PoError::io(IoError::from_errno(errno != 0 ? errno : EIO), path_);
  }
}

PoResult<bool> PoInput::read_line() {
  const bool first = line_number_ == 0;
  // The bound keeps an over-long line from entering memory whole.
  const std::size_t bound = first ? kPoMaxLineBytes + 5 : kPoMaxLineBytes + 2;
  std::string_view raw;
  bool spans = false;
  spanning_.clear();
  while (true) {
    if (buffer_begin_ == buffer_end_) {
      auto more = refill();
      if (!more.ok()) return *more.error;
      if (!*more.value) break;
    }
    const char* at = buffer_.get() + buffer_begin_;
    const std::size_t taken = spans ? spanning_.size() : 0;
    const std::size_t room = std::min(buffer_end_ - buffer_begin_, bound - taken);
    const auto* lf = static_cast<const char*>(std::memchr(at, '\n', room));
    const std::size_t length = lf != nullptr ? static_cast<std::size_t>(lf - at) + 1 : room;
    buffer_begin_ += length;
    const bool complete = lf != nullptr || taken + length >= bound;
    if (!spans && complete) {
      raw = std::string_view(at, length);
      break;
    }
    spanning_.append(at, length);
    spans = true;
    if (complete) break;
  }
  if (spans) raw = spanning_;
  raw_size_ = raw.size();
  if (raw.empty()) return false;
  ++line_number_;
  std::string_view content = raw;
  if (content.back() == '\n') content.remove_suffix(1);
  if (!content.empty() && content.back() == '\r') content.remove_suffix(1);
  if (first && content.substr(0, 3) == "\xEF\xBB\xBF") {
    // msgfmt reads a byte-order mark as a stray character before the first keyword.
    return PoError::msg(located(path_, line_number_, "syntax error: a byte-order mark opens the file"));
  }
  if (std::memchr(content.data(), '\r', content.size()) != nullptr) {
    // Old Mac line breaks would make the whole file one line and lose every entry.
    return PoError::msg(located(path_, line_number_, "PO line breaks must be LF or CR LF; found a lone CR"));
  }
  if (content.size() > kPoMaxLineBytes) {
    return PoError::msg(located(path_, line_number_,
                                "PO physical line exceeds the " + std::to_string(kPoMaxLineBytes) +
                                    "-byte content limit"));
  }
  if (converter_) {
    std::size_t fault = 0;
    if (!converter_->convert(content, converted_, fault)) {
      return PoError::msg(located(path_, line_number_,
                                  "PO input is not valid " + converter_->charset() + ": invalid byte sequence from index " +
                                      std::to_string(fault)));
    }
    line_ = converted_;
    return true;
  }
  if (ascii_ && !is_ascii(content)) {
    std::size_t fault = 0;
    while (static_cast<unsigned char>(content[fault]) < 0x80) ++fault;
    return PoError::msg(located(path_, line_number_,
                                "PO input is not valid ASCII: invalid byte sequence from index " + std::to_string(fault)));
  }
  if (!is_ascii(content)) {
    const std::string problem = utf8_error(content);
    if (!problem.empty()) {
      return PoError::msg(located(path_, line_number_, "PO input is not valid UTF-8: " + problem));
    }
  }
  line_ = content;
  return true;
}

namespace {

// Whether a line, met after a msgstr of the current entry, opens the next
// entry: a comment, msgctxt or msgid (also obsolete ones). gettext's grammar
// starts a new message there; merging would silently lose the first.
// A comment's text after its marker: one separating blank dropped, the rest
// kept, as gettext keeps it.
std::string_view comment_text(std::string_view rest) {
  if (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  return rest;
}

bool opens_entry(std::string_view text) {
  if (text.substr(0, 2) == "#~") {
    text = po_trim_start(text.substr(2));
    if (text.empty()) return false;
    // The previous strings of an obsolete entry open it.
    if (text.front() == '|') return true;
  }
  if (!text.empty() && text.front() == '#') return true;
  return starts_keyword(text, "msgctxt") || starts_keyword(text, "msgid");
}

// A "msgstr[N]" keyword as gettext's lexer reads it: "msgstr", "[", the
// decimal index and "]" are tokens of their own, so white space may stand
// between them. The index and the length of the keyword, or nullopt.
struct PluralKeyword {
  std::uint32_t index;
  std::size_t length;
};

std::optional<PluralKeyword> plural_keyword(std::string_view text) {
  if (text.substr(0, 6) != "msgstr") return std::nullopt;
  std::size_t at = 6;
  auto skip_blanks = [&] {
    while (std::size_t n = ws_prefix(text.substr(at))) at += n;
  };
  skip_blanks();
  if (at >= text.size() || text[at] != '[') return std::nullopt;
  ++at;
  skip_blanks();
  const std::size_t digits = at;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
  const std::string_view number = text.substr(digits, at - digits);
  skip_blanks();
  if (number.empty() || at >= text.size() || text[at] != ']') return std::nullopt;
  const auto index = parse_po_u32(number);
  if (!index) return std::nullopt;
  return PluralKeyword{*index, at + 1};
}

// Why form `index` cannot follow the forms read so far, as msgfmt says it.
std::optional<std::string> plural_order_fault(const std::map<std::uint32_t, std::string>& forms,
                                              std::uint32_t index) {
  if (forms.empty()) {
    if (index == 0) return std::nullopt;
    return std::string("first plural form has nonzero index");
  }
  if (forms.contains(index)) return std::nullopt;
  if (index != forms.rbegin()->first + 1) return std::string("plural form has wrong index");
  return std::nullopt;
}

}  // namespace

// The end of the literal that opens `text`: the index of its closing quote,
// or npos when it has none.
std::size_t literal_end(std::string_view text) {
  std::size_t at = 1;
  while (true) {
    const std::size_t quote = text.find('"', at);
    if (quote == std::string_view::npos) return quote;
    std::size_t backslashes = 0;
    while (text[quote - 1 - backslashes] == '\\') ++backslashes;
    if (backslashes % 2 == 0) return quote;
    at = quote + 1;
  }
}

std::optional<PoError> PoInput::decode_into(std::string_view literal, std::string& out) {
  // gettext joins the literals of one line; anything else after one is an error.
  std::string_view rest = literal;
  while (true) {
    std::size_t end = rest.empty() || rest.front() != '"' ? std::string_view::npos : literal_end(rest);
    // A literal whose last quote is escaped is reported as such.
    if (end == std::string_view::npos && rest.size() >= 2 && rest.front() == '"' && rest.back() == '"') {
      end = rest.size() - 1;
    }
    if (end == std::string_view::npos) {
      return PoError::msg(located(path_, line_number_, "invalid PO string literal: " + quote_text(literal)));
    }
    if (auto error = append_po_string_literal(rest.substr(0, end + 1), path_, line_number_, converter_.get(), out)) {
      return error;
    }
    rest = po_trim_start(rest.substr(end + 1));
    if (rest.empty()) return std::nullopt;
  }
}

std::optional<PoError> PoInput::refuse_comment_inside(PoEntry& entry) {
  if (entry.msgid_line != 0 && !has_translation_) {
    // gettext's grammar ends a message's strings at a comment: the message has no translation.
    return PoError::msg(located(path_, entry.msgid_line,
                                has_plural_id_ ? "missing 'msgstr[]' section" : "missing 'msgstr' section"));
  }
  if (entry.msgctxt && entry.msgid_line == 0) comment_after_context_ = true;
  return std::nullopt;
}

std::optional<PoError> PoInput::process_line(std::string_view text, PoEntry& entry) {
  bool obsolete_line = false;
  if (text.substr(0, 2) == "#~") {
    text = po_trim_start(text.substr(2));
    // A "#~|" or "#~ #" comment line does not make the entry obsolete: one
    // before an active msgid must not hide that message.
    // An empty "#~" line neither: it says nothing of the message.
    if (!text.empty() && text[0] != '#' && text[0] != '|') entry.obsolete = true;
    if (text.empty()) return std::nullopt;
    obsolete_line = true;
  }
  // "#~|" is the previous-string comment of an obsolete entry.
  if (!text.empty() && (text[0] == '#' || (obsolete_line && text[0] == '|'))) {
    if (auto error = refuse_comment_inside(entry)) return error;
  }
  if (obsolete_line && text == "#") {
    entry.translator_comments.emplace_back();
    return std::nullopt;
  }
  if (text.size() >= 2 && text[0] == '#') {
    const char marker = text[1];
    const std::string_view rest = text.substr(2);
    switch (marker) {
      case '|': entry.previous.emplace_back(po_trim_start(rest)); return std::nullopt;
      case '.': entry.extracted_comments.emplace_back(comment_text(rest)); return std::nullopt;
      case ':': {
        std::string_view references = po_trim(rest);
        while (auto reference = next_po_reference(references)) entry.references.push_back(std::move(*reference));
        return std::nullopt;
      }
      case ',': {
        std::string_view flags = rest;
        while (true) {
          // gettext separates flags by commas and by white space alike.
          const std::size_t comma = flags.find(',');
          std::string_view piece = po_trim(flags.substr(0, comma));
          while (!piece.empty()) {
            std::size_t word = 0;
            while (word < piece.size() && ws_prefix(piece.substr(word)) == 0) ++word;
            entry.flags.emplace_back(piece.substr(0, word));
            piece = po_trim_start(piece.substr(word));
          }
          if (comma == std::string_view::npos) break;
          flags.remove_prefix(comma + 1);
        }
        return std::nullopt;
      }
      default: break;
    }
  }
  if (!text.empty() && text[0] == '#') {
    entry.translator_comments.emplace_back(comment_text(text.substr(1)));
    return std::nullopt;
  }
  // A keyword's value replaces what the field held; a continuation appends.
  auto decode = [&](std::string_view value, std::string& into, bool append) -> std::optional<PoError> {
    if (!append) into.clear();
    return decode_into(value, into);
  };
  // A continuation is the commonest line of a wrapped catalog; every keyword
  // starts with 'm'.
  const bool is_string = !text.empty() && text.front() == '"';
  if (is_string && last_ == Field::None) {
    return PoError::msg(located(path_, line_number_, "PO continuation appears before a field"));
  }
  if (entry.msgid_line != 0 && !has_translation_ && starts_keyword(text, "msgid") &&
      !starts_keyword(text, "msgid_plural")) {
    // A second msgid before any msgstr: the first message has none.
    return PoError::msg(located(path_, entry.msgid_line, "missing 'msgstr' section"));
  }
  const int line_obsolescence = obsolete_line ? 1 : 0;
  const bool field_line = is_string || (!text.empty() && text.front() == 'm');
  if (field_line && comment_after_context_) {
    std::string message = "syntax error: a comment between 'msgctxt' and 'msgid'";
    if (keyword_line_ != 0) message += "; the entry begins on line " + std::to_string(keyword_line_);
    return PoError::msg(located(path_, line_number_, message));
  }
  if (!field_line) {
    // A previous-string line and the like say nothing of the message.
  } else if (obsolescence_ < 0) {
    obsolescence_ = line_obsolescence;
  } else if (obsolescence_ != line_obsolescence) {
    // gettext wants every line of a message behind "#~", or none.
    return PoError::msg(located(path_, line_number_, "inconsistent use of #~"));
  }
  if (is_string) {
    std::string* target = nullptr;
    switch (last_) {
      case Field::None: return PoError::msg(located(path_, line_number_, "PO continuation appears before a field"));
      case Field::Msgctxt: target = &*entry.msgctxt; break;
      case Field::Msgid: target = &entry.msgid; break;
      case Field::MsgidPlural: target = &entry.msgid_plural; break;
      case Field::Msgstr: target = &entry.msgstr; break;
      case Field::MsgstrN: target = &entry.plural_msgstrs[last_index_]; break;
    }
    return decode(text, *target, true);
  }
  auto value_after = [&](std::size_t length) { return po_trim_start(text.substr(length)); };
  // Keyword lines out of gettext's order are refused where they stand;
  // obsolete entries are left as they come.
  const bool checked = !entry.obsolete && !obsolete_line;
  auto refuse_misplaced = [&](std::string_view keyword, bool repeated_form) -> std::optional<PoError> {
    if (!checked) return std::nullopt;
    std::optional<std::string> cause =
        po_keyword_fault(keyword, entry.msgctxt.has_value(), entry.msgid_line != 0, has_plural_id_, has_msgstr_,
                         !entry.plural_msgstrs.empty());
    if (!cause && repeated_form) cause = "'" + std::string(keyword) + "' repeated";
    if (!cause) return std::nullopt;
    std::string message = "syntax error: " + *cause;
    if (keyword_line_ != 0) message += "; the entry begins on line " + std::to_string(keyword_line_);
    return PoError::msg(located(path_, line_number_, message));
  };
  if (!text.empty() && text.front() == 'm') {
    if (starts_keyword(text, "msgctxt")) {
      if (auto error = refuse_misplaced("msgctxt", false)) return error;
      if (keyword_line_ == 0) keyword_line_ = line_number_;
      std::string value;
      if (auto error = decode(value_after(7), value, false)) return error;
      entry.msgctxt = std::move(value);
      last_ = Field::Msgctxt;
      return std::nullopt;
    }
    if (starts_keyword(text, "msgid_plural")) {
      if (auto error = refuse_misplaced("msgid_plural", false)) return error;
      if (auto error = decode(value_after(12), entry.msgid_plural, false)) return error;
      last_ = Field::MsgidPlural;
      has_plural_id_ = true;
      return std::nullopt;
    }
    if (starts_keyword(text, "msgid")) {
      if (auto error = decode(value_after(5), entry.msgid, false)) return error;
      entry.msgid_line = line_number_;
      if (keyword_line_ == 0) keyword_line_ = line_number_;
      last_ = Field::Msgid;
      return std::nullopt;
    }
    if (const auto form = plural_keyword(text)) {
      const std::string_view after = po_trim_start(text.substr(form->length));
      if (!after.empty() && after.front() == '"') {
        if (auto error = refuse_misplaced(text.substr(0, form->length), entry.plural_msgstrs.contains(form->index))) {
          return error;
        }
        if (auto order = plural_order_fault(entry.plural_msgstrs, form->index)) {
          return PoError::msg(located(path_, line_number_, *order));
        }
        std::string value;
        if (auto error = decode(after, value, false)) return error;
        entry.plural_msgstrs.insert_or_assign(form->index, std::move(value));
        if (entry.msgstr_line == 0) entry.msgstr_line = line_number_;
        last_ = Field::MsgstrN;
        last_index_ = form->index;
        has_translation_ = true;
        return std::nullopt;
      }
    }
    if (starts_keyword(text, "msgstr")) {
      if (auto error = refuse_misplaced("msgstr", false)) return error;
      if (auto error = decode(value_after(6), entry.msgstr, false)) return error;
      if (entry.msgstr_line == 0) entry.msgstr_line = line_number_;
      last_ = Field::Msgstr;
      has_translation_ = true;
      has_msgstr_ = true;
      return std::nullopt;
    }
  }
  if (obsolete_line) return std::nullopt;
  return PoError::msg(located(path_, line_number_, "unsupported PO syntax: " + quote_text(line_)));
}

std::optional<std::string> po_keyword_fault(std::string_view keyword, bool has_context, bool has_msgid,
                                            bool has_plural_id, bool has_msgstr, bool has_forms) {
  const std::string quoted = "'" + std::string(keyword) + "'";
  if (keyword == "msgctxt") {
    if (has_context) return quoted + " repeated";
    if (has_msgid) return quoted + " after 'msgid'";
    return std::nullopt;
  }
  if (!has_msgid) return quoted + " without 'msgid'";
  if (keyword == "msgid_plural") {
    if (has_plural_id) return quoted + " repeated";
    if (has_msgstr || has_forms) return quoted + " after the translation";
    return std::nullopt;
  }
  if (keyword == "msgstr") {
    if (has_msgstr) return quoted + " repeated";
    if (has_plural_id || has_forms) return quoted + " in a plural entry";
    return std::nullopt;
  }
  if (has_msgstr) return quoted + " after 'msgstr'";
  return std::nullopt;
}

namespace {

// Empties an entry, keeping the storage of its texts and lists.
void clear_entry(PoEntry& entry) {
  entry.msgid.clear();
  entry.msgid_plural.clear();
  entry.msgstr.clear();
  entry.flags.clear();
  entry.extracted_comments.clear();
  entry.translator_comments.clear();
  entry.references.clear();
  entry.previous.clear();
  entry.msgctxt.reset();
  entry.plural_msgstrs.clear();
  entry.msgid_line = 0;
  entry.msgstr_line = 0;
  entry.obsolete = false;
}

// One text per (msgctxt, msgid), telling no context from an empty one.
std::string definition_key(const PoEntry& entry) {
  std::string key;
  if (entry.msgctxt) {
    key = std::to_string(entry.msgctxt->size());
    key += ':';
    key += *entry.msgctxt;
  } else {
    key = "-";
  }
  key += entry.msgid;
  return key;
}

}  // namespace

PoResult<std::optional<PoEntry>> PoInput::next_entry() {
  PoEntry entry;
  auto read = read_entry(entry);
  if (!read.ok()) return *read.error;
  if (!*read.value) return std::optional<PoEntry>{};
  return std::optional<PoEntry>(std::move(entry));
}

// What gettext finds missing in a finished entry.
std::optional<PoError> PoInput::check_complete(const PoEntry& entry) const {
  if (!has_translation_) {
    // An obsolete message needs its translation too; msgfmt names the msgid line.
    return PoError::msg(located(path_, entry.msgid_line, "missing 'msgstr' section"));
  }
  if (entry.obsolete) return std::nullopt;
  if (!entry.plural_msgstrs.empty() && !has_plural_id_) {
    return PoError::msg(located(path_, last_line_, "missing 'msgid_plural' section"));
  }
  return std::nullopt;
}

// As msgfmt: a catalog maps a context and msgid to one translation. The
// first definition is named by its translation's line, the second by its
// msgid line, the places msgfmt names.
std::optional<PoError> PoInput::check_first_definition(const PoEntry& entry) {
  const std::uint64_t line = entry.msgstr_line != 0 ? entry.msgstr_line : entry.msgid_line;
  auto registered = definitions_.register_id(definition_key(entry), line);
  if (!registered.ok()) return PoError::io(registered.error(), path_);
  const auto& value = registered.value();
  if (value.inserted) return std::nullopt;
  return PoError::msg(located(path_, entry.msgid_line,
                              "duplicate message definition; first defined at line " + std::to_string(value.counter)));
}

std::optional<PoError> PoInput::check_finished(PoEntry& entry) {
  if (auto error = check_complete(entry)) return error;
  if (auto error = check_first_definition(entry)) return error;
  complete_forms(entry);
  return std::nullopt;
}

// msgfmt refuses a catalog whose plural entry has fewer forms than its
// header's nplurals: the forms it lacks are read as empty translations, so
// that a translation can be given for each and a written entry has them all.
void PoInput::complete_forms(PoEntry& entry) {
  if (!header_passed_) {
    header_passed_ = true;
    if (entry.msgid.empty() && !entry.msgctxt && !entry.obsolete) {
      const auto count = po_header_nplurals(parse_po_header_fields(entry.msgstr));
      if (count && *count <= kPoMaxCompletedForms) plural_forms_ = *count;
      return;
    }
  }
  if (entry.obsolete || entry.msgid_plural.empty()) return;
  for (std::uint32_t index = 0; index < plural_forms_; ++index) entry.plural_msgstrs.try_emplace(index);
}

PoResult<bool> PoInput::read_entry(PoEntry& entry) {
  auto reset = [&] {
    clear_entry(entry);
    last_ = Field::None;
    last_index_ = 0;
    has_translation_ = false;
    has_plural_id_ = false;
    has_msgstr_ = false;
    keyword_line_ = 0;
    obsolescence_ = -1;
    comment_after_context_ = false;
    begun_ = false;
    start_line_ = 0;
    entry_bytes_ = 0;
    entry_lines_ = 0;
  };
  reset();
  if (finished_ && !have_pushed_back_) return false;
  while (true) {
    std::size_t raw_size = 0;
    if (have_pushed_back_) {
      have_pushed_back_ = false;
      raw_size = pushed_back_raw_;
    } else {
      if (finished_) return false;
      auto read = read_line();
      if (!read.ok()) return *read.error;
      if (!*read.value) {
        finished_ = true;
        if (entry.msgid_line != 0) {
          if (auto error = check_finished(entry)) return *error;
          return true;
        }
        clear_entry(entry);
        return false;
      }
      raw_size = raw_size_;
    }
    const std::string_view text = po_trim(line_);
    if (text.empty()) {
      // Blank lines end nothing, as for gettext, whose grammar knows only
      // tokens: they are read across between msgid and msgstr, between
      // plural forms, inside a string's continuation lines and after the
      // comments that open an entry, in obsolete entries as in the others;
      // the next entry begins at its own first line.
      continue;
    }
    if (has_translation_ && opens_entry(text)) {
      have_pushed_back_ = true;
      pushed_back_raw_ = raw_size;
      if (entry.msgid_line != 0) {
        if (auto error = check_finished(entry)) return *error;
        return true;
      }
      reset();
      continue;
    }
    if (!begun_) {
      begun_ = true;
      start_line_ = line_number_;
    }
    entry_bytes_ = entry_bytes_ > std::numeric_limits<std::uint64_t>::max() - raw_size
                       ? std::numeric_limits<std::uint64_t>::max()
                       : entry_bytes_ + raw_size;
    if (entry_bytes_ > kPoMaxEntryBytes) {
      return PoError::msg(located(path_, line_number_,
                                  "PO entry starting on line " + std::to_string(start_line_) + " exceeds the " +
                                      std::to_string(kPoMaxEntryBytes) + "-byte cumulative raw-input limit"));
    }
    if (++entry_lines_ > kPoMaxEntryLines) {
      return PoError::msg(located(path_, line_number_,
                                  "PO entry starting on line " + std::to_string(start_line_) + " exceeds the " +
                                      std::to_string(kPoMaxEntryLines) + "-line limit"));
    }
    if (auto error = process_line(text, entry)) return *error;
    last_line_ = line_number_;
  }
}

}  // namespace varno
