/*
 * Splits decoded PO text into plain entries and gives them unique unit ids. Splitter walks the
 * text by index; split_plain uses it to take one run of blank lines or one singular entry, and
 * answers NeedMore where further text could change the result and Declined for what the caller has
 * to handle itself. PoRegenPass::scan repeats this, passes messages through two registries, and
 * returns records plus the position, line and entry count to resume from. The registries outlive a
 * scan, and the unique_ and claim_ methods work on the same two.
 */
#include "varno/po_regen_split.hpp"
#include "varno/utf8.hpp"

#include <string>
#include <utility>

namespace varno {

namespace {

// Above the last code point, 0x10FFFF, so no valid character equals it. It means past the end in
// at() and no fixed meaning in mapped_escape().
constexpr char32_t kNone = 0xFFFFFFFF;
constexpr std::string_view kIdMarker = "varno-unit-id-v1:";

// Characters an XML 1.0 document cannot hold: such a msgid or context gives
// the entry an id of its number, which the caller's own step makes.
bool outside_xml(char32_t c) noexcept {
  return (c < 0x20 && c != 0x09 && c != 0x0A && c != 0x0D) || (c >= 0xD800 && c <= 0xDFFF) || c == 0xFFFE ||
         c == 0xFFFF;
}

bool is_surrogate(char32_t c) noexcept { return c >= 0xD800 && c <= 0xDFFF; }

// The one-letter escapes whose meaning does not depend on the charset.
char32_t mapped_escape(char32_t c) noexcept {
  switch (c) {
    case 'a': return 0x07;
    case 'b': return 0x08;
    case 'f': return 0x0C;
    case 'n': return 0x0A;
    case 'r': return 0x0D;
    case 't': return 0x09;
    case 'v': return 0x0B;
    case '\\': return '\\';
    case '"': return '"';
    // Octal, hex and unknown escapes end here, and string_line then declines.
    default: return kNone;
  }
}

// Steps write this on failure and leave it alone otherwise, so callers start from None. NeedMore
// means the text ran out before the end of the file; Declined means more text would not help.
enum class Fail { None, NeedMore, Declined };

// Holds a view, so the text must outlive it. string_line and field can return 0 for failure
// because success lies past at least two quotes and a line end.
template <class Char>
class Splitter {
 public:
  Splitter(std::basic_string_view<Char> text, bool end_of_file) : text_(text), eof_(end_of_file) {}

  char32_t at(std::size_t k) const noexcept { return k < text_.size() ? static_cast<char32_t>(text_[k]) : kNone; }
  std::size_t size() const noexcept { return text_.size(); }

  // The failure for a step that met the end of the text.
  Fail ended() const noexcept { return eof_ ? Fail::Declined : Fail::NeedMore; }

  // The length of the line end at k (LF or CRLF); 0 and `fail` set when none.
  std::size_t line_end(std::size_t k, Fail& fail) const noexcept {
    const char32_t c = at(k);
    if (c == '\n') return 1;
    if (c == '\r') {
      const char32_t next = at(k + 1);
      if (next == '\n') return 2;
      fail = next == kNone ? ended() : Fail::Declined;
      return 0;
    }
    fail = c == kNone ? ended() : Fail::Declined;
    return 0;
  }

  // False with `fail` untouched is a plain mismatch; false with it set means the text ended first.
  // Against "msgid ", the text "msgs" mismatches at its fourth letter, while "msg" runs out.
  bool starts_with(std::size_t k, std::string_view word, Fail& fail) const noexcept {
    for (std::size_t i = 0; i < word.size(); ++i) {
      const char32_t c = at(k + i);
      if (c == kNone) {
        fail = ended();
        return false;
      }
      if (c != static_cast<unsigned char>(word[i])) return false;
    }
    return true;
  }

  // One quoted string and its line end from k, decoded onto `out`; the
  // position after the line end, or 0 with `fail` set.
  std::size_t string_line(std::size_t k, std::string& out, std::size_t& chars, bool& clean, Fail& fail) const {
    if (at(k) != '"') {
      fail = at(k) == kNone ? ended() : Fail::Declined;
      return 0;
    }
    ++k;
    while (true) {
      char32_t c = at(k);
      if (c == kNone) {
        fail = ended();
        return 0;
      }
      if (c == '"') break;
      if (c == '\r' || c == '\n') {
        fail = Fail::Declined;
        return 0;
      }
      if (c == '\\') {
        const char32_t escaped = at(k + 1);
        if (escaped == kNone) {
          fail = ended();
          return 0;
        }
        c = mapped_escape(escaped);
        // Numeric escapes are bytes of the file's charset: not taken here.
        if (c == kNone) {
          fail = Fail::Declined;
          return 0;
        }
        k += 2;
      } else {
        // A NUL is refused, and a lone surrogate has no UTF-8: the caller's step names them.
        if (is_surrogate(c) || c == 0) {
          // In UTF-16 text a paired surrogate lands here too, so an entry with a character above
          // U+FFFF in a string is declined.
          fail = Fail::Declined;
          return 0;
        }
        ++k;
      }
      // Tested after decoding, so an escape such as \a counts as well. The text is still
      // collected; acting on `clean` is left to the caller.
      if (outside_xml(c)) clean = false;
      append_utf8(out, c);
      ++chars;
    }
    ++k;
    // Nothing may stand between the closing quote and the line end: a trailing space declines.
    const std::size_t ending = line_end(k, fail);
    if (ending == 0) return 0;
    return k + ending;
  }

  // A field's strings, one to a line, from k.
  std::size_t field(std::size_t k, std::string& out, std::size_t& chars, bool& clean, Fail& fail) const {
    k = string_line(k, out, chars, clean, fail);
    if (k == 0) return 0;
    // A continuation string must start at the line's first character; an indented one ends the
    // field.
    while (at(k) == '"') {
      k = string_line(k, out, chars, clean, fail);
      if (k == 0) return 0;
    }
    // Another string could follow in text not yet read, so the field is not known to be over.
    if (at(k) == kNone && !eof_) {
      fail = Fail::NeedMore;
      return 0;
    }
    return k;
  }

  // After a run of line ends from k (none is a run too).
  std::size_t blank_run(std::size_t k, std::size_t& newlines, Fail& fail) const noexcept {
    while (true) {
      // Meeting something other than a line end is how a run stops, not a failure, so line_end's
      // verdict is dropped.
      Fail ignored = Fail::None;
      const std::size_t ending = line_end(k, ignored);
      if (ending == 0) {
        // A CR the text ends on may yet be a CRLF.
        if (at(k) == '\r' && at(k + 1) == kNone && !eof_) fail = Fail::NeedMore;
        return k;
      }
      k += ending;
      ++newlines;
    }
  }

  // Whether what stands at k opens the next entry, or the text ends there.
  bool opens_next(std::size_t k, Fail& fail) const noexcept {
    const char32_t c = at(k);
    if (c == kNone) {
      if (!eof_) fail = Fail::NeedMore;
      return eof_;
    }
    if (c == '#') {
      const char32_t next = at(k + 1);
      if (next == kNone && !eof_) {
        fail = Fail::NeedMore;
        return false;
      }
      return next != '~';
    }
    for (std::string_view word : {std::string_view("msgctxt"), std::string_view("msgid")}) {
      Fail short_text = Fail::None;
      if (starts_with(k, word, short_text)) {
        const char32_t after = at(k + word.size());
        if (after == kNone) {
          if (!eof_) fail = Fail::NeedMore;
          return false;
        }
        return after == ' ' || after == '\t' || after == '"';
      }
      // The partial text stops inside the keyword, as in "msgc", so it cannot be told yet.
      if (short_text == Fail::NeedMore) {
        fail = Fail::NeedMore;
        return false;
      }
    }
    return false;
  }

  // Counts LF, so a CRLF adds one line, as it does in blank_run.
  std::size_t count_newlines(std::size_t from, std::size_t to) const noexcept {
    std::size_t count = 0;
    for (std::size_t k = from; k < to; ++k) count += text_[k] == '\n';
    return count;
  }

  // Comment lines from k; `marker` set by a "#." line that may carry an id.
  std::size_t comments(std::size_t k, bool& marker, Fail& fail) const noexcept {
    while (at(k) == '#') {
      const char32_t next = at(k + 1);
      if (next == kNone) {
        fail = ended();
        return k;
      }
      // Left standing, so that the keyword tests in split_plain fail on it and decline the
      // obsolete entry.
      if (next == '~') return k;
      std::size_t end = k + 1;
      while (at(end) != '\r' && at(end) != '\n' && at(end) != kNone) ++end;
      // With `next` a dot, `end` is at least k + 2, so the length taken in contains_marker cannot
      // wrap below zero.
      if (next == '.' && contains_marker(k + 2, end)) marker = true;
      if (at(end) == kNone) {
        fail = ended();
        return k;
      }
      const std::size_t ending = line_end(end, fail);
      if (ending == 0) return k;
      k = end + ending;
    }
    return k;
  }

 private:
  // Finds the marker anywhere in the comment, while decode_unit_id_marker wants its prefix at the
  // start. A hit that is no real marker merely declines the entry.
  bool contains_marker(std::size_t from, std::size_t to) const noexcept {
    if (to - from < kIdMarker.size()) return false;
    for (std::size_t k = from; k + kIdMarker.size() <= to; ++k) {
      std::size_t i = 0;
      while (i < kIdMarker.size() && at(k + i) == static_cast<unsigned char>(kIdMarker[i])) ++i;
      if (i == kIdMarker.size()) return true;
    }
    return false;
  }

  std::basic_string_view<Char> text_;
  bool eof_;
};

// Fail::None maps to Declined too: a keyword that does not match leaves `fail` unset, and that
// refusal comes through here.
PoSplitStep step_of(Fail fail) noexcept {
  return fail == Fail::NeedMore ? PoSplitStep::NeedMore : PoSplitStep::Declined;
}

template <class Char>
PoSplitStep split_plain(std::basic_string_view<Char> text, std::size_t at, bool end_of_file,
                        std::size_t max_entry_chars, PoPlainEntry& entry) {
  const Splitter<Char> split(text, end_of_file);
  // scan reuses one entry for all its steps, so the fields of the one before must be cleared.
  entry = PoPlainEntry{};
  entry.start = at;
  Fail fail = Fail::None;
  if (split.at(at) == '\n' || split.at(at) == '\r') {
    std::size_t newlines = 0;
    const std::size_t end = split.blank_run(at, newlines, fail);
    if (fail != Fail::None) return step_of(fail);
    if (end > at) {
      // A run that reaches the end of a partial text may go on, so it is left whole for the next
      // try.
      if (end == split.size() && !end_of_file) return PoSplitStep::NeedMore;
      entry.end = end;
      entry.msgstr_end = end;
      entry.newlines = newlines;
      return PoSplitStep::Blanks;
    }
    return PoSplitStep::Declined;
  }
  bool marker = false;
  std::size_t k = split.comments(at, marker, fail);
  if (fail != Fail::None) return step_of(fail);
  // An id marker is decoded by the caller's own step.
  if (marker) return PoSplitStep::Declined;
  bool clean = true;
  std::size_t ignored_chars = 0;
  // Exactly one space must follow the keyword. With a tab neither this nor the msgid test matches,
  // and the entry is declined.
  if (split.starts_with(k, "msgctxt ", fail)) {
    entry.has_context = true;
    k = split.field(k + 8, entry.context, entry.context_chars, clean, fail);
    if (k == 0) return step_of(fail);
  } else if (fail != Fail::None) {
    return step_of(fail);
  }
  const std::size_t msgid_at = k;
  if (!split.starts_with(k, "msgid ", fail)) return step_of(fail);
  k = split.field(k + 6, entry.msgid, ignored_chars, clean, fail);
  if (k == 0) return step_of(fail);
  const std::size_t msgstr_at = k;
  // Plural forms are looked up and written by the caller's own step.
  if (!split.starts_with(k, "msgstr ", fail)) return step_of(fail);
  // A separate flag: characters XML cannot hold matter in the context and msgid, from which the id
  // is made, but in the msgstr they do not decline the entry.
  bool msgstr_clean = true;
  k = split.field(k + 7, entry.msgstr, ignored_chars, msgstr_clean, fail);
  if (k == 0) return step_of(fail);
  entry.msgstr_end = k;
  std::size_t blanks = 0;
  k = split.blank_run(k, blanks, fail);
  if (fail != Fail::None) return step_of(fail);
  if (!split.opens_next(k, fail)) return step_of(fail);
  if (k == split.size() && !end_of_file) return PoSplitStep::NeedMore;
  // Measured from the first comment to the end of the trailing blank lines, in units of the source
  // text.
  if (k - at > max_entry_chars) return PoSplitStep::Declined;
  // An empty msgid (a second header), or one an XML document cannot hold,
  // takes the caller's own step.
  if (entry.msgid.empty() || !clean) return PoSplitStep::Declined;
  entry.end = k;
  // Lines are relative to `start`. One comment, a one-line msgid, a one-line msgstr and one blank
  // line give 1, 2 and 4.
  entry.msgid_line = split.count_newlines(at, msgid_at);
  entry.translation_line = entry.msgid_line + split.count_newlines(msgid_at, msgstr_at);
  entry.newlines = entry.translation_line + split.count_newlines(msgstr_at, k);
  return PoSplitStep::Entry;
}

// None means the key was new; otherwise the counter the registry reports for it.
std::optional<std::uint64_t> known_number(const UnitIdRegistry::Registered& registered) {
  if (registered.inserted) return std::nullopt;
  return registered.counter;
}

}  // namespace

PoSplitStep po_split_plain(std::u32string_view text, std::size_t at, bool end_of_file, std::size_t max_entry_chars,
                           PoPlainEntry& entry) {
  return split_plain(text, at, end_of_file, max_entry_chars, entry);
}
PoSplitStep po_split_plain(std::u16string_view text, std::size_t at, bool end_of_file, std::size_t max_entry_chars,
                           PoPlainEntry& entry) {
  return split_plain(text, at, end_of_file, max_entry_chars, entry);
}
// A byte is taken as the character of that number, so 0xE9 is read as U+00E9. UTF-8 bytes would
// come out as separate characters.
PoSplitStep po_split_plain(std::basic_string_view<unsigned char> text, std::size_t at, bool end_of_file,
                           std::size_t max_entry_chars, PoPlainEntry& entry) {
  return split_plain(text, at, end_of_file, max_entry_chars, entry);
}

// The length in front parts pairs that join to the same text: context "ab" with msgid "c" gives
// "2:abc", "a" with "bc" gives "1:abc". An empty context starts with "0:" and no context with "-",
// so those differ as well.
std::string po_definition_key(const PoPlainEntry& entry) {
  if (!entry.has_context) return "-" + entry.msgid;
  std::string key = std::to_string(entry.context_chars);
  key += ':';
  key += entry.context;
  key += entry.msgid;
  return key;
}

PoRegenPass::PoRegenPass() : PoRegenPass(Limits{}) {}

// Ids and definitions get a registry each under the same limits, so equal text in both does not
// clash.
PoRegenPass::PoRegenPass(Limits limits)
    : limits_(limits), ids_(limits.registry), definitions_(limits.registry) {}

// Stops at max_records, on need_more, or with need_more false at an entry the caller must take
// itself, found at scan.at. Running off the end of the file is the last case, with scan.at equal
// to the text's size. `at` must not exceed that size, or the subtraction below wraps.
template <class Char>
Result<PoRegenPass::Scan> PoRegenPass::scan(std::basic_string_view<Char> text, std::size_t at, bool end_of_file,
                                            std::size_t line_number, std::size_t entry_index,
                                            std::size_t max_records) {
  Scan scan;
  PoPlainEntry entry;
  while (scan.records.size() < max_records) {
    if (!end_of_file && text.size() - at < limits_.lookahead) {
      scan.need_more = true;
      break;
    }
    const PoSplitStep step = po_split_plain(text, at, end_of_file, limits_.max_entry_chars, entry);
    if (step == PoSplitStep::NeedMore) {
      scan.need_more = true;
      break;
    }
    if (step == PoSplitStep::Declined) break;
    if (step == PoSplitStep::Blanks) {
      at = entry.end;
      line_number += entry.newlines;
      continue;
    }
    const std::string key = po_definition_key(entry);
    // A message defined before is left for the caller, which names both lines.
    auto contained = definitions_.contains(key);
    if (!contained.ok()) return std::move(contained).error();
    // Nothing is registered by this point, so the caller can still pass the key to
    // claim_definition and get the number stored for it.
    if (contained.value()) break;
    // line_number counts the lines before the entry, so 10 with a translation_line of 2 registers
    // 13, the msgstr's line counted from 1.
    auto registered = definitions_.register_id(key, line_number + 1 + entry.translation_line);
    if (!registered.ok()) return std::move(registered).error();
    std::string preferred;
    // Same composition as natural_id in po_reader.cpp; the two must agree for a message to ask for
    // the same id either way. The key is already built, so the strings can be moved.
    if (entry.context.empty()) {
      preferred = std::move(entry.msgid);
    } else {
      preferred = std::move(entry.context);
      preferred += '\x04';
      preferred += entry.msgid;
    }
    auto unit_id = unit_id_registry_make_unique(ids_, preferred);
    if (!unit_id.ok()) return std::move(unit_id).error();
    // Advanced after the registration above, which needs the count before the entry; the record
    // stores the count after it.
    line_number += entry.newlines;
    ++entry_index;
    scan.records.push_back(Record{entry.start, entry.msgstr_end, entry.end, line_number, std::move(unit_id).value(),
                                  std::move(entry.msgstr)});
    at = entry.end;
  }
  scan.at = at;
  scan.line_number = line_number;
  scan.entry_index = entry_index;
  return scan;
}

// The template's body is in this file, so other files can link against these three forms alone.
template Result<PoRegenPass::Scan> PoRegenPass::scan(std::u32string_view, std::size_t, bool, std::size_t, std::size_t,
                                                     std::size_t);
template Result<PoRegenPass::Scan> PoRegenPass::scan(std::u16string_view, std::size_t, bool, std::size_t, std::size_t,
                                                     std::size_t);
template Result<PoRegenPass::Scan> PoRegenPass::scan(std::basic_string_view<unsigned char>, std::size_t, bool,
                                                     std::size_t, std::size_t, std::size_t);

// Draws on the registry scan uses, so ids made here and ids made by scan do not collide.
Result<std::string> PoRegenPass::unique_id(std::string_view preferred) {
  return unit_id_registry_make_unique(ids_, preferred);
}

Result<std::string> PoRegenPass::unique_definition(std::string_view key) {
  return unit_id_registry_make_unique(definitions_, key);
}

// None means the key is now claimed; a number means it was already there. For a message taken by
// scan, the number registered is the line of its msgstr.
Result<std::optional<std::uint64_t>> PoRegenPass::claim_definition(std::string_view key, std::uint64_t number) {
  auto registered = definitions_.register_id(key, number);
  if (!registered.ok()) return std::move(registered).error();
  return known_number(registered.value());
}

// Takes the id as it stands and reports a clash, where unique_id makes a unique one instead.
Result<std::optional<std::uint64_t>> PoRegenPass::claim_id(std::string_view id, std::uint64_t number) {
  auto registered = ids_.register_id(id, number);
  if (!registered.ok()) return std::move(registered).error();
  return known_number(registered.value());
}

}  // namespace varno
