#pragma once

// The pass of PO regeneration that copies unchanged entries: it splits the
// decoded text of a catalog into entries of the plain shape most catalogs
// are made of, and keeps the two stores of names such a pass needs (unit ids
// made unique, and each message's first definition) in native registries.
//
// The text is a sequence of code points of one width (Latin-1 bytes, UTF-16
// units with no surrogate pairs as a Python str of kind 2 holds them, or
// UTF-32), and every position is an index into it. A plain entry is: comment
// lines not starting with "#~", an optional msgctxt, msgid and msgstr, each
// keyword at the start of its line followed by one space, each field one or
// more quoted strings on lines of their own, every line ended by LF or CRLF,
// then its blank lines, then what opens the next entry or the end of the
// text. Anything else (plural forms, obsolete entries, indented or CR-ended
// lines, numeric escapes, an empty msgid, an id marker comment, a text an
// XML document cannot hold) is declined, and the caller reads it its own way.
//
// Memory: the registries hold up to 16,384 names or 2 MiB of name text each
// and then move to temporary files (see UnitIdRegistry); the split itself
// keeps only the entry being looked at.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "varno/result.hpp"
#include "varno/unit_id_registry.hpp"

namespace varno {

// One plain entry, or one run of blank lines, found at a position.
struct PoPlainEntry {
  std::size_t start = 0;
  // Where the msgstr field ends (its last line feed included).
  std::size_t msgstr_end = 0;
  // After the blank lines that follow it.
  std::size_t end = 0;
  // Line feeds in [start, end), before the msgid keyword, before msgstr.
  std::size_t newlines = 0;
  std::size_t msgid_line = 0;
  std::size_t translation_line = 0;
  bool has_context = false;
  // The decoded fields, as UTF-8; the context's length in code points.
  std::string context;
  std::size_t context_chars = 0;
  std::string msgid;
  std::string msgstr;
};

enum class PoSplitStep {
  Entry,     // a plain entry
  Blanks,    // blank lines only (start, end and newlines set)
  NeedMore,  // the text ends before the step could be told
  Declined,  // no plain entry starts here
};

// The step at `at`. `end_of_file` says that nothing follows the text; an
// entry longer than `max_entry_chars` code points is declined.
PoSplitStep po_split_plain(std::u32string_view text, std::size_t at, bool end_of_file, std::size_t max_entry_chars,
                           PoPlainEntry& entry);
PoSplitStep po_split_plain(std::u16string_view text, std::size_t at, bool end_of_file, std::size_t max_entry_chars,
                           PoPlainEntry& entry);
PoSplitStep po_split_plain(std::basic_string_view<unsigned char> text, std::size_t at, bool end_of_file,
                           std::size_t max_entry_chars, PoPlainEntry& entry);

// The key of a message's definition: no context and an empty one differ.
std::string po_definition_key(const PoPlainEntry& entry);

class PoRegenPass {
 public:
  struct Limits {
    // An entry is split only while this many code points (or the end of the
    // file) follow its start.
    std::size_t lookahead = 262'144;
    std::size_t max_entry_chars = 1'048'576;
    UnitIdRegistry::Limits registry{};
  };

  // A plain entry taken: its id claimed, its definition registered.
  struct Record {
    std::size_t start;
    std::size_t msgstr_end;
    std::size_t end;
    // The number of lines read once the entry and its blank lines are.
    std::size_t line_after;
    std::string unit_id;
    std::string msgstr;
  };

  struct Scan {
    std::vector<Record> records;
    // Where the first step not taken starts.
    std::size_t at = 0;
    std::size_t line_number = 0;
    std::size_t entry_index = 0;
    // Whether the pass stopped for want of text (else at a declined step,
    // a message defined before, or `max_records`).
    bool need_more = false;
  };

  PoRegenPass();
  explicit PoRegenPass(Limits limits);

  // Takes consecutive plain entries and blank runs from `at`, `line_number`
  // lines and `entry_index` entries having been read before it. An entry
  // whose message was defined before is not taken: the caller names it.
  template <class Char>
  Result<Scan> scan(std::basic_string_view<Char> text, std::size_t at, bool end_of_file, std::size_t line_number,
                    std::size_t entry_index, std::size_t max_records);

  // The unit id `preferred`, made unique by "#N" as the caller's own steps make it.
  Result<std::string> unique_id(std::string_view preferred);
  // The number a known definition (or id) was registered with; nullopt when
  // it is new, registered now with `number`.
  Result<std::optional<std::uint64_t>> claim_definition(std::string_view key, std::uint64_t number);
  Result<std::optional<std::uint64_t>> claim_id(std::string_view id, std::uint64_t number);
  Result<std::string> unique_definition(std::string_view key);

 private:
  Limits limits_;
  UnitIdRegistry ids_;
  UnitIdRegistry definitions_;
};

}  // namespace varno
