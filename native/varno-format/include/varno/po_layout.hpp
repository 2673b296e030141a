#pragma once

// PO entries laid out line for line as polib writes them at its default
// width of 78 columns: a short field on one line, a field with line breaks
// split after each, a long one wrapped at blanks and hyphens exactly as
// Python's `textwrap` wraps it (break_long_words off), comments on one line
// each (never wrapped), references wrapped at 78 columns, obsolete entries
// in their "#~ " form,
// and string lines past 16,384 characters cut into continuation lines.
//
// Widths count code points. The character classes that the wrapping rules
// ask about (printable, alphanumeric, decimal digit, white space) are the
// caller's: they must be the ones of the Python that the layout copies.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace varno {

struct PoCharClasses {
  bool (*printable)(char32_t) = nullptr;
  bool (*alnum)(char32_t) = nullptr;
  bool (*decimal)(char32_t) = nullptr;
  bool (*space)(char32_t) = nullptr;
};

// The classes of the ASCII range; every other character counts as printable
// and as a letter (for tests without an interpreter).
PoCharClasses ascii_po_char_classes() noexcept;

// One entry, its texts in UTF-8.
struct PoLayoutEntry {
  std::optional<std::string> msgctxt;
  std::string msgid;
  std::string msgid_plural;
  std::string msgstr;
  std::vector<std::pair<std::int64_t, std::string>> msgstr_plural;  // any order
  std::string comment;
  std::string tcomment;
  std::vector<std::string> flags;
  std::vector<std::pair<std::string, std::string>> occurrences;
  bool obsolete = false;
  std::optional<std::string> previous_msgctxt;
  std::optional<std::string> previous_msgid;
  std::optional<std::string> previous_msgid_plural;
};

// Appends the entry's text (every line ended by "\n").
void append_po_layout(std::string& out, const PoLayoutEntry& entry, const PoCharClasses& classes);

// `text` split as textwrap.wrap(text, width, initial_indent=indent,
// subsequent_indent=indent, break_long_words=False,
// drop_whitespace=drop_whitespace) splits it; UTF-8 in and out.
std::vector<std::string> wrap_po_text(const std::string& text, std::size_t width, const std::string& indent,
                                      bool drop_whitespace, const PoCharClasses& classes);

}  // namespace varno
