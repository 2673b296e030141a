#include "varno/xml_reader.hpp"

#include <expat.h>
#include <iconv.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <exception>
#include <new>
#include <optional>

#include "varno/xml_text.hpp"

namespace varno {

std::string_view xml_local_name(std::string_view name) noexcept {
  const auto colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

namespace {

constexpr bool is_namespace_declaration(std::string_view name) noexcept {
  return name.starts_with("xmlns") && (name.size() == 5 || name[5] == ':');
}

}  // namespace

std::string_view xml_encoding_name(XmlEncoding encoding) noexcept {
  switch (encoding) {
    case XmlEncoding::Latin1:
      return "ISO-8859-1";
    case XmlEncoding::Utf16LE:
      return "UTF-16LE";
    case XmlEncoding::Utf16BE:
      return "UTF-16BE";
    case XmlEncoding::SingleByte:
    case XmlEncoding::Transcoded:
      return "the declared encoding";
    case XmlEncoding::Utf8:
      break;
  }
  return "UTF-8";
}

IxStatus XmlUtf8Transcoder::failure() const {
  return InterchangeError::make_message("cannot decode input using " + std::string(xml_encoding_name(encoding_)));
}

IxStatus XmlUtf8Transcoder::append(std::string& out, std::string_view bytes) {
  if (encoding_ == XmlEncoding::Utf8 || encoding_ == XmlEncoding::Transcoded) {
    out.append(bytes);
    return std::nullopt;
  }
  if (encoding_ == XmlEncoding::SingleByte) {
    if (table_ == nullptr) return failure();
    for (const char c : bytes) {
      const std::int32_t cp = (*table_)[static_cast<unsigned char>(c)];
      if (cp < 0) return failure();
      char encoded[4];
      out.append(encoded, encode_utf8_char(static_cast<std::uint32_t>(cp), encoded));
    }
    return std::nullopt;
  }
  if (encoding_ == XmlEncoding::Latin1) {
    std::size_t run = 0;  // start of the pending run of ASCII bytes
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      const auto byte = static_cast<unsigned char>(bytes[i]);
      if (byte < 0x80) continue;
      out.append(bytes.substr(run, i - run));
      out += static_cast<char>(0xC0 | (byte >> 6));
      out += static_cast<char>(0x80 | (byte & 0x3F));
      run = i + 1;
    }
    out.append(bytes.substr(run));
    return std::nullopt;
  }
  const bool little = encoding_ == XmlEncoding::Utf16LE;
  std::size_t i = 0;
  while (i < bytes.size()) {
    unsigned char first = 0;
    if (has_carry_) {
      first = carry_;
      has_carry_ = false;
    } else {
      first = static_cast<unsigned char>(bytes[i++]);
      if (i == bytes.size()) {
        carry_ = first;
        has_carry_ = true;
        break;
      }
    }
    const auto second = static_cast<unsigned char>(bytes[i++]);
    const std::uint32_t unit = little ? (std::uint32_t{second} << 8 | first) : (std::uint32_t{first} << 8 | second);
    std::uint32_t cp = unit;
    if (high_surrogate_ != 0) {
      if (unit < 0xDC00 || unit > 0xDFFF) return failure();
      cp = 0x10000 + ((high_surrogate_ - 0xD800) << 10) + (unit - 0xDC00);
      high_surrogate_ = 0;
    } else if (unit >= 0xD800 && unit <= 0xDBFF) {
      high_surrogate_ = unit;
      continue;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return failure();
    }
    char encoded[4];
    out.append(encoded, encode_utf8_char(cp, encoded));
  }
  return std::nullopt;
}

IxStatus XmlUtf8Transcoder::finish() const {
  if (has_carry_ || high_surrogate_ != 0) return failure();
  return std::nullopt;
}

const char* XmlAttributes::find(std::string_view qualified_name) const noexcept {
  if (entries_ != nullptr) {
    for (std::size_t i = 0; i < count_; ++i) {
      if (entries_[i].name() == qualified_name) return entries_[i].value_data;
    }
    return nullptr;
  }
  for (const char** p = pairs_; p != nullptr && *p != nullptr; p += 2) {
    if (std::string_view(p[0]) == qualified_name) return p[1];
  }
  return nullptr;
}

std::optional<std::string_view> XmlAttributes::value(std::string_view qualified_name) const noexcept {
  if (entries_ != nullptr) {
    for (std::size_t i = 0; i < count_; ++i) {
      if (entries_[i].name() == qualified_name) return entries_[i].value();
    }
    return std::nullopt;
  }
  if (const char* found = find(qualified_name)) return std::string_view(found);
  return std::nullopt;
}

bool XmlAttributes::has_unlisted(std::initializer_list<std::string_view> names) const noexcept {
  bool unlisted = false;
  for_each([&](std::string_view name, std::string_view) {
    if (unlisted || is_namespace_declaration(name)) return;
    // Attributes of other vocabularies (its:, a tool's own) are no part of
    // the format and change nothing the readers report.
    if (name.find(':') != std::string_view::npos && !name.starts_with("xml:")) return;
    bool listed = false;
    for (auto allowed : names) listed = listed || allowed == name;
    if (!listed) unlisted = true;
  });
  return unlisted;
}

struct XmlPullReader::State {
  XML_Parser parser = nullptr;
  int fd = -1;
  XmlEventHandler* handler = nullptr;
  IxStatus error;
  bool in_cdata = false;
  bool suspended = false;
  bool final_fed = false;
  bool finished = false;
  bool entities_declared = false;
  std::uint64_t fed = 0;
  std::uint64_t last_progress = 0;
  std::uint64_t progress_at_feed = ~std::uint64_t{0};
  std::size_t chunk = XmlPullReader::kChunkSize;
  static constexpr std::size_t kMaxChunk = 16'777'216;
  // The first two bytes of the file, and whether the XML declaration named
  // ISO-8859-1: together they give the encoding the parser decodes in.
  unsigned char head[2] = {0, 0};
  std::size_t head_size = 0;
  bool declared_latin1 = false;
  // Set when the declaration named a single-byte encoding expat lacks.
  bool single_byte = false;
  XmlByteTable byte_table{};

  // The bytes read ahead of the first feed to look at the XML declaration;
  // the first feed takes them before reading on.
  std::string prefetched;
  bool sniffed = false;
  // Conversion of a multi-byte encoding expat lacks, ahead of the parser.
  bool transcoding = false;
  iconv_t converter = reinterpret_cast<iconv_t>(-1);
  std::string encoding_label;  // the name as the declaration wrote it
  std::string raw;             // bytes read, the tail of a split character first
  std::string converted;
  // Position reached in the converted stream, for conversion failures.
  std::uint64_t line = 1;
  std::uint64_t column = 0;  // characters since the last line break
  bool after_cr = false;
  // The converted stream from offset `window_begin` to `fed`: what is left
  // of it once events are past, and from `mark` on while a unit is open.
  std::string window;
  std::uint64_t window_begin = 0;
  std::optional<std::uint64_t> mark;

  ~State() {
    if (parser != nullptr) XML_ParserFree(parser);
    if (fd >= 0) ::close(fd);
    if (converter != reinterpret_cast<iconv_t>(-1)) iconv_close(converter);
  }

  void fail(InterchangeError failure) {
    if (!error) error = std::move(failure);
    XML_StopParser(parser, XML_FALSE);
  }

  void progress() { last_progress = static_cast<std::uint64_t>(XML_GetCurrentByteIndex(parser)); }

  // Runs one handler call; a C++ exception must not unwind through expat.
  template <class F>
  void call(F&& f) {
    if (error) return;
    progress();
    try {
      if (IxStatus status = f()) fail(std::move(*status));
    } catch (const std::bad_alloc&) {
      fail(InterchangeError::make_message("out of memory while reading XML"));
    } catch (const std::exception& failure) {
      fail(InterchangeError::make_message(failure.what()));
    }
  }

  // The bytes of the event being handled, when expat still holds them.
  std::string_view current_bytes() const {
    int offset = 0;
    int size = 0;
    const char* buffer = XML_GetInputContext(parser, &offset, &size);
    if (buffer == nullptr || offset < 0 || offset > size) return {};
    const auto count = static_cast<std::size_t>(XML_GetCurrentByteCount(parser));
    return std::string_view(buffer + offset, std::min<std::size_t>(count, static_cast<std::size_t>(size - offset)));
  }

  // The text from the parser's current position onwards, for error messages.
  std::string_view context_from_error() const {
    int offset = 0;
    int size = 0;
    const char* buffer = XML_GetInputContext(parser, &offset, &size);
    if (buffer == nullptr || offset < 0 || offset > size) return {};
    return std::string_view(buffer + offset, static_cast<std::size_t>(size - offset));
  }
};

namespace {

using State = XmlPullReader::State;

State& state_of(void* user) { return *static_cast<State*>(user); }

constexpr std::size_t kMeasuredAttributes = 16;

// The body of the first reference in `bytes` (between '&' and ';').
std::optional<std::string_view> first_reference(std::string_view bytes) {
  const auto amp = bytes.find('&');
  if (amp == std::string_view::npos) return std::nullopt;
  const auto semi = bytes.find(';', amp);
  if (semi == std::string_view::npos || semi - amp > 256) return std::nullopt;
  return bytes.substr(amp + 1, semi - amp - 1);
}

void on_start(void* user, const XML_Char* name, const XML_Char** attributes) {
  State& s = state_of(user);
  s.call([&]() -> IxStatus {
    if (s.entities_declared) {
      // expat expands declared internal entities inside attribute values;
      // the document's DTD must have no effect, so such a reference fails.
      std::string_view tag = s.current_bytes();
      while (auto body = first_reference(tag)) {
        if (!body->starts_with("#") && !xml_escape_entity(*body)) {
          return InterchangeError::make_message("unresolved XML entity reference: &" + std::string(*body) + ";");
        }
        tag.remove_prefix(static_cast<std::size_t>(body->data() + body->size() - tag.data()) + 1);
      }
    }
    // Names and values measured once; a tag with unusually many attributes
    // is looked up through the plain list instead.
    XmlAttributes::Entry entries[kMeasuredAttributes];
    std::size_t count = 0;
    bool measured = true;
    for (const XML_Char** p = attributes; *p != nullptr; p += 2) {
      const std::size_t value_size = std::strlen(p[1]);
      if (value_size > XmlPullReader::kTokenLimit) {
        return InterchangeError::make_message("XML attribute value exceeds the 67108864-byte limit");
      }
      if (count < kMeasuredAttributes) {
        entries[count++] = XmlAttributes::Entry{p[0], std::strlen(p[0]), p[1], value_size};
      } else {
        measured = false;
      }
    }
    if (!measured) return s.handler->start_element(name, XmlAttributes(attributes));
    return s.handler->start_element(name, XmlAttributes(attributes, entries, count));
  });
}

void on_end(void* user, const XML_Char* name) {
  State& s = state_of(user);
  const bool empty = XML_GetCurrentByteCount(s.parser) == 0;
  s.call([&]() { return s.handler->end_element(name, empty); });
}

void on_text(void* user, const XML_Char* data, int length) {
  State& s = state_of(user);
  s.call([&]() { return s.handler->text(std::string_view(data, static_cast<std::size_t>(length)), s.in_cdata); });
}

// Case-insensitive over ASCII, as the parser matches encoding names.
bool ascii_iequals(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

void on_xml_declaration(void* user, const XML_Char*, const XML_Char* encoding, int) {
  if (encoding != nullptr) state_of(user).declared_latin1 = ascii_iequals(encoding, "ISO-8859-1");
}

void on_cdata_start(void* user) { state_of(user).in_cdata = true; }
void on_cdata_end(void* user) { state_of(user).in_cdata = false; }

void on_comment(void* user, const XML_Char* data) {
  State& s = state_of(user);
  s.call([&]() { return s.handler->comment(data); });
}

void on_processing_instruction(void* user, const XML_Char*, const XML_Char*) {
  State& s = state_of(user);
  s.call([&]() { return s.handler->processing_instruction(); });
}

// Markup without a handler of its own. In content that is a reference to an
// entity expat did not expand: one declared in the DTD or an external one.
void on_default(void* user, const XML_Char* data, int length) {
  State& s = state_of(user);
  const std::string_view text(data, static_cast<std::size_t>(length));
  if (text.size() >= 3 && text.front() == '&' && text.back() == ';') {
    s.call([&]() -> IxStatus {
      return InterchangeError::make_message("unresolved XML entity reference: " + std::string(text));
    });
  }
}

// Where the parser stands, as the other XML faults name it.
std::string parser_place(XML_Parser parser) {
  return " at line " + std::to_string(XML_GetCurrentLineNumber(parser)) + ", column " +
         std::to_string(XML_GetCurrentColumnNumber(parser) + 1);
}

void on_skipped_entity(void* user, const XML_Char* name, int is_parameter_entity) {
  if (is_parameter_entity) return;
  State& s = state_of(user);
  s.call([&]() -> IxStatus {
    return InterchangeError::make_message("unresolved XML entity reference: &" + std::string(name) + ";" +
                                          parser_place(s.parser));
  });
}

void on_entity_declaration(void* user, const XML_Char*, int is_parameter_entity, const XML_Char*, int, const XML_Char*,
                           const XML_Char*, const XML_Char*, const XML_Char*) {
  if (!is_parameter_entity) state_of(user).entities_declared = true;
}

// The byte table of an encoding expat does not know itself, through iconv;
// nothing when iconv does not know the encoding or it is not one byte per
// character (a table cannot describe those to expat).
std::optional<XmlByteTable> single_byte_table(const char* name) {
  iconv_t handle = iconv_open("UTF-32LE", name);
  if (handle == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  XmlByteTable table{};
  bool usable = true;
  for (int byte = 0; byte < 256 && usable; ++byte) {
    char in_byte = static_cast<char>(byte);
    unsigned char out_bytes[8] = {};
    char* in = &in_byte;
    std::size_t in_left = 1;
    char* out = reinterpret_cast<char*>(out_bytes);
    std::size_t out_left = sizeof(out_bytes);
    iconv(handle, nullptr, nullptr, nullptr, nullptr);
    const std::size_t done = iconv(handle, &in, &in_left, &out, &out_left);
    if (done == static_cast<std::size_t>(-1)) {
      // EINVAL: the byte begins a longer sequence, so no table can describe it.
      if (errno == EINVAL) usable = false;
      table[static_cast<std::size_t>(byte)] = -1;
      continue;
    }
    iconv(handle, nullptr, nullptr, &out, &out_left);
    if (sizeof(out_bytes) - out_left != 4) {
      table[static_cast<std::size_t>(byte)] = -1;
      continue;
    }
    const std::uint32_t cp = std::uint32_t{out_bytes[0]} | std::uint32_t{out_bytes[1]} << 8 |
                             std::uint32_t{out_bytes[2]} << 16 | std::uint32_t{out_bytes[3]} << 24;
    table[static_cast<std::size_t>(byte)] = cp > 0x10FFFF ? -1 : static_cast<std::int32_t>(cp);
  }
  iconv_close(handle);
  if (!usable) return std::nullopt;
  return table;
}

// Describes a one-byte encoding to expat by its table; any other unknown
// name fails as "unknown encoding" (multi-byte ones iconv knows were turned
// into UTF-8 before the parser and never reach here).
int on_unknown_encoding(void* user, const XML_Char* name, XML_Encoding* info) {
  State& s = state_of(user);
  const auto table = single_byte_table(name);
  if (!table) return XML_STATUS_ERROR;
  for (std::size_t i = 0; i < 256; ++i) info->map[i] = (*table)[i];
  info->data = nullptr;
  info->convert = nullptr;
  info->release = nullptr;
  s.byte_table = *table;
  s.single_byte = true;
  return XML_STATUS_OK;
}

bool is_truncation(XML_Error code) {
  return code == XML_ERROR_NO_ELEMENTS || code == XML_ERROR_UNCLOSED_TOKEN || code == XML_ERROR_PARTIAL_CHAR ||
         code == XML_ERROR_UNCLOSED_CDATA_SECTION;
}

}  // namespace

XmlPullReader::XmlPullReader(int fd) : state_(std::make_unique<State>()) {
  state_->fd = fd;
  state_->parser = XML_ParserCreate(nullptr);
  if (state_->parser == nullptr) throw std::bad_alloc();
  XML_Parser p = state_->parser;
  XML_SetUserData(p, state_.get());
  XML_SetElementHandler(p, on_start, on_end);
  XML_SetCharacterDataHandler(p, on_text);
  XML_SetCdataSectionHandler(p, on_cdata_start, on_cdata_end);
  XML_SetCommentHandler(p, on_comment);
  XML_SetProcessingInstructionHandler(p, on_processing_instruction);
  XML_SetXmlDeclHandler(p, on_xml_declaration);
  // A default handler that does not expand: references to declared internal
  // entities reach it unexpanded instead of being replaced.
  XML_SetDefaultHandler(p, on_default);
  XML_SetSkippedEntityHandler(p, on_skipped_entity);
  XML_SetEntityDeclHandler(p, on_entity_declaration);
  XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_NEVER);
  XML_SetUnknownEncodingHandler(p, on_unknown_encoding, state_.get());
}

XmlPullReader::XmlPullReader(XmlPullReader&&) noexcept = default;
XmlPullReader& XmlPullReader::operator=(XmlPullReader&&) noexcept = default;
XmlPullReader::~XmlPullReader() = default;

void XmlPullReader::pause() { XML_StopParser(state_->parser, XML_TRUE); }

std::uint64_t XmlPullReader::event_begin() const noexcept {
  return static_cast<std::uint64_t>(XML_GetCurrentByteIndex(state_->parser));
}

std::uint64_t XmlPullReader::event_end() const noexcept {
  return event_begin() + static_cast<std::uint64_t>(XML_GetCurrentByteCount(state_->parser));
}

XmlEncoding XmlPullReader::encoding() const noexcept {
  const State& s = *state_;
  if (s.transcoding) return XmlEncoding::Transcoded;
  // A document must begin with a byte order mark or an ASCII character, so a
  // zero byte among the first two can only be half of a UTF-16 code unit.
  if (s.head_size == 2) {
    if ((s.head[0] == 0xFE && s.head[1] == 0xFF) || s.head[0] == 0) return XmlEncoding::Utf16BE;
    if ((s.head[0] == 0xFF && s.head[1] == 0xFE) || s.head[1] == 0) return XmlEncoding::Utf16LE;
  }
  if (s.single_byte) return XmlEncoding::SingleByte;
  return s.declared_latin1 ? XmlEncoding::Latin1 : XmlEncoding::Utf8;
}

const XmlByteTable* XmlPullReader::byte_table() const noexcept {
  return state_->single_byte ? &state_->byte_table : nullptr;
}

void XmlPullReader::retain_from(std::uint64_t offset) noexcept {
  if (state_->transcoding) state_->mark = offset;
}

void XmlPullReader::release() noexcept { state_->mark.reset(); }

std::optional<std::string_view> XmlPullReader::retained(std::uint64_t begin, std::uint64_t end) const noexcept {
  const State& s = *state_;
  if (!s.transcoding || begin < s.window_begin || end < begin || end - s.window_begin > s.window.size()) {
    return std::nullopt;
  }
  return std::string_view(s.window).substr(static_cast<std::size_t>(begin - s.window_begin),
                                           static_cast<std::size_t>(end - begin));
}

namespace {

std::string expat_description(XML_Parser parser, XML_Error code) {
  const char* text = XML_ErrorString(code);
  return std::string(text != nullptr ? text : "unknown error") + " at line " +
         std::to_string(XML_GetCurrentLineNumber(parser)) + ", column " +
         std::to_string(XML_GetCurrentColumnNumber(parser) + 1);
}

// A character reference expat refused: either a scalar value outside the
// XML 1.0 set (reported like any forbidden character) or no scalar value.
InterchangeError bad_char_reference(State& s, XML_Error code) {
  const std::string_view context = s.context_from_error();
  if (auto body = first_reference(context); body && body->starts_with("#")) {
    std::string_view digits = body->substr(1);
    int base = 10;
    if (digits.starts_with("x")) {
      digits.remove_prefix(1);
      base = 16;
    }
    std::uint64_t cp = 0;
    const auto [end, err] = std::from_chars(digits.data(), digits.data() + digits.size(), cp, base);
    if (!digits.empty() && err == std::errc{} && end == digits.data() + digits.size() && cp <= 0x10FFFF &&
        !(cp >= 0xD800 && cp <= 0xDFFF)) {
      return InterchangeError::make_message(forbidden_xml_char_message("XML character reference",
                                                                       static_cast<std::uint32_t>(cp)));
    }
  }
  return InterchangeError::make_message("invalid XML character reference: " + expat_description(s.parser, code));
}

}  // namespace

namespace {

InterchangeError read_failure(int number) { return InterchangeError::make_xml("I/O error: " + describe_os_error(number)); }

// Up to `want` bytes of the file into `dest`, the bytes read ahead first;
// 0 at the end of the file.
IxResult<std::size_t> read_raw(State& s, char* dest, std::size_t want) {
  if (!s.prefetched.empty()) {
    const std::size_t n = std::min(want, s.prefetched.size());
    std::memcpy(dest, s.prefetched.data(), n);
    s.prefetched.erase(0, n);
    return n;
  }
  while (true) {
    const ssize_t got = ::read(s.fd, dest, want);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return read_failure(errno);
  }
}

// Fills `dest` with up to `want` bytes: one read for an ordinary chunk,
// reads until full for a grown one.
IxResult<std::size_t> fill(State& s, char* dest, std::size_t want) {
  std::size_t filled = 0;
  while (filled < want) {
    auto got = read_raw(s, dest + filled, want - filled);
    if (!got.ok()) return std::move(got).error();
    if (got.value() == 0) break;
    for (std::size_t i = 0; i < got.value() && s.head_size < 2; ++i) {
      s.head[s.head_size++] = static_cast<unsigned char>(dest[filled + i]);
    }
    filled += got.value();
    if (want == XmlPullReader::kChunkSize) break;
  }
  return filled;
}

constexpr std::size_t kSniffSize = 1024;

bool is_xml_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The encoding an XML declaration at the start of `head` names, if any.
std::optional<std::string_view> declared_encoding(std::string_view head) {
  if (!head.starts_with("<?xml") || head.size() < 6 || !is_xml_space(head[5])) return std::nullopt;
  const auto end = head.find("?>");
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view decl = head.substr(0, end);
  const auto at = decl.find("encoding");
  if (at == std::string_view::npos) return std::nullopt;
  decl.remove_prefix(at + 8);
  while (!decl.empty() && is_xml_space(decl.front())) decl.remove_prefix(1);
  if (decl.empty() || decl.front() != '=') return std::nullopt;
  decl.remove_prefix(1);
  while (!decl.empty() && is_xml_space(decl.front())) decl.remove_prefix(1);
  if (decl.empty() || (decl.front() != '"' && decl.front() != '\'')) return std::nullopt;
  const char quote = decl.front();
  decl.remove_prefix(1);
  const auto close = decl.find(quote);
  if (close == std::string_view::npos || close == 0) return std::nullopt;
  return decl.substr(0, close);
}

// Reads the first bytes and, when the XML declaration names a multi-byte
// encoding expat lacks and iconv knows, switches to converting the document
// to UTF-8 ahead of the parser. Every other document goes to expat as it is:
// its own encodings, a byte table for one-byte encodings, and its clear
// "unknown encoding" for a name nobody knows.
IxStatus sniff_encoding(State& s) {
  s.sniffed = true;
  s.prefetched.resize(kSniffSize);
  std::size_t filled = 0;
  while (filled < kSniffSize) {
    const ssize_t got = ::read(s.fd, s.prefetched.data() + filled, kSniffSize - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return read_failure(errno);
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  s.prefetched.resize(filled);
  const auto name = declared_encoding(s.prefetched);
  if (!name) return std::nullopt;
  for (std::string_view known : {"UTF-8", "UTF-16", "UTF-16LE", "UTF-16BE", "ISO-8859-1", "US-ASCII"}) {
    if (ascii_iequals(*name, known)) return std::nullopt;
  }
  std::string label(*name);
  if (single_byte_table(label.c_str())) return std::nullopt;
  iconv_t handle = iconv_open("UTF-8", label.c_str());
  if (handle == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  s.converter = handle;
  s.transcoding = true;
  s.encoding_label = std::move(label);
  // The declaration keeps naming the file's encoding; the parser is told
  // what it is given instead.
  if (XML_SetEncoding(s.parser, "UTF-8") == XML_STATUS_ERROR) return InterchangeError::make_message("out of memory while reading XML");
  return std::nullopt;
}

IxResult<XML_Status> feed_native(State& s) {
  void* buffer = XML_GetBuffer(s.parser, static_cast<int>(s.chunk));
  if (buffer == nullptr) return InterchangeError::make_xml(expat_description(s.parser, XML_GetErrorCode(s.parser)));
  auto filled = fill(s, static_cast<char*>(buffer), s.chunk);
  if (!filled.ok()) return std::move(filled).error();
  const std::size_t n = filled.value();
  s.fed += n;
  s.final_fed = n == 0;
  return XML_ParseBuffer(s.parser, static_cast<int>(n), s.final_fed ? XML_TRUE : XML_FALSE);
}

// The characters of UTF-8 `text`: the bytes that are no continuation byte.
std::size_t count_characters(std::string_view text) noexcept {
  std::size_t n = 0;
  for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

// Moves the position on over converted UTF-8 text, counting lines as the
// parser does (CR LF, CR and LF each end one) and characters in a line.
void advance_position(State& s, std::string_view text) noexcept {
  if (text.find('\r') == std::string_view::npos && !s.after_cr) {
    // The usual text: line feeds alone end lines.
    const auto last = text.rfind('\n');
    if (last == std::string_view::npos) {
      s.column += count_characters(text);
      return;
    }
    s.line += static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
    s.column = count_characters(text.substr(last + 1));
    return;
  }
  for (const char c : text) {
    if (c == '\n') {
      if (!s.after_cr) {
        ++s.line;
        s.column = 0;
      }
      s.after_cr = false;
    } else if (c == '\r') {
      ++s.line;
      s.column = 0;
      s.after_cr = true;
    } else {
      s.after_cr = false;
      if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++s.column;
    }
  }
}

// Forgets the converted bytes no event can ask for again: those before the
// last event (or the open unit's start); in halves, so that a long unit is
// not moved again on every read.
void trim_window(State& s) {
  std::uint64_t keep = s.last_progress;
  if (s.mark) {
    if (s.last_progress - *s.mark > XmlPullReader::kTokenLimit) {
      s.mark.reset();
    } else {
      keep = std::min(keep, *s.mark);
    }
  }
  if (keep <= s.window_begin) return;
  const auto dead = static_cast<std::size_t>(std::min<std::uint64_t>(keep - s.window_begin, s.window.size()));
  if (dead * 2 < s.window.size()) return;
  s.window.erase(0, dead);
  s.window_begin += dead;
}

IxResult<XML_Status> feed_transcoded(State& s) {
  trim_window(s);
  const std::size_t carried = s.raw.size();
  s.raw.resize(carried + s.chunk);
  auto filled = fill(s, s.raw.data() + carried, s.chunk);
  if (!filled.ok()) return std::move(filled).error();
  s.raw.resize(carried + filled.value());
  const bool at_end = filled.value() == 0;
  s.converted.resize(s.raw.size() * 4 + 16);
  char* in = s.raw.data();
  std::size_t in_left = s.raw.size();
  char* out = s.converted.data();
  std::size_t out_left = s.converted.size();
  const auto grow = [&] {
    const auto used = static_cast<std::size_t>(out - s.converted.data());
    s.converted.resize(s.converted.size() * 2 + 16);
    out = s.converted.data() + used;
    out_left = s.converted.size() - used;
  };
  bool failed = false;
  while (in_left > 0) {
    if (iconv(s.converter, &in, &in_left, &out, &out_left) != static_cast<std::size_t>(-1)) break;
    if (errno == E2BIG) {
      grow();
      continue;
    }
    // A character split between two reads is completed by the next one.
    if (errno == EINVAL && !at_end) break;
    failed = true;
    break;
  }
  if (at_end && !failed) {
    // A stateful encoding may owe the bytes that return it to its initial state.
    while (iconv(s.converter, nullptr, nullptr, &out, &out_left) == static_cast<std::size_t>(-1) && errno == E2BIG) grow();
  }
  s.converted.resize(static_cast<std::size_t>(out - s.converted.data()));
  s.raw.erase(0, static_cast<std::size_t>(in - s.raw.data()));
  advance_position(s, s.converted);
  if (failed) {
    return InterchangeError::make_xml("cannot decode input using " + s.encoding_label + " at line " +
                                      std::to_string(s.line) + ", column " + std::to_string(s.column + 1));
  }
  s.window.append(s.converted);
  s.fed += s.converted.size();
  s.final_fed = at_end;
  return XML_Parse(s.parser, s.converted.data(), static_cast<int>(s.converted.size()), at_end ? XML_TRUE : XML_FALSE);
}

}  // namespace

IxResult<XmlPullReader::Step> XmlPullReader::run(XmlEventHandler& handler) {
  State& s = *state_;
  s.handler = &handler;
  while (true) {
    if (s.error) return *s.error;
    if (s.finished) return Step::Finished;
    XML_Status status;
    if (s.suspended) {
      s.suspended = false;
      status = XML_ResumeParser(s.parser);
    } else {
      if (s.fed - s.last_progress > kTokenLimit) {
        s.error = InterchangeError::make_message("XML token exceeds the 67108864-byte limit");
        return *s.error;
      }
      // expat scans an unfinished token again from its start on every call;
      // while one token spans chunks, the chunks grow so that the rescanning
      // stays linear in the token's size.
      s.chunk = s.last_progress == s.progress_at_feed ? std::min<std::size_t>(s.chunk * 2, State::kMaxChunk) : kChunkSize;
      s.progress_at_feed = s.last_progress;
      if (!s.sniffed) {
        if (IxStatus failure = sniff_encoding(s)) return *(s.error = std::move(failure));
      }
      auto fed = s.transcoding ? feed_transcoded(s) : feed_native(s);
      if (!fed.ok()) return *(s.error = std::move(fed).error());
      status = fed.value();
    }
    if (status == XML_STATUS_SUSPENDED) {
      s.suspended = true;
      return Step::Paused;
    }
    if (status == XML_STATUS_ERROR) {
      if (s.error) return *s.error;
      const XML_Error code = XML_GetErrorCode(s.parser);
      if (code == XML_ERROR_UNDEFINED_ENTITY) {
        if (auto body = first_reference(s.context_from_error())) {
          s.error = InterchangeError::make_message("unresolved XML entity reference: &" + std::string(*body) + ";" +
                                                   parser_place(s.parser));
          return *s.error;
        }
      }
      if (code == XML_ERROR_BAD_CHAR_REF) return *(s.error = bad_char_reference(s, code));
      if (s.final_fed && is_truncation(code)) {
        if (IxStatus better = handler.end_of_input(true)) {
          if (better->kind == InterchangeError::Kind::Message) better->message += parser_place(s.parser);
          return *(s.error = std::move(better));
        }
      }
      return *(s.error = InterchangeError::make_xml(expat_description(s.parser, code)));
    }
    if (s.fed - s.last_progress > kTokenLimit + State::kMaxChunk) {
      return *(s.error = InterchangeError::make_message("XML token exceeds the 67108864-byte limit"));
    }
    if (s.final_fed) {
      s.finished = true;
      if (IxStatus failure = handler.end_of_input(false)) return *(s.error = std::move(failure));
      return Step::Finished;
    }
  }
}

}  // namespace varno
