/*
 * Decides piece by piece whether XML is well formed within a narrow subset; a false answer can
 * also mean that the input needs the full parser. feed checks the characters, appends the bytes to
 * pending_ and lets scan consume complete tokens, while an unfinished token stays there and is
 * reread from its '<' on the next call. markup passes a token on by kind and gets back the offset
 * behind it, kWait for more bytes or kFault. place_ moves from Prolog through Content to Epilog as
 * open_ fills and empties. finish must come last, since only then does a waiting token count as a
 * failure.
 */
#include "varno/xml_wellformed.hpp"
#include "varno/utf8.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace varno {

namespace {

constexpr bool is_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// ASCII names only: a name beyond ASCII is left to the full parser.
constexpr bool is_name_start(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
}

constexpr bool is_name_char(char c) noexcept {
  return is_name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// Surrogates, U+FFFE, U+FFFF and the controls other than tab, line feed and carriage return fall
// into the gaps. References use the same test as raw bytes, so &#0; fails just as a zero byte
// does.
constexpr bool is_xml_char(std::uint32_t cp) noexcept {
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
         (cp >= 0x10000 && cp <= 0x10FFFF);
}

int hex_digit(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The character a reference between '&' and ';' stands for; nothing when it
// is no character reference or predefined entity a parser without a DTD reads.
std::optional<std::uint32_t> reference_value(std::string_view name) noexcept {
  if (name == "lt") return '<';
  if (name == "gt") return '>';
  if (name == "amp") return '&';
  if (name == "quot") return '"';
  if (name == "apos") return '\'';
  if (name.size() < 2 || name[0] != '#') return std::nullopt;
  const bool hex = name[1] == 'x';
  const std::string_view digits = name.substr(hex ? 2 : 1);
  // Eight digits keep the sum within 32 bits (at most 0xFFFFFFFF or 99999999), so `value` cannot
  // wrap round to a permitted character. Leading zeros count: the nine digits of &#000000065; are
  // refused.
  if (digits.empty() || digits.size() > 8) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : digits) {
    const int digit = hex ? hex_digit(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
    if (digit < 0) return std::nullopt;
    // For "#x41" this gives 4, then 4 * 16 + 1 = 65.
    value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
  }
  if (!is_xml_char(value)) return std::nullopt;
  return value;
}

// An attribute value as a parser reports it: line ends and other white
// space as spaces, references decoded (the value was checked before).
std::string decoded_value(std::string_view raw) {
  // `semi` is used without a test, so the value must have passed the reference check in start_tag.
  // "1&#46;0" gives "1.0". A CR LF pair becomes one space, but a line feed written as &#10; is
  // appended as it is.
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '\r') {
      if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
      out.push_back(' ');
    } else if (c == '\n' || c == '\t') {
      out.push_back(' ');
    } else if (c == '&') {
      const std::size_t semi = raw.find(';', i);
      append_utf8(out, static_cast<char32_t>(reference_value(raw.substr(i + 1, semi - i - 1)).value_or(0xFFFD)));
      i = semi;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Whether a reference cut off by the end of the input so far may still
// become one.
bool may_become_reference(std::string_view partial) noexcept {
  // The longest form reference_value accepts is "#x" with eight digits, ten characters, so a run
  // of sixteen can no longer become one.
  return partial.size() < 16 && std::all_of(partial.begin(), partial.end(), [](char c) {
           return is_name_char(c) || c == '#';
         });
}

// A name at `at`; its end, `at` itself when none stands there, npos when a
// byte beyond ASCII is part of it.
std::size_t name_end(std::string_view text, std::size_t at) noexcept {
  if (at >= text.size()) return at;
  if (static_cast<unsigned char>(text[at]) >= 0x80) return std::string_view::npos;
  if (!is_name_start(text[at])) return at;
  std::size_t i = at + 1;
  while (i < text.size() && is_name_char(text[i])) ++i;
  if (i < text.size() && static_cast<unsigned char>(text[i]) >= 0x80) return std::string_view::npos;
  // This is text.size() when the name runs to the end of the input. More bytes could still
  // lengthen it, so the callers that read pending_ wait in that case.
  return i;
}

// A name as namespaces read it: no colon, or one between two parts; other
// names are left to the full parser.
bool plain_qname(std::string_view name) noexcept {
  // "a" and "a:b" pass; ":a", "a:" and "a:b:c" do not.
  const std::size_t colon = name.find(':');
  return colon == std::string_view::npos ||
         (colon > 0 && colon + 1 < name.size() && name.find(':', colon + 1) == std::string_view::npos);
}

std::size_t skip_space(std::string_view text, std::size_t at) noexcept {
  while (at < text.size() && is_space(text[at])) ++at;
  return at;
}

// The body of an XML declaration after "<?xml": version 1.0, encoding UTF-8
// when named, standalone yes or no when given.
bool sound_declaration(std::string_view body) {
  std::size_t at = 0;
  constexpr std::array<std::string_view, 3> kNames{"version", "encoding", "standalone"};
  std::size_t next = 0;
  while (true) {
    const std::size_t spaced = skip_space(body, at);
    // White space must come before an item but may also close the body. `next` is above 0 only
    // once a version was read, so an empty body fails.
    if (spaced == body.size()) return next > 0;
    if (spaced == at) return false;
    at = spaced;
    const std::size_t end = name_end(body, at);
    if (end == std::string_view::npos || end == at) return false;
    const std::string_view name = body.substr(at, end - at);
    // Searching from `next` enforces the order and rules out repeats: after encoding `next` is 2,
    // so a second encoding or a late version is not found. While `next` is 0 only version is
    // accepted.
    std::size_t which = next;
    while (which < kNames.size() && kNames[which] != name) ++which;
    if (which == kNames.size() || (next == 0 && which != 0)) return false;
    next = which + 1;
    at = skip_space(body, end);
    if (at >= body.size() || body[at] != '=') return false;
    at = skip_space(body, at + 1);
    if (at >= body.size() || (body[at] != '"' && body[at] != '\'')) return false;
    const std::size_t close = body.find(body[at], at + 1);
    if (close == std::string_view::npos) return false;
    std::string value(body.substr(at + 1, close - at - 1));
    if (which == 0 && value != "1.0") return false;
    if (which == 1) {
      // Encoding names compare without regard to case, so "UTF-8" passes.
      std::transform(value.begin(), value.end(), value.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
      });
      if (value != "utf-8") return false;
    }
    if (which == 2 && value != "yes" && value != "no") return false;
    at = close + 1;
  }
}

}  // namespace

bool XmlWellFormedCheck::feed(std::string_view bytes) {
  if (!holds_) return false;
  // Characters are checked before the bytes join pending_, so the token functions can work
  // bytewise and leave UTF-8 validity aside. A character split at the end of the bytes is appended
  // as well, with continuation_ counting what it still lacks.
  if (!check_characters(bytes)) return fail();
  pending_.append(bytes);
  return scan(false);
}

bool XmlWellFormedCheck::finish() {
  if (!holds_) return false;
  // Above 0 when the input stopped in the middle of a character.
  if (continuation_ != 0) return fail();
  if (!scan(true)) return false;
  // Epilog is reached only when the root element has closed, so empty input, white space alone or
  // an element left open fails here.
  if (place_ != Place::Epilog || !pending_.empty()) return fail();
  return true;
}

namespace {

// Whether none of eight bytes is beyond ASCII or below a space.
bool plain_ascii(const char* at) noexcept {
  // memcpy permits an unaligned address. Taking 0x20 from a lower byte sets its top bit (0x0A
  // gives 0xEA), while 'A' gives 0x21; the word itself flags bytes from 0x80 up. A borrow may also
  // mark the next byte, but only when a low byte is present, so the overall answer stays right.
  std::uint64_t word = 0;
  std::memcpy(&word, at, sizeof word);
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  constexpr std::uint64_t kSpaces = 0x2020202020202020ULL;
  return ((word | ((word - kSpaces) & ~word)) & kHigh) == 0;
}

}  // namespace

bool XmlWellFormedCheck::check_characters(std::string_view bytes) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  std::size_t i = 0;
  // A character split by the end of the bytes fed before.
  while (continuation_ > 0 && i < size) {
    const unsigned char b = data[i++];
    if ((b & 0xC0) != 0x80) return false;
    // For the euro sign split as E2 82 and AC, code_point_ holds 0x82 with one byte to come; 0x82
    // << 6 | 0x2C gives 0x20AC. The range tests wait for the last byte, because a partial value
    // says nothing yet.
    code_point_ = (code_point_ << 6) | (b & 0x3F);
    if (--continuation_ == 0 && (code_point_ < lowest_ || !is_xml_char(code_point_))) return false;
  }
  // Plain text goes by in steps of eight bytes. A control or non-ASCII byte among the eight, or a
  // remainder shorter than eight, drops to the bytewise steps for one character before the fast
  // loop is tried again.
  while (i < size) {
    while (i + 8 <= size && plain_ascii(bytes.data() + i)) i += 8;
    if (i >= size) break;
    const unsigned char b = data[i];
    if (b < 0x80) {
      if (b < 0x20 && b != 0x9 && b != 0xA && b != 0xD) return false;
      ++i;
      continue;
    }
    int length = 0;
    std::uint32_t cp = 0;
    // Bytes 0x80 to 0xBF only continue a character, and 0xC0, 0xC1 and 0xF5 upwards start none.
    // lowest_ is the smallest value that needs the given length, so the overlong E0 80 80 is
    // refused. It is a member because the character may be completed in a later call.
    if (b >= 0xC2 && b <= 0xDF) {
      length = 2;
      cp = b & 0x1F;
      lowest_ = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
      length = 3;
      cp = b & 0x0F;
      lowest_ = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
      length = 4;
      cp = b & 0x07;
      lowest_ = 0x10000;
    } else {
      return false;
    }
    const std::size_t available = std::min<std::size_t>(static_cast<std::size_t>(length), size - i);
    for (std::size_t j = 1; j < available; ++j) {
      const unsigned char next = data[i + j];
      if ((next & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (next & 0x3F);
    }
    if (available < static_cast<std::size_t>(length)) {
      // Completed by the next bytes.
      code_point_ = cp;
      continuation_ = length - static_cast<int>(available);
      lead_length_ = length;
      return true;
    }
    // Also refuses encoded surrogates (ED A0 80 is 0xD800) and values past 0x10FFFF (F4 90 80 80).
    if (cp < lowest_ || !is_xml_char(cp)) return false;
    i += static_cast<std::size_t>(length);
  }
  return true;
}

bool XmlWellFormedCheck::scan(bool eof) {
  if (!started_) {
    constexpr std::string_view kMark = "\xEF\xBB\xBF";
    const std::string_view head = std::string_view(pending_).substr(0, kMark.size());
    // The byte order mark may itself arrive split, so a shorter prefix of it, even an empty one,
    // waits for more. started_ limits the test to the very beginning; a later mark is ordinary
    // text.
    if (head.size() < kMark.size() && kMark.starts_with(head) && !eof) return true;
    if (head == kMark) {
      pending_.erase(0, kMark.size());
    }
    started_ = true;
  }
  std::size_t pos = 0;
  bool held = true;
  while (true) {
    const std::size_t lt = pending_.find('<', search_);
    if (lt == std::string::npos) {
      // Text without a '<' behind it stays in pending_ and is checked again from `pos` next time,
      // so a reference or "]]>" split between two calls is still seen whole.
      if (!check_text(pos, pending_.size(), !eof)) {
        held = false;
      } else if (eof) {
        pos = pending_.size();
      } else if (pending_.size() - pos > limits_.max_token_bytes) {
        held = false;
      } else {
        // No '<' stands before this point, so the next search begins with the newly fed bytes.
        search_ = pending_.size();
      }
      break;
    }
    if (!check_text(pos, lt, false)) {
      held = false;
      break;
    }
    pos = lt;
    const std::size_t end = markup(lt);
    const std::size_t reach = end == kWait ? pending_.size() : end;
    // The limit also applies to an unfinished token, which bounds what pending_ carries from one
    // call to the next. At the end of input a token that still waits can never be completed.
    if (end == kFault || (end == kWait && eof) || reach - lt > limits_.max_token_bytes) {
      held = false;
      break;
    }
    if (end == kWait) {
      // The next call starts again at this '<'. The token functions must therefore change no
      // lasting state before they have read the whole token.
      search_ = lt;
      break;
    }
    // An XML declaration is accepted only as the very first token, so a completed one of whatever
    // kind closes that chance.
    declaration_allowed_ = false;
    pos = end;
    search_ = end;
  }
  if (!held) return fail();
  // Consumed bytes are dropped once, after the loop, so the offsets used inside it stay valid.
  pending_.erase(0, pos);
  search_ -= pos;
  return true;
}

// `open` says that more text may follow, so a reference without its ';' at the end is not yet a
// failure. Leading white space also rules out a later XML declaration, as that must come first.
bool XmlWellFormedCheck::check_text(std::size_t from, std::size_t to, bool open) {
  if (from == to) return true;
  if (to - from > limits_.max_token_bytes) return false;
  declaration_allowed_ = false;
  const std::string_view text = std::string_view(pending_).substr(from, to - from);
  // Outside the root element only white space may stand, not even a reference such as &#32;.
  if (place_ != Place::Content) return std::all_of(text.begin(), text.end(), is_space);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '&') {
      const std::size_t semi = text.find(';', i + 1);
      if (semi == std::string_view::npos) return open && may_become_reference(text.substr(i + 1));
      if (!reference_value(text.substr(i + 1, semi - i - 1))) return false;
      i = semi;
    } else if (c == ']' && text.substr(i).starts_with("]]>")) {
      // XML forbids a literal "]]>" in character data; it may only close a CDATA section.
      return false;
    }
  }
  return true;
}

std::size_t XmlWellFormedCheck::markup(std::size_t lt) {
  // A lone '<' at the end does not yet show which kind of markup begins.
  if (lt + 1 >= pending_.size()) return kWait;
  switch (pending_[lt + 1]) {
    case '?': return instruction(lt);
    case '!': return declaration(lt);
    case '/': return end_tag(lt);
    default: return start_tag(lt);
  }
}

std::size_t XmlWellFormedCheck::declaration(std::size_t lt) {
  const std::string_view rest = std::string_view(pending_).substr(lt);
  constexpr std::string_view kComment = "<!--";
  constexpr std::string_view kCdata = "<![CDATA[";
  if (rest.starts_with(kComment)) {
    const std::size_t end = pending_.find("-->", lt + 4);
    const std::size_t hyphens = pending_.find("--", lt + 4);
    // "--" may occur in a comment only as part of its closing "-->". When "--" ends the input, '>'
    // may still follow, so it waits; "a--b" already fails. With both found, "a--->" fails too,
    // since its first "--" stands one byte before "-->".
    if (end == std::string::npos) return hyphens != std::string::npos && hyphens + 2 < pending_.size() ? kFault : kWait;
    return hyphens == end ? end + 3 : kFault;
  }
  if (rest.starts_with(kCdata)) {
    if (place_ != Place::Content) return kFault;
    const std::size_t end = pending_.find("]]>", lt + kCdata.size());
    return end == std::string::npos ? kWait : end + 3;
  }
  constexpr std::string_view kDoctype = "<!DOCTYPE";
  if (rest.starts_with(kDoctype)) return doctype(lt + kDoctype.size());
  // A short rest such as "<!D" or "<![CD" may still grow into one of the three openings; "<!E"
  // cannot, and fails at once.
  if (rest.size() < kDoctype.size() &&
      (kComment.starts_with(rest) || kCdata.starts_with(rest) || kDoctype.starts_with(rest))) {
    return kWait;
  }
  return kFault;
}

namespace {

// The characters XML allows in a public identifier. Tab, '&', '<' and the double quote are not
// among them.
constexpr bool is_pubid_char(char c) noexcept {
  return c == ' ' || c == '\r' || c == '\n' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') || std::string_view("-'()+,./:=?;!*#@$_%").find(c) != std::string_view::npos;
}

}  // namespace

// A document type declaration with a name and an external identifier at
// most; one with an internal subset is left to the full parser.
std::size_t XmlWellFormedCheck::doctype(std::size_t at) {
  // At most one document type declaration, and only before the root element.
  if (place_ != Place::Prolog || doctype_seen_) return kFault;
  const std::string_view text(pending_);
  std::size_t i = skip_space(text, at);
  if (i >= text.size()) return kWait;
  // White space must separate the name from the keyword.
  if (i == at) return kFault;
  const std::size_t name_stop = name_end(text, i);
  if (name_stop == std::string_view::npos || name_stop == i) return kFault;
  if (name_stop >= text.size()) return kWait;
  i = name_stop;
  // The literals after SYSTEM or PUBLIC: (public, system) or (system).
  std::size_t literals = 0;
  bool public_next = false;
  std::size_t spaced = skip_space(text, i);
  if (spaced >= text.size()) return kWait;
  // Skipped for a bare form such as "<!DOCTYPE html>". A '[' also passes by, to be refused at the
  // final test for '>'.
  if (spaced > i && text[spaced] != '>' && text[spaced] != '[') {
    const std::string_view word = text.substr(spaced, 6);
    // Fewer than six bytes cannot be told apart from a keyword cut short.
    if (word.size() < 6) return kWait;
    if (word == "SYSTEM") {
      literals = 1;
    } else if (word == "PUBLIC") {
      literals = 2;
      public_next = true;
    } else {
      return kFault;
    }
    i = spaced + 6;
    for (; literals > 0; --literals) {
      spaced = skip_space(text, i);
      if (spaced >= text.size()) return kWait;
      if (spaced == i) return kFault;
      const char quote = text[spaced];
      if (quote != '"' && quote != '\'') return kFault;
      const std::size_t close = text.find(quote, spaced + 1);
      if (close == std::string_view::npos) return kWait;
      // Only the first literal after PUBLIC is a public identifier; the system literal that
      // follows may hold other characters.
      if (public_next) {
        const std::string_view id = text.substr(spaced + 1, close - spaced - 1);
        if (!std::all_of(id.begin(), id.end(), is_pubid_char)) return kFault;
        public_next = false;
      }
      i = close + 1;
    }
    spaced = skip_space(text, i);
    if (spaced >= text.size()) return kWait;
  }
  if (text[spaced] != '>') return kFault;
  // Set only when the declaration is complete. Set earlier, it would make the reread after a kWait
  // look like a second declaration.
  doctype_seen_ = true;
  return spaced + 1;
}

std::size_t XmlWellFormedCheck::instruction(std::size_t lt) {
  const std::size_t end = pending_.find("?>", lt + 2);
  if (end == std::string::npos) return kWait;
  const std::string_view text(pending_);
  const std::size_t target_end = name_end(text, lt + 2);
  // The name must start right behind "<?", so "<? xml" fails.
  if (target_end == std::string_view::npos || target_end == lt + 2 || target_end > end) return kFault;
  const std::string_view target = text.substr(lt + 2, target_end - lt - 2);
  // "<?a?>" may end right after its target, but content needs white space before it.
  if (target_end < end && !is_space(text[target_end])) return kFault;
  if (target == "xml") {
    if (!declaration_allowed_ || !sound_declaration(text.substr(target_end, end - target_end))) return kFault;
    return end + 2;
  }
  // Setting bit 0x20 makes the capitals small, so "XML" or "Xml" is refused as a target; the exact
  // "xml" was dealt with above.
  if (target.size() == 3 && (target[0] | 0x20) == 'x' && (target[1] | 0x20) == 'm' && (target[2] | 0x20) == 'l') {
    return kFault;
  }
  if (target.find(':') != std::string_view::npos) return kFault;
  return end + 2;
}

std::size_t XmlWellFormedCheck::start_tag(std::size_t lt) {
  const std::string_view text(pending_);
  const std::size_t name_stop = name_end(text, lt + 1);
  if (name_stop == std::string_view::npos || name_stop == lt + 1) return kFault;
  if (name_stop - lt - 1 > limits_.max_name_bytes) return kFault;
  const std::string_view name = text.substr(lt + 1, name_stop - lt - 1);
  // A name that reaches the end of the input may still grow: "a:" can become "a:b". It is judged
  // only once something follows it.
  if (name_stop < text.size() && !plain_qname(name)) return kFault;
  // A tag cut off by the end of the input is read again from its start, and names left from the
  // first attempt would count as duplicates.
  attribute_names_.clear();
  std::optional<std::string> version;
  std::size_t at = name_stop;
  std::size_t end = 0;
  bool empty = false;
  while (true) {
    if (at >= text.size()) return kWait;
    const std::size_t spaced = skip_space(text, at);
    if (spaced >= text.size()) return kWait;
    if (text[spaced] == '>') {
      end = spaced + 1;
      break;
    }
    if (text[spaced] == '/') {
      if (spaced + 1 >= text.size()) return kWait;
      if (text[spaced + 1] != '>') return kFault;
      end = spaced + 2;
      empty = true;
      break;
    }
    // An attribute, after white space.
    if (spaced == at) return kFault;
    at = spaced;
    const std::size_t attribute_end = name_end(text, at);
    if (attribute_end == std::string_view::npos || attribute_end == at) return kFault;
    if (attribute_end >= text.size()) return kWait;
    if (attribute_end - at > limits_.max_name_bytes) return kFault;
    const std::string_view attribute = text.substr(at, attribute_end - at);
    if (!plain_qname(attribute)) return kFault;
    at = skip_space(text, attribute_end);
    if (at >= text.size()) return kWait;
    if (text[at] != '=') return kFault;
    at = skip_space(text, at + 1);
    if (at >= text.size()) return kWait;
    const char quote = text[at];
    if (quote != '"' && quote != '\'') return kFault;
    const std::size_t close = text.find(quote, at + 1);
    if (close == std::string_view::npos) {
      // A '<' can never stand in an attribute value, so an unclosed value holding one fails
      // without waiting for its quote.
      return text.find('<', at + 1) == std::string_view::npos ? kWait : kFault;
    }
    const std::string_view value = text.substr(at + 1, close - at - 1);
    if (value.find('<') != std::string_view::npos) return kFault;
    for (std::size_t amp = value.find('&'); amp != std::string_view::npos; amp = value.find('&', amp + 1)) {
      // The nearest ';' may belong to a later reference: "a&b&lt;" yields the name "b&lt", which
      // reference_value refuses.
      const std::size_t semi = value.find(';', amp + 1);
      if (semi == std::string_view::npos || !reference_value(value.substr(amp + 1, semi - amp - 1))) return kFault;
    }
    if (std::find(attribute_names_.begin(), attribute_names_.end(), attribute) != attribute_names_.end()) {
      return kFault;
    }
    attribute_names_.push_back(attribute);
    // In Prolog this tag is the root element, the only one whose version is kept. It is held in a
    // local until the tag is complete.
    if (place_ == Place::Prolog && attribute == "version") version = decoded_value(value);
    at = close + 1;
  }
  // place_, open_ and the root fields change only from here on, with the whole tag read, so a
  // kWait above leaves them untouched.
  if (place_ == Place::Epilog) return kFault;
  if (place_ == Place::Prolog) {
    root_read_ = true;
    root_version_ = std::move(version);
    // An empty root such as "<a/>" closes itself, so the document goes straight to the epilog.
    place_ = empty ? Place::Epilog : Place::Content;
    if (!empty) open_.emplace_back(name);
    return end;
  }
  // Counts the element now opening, empty ones included: with max_depth 3 and three elements open,
  // even "<b/>" is refused.
  if (open_.size() + 1 > limits_.max_depth) return kFault;
  if (!empty) open_.emplace_back(name);
  return end;
}

std::size_t XmlWellFormedCheck::end_tag(std::size_t lt) {
  const std::string_view text(pending_);
  if (lt + 2 >= text.size()) return kWait;
  const std::size_t name_stop = name_end(text, lt + 2);
  if (name_stop == std::string_view::npos || name_stop == lt + 2) return kFault;
  const std::size_t at = skip_space(text, name_stop);
  if (at >= text.size()) return kWait;
  if (text[at] != '>') return kFault;
  // End tags must close the innermost open element first, so "<a><b></a>" fails because open_ ends
  // with "b".
  if (place_ != Place::Content || open_.empty() || open_.back() != text.substr(lt + 2, name_stop - lt - 2)) {
    return kFault;
  }
  open_.pop_back();
  // Closing the root leaves open_ empty; from then on a further element or text other than white
  // space is refused.
  if (open_.empty()) place_ = Place::Epilog;
  return at + 1;
}

}  // namespace varno
