/*
 * Streams a JSON file and stops at each string reached through objects alone, leaving its member
 * path and decoded text for the caller. Other values, including strings inside arrays, are checked
 * for syntax and skipped. A stack of open objects, kept in step with the path, lets next() resume
 * where the last leaf ended. Reading covers either the whole root object or just the selected
 * top-level members, whose own names stay out of the path. The first decline ends the reading and
 * keeps its reason.
 */
#include "varno/json_leaves.hpp"

#include <cstring>
#include <utility>

#include "varno/po_text.hpp"

namespace varno {

namespace {

// Nesting (open objects and arrays, the root counted) past which the reader
// declines: well inside every limit of the stream reader, which counts from
// the root or from a top-level member and refuses at 256.
constexpr std::size_t kMaxNesting = 200;
// A string this long (raw, in the file) is declined: the stream reader
// refuses a captured value of 64 MiB, and the placeholder engine a text.
constexpr std::size_t kMaxStringBytes = 60u * 1024 * 1024;

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// The characters the stream reader skips between tokens that are ASCII:
// those for which str.isspace() holds.
constexpr bool is_space(int c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == 0x0B || c == 0x0C || (c >= 0x1C && c <= 0x1F);
}

int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Four hexadecimal digits at `text`, or -1.
long hex4(std::string_view text) noexcept {
  // The caller must have four characters ready, as the length is not tested here. "004A" gives 74.
  long value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const int digit = hex_value(text[i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

bool is_letter(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// Whether a member name could name a language: the shape the language-tag
// test accepts after trimming (two or three letters, then subtags of two to
// eight letters or digits after "-" or "_"), or any name beyond ASCII, which
// that test is left to judge.
bool may_name_language(std::string_view name) noexcept {
  if (!is_ascii(name)) return true;
  while (!name.empty() && is_space(static_cast<unsigned char>(name.front()))) name.remove_prefix(1);
  while (!name.empty() && is_space(static_cast<unsigned char>(name.back()))) name.remove_suffix(1);
  std::size_t i = 0;
  while (i < name.size() && is_letter(name[i])) ++i;
  // "pt-BR" passes, "name" fails for its four leading letters, and "en-" fails in the loop below
  // because its subtag is empty.
  if (i < 2 || i > 3) return false;
  while (i < name.size()) {
    if (name[i] != '-' && name[i] != '_') return false;
    const std::size_t start = ++i;
    while (i < name.size() && (is_letter(name[i]) || is_digit(name[i]))) ++i;
    const std::size_t length = i - start;
    if (length < 2 || length > 8) return false;
  }
  return true;
}

}  // namespace

JsonLeafReader::JsonLeafReader(std::string path, std::vector<JsonSelectedMember> selected, bool whole_file)
    : file_path_(std::move(path)), selected_(std::move(selected)), whole_file_(whole_file) {
  // One counter per selection, at the same index as selected_.
  seen_.assign(selected_.size(), 0);
}

bool JsonLeafReader::decline(std::string reason) {
  // A failed read looks like an early end of input and would surface as some syntax fault, so it
  // overrides the reason given. The result is false throughout, which lets callers return this
  // call directly.
  if (declined_.empty()) declined_ = input_.failed() ? std::string("the file could not be read") : std::move(reason);
  done_ = true;
  return false;
}

// Returns the next character without consuming it, or -1 when no more input comes. The window is
// fetched again after each fill, so a run of spaces may cross buffer borders.
int JsonLeafReader::skip_space() {
  while (true) {
    const std::string_view window = input_.window();
    std::size_t i = 0;
    while (i < window.size() && is_space(static_cast<unsigned char>(window[i]))) ++i;
    input_.skip(i);
    if (i < window.size()) return static_cast<unsigned char>(window[i]);
    if (!input_.fill()) return -1;
  }
}

bool JsonLeafReader::unexpected(int c, std::string reason) {
  // Whitespace beyond ASCII is whitespace to the stream reader, and any other
  // such character a fault: either way its road, not this one.
  return decline(c >= 0x80 ? "a character beyond ASCII outside a string" : std::move(reason));
}

// Unlike skip_space, this consumes the character it returns; at the end of input it consumes
// nothing.
int JsonLeafReader::take_token() {
  const int c = skip_space();
  if (c != -1) input_.skip(1);
  return c;
}

bool JsonLeafReader::expect(char wanted) {
  const int c = skip_space();
  if (c != static_cast<unsigned char>(wanted)) return unexpected(c, std::string("expected '") + wanted + "'");
  input_.skip(1);
  return true;
}

bool JsonLeafReader::read_string(std::string& out) {
  // At the opening quote.
  input_.skip(1);
  out.clear();
  // Counts bytes as they stand in the file, starting with the two quotes. An escape adds its full
  // written length, and the limit is tested when the loop comes round again.
  std::size_t raw = 2;
  while (true) {
    const std::string_view window = input_.window();
    std::size_t i = 0;
    while (i < window.size()) {
      const auto c = static_cast<unsigned char>(window[i]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++i;
    }
    // Plain bytes are copied as one run up to a quote, backslash, control character or the
    // window's end; in the last case the loop refills and carries on with the same string.
    out.append(window.data(), i);
    input_.skip(i);
    raw += i;
    if (raw > kMaxStringBytes) return decline("a string of 60 MiB or more");
    if (i == window.size()) {
      if (!input_.fill()) return decline("a string is not closed");
      continue;
    }
    const auto c = static_cast<unsigned char>(window[i]);
    if (c == '"') {
      input_.skip(1);
      // Checked on the finished string and not per run, because a multi-byte character may be
      // split between two windows.
      if (!is_ascii(out) && !utf8_error(out).empty()) return decline("bytes that are not UTF-8");
      return true;
    }
    if (c < 0x20) return decline("a control character in a string");
    // An escape.
    if (!input_.ensure(2)) return decline("a string is not closed");
    const char kind = input_.window()[1];
    char simple = 0;
    switch (kind) {
      case '"': simple = '"'; break;
      case '\\': simple = '\\'; break;
      case '/': simple = '/'; break;
      case 'b': simple = '\b'; break;
      case 'f': simple = '\f'; break;
      case 'n': simple = '\n'; break;
      case 'r': simple = '\r'; break;
      case 't': simple = '\t'; break;
      case 'u': break;
      default: return decline("an invalid escape");
    }
    if (kind != 'u') {
      out.push_back(simple);
      input_.skip(2);
      raw += 2;
      continue;
    }
    if (!input_.ensure(6)) return decline("an invalid escape");
    long code = hex4(input_.window().substr(2, 4));
    if (code < 0) return decline("an invalid escape");
    std::size_t used = 6;
    if (code >= 0xD800 && code <= 0xDBFF) {
      // Only a high half followed by a low half makes a character.
      if (!input_.ensure(12)) return decline("an escaped half of a surrogate pair");
      const std::string_view next = input_.window().substr(6, 6);
      const long low = next[0] == '\\' && next[1] == 'u' ? hex4(next.substr(2, 4)) : -1;
      if (low < 0xDC00 || low > 0xDFFF) return decline("an escaped half of a surrogate pair");
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
      used = 12;
    } else if (code >= 0xDC00 && code <= 0xDFFF) {
      return decline("an escaped half of a surrogate pair");
    }
    char encoded[4];
    out.append(encoded, encode_utf8(static_cast<char32_t>(code), encoded));
    input_.skip(used);
    raw += used;
  }
}

// Only peeks, so the separator or closing bracket is left for the caller to take.
bool JsonLeafReader::after_scalar() {
  const int c = input_.peek();
  if (c == -1 || is_space(c) || c == ',' || c == ']' || c == '}') return true;
  return unexpected(c, "a character after a value");
}

bool JsonLeafReader::skip_literal(std::string_view word) {
  if (!input_.ensure(word.size()) || input_.window().substr(0, word.size()) != word) {
    return decline("an invalid literal");
  }
  input_.skip(word.size());
  return after_scalar();
}

bool JsonLeafReader::skip_number() {
  auto digits = [&]() {
    std::size_t count = 0;
    while (is_digit(static_cast<char>(input_.peek()))) {
      input_.skip(1);
      ++count;
    }
    return count;
  };
  if (input_.peek() == '-') input_.skip(1);
  const int first = input_.peek();
  // Nothing more is read after a leading zero but a fraction or exponent, so in "01" the 1 is left
  // over and after_scalar declines it.
  if (first == '0') {
    input_.skip(1);
  } else if (first >= '1' && first <= '9') {
    digits();
  } else {
    return decline("an invalid number");
  }
  if (input_.peek() == '.') {
    input_.skip(1);
    if (digits() == 0) return decline("an invalid number");
  }
  const int exponent = input_.peek();
  if (exponent == 'e' || exponent == 'E') {
    input_.skip(1);
    const int sign = input_.peek();
    if (sign == '+' || sign == '-') input_.skip(1);
    if (digits() == 0) return decline("an invalid number");
  }
  return after_scalar();
}

// The depth is the number of containers already open around the value. The limit also bounds this
// recursion: at depth 199 one more container may open, at 200 it may not. Names and strings
// overwrite scratch_, so a caller must be done with what it holds before calling.
bool JsonLeafReader::skip_value(std::size_t depth) {
  const int c = skip_space();
  if (c == '"') return read_string(scratch_);
  if (c == '{' || c == '[') {
    if (depth + 1 > kMaxNesting) return decline("nesting past 200 levels");
    input_.skip(1);
    const char close = c == '{' ? '}' : ']';
    // An empty container is accepted only here. After a comma the loop demands another member or
    // value, so "[1,]" is declined.
    if (skip_space() == close) {
      input_.skip(1);
      return true;
    }
    while (true) {
      if (c == '{') {
        if (const int next = skip_space(); next != '"') return unexpected(next, "a member without a name");
        if (!read_string(scratch_) || !expect(':')) return false;
      }
      if (!skip_value(depth + 1)) return false;
      const int separator = take_token();
      if (separator == close) return true;
      if (separator != ',') return unexpected(separator, "a missing separator");
    }
  }
  if (c == '-' || (c >= '0' && c <= '9')) return skip_number();
  if (c == 't') return skip_literal("true");
  if (c == 'f') return skip_literal("false");
  if (c == 'n') return skip_literal("null");
  return unexpected(c, c == -1 ? "the file ends where a value should be" : "an unexpected character");
}

bool JsonLeafReader::finish() {
  if (const int c = skip_space(); c != -1) return unexpected(c, "data after the root object");
  // The end of the file and a failed read both show up as -1, so the failure has to be asked for.
  // The empty reason is never seen, since decline puts its own text in its place.
  if (input_.failed()) return decline("");
  done_ = true;
  return true;
}

bool JsonLeafReader::open() {
  started_ = true;
  std::string failure;
  if (!input_.open(file_path_, failure)) return decline("the file cannot be opened: " + failure);
  input_.skip_prefix(kBom);
  if (const int c = skip_space(); c != '{') return unexpected(c, "the root is not an object");
  input_.skip(1);
  // With the whole file, the root is the first frame. Otherwise in_root_ stands for the root and
  // the base depth of 1 counts it, so the nesting sum comes out the same in both modes.
  if (whole_file_) {
    frames_.push_back(Frame::First);
    base_depth_ = 0;
  } else {
    in_root_ = true;
    base_depth_ = 1;
  }
  return true;
}

const JsonSelectedMember* JsonLeafReader::selection(const std::string& name) {
  // The occurrence counts every member of the name, whichever of its
  // occurrences are chosen.
  bool counted = false;
  std::uint64_t occurrence = 0;
  const JsonSelectedMember* chosen = nullptr;
  for (std::size_t i = 0; i < selected_.size(); ++i) {
    if (selected_[i].name != name) continue;
    if (!counted) {
      // The first entry of a name counts and copies its counter to later entries of that name,
      // which keeps them equal. With occurrences 1 and 2 of "fr" selected, the second "fr" in the
      // file raises both counters to 2 and picks the second entry.
      occurrence = ++seen_[i];
      for (std::size_t j = i + 1; j < selected_.size(); ++j) {
        if (selected_[j].name == name) seen_[j] = occurrence;
      }
      counted = true;
    }
    if (selected_[i].occurrence == occurrence && chosen == nullptr) chosen = &selected_[i];
  }
  return chosen;
}

// True means carry on. False means either a leaf, with step set to Leaf, or a decline.
bool JsonLeafReader::member(Step& step) {
  // Drops the previous sibling's name. Once the new name is added, the path has exactly one name
  // per open frame: with two frames open, one outer name is kept and this one follows.
  path_.resize(frames_.size() - 1);
  if (const int c = skip_space(); c != '"') return unexpected(c, "a member without a name");
  std::string& name = path_.emplace_back();
  if (!read_string(name) || !expect(':')) return false;
  const int c = skip_space();
  if (c == '{') {
    if (base_depth_ + frames_.size() + 1 > kMaxNesting) return decline("nesting past 200 levels");
    input_.skip(1);
    // The outer frame is marked before the inner one is pushed, so that once the inner object
    // closes, a comma or closing brace is expected.
    frames_.back() = Frame::Next;
    frames_.push_back(Frame::First);
    return true;
  }
  frames_.back() = Frame::Next;
  if (c == '"') {
    if (!read_string(text_)) return false;
    step = Step::Leaf;
    return false;
  }
  return skip_value(base_depth_ + frames_.size());
}

bool JsonLeafReader::top_member(Step& step) {
  if (const int c = skip_space(); c != '"') return unexpected(c, "a member without a name");
  if (!read_string(scratch_) || !expect(':')) return false;
  // Set before the value is handled, because the walk returns to the root only after the value has
  // ended, perhaps several next() calls later.
  top_ = Frame::Next;
  // The lookup comes before skip_value, which overwrites the name in scratch_.
  const JsonSelectedMember* chosen = selection(scratch_);
  if (chosen == nullptr) return skip_value(1);
  if (const int c = skip_space(); c != '{') return unexpected(c, "a selected member is not an object");
  input_.skip(1);
  scope_ = chosen->scope;
  frames_.push_back(Frame::First);
  (void)step;
  return true;
}

JsonLeafReader::Step JsonLeafReader::next() {
  // Once finished, further calls repeat the same final answer without touching the input.
  if (done_) return declined_.empty() ? Step::End : Step::Declined;
  if (!started_ && !open()) return Step::Declined;
  while (true) {
    Step step = Step::End;
    bool going = true;
    if (frames_.empty()) {
      // No frame is open and the root has closed, so only trailing space may remain.
      if (!in_root_) return finish() ? Step::End : Step::Declined;
      {
        // Before the first member the character is only peeked at, because it may be the quote
        // that opens a name. Later it is a separator and can be consumed.
        const int c = top_ == Frame::Next ? take_token() : skip_space();
        if (top_ == Frame::Next) {
          if (c == '}') {
            in_root_ = false;
            continue;
          }
          if (c != ',') going = unexpected(c, "a missing separator");
        } else if (c == '}') {
          input_.skip(1);
          in_root_ = false;
          continue;
        }
        if (going) going = top_member(step);
      }
      if (!going) break;
      continue;
    }
    if (frames_.back() == Frame::First) {
      // A closing brace in place of a member is accepted only in a fresh object. After a comma,
      // member() insists on a name, so a trailing comma is declined.
      if (skip_space() == '}') {
        input_.skip(1);
        frames_.pop_back();
        if (!frames_.empty()) path_.resize(frames_.size() - 1);
        continue;
      }
    } else {
      const int c = take_token();
      if (c == '}') {
        frames_.pop_back();
        // Removes the closed object's own name along with that of its last member.
        if (!frames_.empty()) path_.resize(frames_.size() - 1);
        continue;
      }
      if (c != ',') {
        unexpected(c, "a missing separator");
        break;
      }
    }
    if (!member(step)) {
      if (step == Step::Leaf) return Step::Leaf;
      if (done_) break;
    }
  }
  return declined_.empty() ? Step::End : Step::Declined;
}

// Lists the top-level members whose names could be language tags, in file order and with repeats
// kept, and notes which are objects. The rest of the file is still checked to its end, and on
// failure out may hold the members found so far.
bool JsonLeafReader::top_level_members(const std::string& path, std::vector<JsonTopMember>& out,
                                       std::string& declined) {
  JsonLeafReader reader(path, {}, false);
  out.clear();
  auto fail = [&]() {
    declined = reader.declined_;
    return false;
  };
  if (!reader.open()) return fail();
  if (reader.skip_space() == '}') {
    reader.input_.skip(1);
    return reader.finish() || fail();
  }
  while (true) {
    if (const int c = reader.skip_space(); c != '"') {
      reader.unexpected(c, "a member without a name");
      return fail();
    }
    if (!reader.read_string(reader.scratch_) || !reader.expect(':')) return fail();
    const bool is_object = reader.skip_space() == '{';
    // The name is copied out before skip_value reuses scratch_. The opening brace was only peeked
    // at, so skip_value still sees the whole value.
    if (may_name_language(reader.scratch_)) out.push_back({reader.scratch_, is_object});
    if (!reader.skip_value(1)) return fail();
    const int separator = reader.take_token();
    if (separator == '}') break;
    if (separator != ',') {
      reader.unexpected(separator, "a missing separator");
      return fail();
    }
  }
  return reader.finish() || fail();
}

}  // namespace varno
