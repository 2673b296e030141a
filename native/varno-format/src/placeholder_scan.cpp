// The placeholder scanner: one forward pass over UTF-8 bytes that tries the
// enabled syntax families at the five trigger characters.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <span>
#include <tuple>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "placeholder_unicode.hpp"
#include "varno/placeholder.hpp"

namespace varno::placeholder {

namespace uc = unicode;

// ---- shared helpers

std::pair<std::size_t, std::size_t> trim_white_space(std::string_view text, std::size_t start, std::size_t end) {
  while (start < end) {
    const auto d = uc::decode(text.substr(0, end), start);
    if (!uc::is_white_space(d.code)) break;
    start += d.length;
  }
  while (end > start) {
    // Step back to the start of the last character.
    std::size_t back = end - 1;
    while (back > start && (static_cast<unsigned char>(text[back]) & 0xC0) == 0x80) --back;
    const auto d = uc::decode(text.substr(0, end), back);
    if (back + d.length != end || !uc::is_white_space(d.code)) break;
    end = back;
  }
  return {start, end};
}

bool is_key_text(std::string_view text) {
  if (text.empty()) return false;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (!(uc::is_ascii_alnum(c) || c == '_' || c == '"' || c == '\'' || c == '-' || c == '.' || c == '/' ||
            c == ':' || c == '[' || c == ']')) {
        return false;
      }
      ++i;
      continue;
    }
    const auto d = uc::decode(text, i);
    if (!uc::is_wide_alphanumeric(d.code)) return false;
    i += d.length;
  }
  return true;
}

std::size_t identifier_run_end(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto d = uc::decode(text, i);
    if (!uc::is_identifier_char(d.code)) break;
    i += d.length;
  }
  return i;
}

namespace {

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }
bool is_ascii_letter(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char ascii_lower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Walks bytes with the escape and quote rules of the bracket scan and reports
// the first top-level byte for which `accept` holds.
template <class Accept>
std::optional<std::size_t> top_level_search(std::string_view text, std::size_t from, std::size_t to, Accept accept) {
  int round = 0, square = 0, curly = 0;
  char quote = 0;
  bool escaped = false;
  for (std::size_t p = from; p < to; ++p) {
    const char b = text[p];
    if (escaped) {
      escaped = false;
      continue;
    }
    if (b == '\\') {
      escaped = true;
      continue;
    }
    if (quote != 0) {
      if (b == quote) quote = 0;
      continue;
    }
    if (b == '"' || b == '\'') {
      quote = b;
      continue;
    }
    if (round == 0 && square == 0 && curly == 0 && accept(b)) return p;
    switch (b) {
      case '(': ++round; break;
      case ')': round = std::max(0, round - 1); break;
      case '[': ++square; break;
      case ']': square = std::max(0, square - 1); break;
      case '{': ++curly; break;
      case '}': curly = std::max(0, curly - 1); break;
      default: break;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::size_t> find_top_level(std::string_view text, std::size_t from, std::size_t to, char separator) {
  return top_level_search(text, from, to, [separator](char b) { return b == separator; });
}

namespace {

bool is_ascii_key_byte(char c) noexcept {
  return uc::is_ascii_alnum(static_cast<unsigned char>(c)) || c == '_' || c == '"' || c == '\'' || c == '-' ||
         c == '.' || c == '/' || c == ':' || c == '[' || c == ']';
}

bool is_ascii_space(char c) noexcept { return c == ' ' || (c >= '\t' && c <= '\r'); }

enum class FieldEnd : std::uint8_t { Separator, NotAKey };

// The end of a key field: the first top-level separator, or `to`, found as
// find_top_level finds it. The field must pass the key test, so an ASCII
// byte that no key may hold, met before the separator, settles the field as
// no key at once. No trigger is a key character, so each trigger's walk
// stays within the bytes up to the next trigger.
template <class Accept>
std::pair<FieldEnd, std::size_t> key_field_end(std::string_view text, std::size_t from, std::size_t to, Accept accept) {
  int round = 0, square = 0, curly = 0;
  char quote = 0;
  bool escaped = false;
  for (std::size_t p = from; p < to; ++p) {
    const char b = text[p];
    const bool top = !escaped && quote == 0 && round == 0 && square == 0 && curly == 0;
    if (top && b != '\\' && b != '"' && b != '\'' && accept(b)) return {FieldEnd::Separator, p};
    if (static_cast<unsigned char>(b) < 0x80 && !is_ascii_key_byte(b) && !is_ascii_space(b)) {
      return {FieldEnd::NotAKey, p};
    }
    if (escaped) {
      escaped = false;
      continue;
    }
    if (quote != 0) {
      if (b == quote) quote = 0;
      continue;
    }
    if (b == '"' || b == '\'') {
      quote = b;
      continue;
    }
    switch (b) {
      case '[': ++square; break;
      case ']': square = std::max(0, square - 1); break;
      default: break;
    }
  }
  return {FieldEnd::Separator, to};
}

}  // namespace

ValueType message_type_value_type(std::string_view word) {
  const auto [start, end] = trim_white_space(word, 0, word.size());
  (void)end;
  std::string lowered(word.substr(start, std::min<std::size_t>(word.size() - start, 13)));
  for (char& c : lowered) c = ascii_lower(c);
  const std::string_view w(lowered);
  if (w.starts_with("number") || w.starts_with("plural") || w.starts_with("selectordinal")) return ValueType::Number;
  if (w.starts_with("date")) return ValueType::Date;
  if (w.starts_with("time")) return ValueType::Time;
  return ValueType::Any;
}

namespace {

// Thrown inside one scan to abort it; caught at scan_placeholders.
struct ScanAbort {
  PlaceholderError error;
};

struct Match {
  std::size_t end = 0;
  std::string_view key;
  bool key_span = false;
  std::size_t key_start = 0;
  Role role = Role::Value;
  ValueType value_type = ValueType::Any;
};

using Attempt = std::optional<Match>;

Match keyed(std::size_t end, std::string_view text, std::size_t key_start, std::size_t key_end) {
  Match m;
  m.end = end;
  m.key = text.substr(key_start, key_end - key_start);
  m.key_span = true;
  m.key_start = key_start;
  return m;
}

ValueType printf_value_type(char c) noexcept {
  switch (c) {
    case '@': case 'S': case 'j': case 'q': case 's': return ValueType::String;
    case 'A': case 'E': case 'F': case 'G': case 'a': case 'e': case 'f': case 'g': return ValueType::Float;
    case 'C': case 'c': return ValueType::Character;
    case 'T': case 't': return ValueType::Date;
    case 'X': case 'd': case 'i': case 'o': case 'u': case 'x': return ValueType::Integer;
    case 'n': case 'p': return ValueType::Pointer;
    default: return ValueType::Any;
  }
}

ValueType tilde_value_type(char c) noexcept {
  switch (ascii_lower(c)) {
    case 'a': case 's': case 'w': return ValueType::String;
    case 'b': case 'd': case 'o': case 'r': case 'x': return ValueType::Integer;
    case 'c': return ValueType::Character;
    case 'e': case 'f': case 'g': return ValueType::Float;
    default: return ValueType::Any;
  }
}

// A set of ASCII bytes, made at compile time from the literal that lists it,
// so that a membership test is a shift and a mask.
class ByteSet {
 public:
  consteval ByteSet(const char* members) {
    for (; *members != 0; ++members) {
      const auto c = static_cast<unsigned char>(*members);
      if (c < 64) {
        low_ |= std::uint64_t{1} << c;
      } else {
        high_ |= std::uint64_t{1} << (c - 64);
      }
    }
  }
  constexpr bool has(char c) const noexcept {
    const auto u = static_cast<unsigned char>(c);
    return u < 64 ? ((low_ >> u) & 1) != 0 : u < 128 && ((high_ >> (u - 64)) & 1) != 0;
  }

 private:
  std::uint64_t low_ = 0;  // bytes 0 to 63; NUL is never a member
  std::uint64_t high_ = 0;  // bytes 64 to 127
};

bool in_set(ByteSet set, char c) noexcept { return set.has(c); }

bool printf_conversion_valid(Syntax syntax, bool auto_mode, char c) noexcept {
  if (auto_mode) return in_set("ACEFGSXacdefgiopsux", c);
  switch (syntax) {
    case Syntax::ObjectiveCPrintf: return in_set("@ACEFGSXacdefgiopsuxn", c);
    case Syntax::JavascriptPrintf: return in_set("Xbcdfjosx", c);
    case Syntax::GoFormat: return in_set("EFGOTUXbcdefgopqstvx", c);
    case Syntax::ShellPrintf: return in_set("AEFGXacdefgiosux", c);
    case Syntax::LuaPrintf: return in_set("EGXcdefgioqsux", c);
    case Syntax::Modula2Printf: return in_set("cdsux", c);
    case Syntax::DFormat:
    case Syntax::OcamlPrintf: return c == '@' || (is_ascii_letter(c) && c != 'n');
    // glibc's "%m" prints the error text and takes no argument; "q" is a
    // length (long long), never a conversion.
    case Syntax::CPrintf:
    case Syntax::CxxPrintf: return in_set("ACEFGSTXabcdefgimopstuvxn", c);
    case Syntax::PerlPrintf: return in_set("ACEFGSTXabcdefgiopstuvx", c);
    // Python's own table: "r" and "a" give repr() and ascii().
    case Syntax::PythonPercent: return in_set("EFGXacdefgiorsux", c);
    // Java's Formatter: "b" and "h" (and their capitals) take any value; "n"
    // is the line separator, which takes no argument.
    case Syntax::JavaFormatter: return in_set("ABCEGHSTXabcdefghnostx", c);
    case Syntax::RubyFormat: return in_set("ABCEFGSTXabcdefgiopqstuvx", c);
    case Syntax::Librep: return in_set("SXcdosx", c);
    default: return in_set("ACEFGSTXabcdefgiopqstuvx", c);
  }
}

// The length letters a printf syntax skips before its conversion. Java,
// JavaScript and librep have none; Python ignores "h", "l" and "L"; the C
// family also takes "q" (long long).
ByteSet printf_length_letters(Syntax syntax, bool auto_mode) noexcept {
  if (auto_mode) return ByteSet("Lhjltz");
  switch (syntax) {
    case Syntax::JavaFormatter:
    case Syntax::JavascriptPrintf:
    case Syntax::Librep: return ByteSet("");
    case Syntax::PythonPercent: return ByteSet("Lhl");
    case Syntax::CPrintf:
    case Syntax::CxxPrintf:
    case Syntax::ObjectiveCPrintf:
    case Syntax::PerlPrintf: return ByteSet("Lhjlqtz");
    case Syntax::GoFormat:
    case Syntax::AwkPrintf:
    case Syntax::DFormat:
    case Syntax::OcamlPrintf: return ByteSet("Lhjlz");
    default: return ByteSet("Lhjltz");
  }
}

// Whether a printf syntax takes C99's <inttypes.h> macros ("%<PRIu64>"),
// as gettext's C and Objective-C formats do.
bool takes_inttypes_macro(Syntax syntax) noexcept {
  return syntax == Syntax::CPrintf || syntax == Syntax::CxxPrintf || syntax == Syntax::ObjectiveCPrintf;
}

// The end of an <inttypes.h> macro "<PRI" conversion size ">" opening at
// `at`, or 0: the conversion one of "diouxX", the size 8, 16, 32, 64,
// LEAST or FAST with one of those, MAX or PTR.
std::size_t inttypes_macro_end(std::string_view text, std::size_t at) noexcept {
  std::string_view rest = text.substr(at);
  if (!rest.starts_with("<PRI") || rest.size() < 6) return 0;
  if (std::string_view("diouxX").find(rest[4]) == std::string_view::npos) return 0;
  std::string_view size = rest.substr(5);
  const std::size_t close = size.find('>');
  if (close == std::string_view::npos) return 0;
  size = size.substr(0, close);
  if (size.starts_with("LEAST")) {
    size.remove_prefix(5);
  } else if (size.starts_with("FAST")) {
    size.remove_prefix(4);
  } else if (size == "MAX" || size == "PTR") {
    return at + 5 + close + 1;
  }
  if (size != "8" && size != "16" && size != "32" && size != "64") return 0;
  return at + 5 + close + 1;
}

// The flag, width and precision bytes a printf syntax skips, digits and the
// space flag aside.
ByteSet printf_flag_bytes(Syntax syntax) noexcept {
  switch (syntax) {
    case Syntax::JavaFormatter: return ByteSet("#(+,-.0<$");
    case Syntax::Librep: return ByteSet("+-.0^$");
    default: return ByteSet("#'+-0I$*.");
  }
}

// The conversions that stand for no argument: they are reported as markup.
bool printf_takes_no_argument(Syntax syntax, char c) noexcept {
  return (c == 'm' && (syntax == Syntax::CPrintf || syntax == Syntax::CxxPrintf)) ||
         (c == 'n' && syntax == Syntax::JavaFormatter);
}

// Remembers the last search for one needle, so that repeated searches from
// later positions (many unclosed openers) cost linear time in total.
class ForwardFinder {
 public:
  explicit ForwardFinder(std::string_view needle) : needle_(needle) {}
  std::size_t find(std::string_view text, std::size_t from) {
    if (valid_ && from >= searched_from_ && (found_ == std::string_view::npos || found_ >= from)) return found_;
    found_ = text.find(needle_, from);
    searched_from_ = from;
    valid_ = true;
    return found_;
  }

 private:
  std::string_view needle_;
  bool valid_ = false;
  std::size_t searched_from_ = 0;
  std::size_t found_ = std::string_view::npos;
};

// Tracks the white-space-separated word before a position for the URL guard,
// extending its walk only forward so that the guard is linear over a scan.
class WordTracker {
 public:
  // Whether the word that ends just before `at` looks like a URL or path.
  bool url_like_before(std::string_view text, std::size_t at) {
    while (walked_ < at) {
      const auto d = uc::decode(text, walked_);
      if (uc::is_white_space(d.code)) {
        reset();
      } else {
        note(d.code);
      }
      walked_ += d.length;
    }
    if (!past_lead_) return false;
    return has_scheme_ || has_query_ || has_hash_ || starts_with_slash_;
  }

 private:
  void reset() {
    past_lead_ = false;
    starts_with_slash_ = has_scheme_ = has_query_ = has_hash_ = false;
    colon_slashes_ = 0;
  }
  void note(UChar32 c) {
    if (!past_lead_) {
      if (c == '"' || c == '\'' || c == '(' || c == '<') return;
      past_lead_ = true;
      starts_with_slash_ = c == '/';
    }
    if (c == '?') has_query_ = true;
    if (c == '#') has_hash_ = true;
    // Counts a running ":" "/" "/" sequence.
    if (c == ':') {
      colon_slashes_ = 1;
    } else if (c == '/' && colon_slashes_ > 0) {
      if (++colon_slashes_ == 3) has_scheme_ = true;
    } else {
      colon_slashes_ = 0;
    }
  }

  std::size_t walked_ = 0;
  bool past_lead_ = false;
  bool starts_with_slash_ = false;
  bool has_scheme_ = false;
  bool has_query_ = false;
  bool has_hash_ = false;
  int colon_slashes_ = 0;
};

// Follows the apostrophe quoting of message-format text outside arguments,
// walking only forward. A doubled apostrophe is a literal one, inside quoted
// text and outside it. Java's MessageFormat quotes from any other single
// apostrophe; ICU only from one that comes before a brace, and leaves the
// others literal.
class ApostropheTracker {
 public:
  explicit ApostropheTracker(bool quotes_from_any) : quotes_from_any_(quotes_from_any) {}

  // Whether the byte at `at` lies in quoted text.
  bool quoted_at(std::string_view text, std::size_t at) {
    const std::size_t n = text.size();
    while (walked_ < at) {
      const void* found = std::memchr(text.data() + walked_, '\'', at - walked_);
      if (found == nullptr) {
        walked_ = at;
        break;
      }
      const std::size_t q = static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
      const char next = q + 1 < n ? text[q + 1] : '\0';
      if (next == '\'') {
        walked_ = q + 2;
        continue;
      }
      if (quoted_) {
        quoted_ = false;
      } else if (quotes_from_any_ || next == '{' || next == '}') {
        quoted_ = true;
      }
      walked_ = q + 1;
    }
    return quoted_;
  }
  // An accepted placeholder's bytes are not message text.
  void skip_to(std::size_t end) noexcept { walked_ = std::max(walked_, end); }

 private:
  bool quotes_from_any_;
  bool quoted_ = false;
  std::size_t walked_ = 0;
};

// The last bracket scan: where it started, how many bytes it examined and
// what it found. The depth after each of those bytes, and whether the scan
// stood outside quotes and escapes there, is only needed when a later scan
// starts inside that range, which needs another opener there; the scan
// records it only once it meets one, so the common scan records nothing.
struct BracketTrace {
  static constexpr std::size_t kMaxRecorded = std::size_t{1} << 20;
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  std::size_t open = kNone;
  char opener = 0;
  char closer = 0;
  std::optional<std::size_t> result;
  std::size_t length = 0;  // bytes examined, the closer included
  bool built = false;
  std::vector<std::uint32_t> depth;
  std::vector<std::uint8_t> clean;
  std::vector<std::size_t> next_lower;

  void reset(std::size_t at, char open_bracket, char close_bracket) {
    open = at;
    opener = open_bracket;
    closer = close_bracket;
    length = 0;
    built = false;
    result.reset();
  }
  void invalidate() { open = kNone; }
  void start_recording() {
    depth.clear();
    clean.clear();
    next_lower.clear();
    built = true;
  }
  void record(std::uint64_t d, bool is_clean) {
    // Past kMaxRecorded bytes the trace is never used (see covers), and the
    // depth of a recorded byte is at most the count of bytes before it.
    if (depth.size() >= kMaxRecorded) return;
    depth.push_back(static_cast<std::uint32_t>(d));
    clean.push_back(is_clean ? 1 : 0);
  }
  // Whether a scan from `at` can be answered: the last scan examined that
  // position, and its range is short enough to be kept.
  bool covers(std::size_t at, char bracket) const {
    return open != kNone && bracket == opener && at >= open && at - open < length && length <= kMaxRecorded;
  }
  bool clean_at(std::string_view text, std::size_t i) {
    build(text);
    return clean[i] != 0;
  }
  std::optional<std::size_t> close_from(std::string_view text, std::size_t i) {
    build(text);
    if (next_lower.empty()) {
      // Next strictly smaller depth, by a monotonic stack.
      next_lower.assign(depth.size(), kNone);
      std::vector<std::size_t> stack;
      for (std::size_t j = 0; j < depth.size(); ++j) {
        while (!stack.empty() && depth[j] < depth[stack.back()]) {
          next_lower[stack.back()] = j;
          stack.pop_back();
        }
        stack.push_back(j);
      }
    }
    if (next_lower[i] == kNone) return std::nullopt;  // the last scan ran to the end too
    return open + next_lower[i];
  }

 private:
  // Replays the scan over the bytes it examined, when it did not record them
  // (it met no limit there).
  void build(std::string_view text) {
    if (built) return;
    built = true;
    depth.clear();
    clean.clear();
    next_lower.clear();
    depth.reserve(length);
    clean.reserve(length);
    std::uint32_t d = 0;
    char quote = 0;
    bool escaped = false;
    for (std::size_t p = open; p < open + length; ++p) {
      const char b = text[p];
      if (escaped) {
        escaped = false;
      } else if (b == '\\') {
        escaped = true;
      } else if (quote != 0) {
        if (b == quote) quote = 0;
      } else if (b == '"' || b == '\'') {
        quote = b;
      } else if (b == opener) {
        ++d;
      } else if (b == closer) {
        if (--d == 0) {
          depth.push_back(0);
          clean.push_back(0);
          break;
        }
      }
      depth.push_back(d);
      clean.push_back(!escaped && quote == 0 ? 1 : 0);
    }
  }
};

bool is_hex(char c) noexcept { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

constexpr auto kTriggers = [] {
  std::array<bool, 256> table{};
  for (unsigned char c : std::string_view("{$%\\~")) table[c] = true;
  return table;
}();

#if defined(__SSE2__)
// 0xFF in every byte of the 16 at `p` that is a trigger, 0 elsewhere.
inline __m128i trigger_bytes(const char* p) noexcept {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  __m128i hit = _mm_cmpeq_epi8(v, _mm_set1_epi8('{'));
  // "$" and "%" are 0x24 and 0x25, the only bytes that are 0x25 with the
  // low bit set.
  static_assert(('$' | 1) == '%');
  hit = _mm_or_si128(hit, _mm_cmpeq_epi8(_mm_or_si128(v, _mm_set1_epi8(1)), _mm_set1_epi8('%')));
  hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
  hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8('~')));
  return hit;
}

// A bit for every byte of the 16 at `p` that is a trigger.
inline unsigned trigger_mask(const char* p) noexcept {
  return static_cast<unsigned>(_mm_movemask_epi8(trigger_bytes(p)));
}
#endif

// The position of the first trigger at or after `from`, or the size of the
// text when there is none.
std::size_t find_trigger(std::string_view text, std::size_t from) noexcept {
  const char* data = text.data();
  const std::size_t n = text.size();
  std::size_t i = from;
  // Runs of triggers (a text of openers) are common enough to test the first
  // byte on its own.
  if (i < n && kTriggers[static_cast<unsigned char>(data[i])]) return i;
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16) {
    if (const unsigned mask = trigger_mask(data + i)) return i + static_cast<std::size_t>(__builtin_ctz(mask));
  }
  if (i < n && n >= 16) {
    // The last partial block, read as the final 16 bytes with the bytes
    // before `i` masked off.
    const std::size_t last = n - 16;
    const unsigned mask = trigger_mask(data + last) >> (i - last);
    return mask != 0 ? i + static_cast<std::size_t>(__builtin_ctz(mask)) : n;
  }
#endif
  for (; i < n; ++i) {
    if (kTriggers[static_cast<unsigned char>(data[i])]) return i;
  }
  return n;
}

std::size_t count_triggers(std::string_view text) noexcept {
  const char* data = text.data();
  const std::size_t n = text.size();
  std::size_t i = 0, count = 0;
#if defined(__SSE2__)
  // Each byte lane counts its hits (a hit is -1, so subtracting adds one)
  // for up to 255 blocks; the lanes are then summed.
  while (i + 16 <= n) {
    __m128i lanes = _mm_setzero_si128();
    for (int blocks = 0; blocks < 255 && i + 16 <= n; ++blocks, i += 16) {
      lanes = _mm_sub_epi8(lanes, trigger_bytes(data + i));
    }
    const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
    count += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) + static_cast<std::size_t>(_mm_extract_epi16(sums, 4));
  }
#endif
  for (; i < n; ++i) count += kTriggers[static_cast<unsigned char>(data[i])] ? 1 : 0;
  return count;
}

// The syntaxes tried for each family, in order, in one small table: the
// syntaxes grouped by family, and where each family's group starts.
class TriedSyntaxes {
 public:
  // `syntaxes` in the order in which they are tried within a family.
  void assign(std::span<const Syntax> syntaxes) noexcept {
    std::array<std::uint8_t, kSyntaxCount> families;
    std::array<std::uint8_t, kFamilyCount> counts{};
    for (std::size_t i = 0; i < syntaxes.size(); ++i) {
      families[i] = static_cast<std::uint8_t>(family_of(syntaxes[i]));
      ++counts[families[i]];
    }
    std::array<std::uint8_t, kFamilyCount> next;
    first_[0] = 0;
    for (std::size_t f = 0; f < kFamilyCount; ++f) {
      next[f] = first_[f];
      first_[f + 1] = static_cast<std::uint8_t>(first_[f] + counts[f]);
    }
    for (std::size_t i = 0; i < syntaxes.size(); ++i) list_[next[families[i]]++] = syntaxes[i];
  }
  bool empty(Family family) const noexcept {
    const auto f = static_cast<std::size_t>(family);
    return first_[f] == first_[f + 1];
  }
  std::span<const Syntax> of(Family family) const noexcept {
    const auto f = static_cast<std::size_t>(family);
    return {list_.data() + first_[f], list_.data() + first_[f + 1]};
  }

 private:
  std::array<Syntax, kSyntaxCount> list_{};
  std::array<std::uint8_t, kFamilyCount + 1> first_{};
};

// The bytes that a bracket scan has to look at, for each bracket pair.
constexpr auto scan_bytes(char opener, char closer) {
  std::array<bool, 256> table{};
  for (unsigned char c : {static_cast<unsigned char>('\\'), static_cast<unsigned char>('"'),
                          static_cast<unsigned char>('\''), static_cast<unsigned char>(opener),
                          static_cast<unsigned char>(closer)}) {
    table[c] = true;
  }
  return table;
}
constexpr auto kBraceScanBytes = scan_bytes('{', '}');
constexpr auto kParenScanBytes = scan_bytes('(', ')');

class Scanner {
 public:
  Scanner(std::string_view text, const PlaceholderOptions& options) : text_(text), options_(options) {
    explicit_ = !options.syntaxes.empty();
    auto excluded = [&](Syntax s) {
      return std::find(options.excluded_syntaxes.begin(), options.excluded_syntaxes.end(), s) !=
             options.excluded_syntaxes.end();
    };
    constexpr Syntax kDefaults[] = {Syntax::CPrintf, Syntax::PythonBrace, Syntax::EcmascriptTemplate,
                                    Syntax::QtArg,   Syntax::Fluent,      Syntax::Mustache};
    if (!explicit_ && options.auto_detect && options.excluded_syntaxes.empty()) {
      // The most frequent case gets the same table every time, built once.
      static const TriedSyntaxes kAllDefaults = [&] {
        TriedSyntaxes table;
        table.assign(kDefaults);
        return table;
      }();
      tried_ = kAllDefaults;
    } else {
      // The enabled list holds each syntax once, so the tried ones always fit.
      std::array<Syntax, kSyntaxCount> kept;
      std::size_t count = 0;
      if (explicit_) {
        for (Syntax s : options.syntaxes) {
          if (!excluded(s) && count < kept.size()) kept[count++] = s;
        }
      } else if (options.auto_detect) {
        for (Syntax s : kDefaults) {
          if (!excluded(s)) kept[count++] = s;
        }
      }
      tried_.assign(std::span<const Syntax>(kept.data(), count));
    }
    auto_mode_ = !explicit_ && options.auto_detect;
    const auto brace = tried_.of(Family::Brace);
    perl_brace_ = std::find(brace.begin(), brace.end(), Syntax::PerlBrace) != brace.end();
    percent_escapes_ = tries(Family::Printf) || tries(Family::ObjectPascal) || tries(Family::Boost) ||
                       tries(Family::Compiler);
  }

  std::vector<PlaceholderSpan> run() {
    if (text_.size() > options_.max_input_bytes) {
      throw ScanAbort{PlaceholderError::input_too_large(text_.size(), options_.max_input_bytes)};
    }
    constexpr std::size_t kShortText = 256;
    const std::size_t n = text_.size();
    // Every placeholder starts at a trigger, so their count bounds the list;
    // reserving it at the first placeholder spares the copies of a growing
    // list, and a text without placeholders allocates nothing. A short text
    // gets a few slots without the extra pass.
    const std::size_t slots = n <= kShortText ? std::size_t{4} : count_triggers(text_);
    first_reserve_ = static_cast<std::size_t>(std::min<std::uint64_t>(slots, options_.max_occurrences + 1));
    std::size_t p = 0;
    while (p < n) {
      // Only ASCII bytes trigger, and no UTF-8 continuation or lead byte is
      // ASCII, so stepping bytewise keeps every stop on a character boundary.
      p = find_trigger(text_, p);
      if (p >= n) break;
      p = dispatch(p);
    }
    return std::move(found_);
  }

 private:
  bool tries(Family family) const noexcept { return !tried_.empty(family); }
  char at(std::size_t i) const noexcept { return i < text_.size() ? text_[i] : '\0'; }
  bool has(std::size_t i) const noexcept { return i < text_.size(); }

  // Returns the position to continue from.
  std::size_t dispatch(std::size_t p) {
    const char c = text_[p];
    // A brace right after a "$" is reached only when no "${...}" matched
    // there (one that matches is passed whole): the braces inside are then
    // scanned as they would be without the sign, so "${name}" holds the
    // brace field "{name}" where only brace formats are tried.
    switch (c) {
      case '{':
        if (at(p + 1) == '{') {
          // Perl's brace format has no doubled-brace escape: "{{name}}"
          // holds "{name}".
          if (!tries(Family::Mustache)) return perl_brace_ ? p + 1 : p + 2;
          if (try_family(Family::Mustache, p)) return last_end_;
          return p + 1;
        }
        if (try_family(Family::Message2, p) || try_family(Family::Fluent, p) || try_family(Family::Message, p) ||
            try_family(Family::Brace, p)) {
          return last_end_;
        }
        return p + 1;
      case '$':
        if (try_family(Family::Ecmascript, p) || try_family(Family::Shell, p)) return last_end_;
        return p + 1;
      case '%':
        if (at(p + 1) == '%') {
          // "%%" is the escaped percent sign of every percent-directive
          // language, so neither sign starts a directive there; Qt's %N
          // argument markers have no such escape.
          return percent_escapes_ ? p + 2 : p + 1;
        }
        if (auto_mode_ && url_guard(p)) return p + 1;
        if (try_family(Family::Printf, p) || try_family(Family::ObjectPascal, p) || try_family(Family::Compiler, p) ||
            try_family(Family::Boost, p) || try_family(Family::Qt, p)) {
          return last_end_;
        }
        return p + 1;
      case '\\':
        if (at(p + 1) == '(' && try_family(Family::Swift, p)) return last_end_;
        return p + 1;
      case '~':
        // "~~" is the escaped tilde of the Lisp-family directives.
        if (at(p + 1) == '~') return tries(Family::Tilde) ? p + 2 : p + 1;
        if (try_family(Family::Tilde, p)) return last_end_;
        return p + 1;
      default: return p + 1;
    }
  }

  bool url_guard(std::size_t p) {
    if (!(has(p + 2) && is_hex(text_[p + 1]) && is_hex(text_[p + 2]))) return false;
    return words_.url_like_before(text_, p);
  }

  bool try_family(Family family, std::size_t p) {
    for (Syntax syntax : tried_.of(family)) {
      if (const Attempt m = attempt(syntax, family, p)) {
        accept(syntax, family, p, *m);
        return true;
      }
    }
    return false;
  }

  void accept(Syntax syntax, Family family, std::size_t p, const Match& m) {
    if (m.end - p > options_.max_placeholder_bytes) {
      throw ScanAbort{PlaceholderError::placeholder_too_large(p, options_.max_placeholder_bytes)};
    }
    if (found_.capacity() == 0) found_.reserve(first_reserve_);
    PlaceholderSpan& span = found_.emplace_back();
    span.syntax = syntax;
    span.role = m.role;
    span.value_type = m.value_type;
    span.start_byte = p;
    span.end_byte = m.end;
    span.key_span_present = m.key_span;
    if (m.key_span) {
      span.key_start_byte = m.key_start;
      span.key_end_byte = m.key_start + m.key.size();
    }
    if (m.key.empty()) {
      span.implicit_key = true;
      span.implicit_number = counters_[static_cast<std::size_t>(family)]++;
    } else {
      // A key without a span is never reported: every named key is a slice.
      span.key_start_byte = m.key_start;
      span.key_end_byte = m.key_start + m.key.size();
    }
    if (found_.size() > options_.max_occurrences) {
      throw ScanAbort{PlaceholderError::occurrence_limit(options_.max_occurrences)};
    }
    last_end_ = m.end;
    java_quotes_.skip_to(m.end);
    icu_quotes_.skip_to(m.end);
  }

  Attempt attempt(Syntax syntax, Family family, std::size_t p) {
    switch (family) {
      case Family::Printf: return scan_printf(syntax, p);
      case Family::Brace: return syntax == Syntax::PerlBrace ? scan_perl_brace(p) : scan_brace_field(syntax, p);
      case Family::Message: {
        ApostropheTracker& quotes = syntax == Syntax::JavaMessageFormat ? java_quotes_ : icu_quotes_;
        if (quotes.quoted_at(text_, p)) return std::nullopt;
        return scan_message(p);
      }
      case Family::Message2: return scan_message2(p);
      case Family::Qt: return scan_numbered_percent(syntax, p);
      case Family::ObjectPascal: return scan_object_pascal(p);
      case Family::Boost: return scan_boost(p);
      case Family::Tilde: return scan_tilde(p);
      case Family::Fluent: return scan_fluent(p);
      case Family::Mustache: return at(p + 1) == '{' ? scan_mustache(p) : std::nullopt;
      case Family::Ecmascript: return at(p + 1) == '{' ? scan_dollar_brace(syntax, p) : std::nullopt;
      case Family::Shell: return scan_shell(syntax, p);
      case Family::Swift: return scan_swift(p);
      case Family::Compiler: return syntax == Syntax::GccInternal ? scan_gcc(p) : scan_gfc(p);
    }
    return std::nullopt;
  }

  // The bracket scan from `open`: the position of the matching closer.
  //
  // A scan started at a later opener that the last scan passed outside any
  // quote and escape runs exactly like that scan from there on, only at a
  // higher depth, so its closer is the first later position where the last
  // scan's depth falls below its depth there. Answering such scans from the
  // last scan's depth trace keeps runs of openers that all reach one distant
  // closer (escaped or quoted openers, which every trigger scans anew) from
  // costing the bracket length once per opener.
  std::optional<std::size_t> bracket_scan(std::size_t open, char opener, char closer) {
    if (trace_.covers(open, opener)) {
      const std::size_t i = open - trace_.open;
      std::optional<std::optional<std::size_t>> reused;
      if (i == 0) {
        reused = trace_.result;
      } else if (trace_.clean_at(text_, i)) {
        reused = trace_.close_from(text_, i);
      }
#ifdef VARNO_PLACEHOLDER_CHECK_REUSE
      // Fuzzing builds check every reused answer against a fresh scan.
      if (reused) {
        BracketTrace kept = trace_;
        if (bracket_scan_traced(open, opener, closer) != *reused) std::abort();
        trace_ = std::move(kept);
      }
#endif
      if (reused) return *reused;
    }
    return bracket_scan_traced(open, opener, closer);
  }

  // Where a bracket scan stands between two bytes.
  struct BracketState {
    std::uint64_t depth = 0;
    char quote = 0;
    bool escaped = false;
  };

  // One byte of a bracket scan: true when it closes the bracket at `open`.
  // Backslashes escape the next byte, quotes hide brackets until they close.
  [[gnu::always_inline]] bool bracket_step(BracketState& state, char b, char opener, char closer, std::size_t open) {
    if (state.escaped) {
      state.escaped = false;
    } else if (b == '\\') {
      state.escaped = true;
    } else if (state.quote != 0) {
      if (b == state.quote) state.quote = 0;
    } else if (b == '"' || b == '\'') {
      state.quote = b;
    } else if (b == opener) {
      if (state.depth + 1 > options_.max_nesting) {
        trace_.invalidate();
        throw ScanAbort{PlaceholderError::nesting_limit(open, options_.max_nesting)};
      }
      ++state.depth;
    } else if (b == closer) {
      return --state.depth == 0;
    }
    return false;
  }

  std::optional<std::size_t> bracket_scan_traced(std::size_t open, char opener, char closer) {
    trace_.reset(open, opener, closer);
    BracketState state;
    const std::size_t n = text_.size();
    const std::uint64_t limit = options_.max_placeholder_bytes;
    const char* data = text_.data();
    // The scan may examine the bytes up to `limit` past the opener; meeting
    // the next one fails the scan.
    const std::size_t room = n - open;
    const std::size_t stop = open + (limit < room ? static_cast<std::size_t>(limit) + 1 : room);
    const auto& special = opener == '{' ? kBraceScanBytes : kParenScanBytes;
    for (std::size_t p = open; p < stop; ++p) {
      const char b = data[p];
      if (!special[static_cast<unsigned char>(b)]) {
        // No bracket, quote or backslash: it only ends an escape.
        state.escaped = false;
        continue;
      }
      // A later scan can start only at another opener inside this range;
      // from the first one on, the scan is run again with its trace kept.
      if (b == opener && p > open) return bracket_scan_recorded(open, opener, closer, stop);
      if (bracket_step(state, b, opener, closer, open)) {
        trace_.length = p - open + 1;
        trace_.result = p;
        return p;
      }
    }
    if (stop < n) {
      trace_.invalidate();
      throw ScanAbort{PlaceholderError::placeholder_too_large(open, limit)};
    }
    trace_.length = n - open;
    trace_.result = std::nullopt;
    return std::nullopt;
  }

  // The same scan, recording its depth and state after every byte.
  std::optional<std::size_t> bracket_scan_recorded(std::size_t open, char opener, char closer, std::size_t stop) {
    trace_.start_recording();
    BracketState state;
    const std::size_t n = text_.size();
    const char* data = text_.data();
    for (std::size_t p = open; p < stop; ++p) {
      if (bracket_step(state, data[p], opener, closer, open)) {
        trace_.record(0, false);
        trace_.length = p - open + 1;
        trace_.result = p;
        return p;
      }
      trace_.record(state.depth, !state.escaped && state.quote == 0);
    }
    if (stop < n) {
      trace_.invalidate();
      throw ScanAbort{PlaceholderError::placeholder_too_large(open, options_.max_placeholder_bytes)};
    }
    trace_.length = n - open;
    trace_.result = std::nullopt;
    return std::nullopt;
  }

  Attempt scan_mustache(std::size_t p) {
    const bool triple = at(p + 2) == '{';
    const std::size_t open_len = triple ? 3 : 2;
    ForwardFinder& finder = triple ? close_triple_ : close_double_;
    const std::size_t close = finder.find(text_, p + open_len);
    if (close == std::string_view::npos) return std::nullopt;
    const std::size_t end = close + open_len;
    if (end - p > options_.max_placeholder_bytes) {
      throw ScanAbort{PlaceholderError::placeholder_too_large(p, options_.max_placeholder_bytes)};
    }
    auto [s, e] = trim_white_space(text_, p + open_len, close);
    if (s == e) return std::nullopt;
    Role role = Role::Value;
    const char first = text_[s];
    if (first == '!') return std::nullopt;
    if (first == '#' || first == '/' || first == '>' || first == '^' || first == '&') {
      role = first == '&' ? Role::Value : Role::Markup;
      std::tie(s, e) = trim_white_space(text_, s + 1, e);
    }
    if (!is_key_text(text_.substr(s, e - s))) return std::nullopt;
    Match m = keyed(end, text_, s, e);
    m.role = role;
    return m;
  }

  Attempt scan_message2(std::size_t p) {
    const char sigil = at(p + 1);
    if (sigil != '$' && sigil != '#' && sigil != '/') return std::nullopt;
    const auto close = bracket_scan(p, '{', '}');
    if (!close) return std::nullopt;
    const std::size_t name_start = p + 2;
    const std::size_t name_end = name_start + identifier_run_end(text_.substr(name_start, *close - name_start));
    if (name_end == name_start) return std::nullopt;
    Match m = keyed(*close + 1, text_, name_start, name_end);
    m.role = sigil == '$' ? Role::Value : Role::Markup;
    m.value_type = message_type_value_type(text_.substr(name_end, *close - name_end));
    return m;
  }

  Attempt scan_fluent(std::size_t p) {
    const auto close = bracket_scan(p, '{', '}');
    if (!close) return std::nullopt;
    std::size_t i = p + 1;
    while (i < *close && (text_[i] == '\t' || text_[i] == '\n' || text_[i] == '\f' || text_[i] == '\r' ||
                          text_[i] == ' ')) {
      ++i;
    }
    if (i >= *close || text_[i] != '$') return std::nullopt;
    const std::size_t name_start = i + 1;
    const std::size_t name_end = name_start + identifier_run_end(text_.substr(name_start, *close - name_start));
    if (name_end == name_start) return std::nullopt;
    Match m = keyed(*close + 1, text_, name_start, name_end);
    if (text_.substr(name_end, *close - name_end).find("->") != std::string_view::npos) m.role = Role::Selector;
    return m;
  }

  Attempt scan_message(std::size_t p) {
    const auto close = bracket_scan(p, '{', '}');
    if (!close) return std::nullopt;
    const std::size_t c = *close;
    const auto [how, name_end] = key_field_end(text_, p + 1, c, [](char b) { return b == ','; });
    if (how == FieldEnd::NotAKey) return std::nullopt;
    const std::optional<std::size_t> comma = name_end < c ? std::optional(name_end) : std::nullopt;
    const auto [ns, ne] = trim_white_space(text_, p + 1, name_end);
    if (!is_key_text(text_.substr(ns, ne - ns))) return std::nullopt;
    Match m = keyed(c + 1, text_, ns, ne);
    if (comma) {
      const std::string_view type = text_.substr(*comma + 1, c - *comma - 1);
      const auto ts = trim_white_space(type, 0, type.size()).first;
      const std::string_view rest = type.substr(ts);
      if (rest.starts_with("plural") || rest.starts_with("select")) m.role = Role::Selector;
      m.value_type = message_type_value_type(type);
    }
    return m;
  }

  Attempt scan_brace_field(Syntax syntax, std::size_t p) {
    const auto close = bracket_scan(p, '{', '}');
    if (!close) return std::nullopt;
    const std::size_t c = *close;
    const auto [how, field_end] =
        key_field_end(text_, p + 1, c, [](char b) { return b == '!' || b == ':' || b == ','; });
    if (how == FieldEnd::NotAKey) return std::nullopt;
    const auto [fs, fe] = trim_white_space(text_, p + 1, field_end);
    Match m;
    m.end = c + 1;
    if (fs == fe) {
      if (syntax != Syntax::CxxStdFormat && syntax != Syntax::PythonBrace && syntax != Syntax::RustFormat) {
        return std::nullopt;
      }
    } else {
      const std::string_view field = text_.substr(fs, fe - fs);
      const bool digits = std::all_of(field.begin(), field.end(), is_digit);
      if (!digits && !is_key_text(field)) return std::nullopt;
      m = keyed(c + 1, text_, fs, fe);
    }
    bool number = false, integer = false, string = false;
    for (std::size_t i = field_end; i < c; ++i) {
      const char b = ascii_lower(text_[i]);
      number = number || b == '%' || b == 'f' || b == 'e';
      integer = integer || b == 'd' || b == 'x' || b == 'o';
      string = string || b == 's';
    }
    m.value_type = number ? ValueType::Number : integer ? ValueType::Integer : string ? ValueType::String : ValueType::Any;
    return m;
  }

  // "{name}", the name an ASCII identifier, with nothing else inside.
  Attempt scan_perl_brace(std::size_t p) {
    const char first = at(p + 1);
    if (!(is_ascii_letter(first) || first == '_')) return std::nullopt;
    std::size_t i = p + 2;
    while (i < text_.size() && (is_ascii_letter(text_[i]) || is_digit(text_[i]) || text_[i] == '_')) ++i;
    if (at(i) != '}') return std::nullopt;
    return keyed(i + 1, text_, p + 1, i);
  }

  Attempt scan_dollar_brace(Syntax syntax, std::size_t p) {
    const auto close = bracket_scan(p + 1, '{', '}');
    if (!close) return std::nullopt;
    const auto [s, e] = trim_white_space(text_, p + 2, *close);
    std::size_t i = s;
    while (i < e) {
      const auto d = uc::decode(text_.substr(0, e), i);
      if (!(d.code == '.' || uc::is_identifier_char(d.code))) break;
      i += d.length;
    }
    if (i == s) return std::nullopt;
    if (syntax == Syntax::EcmascriptTemplate) {
      const auto [rs, re] = trim_white_space(text_, i, e);
      if (rs != re) return std::nullopt;
    }
    return keyed(*close + 1, text_, s, i);
  }

  Attempt scan_shell(Syntax syntax, std::size_t p) {
    const char next = at(p + 1);
    if (next == '{') return scan_dollar_brace(syntax, p);
    if (!(is_ascii_letter(next) || next == '_')) return std::nullopt;
    std::size_t i = p + 2;
    while (i < text_.size() && (is_ascii_letter(text_[i]) || is_digit(text_[i]) || text_[i] == '_')) ++i;
    return keyed(i, text_, p + 1, i);
  }

  ForwardFinder& finder_for(char closer) {
    switch (closer) {
      case '}': return close_brace_;
      case ')': return close_paren_;
      case '>': return close_angle_;
      default: return close_square_;
    }
  }

  Attempt scan_printf(Syntax syntax, std::size_t p) {
    std::size_t q = p + 1;
    if (!has(q)) return std::nullopt;
    Match m;
    const char lead = text_[q];
    char closer = 0;
    if (syntax == Syntax::RubyFormat && lead == '{') closer = '}';
    if (syntax == Syntax::PythonPercent && lead == '(') closer = ')';
    if (syntax == Syntax::RubyFormat && lead == '<') closer = '>';
    if (syntax == Syntax::GoFormat && lead == '[') closer = ']';
    std::size_t i = q;
    if (closer != 0) {
      const std::size_t close = finder_for(closer).find(text_, q + 1);
      if (close == std::string_view::npos) return std::nullopt;
      const std::string_view inner = text_.substr(q + 1, close - q - 1);
      if (closer == ']') {
        if (!std::all_of(inner.begin(), inner.end(), is_digit)) return std::nullopt;
      } else if (!is_key_text(inner)) {
        return std::nullopt;
      }
      m = keyed(close + 1, text_, q + 1, close);
      if (closer == '}') return m;
      i = close + 1;
    } else {
      std::size_t d = q;
      while (d < text_.size() && is_digit(text_[d])) ++d;
      if (d > q && at(d) == '$') {
        m = keyed(0, text_, q, d);
        i = d + 1;
      }
    }
    const ByteSet lengths = printf_length_letters(syntax, auto_mode_);
    const ByteSet flags = printf_flag_bytes(syntax);
    while (i < text_.size()) {
      const char b = text_[i];
      if (b == '<' && syntax == Syntax::RubyFormat && !m.key_span) {
        // Ruby lets flags, width and precision come before "<name>".
        const std::size_t close = finder_for('>').find(text_, i + 1);
        if (close == std::string_view::npos) return std::nullopt;
        if (!is_key_text(text_.substr(i + 1, close - i - 1))) return std::nullopt;
        m = keyed(0, text_, i + 1, close);
        i = close + 1;
        continue;
      }
      if (b == '<' && takes_inttypes_macro(syntax)) {
        // C99's <inttypes.h> macro in the place of length and conversion:
        // "%<PRIuMAX>", which gettext expands for the platform.
        const std::size_t end = inttypes_macro_end(text_, i);
        if (end == 0) return std::nullopt;
        m.value_type = printf_value_type(text_[i + 4]);
        m.role = Role::Value;
        m.end = end;
        return m;
      }
      const bool skip = is_digit(b) || flags.has(b) || (b == ' ' && explicit_) || lengths.has(b);
      if (!skip) break;
      ++i;
    }
    if (i >= text_.size()) return std::nullopt;
    const char conversion = text_[i];
    if (!printf_conversion_valid(syntax, auto_mode_, conversion)) return std::nullopt;
    m.value_type = printf_value_type(conversion);
    if (syntax == Syntax::PythonPercent && (conversion == 'r' || conversion == 'a')) m.value_type = ValueType::String;
    m.role = Role::Value;
    if (!auto_mode_ && printf_takes_no_argument(syntax, conversion)) {
      m.role = Role::Markup;
      m.value_type = ValueType::Any;
    }
    m.end = i + 1;
    if ((conversion == 't' || conversion == 'T') && is_ascii_letter(at(i + 1))) m.end = i + 2;
    return m;
  }

  Attempt scan_object_pascal(std::size_t p) {
    std::size_t i = p + 1;
    Match m;
    std::size_t d = i;
    while (d < text_.size() && is_digit(text_[d])) ++d;
    if (d > i && at(d) == ':') {
      m = keyed(0, text_, i, d);
      i = d + 1;
    }
    if (at(i) == '-') ++i;
    while (i < text_.size() && (is_digit(text_[i]) || text_[i] == '*' || text_[i] == '.')) ++i;
    if (!has(i) || !in_set("duxXeEfFgGmnps", text_[i])) return std::nullopt;
    m.value_type = printf_value_type(text_[i]);
    m.end = i + 1;
    return m;
  }

  // A leading "N$" argument number: its digits become the key, and the
  // position moves past the "$".
  void positional_key(std::size_t& i, Match& m) const {
    std::size_t d = i;
    while (d < text_.size() && is_digit(text_[d])) ++d;
    if (d > i && at(d) == '$') {
      m = keyed(0, text_, i, d);
      i = d + 1;
    }
  }

  Attempt scan_gcc(std::size_t p) {
    std::size_t i = p + 1;
    Match m;
    positional_key(i, m);
    const std::string_view rest = text_.substr(std::min(i, text_.size()));
    if (rest.starts_with("ll")) {
      i += 2;
    } else if (!rest.empty() && in_set("ltwz", rest[0])) {
      i += 1;
    }
    for (char optional : {'q', '+', '#'}) {
      if (at(i) == optional) ++i;
    }
    if (text_.size() - std::min(i, text_.size()) >= 3 && text_.substr(i, 3) == ".*s") i += 2;
    if (!has(i)) return std::nullopt;
    const char c = text_[i];
    if (!in_set("'<>@ACDEFHILOPQRSTVXZcdefimoprsuvx{}", c)) return std::nullopt;
    // "%m" is the text of errno and, like the quoting markers, takes no argument.
    m.role = in_set("'<>Rmr{}", c) ? Role::Markup : Role::Value;
    m.value_type = printf_value_type(c);
    m.end = i + 1;
    return m;
  }

  Attempt scan_gfc(std::size_t p) {
    std::size_t i = p + 1;
    if (at(i) == 'l') ++i;
    if (!has(i) || !in_set("CLcdisu", text_[i])) return std::nullopt;
    Match m;
    m.value_type = printf_value_type(text_[i]);
    m.end = i + 1;
    return m;
  }

  // Boost.Format: "%N%", a printf directive such as "%s" or "%1$s", or one
  // between bars, "%|1$s|", whose conversion is optional.
  Attempt scan_boost(std::size_t p) {
    std::size_t d = p + 1;
    while (d < text_.size() && is_digit(text_[d])) ++d;
    if (d > p + 1 && at(d) == '%') return keyed(d + 1, text_, p + 1, d);
    const bool barred = at(p + 1) == '|';
    std::size_t i = barred ? p + 2 : p + 1;
    Match m;
    positional_key(i, m);
    constexpr ByteSet kFlags("#'+-0=_.");
    constexpr ByteSet kLengths("Lhjlqtz");
    while (i < text_.size() && (is_digit(text_[i]) || kFlags.has(text_[i]) || kLengths.has(text_[i]) ||
                                (text_[i] == ' ' && explicit_))) {
      ++i;
    }
    const char c = at(i);
    const bool converted = in_set("ACEFGSXacdefgiopsux", c);
    if (converted) m.value_type = printf_value_type(c);
    if (!barred) {
      if (!converted) return std::nullopt;
      m.end = i + 1;
      return m;
    }
    const std::size_t close = converted ? i + 1 : i;
    if (at(close) != '|' || close == p + 2) return std::nullopt;
    m.end = close + 1;
    return m;
  }

  Attempt scan_numbered_percent(Syntax syntax, std::size_t p) {
    if (syntax == Syntax::Smalltalk || syntax == Syntax::Ycp) {
      const char c = at(p + 1);
      if (c < '1' || c > '9') return std::nullopt;
      return keyed(p + 2, text_, p + 1, p + 2);
    }
    std::size_t i = p + 1;
    if (at(i) == 'L') ++i;
    // Qt's arg() markers run from %1 to %99: "%100" is "%10" and a "0".
    const bool qt = syntax == Syntax::QtArg || syntax == Syntax::QtPlural;
    std::size_t d = i;
    while (d < text_.size() && is_digit(text_[d]) && !(qt && d - i == 2)) ++d;
    if (d > i) return keyed(d, text_, i, d);
    if (syntax == Syntax::QtPlural && explicit_ && at(i) == 'n') {
      Match m = keyed(i + 1, text_, i, i + 1);
      m.role = Role::Selector;
      m.value_type = ValueType::Count;
      return m;
    }
    return std::nullopt;
  }

  Attempt scan_swift(std::size_t p) {
    const auto close = bracket_scan(p + 1, '(', ')');
    if (!close) return std::nullopt;
    const auto [s, e] = trim_white_space(text_, p + 2, *close);
    if (s == e) return std::nullopt;
    return keyed(*close + 1, text_, s, e);
  }

  // A Lisp-style directive: comma-separated prefix parameters (a signed
  // number, "'" and any one character, "v" or "V" for an argument, "#" for
  // the count of the remaining ones), the ":" and "@" modifiers, then the
  // directive character.
  Attempt scan_tilde(std::size_t p) {
    std::size_t i = p + 1;
    // Parameters are taken one after another; a comma between them is
    // optional where the next one cannot be mistaken for the last.
    while (true) {
      const std::size_t before = i;
      const char c = at(i);
      if ((c == '+' || c == '-') && is_digit(at(i + 1))) ++i;
      if (is_digit(at(i))) {
        while (is_digit(at(i))) ++i;
      } else if (c == '\'' && has(i + 1)) {
        i += 1 + uc::decode(text_, i + 1).length;
      } else if (c == 'v' || c == 'V' || c == '#') {
        ++i;
      }
      if (at(i) == ',') {
        ++i;
      } else if (i == before) {
        break;
      }
    }
    while (at(i) == ':' || at(i) == '@') ++i;
    if (!has(i)) return std::nullopt;
    const char c = text_[i];
    if (!(is_ascii_letter(c) || in_set("%&(*<[{|", c))) return std::nullopt;
    Match m;
    m.value_type = tilde_value_type(c);
    // Newlines, fresh lines, page breaks and argument jumps take no value.
    if (in_set("%&*|", c)) m.role = Role::Markup;
    m.end = i + 1;
    return m;
  }

  std::string_view text_;
  const PlaceholderOptions& options_;
  bool explicit_ = false;
  bool auto_mode_ = false;
  bool percent_escapes_ = false;
  bool perl_brace_ = false;
  TriedSyntaxes tried_;
  std::array<std::uint64_t, kFamilyCount> counters_{};
  std::vector<PlaceholderSpan> found_;
  std::size_t last_end_ = 0;
  std::size_t first_reserve_ = 0;
  BracketTrace trace_;
  WordTracker words_;
  ApostropheTracker java_quotes_{true};
  ApostropheTracker icu_quotes_{false};
  ForwardFinder close_double_{"}}"};
  ForwardFinder close_triple_{"}}}"};
  ForwardFinder close_brace_{"}"};
  ForwardFinder close_paren_{")"};
  ForwardFinder close_angle_{">"};
  ForwardFinder close_square_{"]"};
};

}  // namespace

Result<std::vector<PlaceholderSpan>> scan_placeholder_spans(std::string_view text, const PlaceholderOptions& options) {
  try {
    return Scanner(text, options).run();
  } catch (ScanAbort& abort) {
    return std::move(abort.error);
  }
}

Result<std::vector<PlaceholderOccurrence>> scan_placeholders(std::string_view text, const PlaceholderOptions& options) {
  auto spans = scan_placeholder_spans(text, options);
  if (!spans) return spans.error();
  std::vector<PlaceholderOccurrence> out;
  out.reserve(spans.value().size());
  for (const PlaceholderSpan& span : spans.value()) {
    PlaceholderOccurrence& occ = out.emplace_back();
    occ.syntax = span.syntax;
    occ.role = span.role;
    occ.value_type = span.value_type;
    occ.start_byte = span.start_byte;
    occ.end_byte = span.end_byte;
    occ.key_span_present = span.key_span_present;
    if (span.key_span_present) {
      occ.key_start_byte = span.key_start_byte;
      occ.key_end_byte = span.key_end_byte;
    }
    if (span.implicit_key) {
      occ.key = "@" + std::to_string(span.implicit_number);
    } else {
      occ.key.assign(text.substr(span.key_start_byte, span.key_end_byte - span.key_start_byte));
    }
    occ.original_text.assign(text.substr(span.start_byte, span.end_byte - span.start_byte));
  }
  return out;
}

}  // namespace varno::placeholder
