#pragma once

// Reading gettext PO and POT files entry by entry. Lines are read with a
// bounded read so that an over-long line never enters memory whole; every
// text that leaves the parser is UTF-8. A file whose header declares another
// character set is converted with iconv line by line.

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "varno/io_error.hpp"
#include "varno/string_map.hpp"
#include "varno/unit_id_registry.hpp"

namespace varno {

// The failure of a PO operation: a message error (raised as ValueError) or
// an I/O error (raised as OSError with the system's description).
struct PoError {
  enum class Kind { Message, Io };
  Kind kind = Kind::Message;
  std::string message;
  // An I/O error: the error itself, and the file it is about when known.
  std::optional<IoError> io_error;
  std::optional<std::string> path;

  static PoError msg(std::string text) { return {Kind::Message, std::move(text), std::nullopt, std::nullopt}; }
  static PoError io(const IoError& error) { return {Kind::Io, error.message, error, std::nullopt}; }
  static PoError io(const IoError& error, std::string file) { return {Kind::Io, error.message, error, std::move(file)}; }
};

// A value or a PoError.
template <class T>
struct PoResult {
  std::optional<T> value;
  std::optional<PoError> error;
  PoResult(T v) : value(std::move(v)) {}
  PoResult(PoError e) : error(std::move(e)) {}
  bool ok() const noexcept { return !error.has_value(); }
};

struct PoReference {
  std::string path;
  std::string line;
  bool operator==(const PoReference&) const = default;
};

struct PoEntry {
  std::string msgid;
  std::string msgid_plural;
  std::string msgstr;
  std::vector<std::string> flags;
  std::vector<std::string> extracted_comments;
  std::vector<std::string> translator_comments;
  std::vector<PoReference> references;
  std::vector<std::string> previous;
  std::optional<std::string> msgctxt;
  std::map<std::uint32_t, std::string> plural_msgstrs;
  std::uint64_t msgid_line = 0;
  std::uint64_t msgstr_line = 0;  // the first msgstr or msgstr[N] line; 0 without one
  bool obsolete = false;
};

inline constexpr std::size_t kPoMaxLineBytes = 1'048'576;
inline constexpr std::size_t kPoMaxEntryBytes = 16'777'216;
// Non-blank lines of one entry; the stream reader and the writers keep the same bound.
inline constexpr std::size_t kPoMaxEntryLines = 65'536;
// A plural entry is read with every form its header's nplurals asks for,
// the missing ones empty, up to this many forms (no language has more than
// six; a larger count is a damaged header, whose forms are read as written).
inline constexpr std::uint32_t kPoMaxCompletedForms = 64;

class PoCharsetConverter;

// One open PO input. Not copyable; owns its file.
class PoInput {
 public:
  // Opens the file; a character set other than UTF-8 declared in the header
  // entry is set up for conversion.
  static PoResult<std::unique_ptr<PoInput>> open(std::string path);
  ~PoInput();
  PoInput(const PoInput&) = delete;
  PoInput& operator=(const PoInput&) = delete;

  // The next entry, nothing at the end, or an error.
  PoResult<std::optional<PoEntry>> next_entry();
  // The same into `entry`, whose storage is reused: false at the end (the
  // entry is then cleared).
  PoResult<bool> read_entry(PoEntry& entry);

  bool finished() const noexcept { return finished_; }
  const std::string& path() const noexcept { return path_; }
  // Bounds the memory table of the message keys seen anew, as
  // UnitIdRegistry::set_memory_limits does.
  void set_key_memory_limits(std::size_t max_entries, std::size_t max_bytes) noexcept {
    definitions_.set_memory_limits(max_entries, max_bytes);
  }
  std::uint64_t line_number() const noexcept { return line_number_; }

 private:
  struct FileCloser {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
  };
  PoInput() = default;

  // Reads one physical line into line_; false at end of file.
  PoResult<bool> read_line();
  // Refills buffer_ once it is used up; false at end of file.
  PoResult<bool> refill();
  std::optional<PoError> process_line(std::string_view content, PoEntry& entry);
  std::optional<PoError> decode_into(std::string_view literal, std::string& out);
  // A comment line where the entry's strings run: after msgid before the translation, or after msgctxt.
  std::optional<PoError> refuse_comment_inside(PoEntry& entry);
  std::optional<PoError> check_complete(const PoEntry& entry) const;
  // Refuses an entry whose (msgctxt, msgid) an earlier one, live or obsolete, holds.
  std::optional<PoError> check_first_definition(const PoEntry& entry);
  std::optional<PoError> check_finished(PoEntry& entry);
  // Learns the form count from the header entry; gives a later plural
  // entry the forms it lacks, empty.
  void complete_forms(PoEntry& entry);

  std::string path_;
  std::unique_ptr<std::FILE, FileCloser> file_;
  std::unique_ptr<PoCharsetConverter> converter_;
  bool ascii_ = false;  // the header declares ASCII: a byte above 0x7F is refused
  std::uint64_t line_number_ = 0;
  bool finished_ = false;
  // Lines are cut out of buffer_ where they lie; only a line that crosses a
  // refill is gathered in spanning_. raw_size_ counts the line's bytes.
  std::unique_ptr<char[]> buffer_;
  std::size_t buffer_begin_ = 0;
  std::size_t buffer_end_ = 0;
  std::string spanning_;
  std::size_t raw_size_ = 0;
  std::string converted_;  // the current line in UTF-8, for other character sets
  // The current line's content as UTF-8; points into buffer_, spanning_ or
  // converted_ and stays valid until the next read.
  std::string_view line_;
  bool have_pushed_back_ = false;  // line_ opens the next entry
  std::size_t pushed_back_raw_ = 0;

  // Working state of the entry being read.
  enum class Field { None, Msgctxt, Msgid, MsgidPlural, Msgstr, MsgstrN };
  Field last_ = Field::None;
  std::uint32_t last_index_ = 0;
  bool has_translation_ = false;  // a msgstr line has been seen
  bool has_plural_id_ = false;    // a msgid_plural line has been seen
  bool has_msgstr_ = false;       // a singular msgstr line has been seen
  std::uint64_t keyword_line_ = 0;  // the line of the entry's first msgctxt or msgid
  // Whether the entry's keyword and string lines stand behind "#~"; -1 before the first.
  int obsolescence_ = -1;
  // A comment line met between msgctxt and msgid: gettext's grammar has none
  // there, so the next field line is a syntax error.
  bool comment_after_context_ = false;
  std::uint64_t last_line_ = 0;   // the entry's last line read
  bool begun_ = false;
  std::uint64_t start_line_ = 0;
  std::uint64_t entry_bytes_ = 0;
  std::uint64_t entry_lines_ = 0;
  // Every message's (msgctxt, msgid), with the line of its first definition.
  UnitIdRegistry definitions_;
  bool header_passed_ = false;     // the first entry has been read
  std::uint32_t plural_forms_ = 0;  // the header's nplurals; 0 when none or out of bounds

  friend PoResult<std::optional<PoEntry>> po_read_next_entry(PoInput& input);
};

inline PoResult<std::optional<PoEntry>> po_read_next_entry(PoInput& input) { return input.next_entry(); }

// Decodes one double-quoted PO literal. Numeric escapes of at most 0xFF are
// bytes, as in GNU gettext, and must form valid text with their neighbours;
// larger values are code points. `converter`, when given, turns escaped bytes
// from the file's character set into UTF-8.
PoResult<std::string> decode_po_string_literal(std::string_view text, std::string_view path,
                                               std::uint64_t line_number, PoCharsetConverter* converter = nullptr);

// Why a keyword line cannot stand where it does in an entry, by gettext's
// grammar (one optional msgctxt, one msgid, then one msgstr or one
// msgid_plural and its forms); nullopt when it may. `keyword` is "msgctxt",
// "msgid_plural", "msgstr" or a "msgstr[N]" as written; a repeated form
// index and msgid lines are the caller's to handle.
std::optional<std::string> po_keyword_fault(std::string_view keyword, bool has_context, bool has_msgid,
                                            bool has_plural_id, bool has_msgstr, bool has_forms);

std::vector<PoReference> parse_po_references(std::string_view text);
// References as the extension text keeps them: items joined with ", ", or
// the text of a "#:" line as an XLIFF or TMX file may carry it.
std::vector<PoReference> parse_stored_po_references(std::string_view text);
std::optional<PoReference> next_po_reference(std::string_view& rest);
std::vector<StringPair> parse_po_header_fields(std::string_view text);
std::optional<std::uint32_t> po_header_nplurals(const std::vector<StringPair>& fields);

// The Unicode White_Space set, on UTF-8 text.
std::string_view po_trim(std::string_view text);
std::string_view po_trim_start(std::string_view text);

// An unsigned 32-bit decimal with at most one leading '+'.
std::optional<std::uint32_t> parse_po_u32(std::string_view text);

// Whether every character is allowed in XML 1.0; text must be valid UTF-8.
bool po_is_xml_text(std::string_view utf8);
// The first character outside the XML 1.0 set, if any.
std::optional<char32_t> po_first_non_xml_char(std::string_view utf8);

// The quoted form used in messages.
std::string po_quoted(std::string_view text);

}  // namespace varno
