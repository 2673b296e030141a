/*
 * Decodes framed JSON payloads into translation units, turns code spans into tags or numbered
 * tokens, and writes result payloads and frames. frame_payload checks a frame's header, then the
 * JSON drives a state machine: UnitReader under nlohmann's SAX parser for one unit, BatchReader
 * under CompactJsonReader for a batch. Both decoders answer nullopt for a frame they decline, so
 * callers need another route for those. run_code_events fixes one order of opens, closes and
 * marks, and source_tags and projected_run_text both walk it, which keeps names and token numbers
 * in step. UnitAssembler links each unit to the one added before it, so the order of add() calls
 * matters.
 */
#include "varno/office_frames.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "varno/utf8.hpp"

namespace varno::office {

namespace {

using Json = nlohmann::json;

// Counts the containers open inside a skipped value, its outermost one included: 32 levels pass
// and a 33rd stops the parse, which declines the frame.
constexpr std::size_t kMaxSkippedDepth = 32;

// Big-endian, so the bytes 01 02 give 258. There is no bounds check: at + 1 must lie inside
// `bytes`, which frame_payload ensures by testing the frame's size first. The casts keep a byte of
// 0x80 or more from being sign-extended where char is signed.
std::uint16_t read_u16(std::string_view bytes, std::size_t at) noexcept {
  return static_cast<std::uint16_t>((static_cast<unsigned char>(bytes[at]) << 8) |
                                    static_cast<unsigned char>(bytes[at + 1]));
}

std::uint32_t read_u32(std::string_view bytes, std::size_t at) noexcept {
  return (static_cast<std::uint32_t>(read_u16(bytes, at)) << 16) | read_u16(bytes, at + 2);
}

// Where in the payload the reader stands: the members it reads, and a value
// it steps over (any member the client ignores, and a `codes` item or an
// `optional` the client sets aside whole).
enum class Place {
  Start,
  Top,
  Required,
  Optional,
  Extensions,
  // Codes is the list itself and Code one object within it; end_object leads from Code back to
  // Codes, and end_array from there to Optional.
  Codes,
  Code,
  Done,
};

// A member that may stand once in its object: false when it comes again,
// else the member now read.
template <class Kind>
bool claim(bool& seen, Kind& current, Kind member) noexcept {
  // A repeat leaves `current` alone and makes the key event return false, which ends the parse.
  // Letting it pass would mean choosing between two values for one member.
  if (seen) return false;
  seen = true;
  current = member;
  return true;
}

// Tells which member the next value belongs to. key() sets it and the value event uses it up; None
// stands for a member with no meaning here, whose value is dropped.
enum class Member {
  None, Required, Optional, UnitId, Source, Status, Target, Extensions, Codes,
  CodeId, CodeStart, CodeEnd, CodeOrder, CodeEndOrder, Extension
};

// Reads one UNIT payload through the parser's events. Every event it is not
// sure to read as the client does stops the parse: the frame is declined.
class UnitReader {
 public:
  // The unit is filled while the parse runs, so after a declined parse it may be half written and
  // must not be used. It has to outlive the reader.
  explicit UnitReader(FrameUnit& unit) : unit_(unit) {}

  // Done is reached when the outermost object closes. seen_required_ is enough to show that
  // `required` was an object, because scalar() and start_array() refuse another value for it.
  // Members absent from it keep FrameUnit's defaults.
  bool complete() const noexcept { return place_ == Place::Done && seen_required_; }
  // Whether the codes read are stretches the client keeps.
  bool codes_usable() const noexcept { return codes_given_ && codes_valid_ && !codes_.empty(); }
  // Handed out as a mutable reference so that decode_unit_frame can move the list out. Read it
  // after codes_usable() has said yes: a bad item leaves the codes before it in the list.
  std::vector<CodeSpan>& codes() noexcept { return codes_; }

  bool null() { return scalar(Kind::Null, {}, 0); }
  bool boolean(bool) { return scalar(Kind::Other, {}, 0); }
  bool number_integer(std::int64_t value) {
    // A negative number passes on no value. A code whose `start` is -1 therefore ends with that
    // field unset, and finish_code rejects the list.
    return value >= 0 ? scalar(Kind::Unsigned, {}, static_cast<std::uint64_t>(value)) : scalar(Kind::Negative, {}, 0);
  }
  bool number_unsigned(std::uint64_t value) { return scalar(Kind::Unsigned, {}, value); }
  // A float may be an integer too large for 64 bits, which the client reads
  // as an integer: never taken.
  bool number_float(double, const std::string&) { return skipping() ? true : false; }
  bool string(std::string& value) { return scalar(Kind::String, value, 0); }
  bool binary(Json::binary_t&) { return false; }

  bool start_object(std::size_t) {
    // Inside a skipped value place_ stays put and just the depth moves, so the state machine
    // resumes where it stood once the outermost skipped container closes.
    if (skipping()) return enter_skip();
    switch (place_) {
      case Place::Start:
        place_ = Place::Top;
        return true;
      case Place::Top:
        if (member_ == Member::Required) {
          place_ = Place::Required;
          return true;
        }
        if (member_ == Member::Optional) {
          place_ = Place::Optional;
          return true;
        }
        return enter_skip();
      case Place::Required:
        // A member the client would turn into its JSON text.
        if (member_ != Member::None) return false;
        return enter_skip();
      case Place::Optional:
        if (member_ == Member::Extensions) {
          place_ = Place::Extensions;
          return true;
        }
        // This also takes a `codes` that is an object: codes_given_ stays false and the unit is
        // read as having no codes.
        return enter_skip();
      case Place::Extensions:
        return false;
      case Place::Codes:
        place_ = Place::Code;
        // Fields left over from the item before would otherwise pass for this one's, and its keys
        // would look repeated.
        code_ = CodeFields{};
        return true;
      default:
        return enter_skip();
    }
  }

  bool end_object() {
    // The skip test comes first because place_ still names the container around the skipped value.
    // Without it, the end of an ignored object in Top would be taken for the end of the payload.
    if (skip_depth_ > 0) return leave_skip();
    switch (place_) {
      case Place::Top:
        place_ = Place::Done;
        return true;
      case Place::Required:
      case Place::Optional:
        place_ = Place::Top;
        member_ = Member::None;
        return true;
      case Place::Extensions:
        place_ = Place::Optional;
        member_ = Member::None;
        return true;
      case Place::Code:
        finish_code();
        place_ = Place::Codes;
        return true;
      default:
        return false;
    }
  }

  bool start_array(std::size_t) {
    if (skipping()) return enter_skip();
    if (place_ == Place::Start || place_ == Place::Extensions) return false;
    if (place_ == Place::Top && member_ == Member::Required) return false;
    if (place_ == Place::Required && member_ != Member::None) return false;
    if (place_ == Place::Optional && member_ == Member::Codes) {
      place_ = Place::Codes;
      codes_given_ = true;
      return true;
    }
    if (place_ == Place::Codes) codes_valid_ = false;  // an item that is no object
    return enter_skip();
  }

  bool end_array() {
    if (skip_depth_ > 0) return leave_skip();
    if (place_ != Place::Codes) return false;
    place_ = Place::Optional;
    member_ = Member::None;
    return true;
  }

  bool key(std::string& name) {
    // Names inside a skipped value are not compared, so a `required` or a repeated key in there
    // has no effect.
    if (skip_depth_ > 0) return true;
    member_ = Member::None;
    switch (place_) {
      case Place::Top:
        if (name == "required") return once(seen_required_, Member::Required);
        if (name == "optional") return once(seen_optional_, Member::Optional);
        return true;
      case Place::Required:
        if (name == "unit_id") return once(seen_unit_id_, Member::UnitId);
        if (name == "source") return once(seen_source_, Member::Source);
        if (name == "status") return once(seen_status_, Member::Status);
        if (name == "target") return once(seen_target_, Member::Target);
        return true;
      case Place::Optional:
        if (name == "extensions") return once(seen_extensions_, Member::Extensions);
        if (name == "codes") return once(seen_codes_, Member::Codes);
        return true;
      case Place::Extensions:
        // Names that came with null are searched too, as they are missing from unit_.extensions:
        // "a" given first as null and then as a string is declined like a plain repeat.
        for (const auto& entry : unit_.extensions) {
          if (entry.first == name) return false;
        }
        for (const auto& skipped : null_extensions_) {
          if (skipped == name) return false;
        }
        extension_key_ = std::move(name);
        member_ = Member::Extension;
        return true;
      case Place::Code:
        if (name == "id") return code_once(0, Member::CodeId);
        if (name == "start") return code_once(1, Member::CodeStart);
        if (name == "end") return code_once(2, Member::CodeEnd);
        if (name == "order") return code_once(3, Member::CodeOrder);
        if (name == "end_order") return code_once(4, Member::CodeEndOrder);
        return true;
      default:
        return false;
    }
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  enum class Kind { Null, String, Unsigned, Negative, Other };

  // id, start, end, then the optional read ranks.
  struct CodeFields {
    // Index 0 to 4 is id, start, end, order and end_order, and key() and scalar() must agree on
    // it. `seen` catches a repeated key even when the first value, a string say, left `values`
    // empty.
    std::array<bool, 5> seen{};
    std::array<std::optional<std::uint64_t>, 5> values{};
  };

  bool skipping() const noexcept { return skip_depth_ > 0; }

  bool enter_skip() {
    if (++skip_depth_ > kMaxSkippedDepth) return false;
    member_ = Member::None;
    return true;
  }

  bool leave_skip() {
    --skip_depth_;
    return true;
  }

  bool once(bool& seen, Member member) { return claim(seen, member_, member); }

  bool code_once(std::size_t field, Member member) {
    if (code_.seen[field]) return false;
    code_.seen[field] = true;
    member_ = member;
    return true;
  }

  // A code needs id, start and end as non-negative integers; a missing rank becomes 0, which
  // run_code_events takes as no rank. One bad code clears codes_valid_ for good, so the unit comes
  // through without codes rather than with some of them.
  void finish_code() {
    for (std::size_t field = 0; field < 3; ++field) {
      if (!code_.values[field]) codes_valid_ = false;
    }
    if (codes_valid_) {
      codes_.push_back(CodeSpan{*code_.values[0], *code_.values[1], *code_.values[2], code_.values[3].value_or(0),
                                code_.values[4].value_or(0)});
    }
  }

  bool scalar(Kind kind, std::string_view text, std::uint64_t number) {
    if (skipping()) return true;
    // Taken and cleared before the switch, so one key accounts for one value.
    const Member member = member_;
    member_ = Member::None;
    switch (place_) {
      case Place::Top:
        // "required" must be an object; any other value is the client's to refuse.
        return member != Member::Required;
      case Place::Required:
        return required_scalar(member, kind, text);
      case Place::Optional:
        // An `extensions` or `codes` that is no object or list counts as absent.
        if (member == Member::Codes) codes_given_ = false;
        return true;
      case Place::Extensions:
        if (kind == Kind::Null) {
          // The entry is left out of the unit, but its name is kept so that key() can notice a
          // repeat.
          null_extensions_.push_back(std::move(extension_key_));
          return true;
        }
        if (kind != Kind::String) return false;
        unit_.extensions.emplace_back(std::move(extension_key_), std::string(text));
        return true;
      case Place::Codes:
        codes_valid_ = false;
        return true;
      case Place::Code:
        if (member == Member::CodeId || member == Member::CodeStart || member == Member::CodeEnd ||
            member == Member::CodeOrder || member == Member::CodeEndOrder) {
          const std::size_t field = member == Member::CodeId       ? 0
                                    : member == Member::CodeStart  ? 1
                                    : member == Member::CodeEnd    ? 2
                                    : member == Member::CodeOrder  ? 3
                                                                   : 4;
          // Another kind of value leaves the field unset. For id, start or end that spoils the
          // whole list; for a rank it counts as 0.
          if (kind == Kind::Unsigned) code_.values[field] = number;
        }
        return true;
      default:
        return false;
    }
  }

  // Stricter than the codes: a known member that is neither a string nor null declines the frame,
  // and so does a status that parse_translation_status does not recognise.
  bool required_scalar(Member member, Kind kind, std::string_view text) {
    if (member == Member::None) return true;
    if (kind == Kind::Null) return true;  // the member's default
    if (kind != Kind::String) return false;
    switch (member) {
      case Member::UnitId:
        unit_.unit_id.assign(text);
        return true;
      case Member::Source:
        unit_.source.assign(text);
        return true;
      case Member::Target:
        unit_.target.emplace(text);
        return true;
      case Member::Status: {
        const auto status = parse_translation_status(text);
        if (!status) return false;
        unit_.status = *status;
        return true;
      }
      default:
        return false;
    }
  }

  FrameUnit& unit_;
  Place place_ = Place::Start;
  Member member_ = Member::None;
  // Zero outside skipped values, else the number of containers open within one.
  std::size_t skip_depth_ = 0;
  bool seen_required_ = false, seen_optional_ = false;
  bool seen_unit_id_ = false, seen_source_ = false, seen_status_ = false, seen_target_ = false;
  bool seen_extensions_ = false, seen_codes_ = false;
  bool codes_given_ = false;
  bool codes_valid_ = true;
  std::string extension_key_;
  std::vector<std::string> null_extensions_;
  std::vector<CodeSpan> codes_;
  CodeFields code_;
};

// Counts the bytes that are not of the form 10xxxxxx, one per code point in valid UTF-8: "aé" is
// 61 C3 A9 and gives 2. Span offsets are compared in this measure, not in bytes.
std::size_t code_points(std::string_view text) noexcept {
  std::size_t count = 0;
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

// The byte offset of each code point offset, for offsets in increasing order.
class CodePointCursor {
 public:
  explicit CodePointCursor(std::string_view text) : text_(text) {}
  // Moves forward from the last answer, so a rising run of offsets costs one pass over the text. A
  // lower offset than before gives the current place, and one past the end gives the text's size.
  // In "aéb", byte_at(2) steps over 61, then over C3 A9, and returns 3.
  std::size_t byte_at(std::uint64_t point) {
    while (point_ < point && byte_ < text_.size()) {
      ++byte_;
      while (byte_ < text_.size() && (static_cast<unsigned char>(text_[byte_]) & 0xC0) == 0x80) ++byte_;
      ++point_;
    }
    return byte_;
  }

 private:
  std::string_view text_;
  std::size_t byte_ = 0;
  std::uint64_t point_ = 0;
};

// Whether no two stretches share an id. Codes under one id would be one key
// of the unit's tag map twice, which a dict of them cannot hold: such a
// frame is left to the client's codec.
bool distinct_ids(const std::vector<CodeSpan>& spans) {
  // A copy of the ids is sorted and not the spans, because spans_fit judges the order in which
  // they were given.
  std::vector<std::uint64_t> ids;
  ids.reserve(spans.size());
  for (const CodeSpan& span : spans) ids.push_back(span.id);
  std::sort(ids.begin(), ids.end());
  return std::adjacent_find(ids.begin(), ids.end()) == ids.end();
}

// The ids rise; a code whose start is its end is a mark at one place, and
// a mark's range may cover formatting stretches.
bool spans_fit(const std::vector<CodeSpan>& spans, std::size_t length) noexcept {
  // Starting at 0 refuses an id of 0 along with repeated and falling ids. With a length of 5, the
  // spans 1:[0,5] and 3:[2,2] fit; 3 before 1, or an end of 6, does not.
  std::uint64_t previous = 0;
  for (const CodeSpan& span : spans) {
    if (span.id <= previous || span.start > span.end || span.end > length) return false;
    previous = span.id;
  }
  return true;
}

// Reads compact JSON with the events nlohmann's SAX parser gives for the
// same text, for the values a batch holds: objects, arrays, strings,
// non-negative integers and null. Anything else stops it (another literal,
// a number with a sign, fraction or exponent or past 64 bits, a control
// character or bytes that are no UTF-8 in a string, an escape of a lone
// surrogate, nesting past kMaxDepth), and so does a false from the handler.
// Batches come in the tens of thousands of units: this reads them at a
// fraction of the general parser's cost per byte.
template <class Handler>
class CompactJsonReader {
 public:
  CompactJsonReader(std::string_view text, Handler& handler) : text_(text), handler_(handler) {}

  // The text must be used up but for blanks, so a second value after the first fails. After a
  // false the handler holds a partial result.
  bool read() {
    skip_space();
    if (!value(0)) return false;
    skip_space();
    return at_ == text_.size();
  }

 private:
  // A batch needs five levels: the outer object, `required`, `units`, one unit and its list of
  // codes. The bound also caps the recursion through value(), object() and array().
  static constexpr int kMaxDepth = 16;

  void skip_space() noexcept {
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
      ++at_;
    }
  }

  bool take(char expected) noexcept {
    skip_space();
    if (at_ >= text_.size() || text_[at_] != expected) return false;
    ++at_;
    return true;
  }

  bool peek(char expected) noexcept {
    skip_space();
    return at_ < text_.size() && text_[at_] == expected;
  }

  // Expects at_ on the value's first character, with blanks already skipped. A minus sign, `true`
  // and `false` match no case and reach the last return.
  bool value(int depth) {
    if (at_ >= text_.size()) return false;
    const char c = text_[at_];
    if (c == '{') return object(depth + 1);
    if (c == '[') return array(depth + 1);
    // scratch_ serves keys and string values alike. A handler may move from it, since string()
    // clears it before writing, but must not hold a reference to it after the call.
    if (c == '"') return string(scratch_) && handler_.string(scratch_);
    if (c >= '0' && c <= '9') return number();
    // What follows the word is not looked at here: the x of `nullx` fails at the next take() or at
    // the end test in read().
    if (text_.substr(at_, 4) == "null") {
      at_ += 4;
      return handler_.null();
    }
    return false;
  }

  bool object(int depth) {
    if (depth > kMaxDepth) return false;
    ++at_;
    // The count is not known before the members are read; nlohmann's parser passes the same -1 for
    // JSON text.
    if (!handler_.start_object(static_cast<std::size_t>(-1))) return false;
    if (take('}')) return handler_.end_object();
    do {
      skip_space();
      // Asking for a quote here refuses a comma right before the closing brace. The key goes to
      // the handler at once, because reading the value may overwrite scratch_.
      if (at_ >= text_.size() || text_[at_] != '"' || !string(scratch_) || !handler_.key(scratch_)) return false;
      if (!take(':')) return false;
      skip_space();
      if (!value(depth)) return false;
    } while (take(','));
    return take('}') && handler_.end_object();
  }

  bool array(int depth) {
    if (depth > kMaxDepth) return false;
    ++at_;
    if (!handler_.start_array(static_cast<std::size_t>(-1))) return false;
    if (take(']')) return handler_.end_array();
    do {
      skip_space();
      // After a comma a `]` is no value, so a trailing comma fails here.
      if (!value(depth)) return false;
    } while (take(','));
    return take(']') && handler_.end_array();
  }

  bool number() {
    std::uint64_t value = 0;
    const std::size_t first = at_;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
      const auto digit = static_cast<std::uint64_t>(text_[at_] - '0');
      // Tests before multiplying, and is exact at the limit: after 1844674407370955161 a digit of
      // 5 gives UINT64_MAX and passes, while for 6 the right side drops to 1844674407370955160 and
      // the number is refused.
      if (value > (UINT64_MAX - digit) / 10) return false;
      value = value * 10 + digit;
      ++at_;
    }
    if (text_[first] == '0' && at_ - first > 1) return false;  // no leading zeros in JSON
    // Without this test `1.5` would hand 1 to the handler before the dot failed the parse.
    if (at_ < text_.size() && (text_[at_] == '.' || text_[at_] == 'e' || text_[at_] == 'E')) return false;
    return handler_.number_unsigned(value);
  }

  static int hex_digit(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  bool hex_unit(std::uint32_t& unit) noexcept {
    // at_ does not go past the end of the text, so the subtraction cannot wrap. A bad digit may
    // leave at_ in the middle of the escape, which does not matter because false ends the whole
    // read.
    if (text_.size() - at_ < 4) return false;
    unit = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = hex_digit(text_[at_++]);
      if (digit < 0) return false;
      unit = (unit << 4) | static_cast<std::uint32_t>(digit);
    }
    return true;
  }

  bool escape(std::string& out) {
    if (at_ >= text_.size()) return false;
    const char c = text_[at_++];
    switch (c) {
      case '"': out += '"'; return true;
      case '\\': out += '\\'; return true;
      case '/': out += '/'; return true;
      case 'b': out += '\b'; return true;
      case 'f': out += '\f'; return true;
      case 'n': out += '\n'; return true;
      case 'r': out += '\r'; return true;
      case 't': out += '\t'; return true;
      case 'u': break;
      default: return false;
    }
    std::uint32_t unit = 0;
    if (!hex_unit(unit)) return false;
    if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      std::uint32_t low = 0;
      if (text_.substr(at_, 2) != "\\u") return false;
      at_ += 2;
      if (!hex_unit(low) || low < 0xDC00 || low > 0xDFFF) return false;
      // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200, which is
      // 0x1F600.
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(out, static_cast<char32_t>(unit));
    return true;
  }

  // One UTF-8 sequence that starts with a byte past ASCII, copied whole.
  bool multibyte(std::string& out) noexcept {
    // Offsets past the end read as 0, which is no continuation byte, so a sequence cut short by
    // the end of the text is refused without a bounds test at each use.
    const auto byte = [this](std::size_t offset) {
      return at_ + offset < text_.size() ? static_cast<unsigned char>(text_[at_ + offset]) : 0u;
    };
    const Utf8Lead lead = utf8_lead(static_cast<unsigned char>(byte(0)));
    if (lead.length < 2) return false;
    // The second byte is held to a range that comes with the lead, as UTF-8 narrows it after some
    // leads: after E0 it must be A0 to BF, or the form would be overlong. Later bytes just have to
    // be continuation bytes.
    const unsigned second = byte(1);
    if (second < lead.low || second > lead.high) return false;
    const std::size_t length = lead.length;
    for (std::size_t k = 2; k < length; ++k) {
      if ((byte(k) & 0xC0) != 0x80) return false;
    }
    out.append(text_.substr(at_, length));
    at_ += length;
    return true;
  }

  bool string(std::string& out) {
    ++at_;  // the opening quote
    out.clear();
    for (;;) {
      // Plain ASCII is gathered as a run and appended in one go. The run ends at a quote, a
      // backslash, a control character or a byte past ASCII, which is then handled on its own
      // before the next run starts.
      std::size_t run = at_;
      while (run < text_.size()) {
        const auto c = static_cast<unsigned char>(text_[run]);
        if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
        ++run;
      }
      out.append(text_.substr(at_, run - at_));
      at_ = run;
      // The text ended before the closing quote.
      if (at_ >= text_.size()) return false;
      const auto c = static_cast<unsigned char>(text_[at_]);
      if (c == '"') {
        ++at_;
        return true;
      }
      if (c == '\\') {
        ++at_;
        if (!escape(out)) return false;
      } else if (c < 0x20 || !multibyte(out)) {
        return false;
      }
    }
  }

  std::string_view text_;
  Handler& handler_;
  std::size_t at_ = 0;
  std::string scratch_;
};

// Reads one UNIT_BATCH payload through the parser's events: exactly the
// shape the worker writes, every other event stops the parse and the frame
// is declined.
class BatchReader {
 public:
  // Both members must have come, though either may be empty. That each had the right type follows
  // from reaching Done, since another type stops the parse.
  bool complete() const noexcept { return place_ == Place::Done && seen_extensions_ && seen_units_; }
  std::vector<FrameUnit>& units() noexcept { return units_; }

  bool null() {
    // Null stands for nothing but an extension's value here. Its name is kept so that the
    // duplicate check in key() still sees it.
    if (place_ != Place::Shared && place_ != Place::Own) return false;
    if (!expecting_value_) return false;
    expecting_value_ = false;
    (place_ == Place::Shared ? shared_nulls_ : own_nulls_).push_back(std::move(key_));
    return true;
  }
  bool boolean(bool) { return false; }
  bool number_integer(std::int64_t value) {
    return value >= 0 && number_unsigned(static_cast<std::uint64_t>(value));
  }
  bool number_unsigned(std::uint64_t value) {
    if (place_ != Place::Codes && place_ != Place::Orders) return false;
    (place_ == Place::Codes ? codes_ : orders_).push_back(value);
    return true;
  }
  bool number_float(double, const std::string&) { return false; }
  bool binary(Json::binary_t&) { return false; }

  bool string(std::string& value) {
    if (place_ == Place::Shared || place_ == Place::Own) {
      if (!expecting_value_) return false;
      expecting_value_ = false;
      (place_ == Place::Shared ? shared_ : own_).emplace_back(std::move(key_), std::move(value));
      return true;
    }
    // A unit is a list read by position: field_ 0 is the id, 1 the source, 2 the code numbers, 3
    // the unit's own extensions and 4 the optional read ranks. A string at another position ends
    // the parse.
    if (place_ != Place::Unit || (field_ != 0 && field_ != 1)) return false;
    (field_ == 0 ? unit_.unit_id : unit_.source) = std::move(value);
    ++field_;
    return true;
  }

  bool start_object(std::size_t) {
    if (place_ == Place::Start) return enter(Place::Top);
    if (place_ == Place::Required && member_ == Member::Extensions) return enter(Place::Shared);
    if (place_ == Place::Top && member_ == Member::Required) return enter(Place::Required);
    if (place_ == Place::Unit && field_ == 3) return enter(Place::Own);
    return false;
  }

  bool end_object() {
    switch (place_) {
      case Place::Top:
        place_ = Place::Done;
        return true;
      case Place::Required:
        place_ = Place::Top;
        return true;
      case Place::Shared:
        place_ = Place::Required;
        return true;
      case Place::Own:
        place_ = Place::Unit;
        field_ = 4;
        return true;
      default:
        return false;
    }
  }

  bool start_array(std::size_t) {
    if (place_ == Place::Required && member_ == Member::Units) return enter(Place::Units);
    if (place_ == Place::Units) {
      // These buffers belong to one unit, while shared_ and shared_nulls_ stay for the whole
      // batch. unit_ is built anew because finish_unit moved the last one out.
      unit_ = FrameUnit{};
      own_.clear();
      own_nulls_.clear();
      codes_.clear();
      orders_.clear();
      field_ = 0;
      return enter(Place::Unit);
    }
    if (place_ == Place::Unit && field_ == 2) return enter(Place::Codes);
    // A fifth member: the read ranks of each code's start and end.
    if (place_ == Place::Unit && field_ == 4) return enter(Place::Orders);
    return false;
  }

  bool end_array() {
    if (place_ == Place::Codes) {
      place_ = Place::Unit;
      field_ = 3;
      return true;
    }
    if (place_ == Place::Orders) {
      place_ = Place::Unit;
      field_ = 5;
      return true;
    }
    if (place_ == Place::Unit) {
      // A count of 4 is a unit without ranks and 5 one with them; a shorter list is refused before
      // finish_unit looks at it.
      if ((field_ != 4 && field_ != 5) || !finish_unit()) return false;
      place_ = Place::Units;
      return true;
    }
    if (place_ == Place::Units) {
      place_ = Place::Required;
      return true;
    }
    return false;
  }

  bool key(std::string& name) {
    member_ = Member::None;
    switch (place_) {
      case Place::Top:
        return name == "required" && once(seen_required_, Member::Required);
      case Place::Required:
        if (name == "extensions") return once(seen_extensions_, Member::Extensions);
        if (name == "units") return once(seen_units_, Member::Units);
        return false;
      case Place::Shared:
        if (named(shared_, shared_nulls_, name)) return false;
        break;
      case Place::Own:
        // A unit's own entry never stands in for a shared one.
        if (named(shared_, shared_nulls_, name) || named(own_, own_nulls_, name)) return false;
        break;
      default:
        return false;
    }
    key_ = std::move(name);
    expecting_value_ = true;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  enum class Place { Start, Top, Required, Shared, Units, Unit, Codes, Own, Orders, Done };
  enum class Member { None, Required, Extensions, Units };

  bool enter(Place place) {
    place_ = place;
    member_ = Member::None;
    return true;
  }

  bool once(bool& seen, Member member) { return claim(seen, member_, member); }

  // A name given with null counts as taken, so a null among the shared entries still bars a unit
  // from giving that name itself.
  static bool named(const OrderedStringMap& entries, const std::vector<std::string>& nulls, std::string_view name) {
    for (const auto& entry : entries) {
      if (entry.first == name) return true;
    }
    for (const auto& skipped : nulls) {
      if (skipped == name) return true;
    }
    return false;
  }

  bool finish_unit() {
    if (codes_.size() % 3 != 0) return false;
    // codes_ is flat with three numbers a code, orders_ with two. Two codes make 6 and 4 numbers,
    // and 4 * 3 == 6 * 2. An empty orders_ is allowed and gives each code the ranks 0 and 0.
    if (!orders_.empty() && orders_.size() * 3 != codes_.size() * 2) return false;
    // Room for both lists is made first, so the appends after the copy of shared_ need no new
    // allocation. Shared entries come first, then the unit's own in the order read.
    unit_.extensions.reserve(shared_.size() + own_.size());
    unit_.extensions = shared_;
    for (auto& entry : own_) unit_.extensions.push_back(std::move(entry));
    if (!codes_.empty()) {
      std::vector<CodeSpan> spans;
      spans.reserve(codes_.size() / 3);
      for (std::size_t i = 0, k = 0; i < codes_.size(); i += 3, k += 2) {
        spans.push_back(CodeSpan{codes_[i], codes_[i + 1], codes_[i + 2], orders_.empty() ? 0 : orders_[k],
                                 orders_.empty() ? 0 : orders_[k + 1]});
      }
      // A repeated id declines the whole batch, whereas spans that do not fit the source cost just
      // this unit its spans.
      if (!distinct_ids(spans)) return false;
      if (spans_fit(spans, code_points(unit_.source))) unit_.spans = std::move(spans);
    }
    units_.push_back(std::move(unit_));
    return true;
  }

  Place place_ = Place::Start;
  Member member_ = Member::None;
  bool seen_required_ = false, seen_extensions_ = false, seen_units_ = false;
  bool expecting_value_ = false;
  std::size_t field_ = 0;
  std::string key_;
  OrderedStringMap shared_;
  std::vector<std::string> shared_nulls_;
  OrderedStringMap own_;
  std::vector<std::string> own_nulls_;
  std::vector<std::uint64_t> codes_;
  std::vector<std::uint64_t> orders_;
  FrameUnit unit_;
  std::vector<FrameUnit> units_;
};

// Walks the entries in order and returns the first match. The pointer leads into `map`, so adding
// entries can invalidate it.
const std::string* find_value(const OrderedStringMap& map, std::string_view key) noexcept {
  for (const auto& [name, value] : map) {
    if (name == key) return &value;
  }
  return nullptr;
}

// `position` is a place in code points and `order` the index the tag takes in source_tag_map. The
// open and close tags of one code are given the same pair id, which is what joins them.
InterchangeTag run_code(std::string id, InlineTagKind kind, std::uint64_t position, std::size_t order,
                        std::string pair) {
  InterchangeTag tag;
  tag.id = std::move(id);
  tag.type = kind;
  tag.position = static_cast<std::int64_t>(position);
  tag.order = static_cast<std::int64_t>(order);
  tag.pair_id = std::move(pair);
  tag.original_text = std::string();
  return tag;
}

// Run codes as the default projection makes them: each code part in order
// becomes the token "{VARNO_P<n>}" in the text and records its kind,
// sequence and token.
void project_run_codes(InterchangeUnit& unit) {
  // unit.tags must be set, as it is dereferenced without a test. source_parts and the tags'
  // positions are left alone and go on describing the text without tokens. The parts "a", a code
  // and "b" turn the source into "a{VARNO_P1}b".
  InterchangeTags& tags = *unit.tags;
  std::string text;
  // A token has 9 fixed characters, so 12 bytes a code covers numbers of up to three digits;
  // beyond that the string just grows.
  text.reserve(unit.source.size() + 12 * tags.source_tag_map.size());
  std::size_t sequence = 0;
  for (const InterchangePart& part : tags.source_parts) {
    if (part.is_text()) {
      text += part.text;
      continue;
    }
    // Counts code parts even when the map has no tag for one, so the numbers follow the text and
    // not the map.
    ++sequence;
    const std::string number = std::to_string(sequence);
    std::string token = "{VARNO_P" + number + "}";
    for (auto& [key, tag] : tags.source_tag_map) {
      if (key != part.text) continue;
      tag.attributes = {{"varno.placeholder.kind", "inline"},
                        {"varno.placeholder.sequence", number},
                        {"varno.placeholder.token", token}};
      break;
    }
    text += token;
  }
  unit.source = std::move(text);
}

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out += kHex[byte >> 4];
          out += kHex[byte & 0xF];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

// Finds the number that joins a code's open and close tags. A non-empty `rid` attribute wins, then
// the pair id, then the digits behind an "x" in the `id` attribute or the tag's own id. With
// neither rid nor pair id, "x12" gives 12 and "b12" gives nullopt.
std::optional<std::uint64_t> pair_number(const InterchangeTag& code) {
  const std::string* rid = find_value(code.attributes, "rid");
  const std::string* key = rid != nullptr && !rid->empty() ? rid : (code.pair_id ? &*code.pair_id : nullptr);
  // A standalone code read back without its pair keeps its number in the id
  // it was written with ("x<n>").
  std::string own;
  if (key == nullptr) {
    const std::string* written = find_value(code.attributes, "id");
    const std::string& name = written != nullptr && !written->empty() ? *written : code.id;
    if (name.size() > 1 && name[0] == 'x') {
      own = name.substr(1);
      // `own` is declared outside this block because `key` points at it until the digits are read.
      key = &own;
    }
  }
  if (key == nullptr || key->empty()) return std::nullopt;
  std::uint64_t number = 0;
  for (const char c : *key) {
    // One other character rules out the whole key: "12a" gives nullopt, not 12.
    if (c < '0' || c > '9') return std::nullopt;
    // A number beyond 64 bits is left to the client's own reading.
    if (number > (UINT64_MAX - 9) / 10) return std::nullopt;
    number = number * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return number;
}

const InterchangeTag* find_tag(const TagMap& map, std::string_view key) noexcept {
  for (const auto& [name, tag] : map) {
    if (name == key) return &tag;
  }
  return nullptr;
}

bool ends_with(std::string_view text, std::string_view end) noexcept {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// The payload of a well-formed frame of `frame_type` and `request`, or
// nullopt.
std::optional<std::string_view> frame_payload(std::string_view frame, std::uint16_t frame_type,
                                              const RequestId& request, std::uint64_t max_frame_bytes) {
  // The size test has to come first: the reads below use fixed offsets in the header, and the
  // subtraction from frame.size() would wrap for a shorter frame.
  if (frame.size() < kFrameHeaderBytes || frame.substr(0, 4) != "VRN1") return std::nullopt;
  if (read_u16(frame, 4) != 1 || read_u16(frame, 8) != frame_type) return std::nullopt;
  const std::uint32_t length = read_u32(frame, 28);
  // The stated length must match to the byte, so a frame that is cut short or has bytes after its
  // payload is refused.
  if (length > max_frame_bytes || frame.size() - kFrameHeaderBytes != length) return std::nullopt;
  if (std::memcmp(frame.data() + 12, request.data(), request.size()) != 0) return std::nullopt;
  const std::string_view payload = frame.substr(kFrameHeaderBytes);
  // The parser steps over a byte-order mark, which the client refuses.
  if (payload.size() >= 3 && payload.substr(0, 3) == "\xEF\xBB\xBF") return std::nullopt;
  return payload;
}

}  // namespace

std::optional<FrameUnit> decode_unit_frame(std::string_view frame, const RequestId& request,
                                           std::uint64_t max_frame_bytes) {
  const auto payload = frame_payload(frame, kUnitFrameType, request, max_frame_bytes);
  if (!payload) return std::nullopt;
  FrameUnit unit;
  UnitReader reader(unit);
  // complete() catches text that is valid JSON but no unit, such as {}, which reaches Done without
  // a `required`.
  if (!Json::sax_parse(payload->begin(), payload->end(), &reader) || !reader.complete()) return std::nullopt;
  if (reader.codes_usable()) {
    // Checked after the parse because `optional` may come before `required`, when the source is
    // not yet known. Repeated ids decline the frame; spans that do not fit are left out and the
    // unit is kept.
    if (!distinct_ids(reader.codes())) return std::nullopt;
    if (spans_fit(reader.codes(), code_points(unit.source))) unit.spans = std::move(reader.codes());
  }
  return unit;
}

std::optional<std::vector<FrameUnit>> decode_unit_batch_frame(std::string_view frame, const RequestId& request,
                                                              std::uint64_t max_frame_bytes) {
  const auto payload = frame_payload(frame, kUnitBatchFrameType, request, max_frame_bytes);
  if (!payload) return std::nullopt;
  BatchReader reader;
  if (!CompactJsonReader<BatchReader>(*payload, reader).read() || !reader.complete()) return std::nullopt;
  return std::move(reader.units());
}

std::vector<RunCodeEvent> run_code_events(const std::vector<CodeSpan>& spans) {
  struct Keyed {
    // The sort key. At one place, rank puts closes (0) before marks (1) and marks before opens
    // (2), so a range that ends there is closed before another begins.
    std::int64_t place, rank, first, second;
    RunCodeEvent event;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(2 * spans.size());
  const auto signed_of = [](std::uint64_t value) { return static_cast<std::int64_t>(value); };
  for (const CodeSpan& span : spans) {
    if (span.start == span.end) {
      keyed.push_back({signed_of(span.start), 1, 0, signed_of(span.id), {span.start, RunCodeEvent::Kind::Alone, span.id}});
    } else {
      // The negated end opens the longer range first, so that it lies outside, and the negated id
      // lets the higher id open first on a tie. The closes mirror this: codes 1 and 2 over the
      // same [0,5] give b2 b1 at 0 and e1 e2 at 5.
      keyed.push_back({signed_of(span.start), 2, -signed_of(span.end), -signed_of(span.id),
                       {span.start, RunCodeEvent::Kind::Open, span.id}});
      keyed.push_back({signed_of(span.end), 0, -signed_of(span.start), signed_of(span.id),
                       {span.end, RunCodeEvent::Kind::Close, span.id}});
    }
  }
  std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    return std::tie(a.place, a.rank, a.first, a.second) < std::tie(b.place, b.rank, b.first, b.second);
  });
  // At each place, the events whose codes carry a read rank take the slots
  // such events hold, in that rank; the others keep theirs. Then the pairs
  // that close there close innermost first (the last opened first), so that
  // ranges read crossed still nest as codes; the document keeps them as read.
  std::vector<RunCodeEvent> events;
  events.reserve(keyed.size());
  for (const Keyed& item : keyed) events.push_back(item.event);
  std::unordered_map<std::uint64_t, const CodeSpan*> ordered;
  // The pointers lead into `spans` and serve for this call. A rank of 0 means none, so when no
  // span has one the sorted order is final.
  for (const CodeSpan& span : spans) {
    if (span.order != 0 || span.end_order != 0) ordered.emplace(span.id, &span);
  }
  if (ordered.empty()) return events;
  const auto read_rank = [&ordered](const RunCodeEvent& event) -> std::uint64_t {
    const auto found = ordered.find(event.id);
    if (found == ordered.end()) return 0;
    // A mark has one event and uses `order`; end_order counts for closes alone.
    return event.kind == RunCodeEvent::Kind::Close ? found->second->end_order : found->second->order;
  };
  std::vector<std::size_t> slots;
  std::vector<std::pair<std::uint64_t, RunCodeEvent>> ranked;
  std::vector<std::uint64_t> opened;
  for (std::size_t begin = 0; begin < events.size();) {
    std::size_t stop = begin;
    while (stop < events.size() && events[stop].place == events[begin].place) ++stop;
    slots.clear();
    ranked.clear();
    for (std::size_t at = begin; at < stop; ++at) {
      const std::uint64_t rank = read_rank(events[at]);
      if (rank == 0) continue;
      slots.push_back(at);
      ranked.emplace_back(rank, events[at]);
    }
    // With events A, B and C at one place and ranks 0, 5 and 2, the slots are those of B and C,
    // and the result is A, C, B.
    if (slots.size() > 1) {
      std::stable_sort(ranked.begin(), ranked.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      for (std::size_t k = 0; k < slots.size(); ++k) events[slots[k]] = ranked[k].second;
    }
    const auto depth = [&opened](std::uint64_t id) -> std::int64_t {
      const auto found = std::find(opened.begin(), opened.end(), id);
      // The index grows with each pair opened, so a greater one lies further in. An id that is not
      // open gets -1 and sorts last among the closes.
      return found == opened.end() ? -1 : static_cast<std::int64_t>(found - opened.begin());
    };
    slots.clear();
    ranked.clear();
    for (std::size_t at = begin; at < stop; ++at) {
      if (events[at].kind != RunCodeEvent::Kind::Close) continue;
      slots.push_back(at);
      ranked.emplace_back(0, events[at]);
    }
    // With 7 opened before 4, e4 comes before e7. Closes trade places among their own slots, so
    // read ranks settle where closes stand among marks and opens, but not which pair closes first.
    std::stable_sort(ranked.begin(), ranked.end(), [&depth](const auto& a, const auto& b) {
      return depth(a.second.id) > depth(b.second.id);
    });
    for (std::size_t k = 0; k < slots.size(); ++k) events[slots[k]] = ranked[k].second;
    // Runs after both reorderings, so `opened` records the pairs as they are really emitted, and
    // the closes at later places nest against that. A close may leave from the middle of the list,
    // since ranges may cross.
    for (std::size_t at = begin; at < stop; ++at) {
      if (events[at].kind == RunCodeEvent::Kind::Close) {
        const auto found = std::find(opened.begin(), opened.end(), events[at].id);
        if (found != opened.end()) opened.erase(found);
      } else if (events[at].kind == RunCodeEvent::Kind::Open) {
        opened.push_back(events[at].id);
      }
    }
    begin = stop;
  }
  return events;
}

// Code 7 becomes b7, e7 or x7. The prefix keeps the two ends of one code apart as map keys, and
// pair_number can read the number back from the x form.
std::string run_code_name(const RunCodeEvent& event) {
  const char* prefix = event.kind == RunCodeEvent::Kind::Open ? "b" : event.kind == RunCodeEvent::Kind::Close ? "e" : "x";
  return prefix + std::to_string(event.id);
}

InlineTagKind run_code_kind(const RunCodeEvent& event) {
  return event.kind == RunCodeEvent::Kind::Open    ? InlineTagKind::CustomOpen
         : event.kind == RunCodeEvent::Kind::Close ? InlineTagKind::CustomClose
                                                   : InlineTagKind::CustomStandalone;
}

// Cuts the source at each event. "abcd" with code 1 over [1,3] gives the parts "a", b1, "bc", e1,
// "d", and the text parts joined give the source again. The spans should have passed spans_fit,
// and their ids must differ, or two tags would share a name.
InterchangeTags source_tags(std::string_view source, const std::vector<CodeSpan>& spans) {
  InterchangeTags tags;
  CodePointCursor cursor(source);
  std::size_t done = 0;
  for (const RunCodeEvent& event : run_code_events(spans)) {
    const std::size_t at = cursor.byte_at(event.place);
    // Codes at the same place, or at the very start, would otherwise put empty text parts between
    // them.
    if (at > done) tags.source_parts.push_back(InterchangePart::text_part(std::string(source.substr(done, at - done))));
    done = std::max(done, at);
    std::string name = run_code_name(event);
    // The name is copied for the key and the tag and moved just afterwards into the part, so the
    // three stay equal. size() is read before the entry goes in, which numbers the tags from 0.
    tags.source_tag_map.emplace_back(
        name, run_code(name, run_code_kind(event), event.place, tags.source_tag_map.size(), std::to_string(event.id)));
    tags.source_parts.push_back(InterchangePart::code_part(std::move(name)));
  }
  if (done < source.size()) tags.source_parts.push_back(InterchangePart::text_part(std::string(source.substr(done))));
  return tags;
}

// True means that a placeholder cannot be ruled out, not that there is one: a lone "%" is enough.
// A text of more than 16777216 code points counts as true without being searched.
bool may_hold_placeholder(std::string_view text) noexcept {
  if (code_points(text) > (std::size_t{1} << 24)) return true;
  return text.find_first_of("%{$\\~") != std::string_view::npos;
}

UnitAssembler::UnitAssembler(AssemblyOptions options, std::optional<UnitLink> previous)
    : options_(std::move(options)), previous_(std::move(previous)) {}

// Gives the text that source_tags followed by project_run_codes would leave in the source, without
// building tags. The token spelling and the count from 1 must therefore match in both: "abcd" with
// code 1 over [1,3] gives "a{VARNO_P1}bc{VARNO_P2}d".
std::string projected_run_text(std::string_view text, const std::vector<CodeSpan>& spans) {
  std::string out;
  out.reserve(text.size() + 24 * spans.size());
  CodePointCursor cursor(text);
  std::size_t done = 0;
  std::size_t sequence = 0;
  const auto token = [&out, &sequence] {
    out += "{VARNO_P";
    out += std::to_string(++sequence);
    out += '}';
  };
  for (const RunCodeEvent& event : run_code_events(spans)) {
    const std::size_t at = cursor.byte_at(event.place);
    if (at > done) out.append(text.substr(done, at - done));
    done = std::max(done, at);
    token();
  }
  out.append(text.substr(done));
  return out;
}

// Takes the frame apart in a fixed order: codes or tags and links read frame.source and
// frame.unit_id before these are moved into the batch.
void UnitAssembler::add(FrameUnit&& frame) {
  InterchangeUnit unit;
  unit.status = frame.status;
  unit.target = std::move(frame.target);
  unit.extensions = std::move(frame.extensions);
  std::optional<RunCodes> codes;
  if (frame.spans && options_.keep_run_codes) {
    // The spans stay compact and unit.tags stays unset. The copy of the source keeps the text that
    // the spans' offsets count in, even if unit.source is projected below.
    codes = RunCodes{std::move(*frame.spans), frame.source, false};
  } else if (frame.spans) {
    unit.tags = source_tags(frame.source, *frame.spans);
  }
  if (options_.link) {
    if (find_value(unit.extensions, "office.source_fingerprint") == nullptr) {
      unit.extensions.emplace_back("office.source_fingerprint", options_.fingerprint);
    }
    // Looked up after the fingerprint was added, because growing the list could move its entries
    // and leave this pointer dangling.
    const std::string* part = find_value(unit.extensions, "office.part");
    // Copies the source as it came, so contexts show the text without tokens. A missing
    // office.part becomes an empty string, and units without one count as being in the same part.
    UnitLink link{frame.unit_id, frame.source, part != nullptr ? *part : std::string()};
    // previous_ may come from the constructor, so the first unit here can still be linked back to
    // one outside this batch. A change of part breaks the link.
    if (previous_ && previous_->part == link.part) {
      unit.previous_context = InterchangeContext{previous_->unit_id, previous_->source, std::nullopt, {}};
    }
    // A unit's following context is known just when the next one arrives, so it is filled in
    // backwards on the last unit stored. The last unit of the batch is left without one.
    if (!batch_.units.empty() && batch_.last && batch_.last->part == link.part) {
      batch_.units.back().second.next_context = InterchangeContext{link.unit_id, link.source, std::nullopt, {}};
    }
    if (!batch_.first) batch_.first = link;
    batch_.last = link;
    // Moved last, after batch_ has taken its copies of the link.
    previous_ = std::move(link);
  }
  unit.source = std::move(frame.source);
  bool projected = false;
  // Projection is held back for units with a `flags` entry and for sources that might already hold
  // a placeholder, which could be confused with the tokens added here.
  if (options_.project && find_value(unit.extensions, "flags") == nullptr && !may_hold_placeholder(unit.source)) {
    if (codes) {
      // A unit with codes is projected just when it has no target, as the tokens are put into the
      // source alone.
      projected = !unit.target;
      if (projected) {
        unit.source = projected_run_text(codes->text, codes->spans);
        codes->projected = true;
      }
    } else if (unit.tags) {
      projected = !unit.target;
      if (projected) project_run_codes(unit);
    } else {
      // Without codes there is nothing to replace, so the text stays as it is and merely counts as
      // projected; an existing target must then be free of possible placeholders too.
      projected = !unit.target || !may_hold_placeholder(*unit.target);
    }
  }
  // Has to come before the unit is stored: the size at this point is the index the unit is about
  // to get.
  if (!projected) batch_.unprojected.push_back(batch_.units.size());
  batch_.units.emplace_back(std::move(frame.unit_id), std::move(unit));
  // Pushed for units without codes as well, so that run_codes[i] belongs to units[i].
  if (options_.keep_run_codes) batch_.run_codes.push_back(std::move(codes));
}

// Empties the assembler, hence the && qualifier; call it once, after the last add().
UnitBatch UnitAssembler::finish() && { return std::move(batch_); }

std::optional<std::vector<CodeSpan>> target_code_spans(std::string_view text, const TagMap& tag_map,
                                                       const std::vector<InterchangePart>& parts,
                                                       const TagMap* fallback) {
  // Rebuilds code ranges from a target's parts, with `position` counting code points of text so
  // far. The parts "a", b1, "bc", e1 give code 1 over [1,3]. A part that cannot be resolved gives
  // nullopt for the whole target, not a shorter list.
  if (parts.empty()) return std::nullopt;
  std::vector<CodeSpan> codes;
  std::string spelled;
  std::uint64_t position = 0;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> open;  // number, position
  for (const InterchangePart& part : parts) {
    if (part.is_text()) {
      spelled += part.text;
      position += code_points(part.text);
      continue;
    }
    const InterchangeTag* code = find_tag(tag_map, part.text);
    if (code == nullptr && fallback != nullptr) code = find_tag(*fallback, part.text);
    if (code == nullptr) return std::nullopt;
    const auto number = pair_number(*code);
    if (!number) return std::nullopt;
    const std::string_view kind = inline_tag_kind_name(code->type);
    // Pairs are matched by number and not as a stack, so crossed ranges are accepted.
    const auto opened = std::find_if(open.begin(), open.end(), [&](const auto& item) { return item.first == *number; });
    if (ends_with(kind, ".open")) {
      if (opened != open.end()) return std::nullopt;
      open.emplace_back(*number, position);
    } else if (ends_with(kind, ".close")) {
      if (opened == open.end()) return std::nullopt;
      // A pair with no text inside is dropped: with start equal to end it would read as a mark.
      if (position > opened->second) codes.push_back(CodeSpan{*number, opened->second, position});
      open.erase(opened);
    } else if (ends_with(kind, ".standalone")) {
      codes.push_back(CodeSpan{*number, position, position});
    } else {
      return std::nullopt;
    }
  }
  // The text parts must spell the target exactly, or the offsets would count in another text. A
  // target that ends up with no codes, for instance after just empty pairs, gives nullopt too.
  if (!open.empty() || spelled != text || codes.empty()) return std::nullopt;
  // Codes were added as they closed, so an inner range stands before its outer one until this
  // sort. Equal ranges keep that order.
  std::stable_sort(codes.begin(), codes.end(), [](const CodeSpan& a, const CodeSpan& b) {
    return std::tie(a.start, a.end) < std::tie(b.start, b.end);
  });
  return codes;
}

std::string translation_unit_payload(std::string_view unit_id, std::string_view source, std::string_view target,
                                     const std::optional<std::string>& target_locale,
                                     const OrderedStringMap* extensions, const std::vector<CodeSpan>& codes) {
  // Written by hand in a fixed member order; the strings go through append_json_string, which adds
  // their quotes. The reserve leaves out extensions and codes, for which the string grows.
  std::string out;
  out.reserve(64 + unit_id.size() + source.size() + target.size());
  out += R"({"required":{"unit_id":)";
  append_json_string(out, unit_id);
  out += R"(,"source":)";
  append_json_string(out, source);
  out += R"(,"target":)";
  append_json_string(out, target);
  out += R"(},"optional":{"target_locale":)";
  if (target_locale) {
    append_json_string(out, *target_locale);
  } else {
    out += "null";
  }
  // A null pointer leaves the member out, while an empty map still writes an empty object.
  if (extensions != nullptr) {
    out += R"(,"extensions":{)";
    bool first = true;
    for (const auto& [key, value] : *extensions) {
      if (!first) out += ',';
      first = false;
      append_json_string(out, key);
      out += ':';
      append_json_string(out, value);
    }
    out += '}';
  }
  // With no codes the member is left out altogether. The read ranks of a span are not written.
  if (!codes.empty()) {
    out += R"(,"target_codes":[)";
    for (std::size_t i = 0; i < codes.size(); ++i) {
      if (i > 0) out += ',';
      out += R"({"id":)" + std::to_string(codes[i].id) + R"(,"start":)" + std::to_string(codes[i].start) +
             R"(,"end":)" + std::to_string(codes[i].end) + '}';
    }
    out += ']';
  }
  out += "}}";
  return out;
}

// The counterpart of frame_payload, so the layout must stay the same in both: mark at 0, the value
// 1 at 4, type at 8, request id at 12, then the payload length, with numbers big-endian.
std::string frame_bytes(std::uint16_t frame_type, const RequestId& request, std::string_view payload) {
  std::string out;
  out.reserve(kFrameHeaderBytes + payload.size());
  out += "VRN1";
  const auto u16 = [&out](std::uint16_t value) {
    out += static_cast<char>(value >> 8);
    out += static_cast<char>(value & 0xFF);
  };
  u16(1);
  u16(0);
  u16(frame_type);
  u16(1);
  out.append(reinterpret_cast<const char*>(request.data()), request.size());
  const auto length = static_cast<std::uint32_t>(payload.size());
  // The length goes out high half first, which read_u32 expects: 258 becomes 00 00 01 02.
  u16(static_cast<std::uint16_t>(length >> 16));
  u16(static_cast<std::uint16_t>(length & 0xFFFF));
  out += payload;
  return out;
}

}  // namespace varno::office
