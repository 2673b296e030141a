#pragma once

// PO strings laid out as GNU gettext's tools write them at a page width:
// the string split after each escaped line feed, each piece broken at the
// line-break opportunities of the Unicode line breaking algorithm, never
// inside an escape sequence, and a string that does not fit on its
// keyword's line started with an empty one. The breaking is libunistring's,
// the library gettext's own writer breaks with, so that an edited entry
// comes out as msgcat would write it.

#include <cstddef>
#include <memory>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace varno {

namespace placeholder {
struct PlaceholderOptions;
}

// The escaped form of `text` as it stands between the quotes of a PO
// string: backslash, double quote and the C escapes a, b, t, n, v, f, r,
// and any other control character below U+0020 as three octal digits.
std::string po_escaped_text(std::string_view text);

// The lines (each with its quotes, without a terminator) of `keyword` and
// the string made of `pieces` (unescaped UTF-8), as gettext writes them at
// `page_width` columns. Each piece is broken on its own, as gettext breaks
// the pieces between line feeds; the caller splits the string. `charset` is
// the file's (gettext's canonical name): East Asian legacy charsets count
// ambiguous characters as wide.
// The format flags of an entry ("c-format", ...), as the writer needs
// them: the scan of their directives, none without such a flag.
struct PoFormatFlags {
  PoFormatFlags() = default;
  explicit PoFormatFlags(const std::vector<std::string>& flags);
  const placeholder::PlaceholderOptions* options = nullptr;
  bool percent_escapes = false;  // "%%" is one directive, a percent sign

 private:
  std::shared_ptr<placeholder::PlaceholderOptions> options_storage;
};

// `formats`: gettext's writer breaks no line inside a format directive.
std::vector<std::string> po_gettext_string_lines(std::string_view keyword, const std::vector<std::string>& pieces,
                                                 int page_width, const std::string& charset,
                                                 const PoFormatFlags& formats = {});

// Where a line may begin inside `escaped`, text as it stands between the
// quotes of a continuation line: true at each byte before which gettext's
// writer could break.
std::vector<bool> po_gettext_break_opportunities(std::string_view escaped, const std::string& charset);

// The columns `text` (UTF-8) takes, as gettext's writer counts them.
int po_gettext_columns(std::string_view text, const std::string& charset);

}  // namespace varno
