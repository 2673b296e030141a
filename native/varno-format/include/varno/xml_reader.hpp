#pragma once

// A pull-style wrapper over expat for the XLIFF, TMX (and PO-in-XML) readers.
// The parser reads its file through a 65,536-byte buffer and calls an event
// handler; a handler can pause the parser (after a finished unit, say), and
// the next run() resumes exactly there. Byte offsets of every event are
// available, so that a unit's raw bytes can be cut out of the file.
//
// A document in an encoding expat cannot decode itself (Shift_JIS, GB18030,
// EUC-KR, Big5: any multi-byte encoding iconv knows) is converted to UTF-8
// by iconv before the parser sees it; event offsets then count bytes of that
// UTF-8 stream, and the reader keeps the stream's recent bytes so that a
// unit's XML can still be cut out (retain_from, retained).
//
// Safety: no network, no external entities, no DTD expansion. Only the five
// predefined entities and character references resolve; a reference to any
// other entity, declared in a DTD or not, fails with
// "unresolved XML entity reference: &name;".

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "varno/interchange_error.hpp"

namespace varno {

// The attributes of a start tag, as expat reports them: names qualified,
// values decoded, references resolved, white space normalised. The reader
// measures every name and value once per tag and passes the measured views
// along, so lookups compare lengths before bytes and never call strlen.
class XmlAttributes {
 public:
  // Trivial, so that the reader's array of them needs no initialisation.
  struct Entry {
    const char* name_data;
    std::size_t name_size;
    const char* value_data;  // NUL-terminated
    std::size_t value_size;
    std::string_view name() const noexcept { return {name_data, name_size}; }
    std::string_view value() const noexcept { return {value_data, value_size}; }
  };

  explicit XmlAttributes(const char** pairs) noexcept : pairs_(pairs) {}
  XmlAttributes(const char** pairs, const Entry* entries, std::size_t count) noexcept
      : pairs_(pairs), entries_(entries), count_(count) {}

  template <class F>
  void for_each(F&& f) const {
    if (entries_ != nullptr) {
      for (std::size_t i = 0; i < count_; ++i) f(entries_[i].name(), entries_[i].value());
      return;
    }
    for (const char** p = pairs_; p != nullptr && *p != nullptr; p += 2) f(std::string_view(p[0]), std::string_view(p[1]));
  }
  // The value of the attribute named exactly `qualified_name`. The formats'
  // own attributes are in no namespace and carry no prefix; a prefixed one
  // (`its:version`) belongs to another vocabulary and never stands in for
  // them. Only `xml:` attributes are asked for with their prefix, which the
  // XML namespaces standard fixes.
  const char* find(std::string_view qualified_name) const noexcept;
  std::optional<std::string_view> value(std::string_view qualified_name) const noexcept;
  // True when an attribute of the format itself (no prefix) or an xml:
  // attribute has a qualified name outside `names`; namespace declarations
  // and attributes of other vocabularies are not counted.
  bool has_unlisted(std::initializer_list<std::string_view> names) const noexcept;

 private:
  const char** pairs_;
  const Entry* entries_ = nullptr;
  std::size_t count_ = 0;
};

// The part of a qualified name after its last ':'.
std::string_view xml_local_name(std::string_view name) noexcept;

// The character encodings the pull reader decodes documents in. US-ASCII
// documents read as UTF-8, of which ASCII is a subset. SingleByte is any
// other one-byte-per-character encoding iconv knows (windows-1252, KOI8-R,
// ISO-8859-5, ...), decoded through a table of its 256 bytes. Transcoded is
// any other encoding iconv knows, converted to UTF-8 ahead of the parser:
// the file's bytes are not those the offsets count.
enum class XmlEncoding : std::uint8_t { Utf8, Latin1, Utf16LE, Utf16BE, SingleByte, Transcoded };

// The code point of each byte of a single-byte encoding; -1 for a byte the
// encoding leaves undefined.
using XmlByteTable = std::array<std::int32_t, 256>;
std::string_view xml_encoding_name(XmlEncoding encoding) noexcept;

// Turns a document's bytes, cut out of the file in pieces, into UTF-8. A
// character split between two pieces is completed by the next one.
class XmlUtf8Transcoder {
 public:
  // `table` is used (and required) for XmlEncoding::SingleByte only.
  explicit XmlUtf8Transcoder(XmlEncoding encoding, const XmlByteTable* table = nullptr) noexcept
      : encoding_(encoding), table_(table) {}
  // Appends the UTF-8 form of `bytes` to `out`. Fails with "cannot decode
  // input using " and the encoding's name on bytes the encoding forbids.
  IxStatus append(std::string& out, std::string_view bytes);
  // Fails the same way when the last piece ended inside a character.
  IxStatus finish() const;

 private:
  IxStatus failure() const;

  XmlEncoding encoding_;
  const XmlByteTable* table_;
  unsigned char carry_ = 0;  // first byte of a split UTF-16 code unit
  bool has_carry_ = false;
  std::uint32_t high_surrogate_ = 0;  // pending lead surrogate, or 0
};

class XmlEventHandler {
 public:
  virtual ~XmlEventHandler() = default;
  virtual IxStatus start_element(std::string_view name, const XmlAttributes& attributes) = 0;
  // `empty` for the end of an empty-element tag.
  virtual IxStatus end_element(std::string_view name, bool empty) = 0;
  // Character data, CDATA content included (`cdata`), in pieces.
  virtual IxStatus text(std::string_view data, bool cdata) = 0;
  virtual IxStatus comment(std::string_view) { return std::nullopt; }
  virtual IxStatus processing_instruction() { return std::nullopt; }
  // Called once the input has ended. `truncated` when the parser found the
  // document unfinished; the handler may return a better message, else the
  // parser's own is reported.
  virtual IxStatus end_of_input(bool truncated) = 0;
};

class XmlPullReader {
 public:
  static constexpr std::size_t kChunkSize = 65'536;
  // No single text piece, name or attribute list may exceed this.
  static constexpr std::uint64_t kTokenLimit = 67'108'864;

  // Takes over `fd` (read-only) and closes it when dropped.
  explicit XmlPullReader(int fd);
  XmlPullReader(XmlPullReader&&) noexcept;
  XmlPullReader& operator=(XmlPullReader&&) noexcept;
  ~XmlPullReader();

  enum class Step { Paused, Finished };
  // Parses until a handler calls pause(), the input ends or a failure.
  IxResult<Step> run(XmlEventHandler& handler);
  // From inside a handler: stop after the current event.
  void pause();

  // Byte offsets, in the file, of the event being handled.
  std::uint64_t event_begin() const noexcept;
  std::uint64_t event_end() const noexcept;

  // The encoding the document is being decoded in, as the parser chose it:
  // UTF-16 from a byte order mark or the zero bytes of the first character,
  // otherwise the one the XML declaration names, otherwise UTF-8. Settled
  // once the root element has begun.
  XmlEncoding encoding() const noexcept;
  // The byte table of a SingleByte encoding, else null.
  const XmlByteTable* byte_table() const noexcept;

  // For a Transcoded document: keep the UTF-8 bytes from event offset
  // `offset` on (the start of a unit, say) until release() or the next
  // retain_from(); no effect in any other encoding. Bytes are kept for at
  // most kTokenLimit bytes past `offset`.
  void retain_from(std::uint64_t offset) noexcept;
  void release() noexcept;
  // The UTF-8 bytes [begin, end) of a Transcoded document, when still kept.
  std::optional<std::string_view> retained(std::uint64_t begin, std::uint64_t end) const noexcept;

 // Defined with the parser; public so that its C callbacks can name it.
  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace varno
