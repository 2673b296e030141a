/*
 * Turns one PO entry into the text of a catalog file, and offers the same line wrapping for plain
 * text. An entry first goes through Lines, which appends comments, references, flags and quoted
 * strings straight to the caller's string. If the result is long or the entry is obsolete, that
 * tail is cut off again, rewritten by wrapped_long_lines and then obsolete_text, and put back.
 * Wrapping decodes UTF-8 to UTF-32 so that widths count code points, cuts the text into chunks
 * that are views of it, and fills lines greedily from those chunks. The character classes come
 * from the caller and are only borrowed, so they must outlive the call.
 */
#include "varno/po_layout.hpp"

#include <algorithm>
#include <string_view>

#include "varno/po_text.hpp"

namespace varno {

namespace {

using U32 = std::u32string;
using U32View = std::u32string_view;

// The width of a whole line, of which a field spends three columns on the blank and the two
// quotes. For "msgid" that leaves 78 - 3 - 5 = 70 characters of text.
constexpr std::ptrdiff_t kWidth = 78;
// The width between the quotes of a continuation line: 76 and the two quotes make 78.
constexpr std::size_t kFieldWrapWidth = 76;
constexpr std::size_t kLongLineChars = 16384;
constexpr std::size_t kTabSize = 8;

U32 decode(std::string_view text) {
  U32 out;
  out.reserve(text.size());
  while (!text.empty()) {
    char32_t c = 0;
    // A byte that cannot be decoded becomes one U+FFFD and is skipped alone, so the loop moves
    // forward on malformed input too.
    std::size_t taken = decode_utf8_char(text, c);
    if (taken == 0) {
      c = 0xFFFD;
      taken = 1;
    }
    out.push_back(c);
    text.remove_prefix(taken);
  }
  return out;
}

void encode(std::string& out, U32View text) {
  char buffer[4];
  for (char32_t c : text) out.append(buffer, encode_utf8(c, buffer));
}

std::string encoded(U32View text) {
  std::string out;
  out.reserve(text.size());
  encode(out, text);
  return out;
}

std::size_t code_points(std::string_view text) noexcept {
  std::size_t count = 0;
  // Counts the bytes that are not UTF-8 continuation bytes: C3 A9 counts as one. The number is
  // exact for valid UTF-8 only, but needs no decoding.
  for (unsigned char byte : text) count += (byte & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

// The white space textwrap splits and replaces: "\t\n\v\f\r ".
bool is_wrap_space(char32_t c) noexcept { return c == ' ' || (c >= '\t' && c <= '\r'); }

class Classes {
 public:
  explicit Classes(const PoCharClasses& classes) : classes_(classes) {}
  bool word(char32_t c) const { return c == '_' || classes_.alnum(c); }
  // The letter of the hyphen rules: a word character, underscore included, that is not a decimal
  // digit. So "10-20" has no break at its hyphen.
  bool letter(char32_t c) const { return word(c) && !classes_.decimal(c); }
  bool word_punct(char32_t c) const {
    switch (c) {
      case '!':
      case '"':
      case '\'':
      case '&':
      case '.':
      case ',':
      case '?':
        return true;
      default:
        return word(c);
    }
  }
  // True for an empty text as well, which wrapped_long_lines relies on when nothing stands before
  // the opening quote.
  bool blank(U32View text) const {
    return std::all_of(text.begin(), text.end(), [&](char32_t c) { return classes_.space(c); });
  }
  bool printable(char32_t c) const { return classes_.printable(c); }

 private:
  const PoCharClasses& classes_;
};

// --- textwrap ---------------------------------------------------------------

U32 munged(U32View text) {
  U32 out;
  out.reserve(text.size());
  std::size_t column = 0;
  for (char32_t c : text) {
    if (c == '\t') {
      // A tab fills up to the next multiple of eight: at column 3 it becomes 8 - 3 = 5 spaces, at
      // column 8 a full 8.
      const std::size_t spaces = kTabSize - column % kTabSize;
      out.append(spaces, U' ');
      column += spaces;
      continue;
    }
    // A line break restarts the tab columns, yet is itself written as one space below, so the
    // result holds no line breaks of the "\n" and "\r" kind.
    column = (c == '\n' || c == '\r') ? 0 : column + 1;
    out.push_back(is_wrap_space(c) ? U' ' : c);
  }
  return out;
}

// The chunks of textwrap's word separator with hyphen breaks: runs of white
// space, em-dashes between words, and words, a hyphenated word broken after
// each hyphen that has two letters (or letter, hyphen, letter) before it and
// a letter (optionally a hyphen and another letter) after it.
class Chunker {
 public:
  Chunker(U32View text, const Classes& classes) : t_(text), c_(classes) {}

  // The chunks are views of the text given to the constructor, which must outlive them. Put end to
  // end they give that text back, because each starts where the last ended and chunk_end returns a
  // position past its argument.
  std::vector<U32View> split() const {
    std::vector<U32View> chunks;
    const std::size_t n = t_.size();
    std::size_t p = 0;
    while (p < n) {
      const std::size_t end = chunk_end(p);
      chunks.push_back(t_.substr(p, end - p));
      p = end;
    }
    return chunks;
  }

 private:
  std::size_t chunk_end(std::size_t p) const {
    const std::size_t n = t_.size();
    if (is_wrap_space(t_[p])) {
      std::size_t q = p;
      while (q < n && is_wrap_space(t_[q])) ++q;
      return q;
    }
    // A run of two or more hyphens between word characters or their punctuation is a chunk of its
    // own: "foo--bar" gives "foo", "--" and "bar". The scan below stops before the run by the same
    // test, and this branch then takes it.
    if (t_[p] == '-' && p > 0 && c_.word_punct(t_[p - 1])) {
      const std::size_t dashes = dash_run(p);
      if (dashes >= 2 && p + dashes < n && c_.word(t_[p + dashes])) return p + dashes;
    }
    // The scan starts one past `p`, so a chunk holds at least one character even if no rule fits
    // its first.
    std::size_t q = p + 1;
    while (true) {
      // The hyphen stays with the part before it: "well-known" gives "well-" and "known". This
      // must be tested before the end of the word and the dashes, since the chunk here includes
      // the character at `q` and there it does not.
      if (q < n && t_[q] == '-' && hyphen_behind(q) && hyphen_ahead(q)) return q + 1;
      if (q == n || is_wrap_space(t_[q])) return q;
      if (c_.word_punct(t_[q - 1])) {
        const std::size_t dashes = dash_run(q);
        if (dashes >= 2 && q + dashes < n && c_.word(t_[q + dashes])) return q;
      }
      ++q;
    }
  }

  std::size_t dash_run(std::size_t at) const {
    std::size_t count = 0;
    while (at + count < t_.size() && t_[at + count] == '-') ++count;
    return count;
  }

  bool letter_at(std::size_t at) const { return at < t_.size() && c_.letter(t_[at]); }

  bool hyphen_behind(std::size_t q) const {
    // Reads the whole text, not only the current chunk. In "ab-c-de" the chunk "c-" can end at its
    // hyphen because the "b-" of the chunk before it counts as well. "e-mail" stays whole, having
    // a single letter before the hyphen.
    if (q >= 2 && c_.letter(t_[q - 2]) && c_.letter(t_[q - 1])) return true;
    return q >= 3 && c_.letter(t_[q - 3]) && t_[q - 2] == '-' && c_.letter(t_[q - 1]);
  }

  bool hyphen_ahead(std::size_t q) const {
    if (!letter_at(q + 1)) return false;
    // Lets a single letter follow if a hyphen and another letter come after it, as after the "ab-"
    // of "ab-c-de".
    if (q + 2 < t_.size() && t_[q + 2] == '-' && letter_at(q + 3)) return true;
    return letter_at(q + 2);
  }

  U32View t_;
  const Classes& c_;
};

std::vector<U32> wrap_chunks(const std::vector<U32View>& chunks, std::size_t total_width, U32View indent,
                             bool drop_whitespace, const Classes& classes) {
  std::vector<U32> lines;
  // The indent counts towards the width. One as wide as the line or wider leaves 0, and then each
  // chunk that is not dropped goes on a line of its own instead of the subtraction wrapping
  // around.
  const std::size_t width = total_width > indent.size() ? total_width - indent.size() : 0;
  std::size_t i = 0;
  const std::size_t m = chunks.size();
  std::vector<U32View> line;
  while (i < m) {
    line.clear();
    std::size_t length = 0;
    // A blank chunk at the start of a line is skipped except on the first, so the text's own
    // leading white space survives. This may use up the last chunk; the line then stays empty and
    // is not written.
    if (drop_whitespace && !lines.empty() && classes.blank(chunks[i])) ++i;
    while (i < m && length + chunks[i].size() <= width) {
      length += chunks[i].size();
      line.push_back(chunks[i++]);
    }
    // A chunk wider than the line is never cut: it stands alone and overflows. This also
    // guarantees progress, as the loop above takes nothing when such a chunk comes first.
    if (i < m && chunks[i].size() > width && line.empty()) line.push_back(chunks[i++]);
    // With width 6, "aa bb cc" fills a line with "aa bb ", which loses its last blank here, and
    // "cc" follows. Without drop_whitespace that blank stays, and the lines joined (less their
    // indents) give the text back.
    if (drop_whitespace && !line.empty() && classes.blank(line.back())) line.pop_back();
    if (line.empty()) continue;
    U32 joined(indent);
    for (U32View piece : line) joined.append(piece);
    lines.push_back(std::move(joined));
  }
  return lines;
}

// The chunks of textwrap's word separator without hyphen breaks: runs of
// white space and the runs between them.
std::vector<U32View> blank_separated(U32View text) {
  std::vector<U32View> chunks;
  std::size_t p = 0;
  while (p < text.size()) {
    const bool space = is_wrap_space(text[p]);
    std::size_t q = p + 1;
    while (q < text.size() && is_wrap_space(text[q]) == space) ++q;
    chunks.push_back(text.substr(p, q - p));
    p = q;
  }
  return chunks;
}

// Wrapped at blanks only, as textwrap wraps with `break_on_hyphens` off.
std::vector<U32> wrap_u32_at_blanks(U32View text, std::size_t width, U32View indent, const Classes& classes) {
  // The chunks are views of this string, so it must live until wrap_chunks has copied them into
  // the lines it returns.
  const U32 clean = munged(text);
  return wrap_chunks(blank_separated(clean), width, indent, true, classes);
}

std::vector<U32> wrap_u32(U32View text, std::size_t width, U32View indent, bool drop_whitespace,
                          const Classes& classes) {
  const U32 clean = munged(text);
  const std::vector<U32View> chunks = Chunker(clean, classes).split();
  return wrap_chunks(chunks, width, indent, drop_whitespace, classes);
}

// --- fields -------------------------------------------------------------------

void append_escaped(std::string& out, std::string_view text) {
  // Going byte by byte is enough, as the bytes of a multi-byte UTF-8 character are 0x80 or above
  // and match no case. Control characters without a case are copied as they are.
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\v':
        out += "\\v";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '"':
        out += "\\\"";
        break;
      default:
        out += c;
    }
  }
}

std::string escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  append_escaped(out, text);
  return out;
}

// The inverse of the escaping, read left to right; an unknown escape keeps
// its backslash.
std::string unescaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t found = text.find('\\', at);
    // A backslash with nothing after it is kept as text.
    if (found == std::string_view::npos || found + 1 >= text.size()) {
      out.append(text.substr(at));
      break;
    }
    char replacement = 0;
    switch (text[found + 1]) {
      case '\\':
        replacement = '\\';
        break;
      case 'n':
        replacement = '\n';
        break;
      case 't':
        replacement = '\t';
        break;
      case 'r':
        replacement = '\r';
        break;
      case 'v':
        replacement = '\v';
        break;
      case 'b':
        replacement = '\b';
        break;
      case 'f':
        replacement = '\f';
        break;
      case '"':
        replacement = '"';
        break;
      default:
        break;
    }
    // Zero marks an unknown escape. Only the backslash is copied here, and the character after it
    // is read again as ordinary text.
    if (replacement == 0) {
      out.append(text.substr(at, found + 1 - at));
      at = found + 1;
      continue;
    }
    out.append(text.substr(at, found - at));
    out += replacement;
    // Both characters are stepped over, so the second backslash of an escaped pair cannot start
    // another escape: an escaped backslash followed by "n" does not become a line break.
    at = found + 2;
  }
  return out;
}

bool is_line_boundary(char32_t c) noexcept {
  switch (c) {
    case '\n':
    case '\r':
    case '\v':
    case '\f':
    case 0x1C:
    case 0x1D:
    case 0x1E:
    case 0x85:
    case 0x2028:
    case 0x2029:
      return true;
    default:
      return false;
  }
}

// str.splitlines(True).
std::vector<std::string> split_lines_keeping_ends(std::string_view text) {
  const U32 decoded = decode(text);
  std::vector<std::string> pieces;
  std::size_t start = 0;
  std::size_t at = 0;
  while (at < decoded.size()) {
    const char32_t c = decoded[at];
    if (!is_line_boundary(c)) {
      ++at;
      continue;
    }
    // CR LF is one boundary; taking CR alone would leave the LF as a piece of its own.
    at += (c == '\r' && at + 1 < decoded.size() && decoded[at + 1] == '\n') ? 2 : 1;
    pieces.push_back(encoded(U32View(decoded).substr(start, at - start)));
    start = at;
  }
  // No empty piece follows a final line break: "a\n" is one piece, so field does not treat it as a
  // text of several lines.
  if (start < decoded.size()) pieces.push_back(encoded(U32View(decoded).substr(start)));
  return pieces;
}

// The lines of one entry, appended to `out` as they are made, each ended by
// "\n".
class Lines {
 public:
  Lines(const Classes& classes, std::string& out) : classes_(classes), out_(out) {}

  // Tries the layouts in a fixed order: one line if the text is printable and fits, one string per
  // line if it holds several, one line with an allowance for escapes, and last a wrapped text
  // under an empty first string. `width_keyword` is the width charged for the keyword, which need
  // not be its length: a previous msgid is charged 14, leaving 78 - 3 - 14 = 61.
  void field(std::string_view prefix, std::string_view keyword, std::size_t width_keyword, std::string_view value) {
    const std::ptrdiff_t room = kWidth - 3 - static_cast<std::ptrdiff_t>(width_keyword);
    // The common case: printable ASCII short enough for its line, which
    // needs no decoding.
    if (static_cast<std::ptrdiff_t>(value.size()) <= room && is_printable_ascii(value)) {
      short_line(prefix, keyword, value);
      return;
    }
    std::size_t length = 0;
    bool printable = true;
    for (std::string_view rest = value; !rest.empty();) {
      char32_t c = 0;
      std::size_t taken = decode_utf8_char(rest, c);
      if (taken == 0) taken = 1;
      rest.remove_prefix(taken);
      ++length;
      // ASCII is judged here and the caller's table is asked only from 0x80 up. Controls and 0x7F
      // therefore count as unprintable whatever the table says, which short_line needs because it
      // escapes only the backslash and the quote.
      if (printable && !(c >= 0x20 && c < 0x7F) && (c < 0x80 || !classes_.printable(c))) printable = false;
    }
    if (printable && static_cast<std::ptrdiff_t>(length) <= room) {
      short_line(prefix, keyword, value);
      return;
    }
    // Comes before the next test of length, so even a short text is split at its line breaks:
    // "a\nb" is written as an empty string, then "a\n", then "b".
    const std::vector<std::string> pieces = split_lines_keeping_ends(value);
    if (pieces.size() > 1) {
      empty_head(prefix, keyword);
      for (const auto& piece : pieces) quoted(prefix, piece);
      return;
    }
    std::size_t special = 0;
    for (char c : value) {
      if (c == '\\' || c == '\n' || c == '\r' || c == '\t' || c == '\v' || c == '\b' || c == '\f' || c == '"') {
        ++special;
      }
    }
    // Each character that is escaped widens the limit by one. A msgid of 75 characters, 5 of them
    // quotes, meets 75 <= 70 + 5 and stays on one line.
    if (static_cast<std::ptrdiff_t>(length) <= room + static_cast<std::ptrdiff_t>(special)) {
      head(prefix, keyword);
      out_ += '"';
      append_escaped(out_, value);
      out_ += "\"\n";
      return;
    }
    empty_head(prefix, keyword);
    // Escaping before wrapping makes the width count the backslashes, and turns tabs and line
    // breaks into escapes that munged leaves alone. A break needs a blank or a hyphen beside it
    // and no escape holds either, so none is cut in two.
    const U32 text = decode(escaped(value));
    for (const U32& chunk : wrap_u32(text, kFieldWrapWidth, U"", false, classes_)) {
      // Undone because quoted escapes again; without it each backslash would be doubled. White
      // space is kept at the ends of the chunks, so that the strings joined by a reader give the
      // whole value.
      quoted(prefix, unescaped(encoded(chunk)));
    }
  }

  // Comments are never wrapped: a line break added here would read back as
  // a second comment line. An empty line is the bare marker.
  void comments(std::string_view text, std::string_view prefix) {
    std::string_view bare = prefix;
    while (!bare.empty() && bare.back() == ' ') bare.remove_suffix(1);
    std::size_t start = 0;
    // Runs once more after the last line break, so a text ending in "\n" closes with a bare marker
    // line, "#" for the prefix "# ".
    while (true) {
      const std::size_t end = text.find('\n', start);
      const std::string_view comment = text.substr(start, end == std::string_view::npos ? end : end - start);
      if (comment.empty()) {
        out_ += bare;
      } else {
        out_ += prefix;
        out_ += comment;
      }
      out_ += '\n';
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
  }

  void references(const std::vector<std::pair<std::string, std::string>>& occurrences) {
    std::string joined;
    for (std::size_t i = 0; i < occurrences.size(); ++i) {
      const auto& [path, line] = occurrences[i];
      if (i) joined += ' ';
      joined += path;
      if (!line.empty()) {
        joined += ':';
        joined += line;
      }
    }
    // The 3 is the "#: " marker, so joined references of up to 75 characters stay on one line. In
    // longer ones the marker is passed as the indent, which puts it on each line and counts it in
    // the width.
    if (code_points(joined) + 3 <= static_cast<std::size_t>(kWidth)) {
      out_ += "#: ";
      out_ += joined;
      out_ += '\n';
      return;
    }
    // A file name is never broken at a hyphen: references part at blanks only.
    for (const U32& line : wrap_u32_at_blanks(decode(joined), kWidth, U"#: ", classes_)) {
      encode(out_, line);
      out_ += '\n';
    }
  }

  void flags(const std::vector<std::string>& flags) {
    out_ += "#, ";
    for (std::size_t i = 0; i < flags.size(); ++i) {
      if (i) out_ += ", ";
      out_ += flags[i];
    }
    out_ += '\n';
  }

 private:
  static bool is_printable_ascii(std::string_view text) noexcept {
    for (const char c : text) {
      if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) return false;
    }
    return true;
  }

  void head(std::string_view prefix, std::string_view keyword) {
    out_ += prefix;
    out_ += keyword;
    out_ += ' ';
  }

  void empty_head(std::string_view prefix, std::string_view keyword) {
    head(prefix, keyword);
    out_ += "\"\"\n";
  }

  // A printable text whose only escapes are the backslash and the quote.
  void short_line(std::string_view prefix, std::string_view keyword, std::string_view value) {
    head(prefix, keyword);
    out_ += '"';
    std::size_t run = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (value[i] != '\\' && value[i] != '"') continue;
      out_.append(value.data() + run, i - run);
      out_ += '\\';
      // The next run starts at the special character itself, which is then copied right after its
      // backslash. For a"b the pieces are a, the backslash, and "b.
      run = i;
    }
    out_.append(value.data() + run, value.size() - run);
    out_ += "\"\n";
  }

  // One string line of `text`, escaped.
  void quoted(std::string_view prefix, std::string_view text) {
    out_ += prefix;
    out_ += '"';
    append_escaped(out_, text);
    out_ += "\"\n";
  }

  // Both are borrowed: the object must not outlive the classes or the string it appends to.
  const Classes& classes_;
  std::string& out_;
};

// --- whole entries --------------------------------------------------------------

void append_active_text(std::string& out, const PoLayoutEntry& entry, const Classes& classes) {
  // What is optional is skipped when empty or unset, but msgid and a translation are written even
  // when empty, so an entry with an empty msgid still has its keyword lines.
  Lines lines(classes, out);
  if (!entry.tcomment.empty()) lines.comments(entry.tcomment, "# ");
  if (!entry.comment.empty()) lines.comments(entry.comment, "#. ");
  if (!entry.occurrences.empty()) lines.references(entry.occurrences);
  if (!entry.flags.empty()) lines.flags(entry.flags);
  if (entry.previous_msgctxt) lines.field("#| ", "msgctxt", 16, *entry.previous_msgctxt);
  if (entry.previous_msgid) lines.field("#| ", "msgid", 14, *entry.previous_msgid);
  if (entry.previous_msgid_plural) lines.field("#| ", "msgid_plural", 21, *entry.previous_msgid_plural);
  if (entry.msgctxt) lines.field("", "msgctxt", 7, *entry.msgctxt);
  lines.field("", "msgid", 5, entry.msgid);
  if (!entry.msgid_plural.empty()) lines.field("", "msgid_plural", 12, entry.msgid_plural);
  if (!entry.msgstr_plural.empty()) {
    // A copy, since the entry is const and its forms may come in any order. Once there are plural
    // forms, entry.msgstr is not written.
    std::vector<std::pair<std::int64_t, std::string>> forms = entry.msgstr_plural;
    std::sort(forms.begin(), forms.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [index, text] : forms) {
      const std::string keyword = "msgstr[" + std::to_string(index) + "]";
      lines.field("", keyword, keyword.size(), text);
    }
  } else {
    lines.field("", "msgstr", 6, entry.msgstr);
  }
}

// String lines past 16,384 characters as continuation lines, never parting
// an escape from its backslash; a previous string's keep their "#|".
std::string wrapped_long_lines(std::string text, const Classes& classes) {
  if (code_points(text) <= kLongLineChars) return text;
  std::vector<std::string_view> lines;
  // The text after the last line break is kept as a line too, even if empty, so that joining the
  // lines with "\n" restores the final line break.
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(std::string_view(text).substr(start));
      break;
    }
    lines.push_back(std::string_view(text).substr(start, end - start));
    start = end + 1;
  }
  if (std::all_of(lines.begin(), lines.end(), [](auto line) { return code_points(line) <= kLongLineChars; })) {
    return text;
  }
  std::string out;
  out.reserve(text.size() + text.size() / 1024 + 16);
  bool first = true;
  auto add = [&](std::string_view line) {
    if (!first) out += '\n';
    first = false;
    out += line;
  };
  for (std::string_view line : lines) {
    // Only a line ending in a quote can be cut into strings; any other is kept whole however long.
    // The length test comes first, so back() is not called on an empty line.
    if (code_points(line) <= kLongLineChars || line.back() != '"') {
      add(line);
      continue;
    }
    const std::size_t quote = line.find('"');
    const std::string_view head = line.substr(0, quote);
    const U32 body = decode(line.substr(quote + 1, line.size() - quote - 2));
    const std::string_view marker = head.starts_with("#|") ? "#| " : "";
    // A keyword gets an empty first string, as in msgid "", and the pieces follow below it. A line
    // that is already a continuation has nothing but its marker before the quote and gets none.
    // The min keeps substr in range when the head is shorter than the marker.
    if (!classes.blank(decode(head.substr(std::min(marker.size(), head.size()))))) add(std::string(head) + "\"\"");
    std::size_t at = 0;
    while (at < body.size()) {
      std::size_t end = std::min(at + kLongLineChars, body.size());
      std::size_t backslashes = 0;
      while (end - backslashes > at && end < body.size() && body[end - 1 - backslashes] == '\\') ++backslashes;
      // An odd run of backslashes before the cut means that the last one opens an escape whose
      // other half lies beyond it, so the cut moves back by one. An even run is made of whole
      // pairs and the cut stands.
      if (backslashes % 2 == 1) --end;
      std::string piece(marker);
      piece += '"';
      encode(piece, U32View(body).substr(at, end - at));
      piece += '"';
      add(piece);
      at = end;
    }
  }
  return out;
}

// "#~ " before every keyword and string line; "#|" lines become "#~|".
std::string obsolete_text(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    std::string_view line = std::string_view(text).substr(start, end == std::string::npos ? end : end - start);
    if (end != std::string::npos && line.ends_with('\r')) line.remove_suffix(1);
    // An empty line gets no marker. The text ends in "\n", so the last round sees an empty line,
    // and marking it would leave a stray "#~ " at the end.
    if (line.empty()) {
    } else if (line.starts_with("#|")) {
      out += "#~|";
      out += line.substr(2);
    } else if (line.starts_with('#')) {
      out += line;
    } else {
      out += "#~ ";
      out += line;
    }
    if (end == std::string::npos) break;
    out += '\n';
    start = end + 1;
  }
  return out;
}

bool ascii_printable(char32_t c) { return c >= 0x20 ? c != 0x7F : false; }
// Everything from 0x80 up counts as alphanumeric, and ascii_printable accepts it too. With these
// tables non-ASCII text is thus written unescaped and its characters act as letters at hyphens.
bool ascii_alnum(char32_t c) {
  return c >= 0x80 || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool ascii_decimal(char32_t c) { return c >= '0' && c <= '9'; }
bool ascii_space(char32_t c) { return c == ' ' || (c >= '\t' && c <= '\r') || (c >= 0x1C && c <= 0x1F); }

}  // namespace

PoCharClasses ascii_po_char_classes() noexcept {
  return PoCharClasses{ascii_printable, ascii_alnum, ascii_decimal, ascii_space};
}

void append_po_layout(std::string& out, const PoLayoutEntry& entry, const PoCharClasses& classes) {
  const Classes known(classes);
  // Marks where this entry starts: what the caller already had in `out` is neither measured nor
  // rewritten.
  const std::size_t start = out.size();
  append_active_text(out, entry, known);
  // Most entries are laid out where they stand; a long line or an obsolete
  // entry rewrites its own text.
  if (!entry.obsolete && out.size() - start <= kLongLineChars) return;
  // The test before this counts bytes, which are never fewer than code points, so no line over the
  // limit slips past it. It may let through an entry that needs no cut, which wrapped_long_lines
  // then returns unchanged.
  std::string text = wrapped_long_lines(out.substr(start), known);
  // Has to follow the cutting of long lines, which knows previous strings by "#|" and continuation
  // lines by the bare quote. The new strings it makes also get their "#~" marker here.
  if (entry.obsolete) text = obsolete_text(text);
  out.resize(start);
  out += text;
}

std::vector<std::string> wrap_po_text(const std::string& text, std::size_t width, const std::string& indent,
                                      bool drop_whitespace, const PoCharClasses& classes) {
  const Classes known(classes);
  std::vector<std::string> out;
  // The lines own their characters, so the decoded text and indent may be gone by the time the
  // loop runs. The indent stands on each line, the first included, and is part of `width`.
  for (const U32& line : wrap_u32(decode(text), width, decode(indent), drop_whitespace, known)) {
    out.push_back(encoded(line));
  }
  return out;
}

}  // namespace varno
