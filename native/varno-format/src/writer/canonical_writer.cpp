// The canonical `.varno` writer. Every field equal to the reader's default is
// left out and every other field has exactly one spelling, so equal content
// gives equal bytes.

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <array>
#include <charconv>
#include <limits>

#include "varno/quote.hpp"
#include "varno/writer.hpp"

namespace varno::ndoc {

namespace {

// Passed to every register_id call in this file; of the successful result, the code here reads
// only the `inserted` flag.
constexpr std::uint64_t kInitialSuffix = 2;

// Carries an error out of nested emitting or validating calls. CanonicalWriter::open, write_unit
// and UnitValidator::run catch it and turn it back into a returned WriteError, so it must not be
// thrown outside those calls. Other exceptions, such as std::bad_alloc, are not caught there.
struct EmitFailure {
  WriteError error;
};

[[noreturn]] void throw_error(WriteError error) { throw EmitFailure{std::move(error)}; }

// Adds with saturation: a sum that would wrap becomes the largest size_t instead. A huge length
// therefore still compares as over the line limit in measure() rather than wrapping round to a
// small value that passes.
std::size_t add(std::size_t a, std::size_t b) noexcept {
  return a > std::numeric_limits<std::size_t>::max() - b ? std::numeric_limits<std::size_t>::max() : a + b;
}

// Length of the canonical quoted form, quotes included.
std::size_t quoted_length(std::string_view text) noexcept {
  std::size_t n = 2;
  for (unsigned char c : text) {
    if (c >= 0x20 && c != '"' && c != '\\') {
      ++n;
    } else if (c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t') {
      n += 2;
    } else {
      n += 6;
    }
  }
  return n;
}

// Whether a line of `fixed` bytes plus the quoted forms of `texts` stays
// within the reader's limit. A quoted byte takes at most six bytes, so short
// texts need no scan; only a text near the limit is measured exactly.
inline bool quoted_line_fits(std::size_t fixed, std::string_view text) noexcept {
  constexpr std::size_t kBound = kMaxCanonicalLine / 6;
  // The two kBound tests come first so that neither 6 * text.size() nor the sum can wrap. A false
  // result does not mean the line is too long, only that the caller must measure it exactly with
  // quoted_length().
  return fixed < kBound && text.size() < kBound && fixed + 2 + 6 * text.size() <= kMaxCanonicalLine;
}

std::string id_context(std::string_view unit_id) { return "unit " + quote_name(unit_id); }

// The bytes the quoted form writes as they are: everything from U+0020 up
// except the double quote and the backslash (UTF-8 sequences included).
constexpr std::array<bool, 256> kPlainByte = [] {
  std::array<bool, 256> table{};
  // The index is a size_t, not an unsigned char, because a byte-sized counter could never reach
  // 256 and the loop would not end.
  for (std::size_t c = 0x20; c < 256; ++c) table[c] = c != '"' && c != '\\';
  return table;
}();

}  // namespace

std::string WriteError::text() const {
  // std::visit needs an overload for each alternative of `detail`, so a new kind of error fails to
  // compile until its text is added here.
  struct Visitor {
    std::string operator()(const OutputFailure& f) const { return f.error.message; }
    std::string operator()(const DuplicateKey& d) const { return "duplicate key " + quote_text(d.key) + " in " + d.context; }
    std::string operator()(const OverlongLine& o) const {
      return "canonical line is " + std::to_string(o.length) + " bytes; maximum is " + std::to_string(o.maximum) +
             " bytes";
    }
    std::string operator()(const InvalidState& s) const { return "cannot " + s.action + " while writer is " + s.state; }
  };
  return std::visit(Visitor{}, detail);
}

// Writes the lines of the header and of one unit into the writer's buffer.
class CanonicalWriter::Emitter {
 public:
  // Holds no state of its own beyond the reference: buffer, fill level and descriptor all live in
  // the writer. A temporary Emitter per unit therefore continues exactly where the last one
  // stopped, and the writer must outlive it.
  explicit Emitter(CanonicalWriter& writer) : w_(writer) {}

  // Writes the text unquoted and without a length check, so it suits only short fixed lines such
  // as the header's first two.
  void raw_line(std::string_view text, std::size_t depth) {
    indent(depth);
    put(text);
    put("\n");
  }

  void open_block(std::size_t depth, std::string_view name) {
    // Lengths passed to measure() leave out the newline: 2 here counts ` {`, while the 3 in the
    // room() call below also counts the line end.
    measure(add(2 * depth, name.size() + 2));
    // If the whole line fits in the buffer it is built in place and committed once; otherwise the
    // same bytes go through put(), which may flush part way. Both branches must produce identical
    // text, since which one runs depends only on how full the buffer is.
    if (char* out = room(2 * depth + name.size() + 3)) {
      out = indent_at(out, depth);
      out = put_at(out, name);
      commit(put_at(out, " {\n"));
      return;
    }
    indent(depth);
    put(name);
    put(" {\n");
  }

  void open_block(std::size_t depth, std::string_view name, std::string_view label) {
    // The 3 counts the space before the label and the ` {` after it. For depth 1, name `target`
    // and label `de` this is 2 + 6 + 3 = 11, and the quoted label adds 4, giving the 15 bytes of `
    // target "de" {`.
    const std::size_t fixed = 2 * depth + name.size() + 3;
    // The length check comes before any byte of the line is written, so an overlong line leaves no
    // fragment of itself in the buffer.
    if (!quoted_line_fits(fixed, label)) measure(add(fixed, quoted_length(label)));
    // Testing the size first also keeps 6 * label.size() small enough not to wrap in the room()
    // bound.
    if (label.size() < kDirectText) {
      // Worst case: `fixed`, two quotes, the newline, and six bytes for each label byte.
      // quoted_at() does no bounds check, so this figure must never be too low.
      if (char* out = room(fixed + 3 + 6 * label.size())) {
        out = indent_at(out, depth);
        out = put_at(out, name);
        *out++ = ' ';
        out = quoted_at(out, label);
        commit(put_at(out, " {\n"));
        return;
      }
    }
    indent(depth);
    put(name);
    put(" ");
    quoted(label);
    put(" {\n");
  }

  void close_block(std::size_t depth) {
    // Two bytes beyond the indent: the brace and the newline. The depth must be the one given to
    // the matching open_block(), as nothing here tracks nesting.
    if (char* out = room(2 * depth + 2)) {
      out = indent_at(out, depth);
      commit(put_at(out, "}\n"));
      return;
    }
    indent(depth);
    put("}\n");
  }

  void empty_line() { put("\n"); }

  // Writes the property even when the value is empty, as `name = ""`. Callers that want an empty
  // value left out test for it themselves.
  void string(std::size_t depth, std::string_view name, std::string_view value) {
    const std::size_t fixed = 2 * depth + name.size() + 3;
    if (!quoted_line_fits(fixed, value)) measure(add(fixed, quoted_length(value)));
    if (value.size() < kDirectText) {
      if (char* out = room(fixed + 3 + 6 * value.size())) {
        out = indent_at(out, depth);
        out = put_at(out, name);
        out = put_at(out, " = ");
        out = quoted_at(out, value);
        *out++ = '\n';
        commit(out);
        return;
      }
    }
    property_start(depth, name);
    quoted(value);
    put("\n");
  }

  void optional_string(std::size_t depth, std::string_view name, const std::optional<std::string>& value) {
    // Tests presence, not content: an optional holding an empty string still yields a line, which
    // keeps it distinct from an absent one.
    if (value) string(depth, name, *value);
  }

  void integer(std::size_t depth, std::string_view name, std::int64_t value) {
    // The longest int64_t in decimal is its minimum, 20 characters with the sign, so to_chars
    // cannot run out of space and its error code need not be read.
    char digits[24];
    const auto converted = std::to_chars(digits, digits + sizeof digits, value);
    const auto n = static_cast<std::size_t>(converted.ptr - digits);
    measure(add(2 * depth, name.size() + 3 + n));
    property_start(depth, name);
    put(std::string_view(digits, n));
    put("\n");
  }

  void optional_integer(std::size_t depth, std::string_view name, const std::optional<std::int64_t>& value) {
    if (value) integer(depth, name, *value);
  }

  // Writes the value bare, with no quotes or escapes. It is meant for fixed names from the enum
  // tables; free text has to go through string().
  void word(std::size_t depth, std::string_view name, std::string_view value) {
    measure(add(2 * depth, name.size() + 3 + value.size()));
    property_start(depth, name);
    put(value);
    put("\n");
  }

  void array(std::size_t depth, std::string_view name, const std::vector<std::string>& items) {
    // An empty list is treated as the default and leaves no line.
    if (items.empty()) return;
    // Counts the indent, the name, ` = ` and the two brackets; each later item adds its quoted
    // form plus 2 for `, `. For `target_locales` at depth 1 with `a` and `b`: 2 + 14 + 3 + 2 = 21,
    // then 24, then 29. The whole array is one line, so all items share a single limit.
    std::size_t length = add(2 * depth, name.size() + 3 + 2);
    for (std::size_t i = 0; i < items.size(); ++i) length = add(length, add(quoted_length(items[i]), i ? 2 : 0));
    measure(length);
    property_start(depth, name);
    put("[");
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i > 0) put(", ");
      quoted(items[i]);
    }
    put("]\n");
  }

  void map(std::size_t depth, std::string_view name, const OrderedStringMap& entries) {
    // One line per entry, in the collection's own order and without sorting, so entry order is
    // part of the output. Repeated keys are not noticed here; open() and UnitValidator must have
    // ruled them out.
    for (const auto& [key, value] : entries) {
      const std::size_t fixed = 2 * depth + name.size() + 1 + 3;
      // Both texts together under the one-text bound: 2 + 6 * size each.
      if (!quoted_line_fits(fixed + 2 + 6 * std::min(key.size(), kMaxCanonicalLine), value)) {
        measure(add(add(add(2 * depth, name.size() + 1 + 3), quoted_length(key)), quoted_length(value)));
      }
      if (key.size() < kDirectText && value.size() < kDirectText) {
        // The 5 is four quotes plus the newline; ` = ` and the space before the key are already in
        // `fixed`.
        if (char* out = room(fixed + 5 + 6 * (key.size() + value.size()))) {
          out = indent_at(out, depth);
          out = put_at(out, name);
          *out++ = ' ';
          out = quoted_at(out, key);
          out = put_at(out, " = ");
          out = quoted_at(out, value);
          *out++ = '\n';
          commit(out);
          continue;
        }
      }
      indent(depth);
      put(name);
      put(" ");
      quoted(key);
      put(" = ");
      quoted(value);
      put("\n");
    }
  }

  // The order of calls here and in the helpers below is the canonical field order. Changing it
  // changes the bytes written for the same content. Keys are assumed unique, since UnitValidator
  // runs before this is called.
  void unit(std::string_view id, const InterchangeUnit& unit) {
    // The blank line goes before the unit, not after it, so it separates the unit from the header
    // or the previous unit and the file does not end with one.
    empty_line();
    open_block(0, "unit", id);
    string(1, "source", unit.source);
    optional_string(1, "target", unit.target);
    for (const auto& [locale, target] : unit.targets) target_block(1, locale, target);
    if (unit.plural) plural(1, *unit.plural);
    if (unit.tags) unit_tags(1, *unit.tags);
    meta(1, unit.meta);
    status(1, unit.status);
    for (const auto& c : unit.comments) comment(1, c);
    if (unit.previous_context) context(1, "previous_context", *unit.previous_context);
    if (unit.next_context) context(1, "next_context", *unit.next_context);
    map(1, "extension", unit.extensions);
    close_block(0);
  }

 private:
  void target_block(std::size_t depth, std::string_view locale, const InterchangeTarget& target) {
    open_block(depth, "target", locale);
    optional_string(depth + 1, "text", target.text);
    status(depth + 1, target.status);
    // A present tags value gets its block even if everything in it is empty, so presence survives;
    // only the empty maps and part lists inside leave nothing.
    if (target.tags) {
      open_block(depth + 1, "tags");
      tag_map(depth + 2, "tag", target.tags->tag_map);
      parts(depth + 2, "parts", target.tags->parts);
      close_block(depth + 1);
    }
    if (target.plural) plural(depth + 1, *target.plural);
    meta(depth + 1, target.meta);
    for (const auto& c : target.comments) comment(depth + 1, c);
    map(depth + 1, "extension", target.extensions);
    close_block(depth);
  }

  void status(std::size_t depth, NativeTranslationStatus status) {
    // Unknown is the omitted default, so the name table is not consulted for it.
    if (status != NativeTranslationStatus::Unknown) word(depth, "status", translation_status_name(status));
  }

  void unit_tags(std::size_t depth, const InterchangeTags& tags) {
    open_block(depth, "tags");
    tag_map(depth + 1, "source_tag", tags.source_tag_map);
    tag_map(depth + 1, "target_tag", tags.target_tag_map);
    parts(depth + 1, "source_parts", tags.source_parts);
    parts(depth + 1, "target_parts", tags.target_parts);
    close_block(depth);
  }

  void tag_map(std::size_t depth, std::string_view name, const TagMap& tags) {
    // Each tag becomes its own block labelled with its map key, while the tag's `id` is written
    // separately inside, so the two may differ.
    for (const auto& [key, tag] : tags) {
      open_block(depth, name, key);
      const std::size_t d = depth + 1;
      string(d, "id", tag.id);
      word(d, "type", inline_tag_kind_name(tag.type));
      map(d, "attribute", tag.attributes);
      if (!tag.attribute_data.empty()) string(d, "attribute_data", tag.attribute_data);
      // Zero is left out for position and order; any other value, negative ones included, is
      // written.
      if (tag.position != 0) integer(d, "position", tag.position);
      if (tag.order != 0) integer(d, "order", tag.order);
      optional_string(d, "pair_id", tag.pair_id);
      optional_string(d, "original_name", tag.original_name);
      optional_string(d, "original_text", tag.original_text);
      close_block(depth);
    }
  }

  void parts(std::size_t depth, std::string_view name, const std::vector<InterchangePart>& parts) {
    if (parts.empty()) return;
    open_block(depth, name);
    // Parts are written one per line in sequence, with the property name telling text from code.
    // Even an empty part gets its line, so the number and order of parts are kept.
    for (const auto& part : parts) string(depth + 1, part.is_text() ? "text" : "code", part.text);
    close_block(depth);
  }

  void plural(std::size_t depth, const InterchangePlural& plural) {
    open_block(depth, "plural");
    string(depth + 1, "variant", plural.variant);
    optional_integer(depth + 1, "count", plural.count);
    if (plural.category) word(depth + 1, "category", plural_category_name(*plural.category));
    map(depth + 1, "extension", plural.extensions);
    close_block(depth);
  }

  void meta(std::size_t depth, const InterchangeMeta& meta) {
    // Without this test an empty `meta` block would appear for each unit and target lacking
    // metadata. A field added to the block below must be added here too, or it is dropped whenever
    // it is the only one set. Presence is what counts, so a usage_count of 0 still opens the
    // block.
    if (!meta.usage_count && !meta.last_used && !meta.first_used && !meta.created && !meta.updated &&
        !meta.max_length && !meta.min_length && meta.extensions.empty()) {
      return;
    }
    open_block(depth, "meta");
    const std::size_t d = depth + 1;
    optional_integer(d, "usage_count", meta.usage_count);
    optional_string(d, "last_used", meta.last_used);
    optional_string(d, "first_used", meta.first_used);
    optional_string(d, "created", meta.created);
    optional_string(d, "updated", meta.updated);
    optional_integer(d, "max_length", meta.max_length);
    optional_integer(d, "min_length", meta.min_length);
    map(d, "extension", meta.extensions);
    close_block(depth);
  }

  void comment(std::size_t depth, const InterchangeComment& comment) {
    open_block(depth, "comment");
    const std::size_t d = depth + 1;
    string(d, "context", comment.context);
    optional_string(d, "timestamp", comment.timestamp);
    // A present origin is written as a block even when none of its fields is set.
    if (comment.origin) {
      open_block(d, "origin");
      optional_string(d + 1, "system", comment.origin->system);
      optional_string(d + 1, "project", comment.origin->project);
      optional_string(d + 1, "creator_id", comment.origin->creator_id);
      map(d + 1, "extension", comment.origin->extensions);
      close_block(d);
    }
    optional_string(d, "context_key", comment.context_key);
    map(d, "extension", comment.extensions);
    close_block(depth);
  }

  void context(std::size_t depth, std::string_view name, const InterchangeContext& context) {
    open_block(depth, name);
    optional_string(depth + 1, "unit_id", context.unit_id);
    optional_string(depth + 1, "source", context.source);
    optional_string(depth + 1, "target", context.target);
    map(depth + 1, "extension", context.extensions);
    close_block(depth);
  }

  // Lines whose texts are shorter than this are written straight into the
  // buffer when their longest possible form fits in what is left of it;
  // everything else goes piece by piece through put(), which flushes.
  static constexpr std::size_t kDirectText = kWriteBufferBytes / 16;

  // Returns the next free byte if `bound` bytes are left, else null. It reserves nothing: the text
  // counts only once commit() is called with its end, and no put() may come in between. The
  // subtraction relies on used_ never exceeding kWriteBufferBytes.
  char* room(std::size_t bound) noexcept {
    return bound <= kWriteBufferBytes - w_.used_ ? w_.buffer_.get() + w_.used_ : nullptr;
  }

  void commit(char* end) noexcept { w_.used_ = static_cast<std::size_t>(end - w_.buffer_.get()); }

  static char* put_at(char* out, std::string_view piece) noexcept {
    std::memcpy(out, piece.data(), piece.size());
    return out + piece.size();
  }

  static char* indent_at(char* out, std::size_t depth) noexcept {
    std::memset(out, ' ', 2 * depth);
    return out + 2 * depth;
  }

  // The quoted form, as quoted() writes it; at most 2 + 6 * size bytes.
  static char* quoted_at(char* out, std::string_view text) noexcept {
    *out++ = '"';
    const char* data = text.data();
    const std::size_t n = text.size();
    // `run` marks the start of plain bytes not yet copied. When a byte needs an escape, the run
    // before it is copied in one go, the escape follows, and `run` moves past it. For `ab`,
    // newline, `c`: `ab` is copied, `\n` written, `run` becomes 3, and the copy after the loop
    // adds `c`.
    std::size_t run = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const auto c = static_cast<unsigned char>(data[i]);
      if (kPlainByte[c]) continue;
      out = put_at(out, std::string_view(data + run, i - run));
      run = i + 1;
      *out++ = '\\';
      switch (c) {
        case '"': *out++ = '"'; break;
        case '\\': *out++ = '\\'; break;
        case '\b': *out++ = 'b'; break;
        case '\f': *out++ = 'f'; break;
        case '\n': *out++ = 'n'; break;
        case '\r': *out++ = 'r'; break;
        case '\t': *out++ = 't'; break;
        default: {
          static constexpr char kHex[] = "0123456789abcdef";
          *out++ = 'u';
          *out++ = '0';
          *out++ = '0';
          *out++ = kHex[c >> 4];
          *out++ = kHex[c & 0xF];
        }
      }
    }
    out = put_at(out, std::string_view(data + run, n - run));
    *out++ = '"';
    return out;
  }

  void measure(std::size_t length) {
    // A line of exactly kMaxCanonicalLine bytes is accepted. Throwing abandons the whole header or
    // unit, not just this line.
    if (length > kMaxCanonicalLine) throw_error(WriteError{WriteError::OverlongLine{length, kMaxCanonicalLine}});
  }

  void property_start(std::size_t depth, std::string_view name) {
    indent(depth);
    put(name);
    put(" = ");
  }

  void indent(std::size_t depth) {
    static constexpr char kSpaces[] = "                                                                ";
    std::size_t n = 2 * depth;
    while (n > 0) {
      // Takes the spaces in slices of the constant, so any depth works; the `- 1` leaves out the
      // string's terminating zero.
      const std::size_t step = n < sizeof kSpaces - 1 ? n : sizeof kSpaces - 1;
      put(std::string_view(kSpaces, step));
      n -= step;
    }
  }

  // Does the same as quoted_at() but through put(), so a text of any length works because the
  // buffer is flushed as it fills. The two must escape alike, or equal content would yield
  // different bytes depending on text size and buffer fill.
  void quoted(std::string_view text) {
    put("\"");
    const char* data = text.data();
    const std::size_t n = text.size();
    std::size_t run = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const auto c = static_cast<unsigned char>(data[i]);
      if (kPlainByte[c]) continue;
      put(std::string_view(data + run, i - run));
      run = i + 1;
      switch (c) {
        case '"': put("\\\""); break;
        case '\\': put("\\\\"); break;
        case '\b': put("\\b"); break;
        case '\f': put("\\f"); break;
        case '\n': put("\\n"); break;
        case '\r': put("\\r"); break;
        case '\t': put("\\t"); break;
        default: {
          static constexpr char kHex[] = "0123456789abcdef";
          const char escape[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
          put(std::string_view(escape, 6));
        }
      }
    }
    put(std::string_view(data + run, n - run));
    put("\"");
  }

  void put(std::string_view piece) {
    if (piece.empty()) return;
    // Written as a subtraction from the buffer size so that a very large piece cannot make the
    // comparison wrap.
    if (piece.size() > kWriteBufferBytes - w_.used_) {
      IoError error;
      if (!w_.flush(error)) throw_error(WriteError{WriteError::OutputFailure{std::move(error)}});
      // A piece at least as large as the buffer goes straight to the descriptor. The flush just
      // before it keeps the bytes in order; a smaller piece now fits, because the flush has set
      // used_ to 0.
      if (piece.size() >= kWriteBufferBytes) {
        if (auto failure = write_all(w_.fd_, piece)) throw_error(WriteError{WriteError::OutputFailure{*failure}});
        return;
      }
    }
    std::memcpy(w_.buffer_.get() + w_.used_, piece.data(), piece.size());
    w_.used_ += piece.size();
  }

 public:
  // Public and static so that CanonicalWriter::flush can use it without an Emitter. Returns
  // nullopt once all bytes are written; after an error, part of them may already be in the file.
  static std::optional<IoError> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      // Caps one request at INT_MAX bytes; anything beyond that is handled by further rounds of
      // the loop.
      const std::size_t want = bytes.size() < static_cast<std::size_t>(INT_MAX) ? bytes.size() : INT_MAX;
      const ssize_t n = ::write(fd, bytes.data(), want);
      if (n < 0) {
        // EINTR here means a signal arrived before any byte was written, so the same request is
        // simply repeated.
        if (errno == EINTR) continue;
        return IoError::from_errno(errno);
      }
      // A zero result makes no progress, so it is reported as an error instead of looping forever.
      if (n == 0) return IoError::custom(IoErrorKind::WriteZero, "failed to write whole buffer");
      // write() may accept fewer bytes than asked for; the loop goes on with the rest.
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return std::nullopt;
  }

 private:
  CanonicalWriter& w_;
};

// The writer takes over the descriptor: its destructor closes it, so the caller must not close it
// as well.
CanonicalWriter::CanonicalWriter(int fd)
    : fd_(fd), buffer_(std::make_unique<char[]>(kWriteBufferBytes)), unit_ids_(UnitIdRegistry::Limits{}) {}

CanonicalWriter::~CanonicalWriter() {
  if (fd_ >= 0) {
    IoError ignored;
    // A failure of this last flush cannot be reported from a destructor. Callers who need to know
    // that the data was written must call finish() first, after which the buffer is empty and this
    // does nothing.
    flush(ignored);
    ::close(fd_);
  }
}

bool CanonicalWriter::flush(IoError& error) {
  const std::size_t n = used_;
  // Cleared before the write, so bytes of a failed flush are dropped and never sent again, which
  // could otherwise repeat a part that had already gone out.
  used_ = 0;
  if (n == 0) return true;
  if (auto failure = Emitter::write_all(fd_, std::string_view(buffer_.get(), n))) {
    error = std::move(*failure);
    return false;
  }
  return true;
}

std::optional<WriteError> CanonicalWriter::open(int fd, const DocumentHeader& header,
                                                std::unique_ptr<CanonicalWriter>& out) {
  // Built before any check, so each error return below destroys the writer and closes the
  // descriptor. `out` is assigned only on success.
  std::unique_ptr<CanonicalWriter> writer(new CanonicalWriter(fd));
  // Fewer than two extensions cannot repeat a key, so the registration is skipped.
  if (header.extensions.size() > 1) {
    auto duplicate = register_unit_ids(header.extensions, "document.extensions");
    if (!duplicate.ok()) return WriteError{WriteError::OutputFailure{std::move(duplicate).error()}};
    if (duplicate.value()) {
      return WriteError{WriteError::DuplicateKey{duplicate.value()->label, duplicate.value()->name}};
    }
  }
  try {
    Emitter emit(*writer);
    emit.raw_line("@varno 1", 0);
    emit.raw_line("document {", 0);
    emit.string(1, "source_locale", header.source_locale);
    emit.optional_string(1, "target_locale", header.target_locale);
    emit.array(1, "target_locales", header.target_locales);
    // The version is left out when it equals the default `0.1`, and the two tests after it do the
    // same for empty strings.
    if (header.format_version != "0.1") emit.string(1, "format_version", header.format_version);
    if (!header.export_origin.empty()) emit.string(1, "export_origin", header.export_origin);
    if (!header.export_timestamp.empty()) emit.string(1, "export_timestamp", header.export_timestamp);
    emit.optional_string(1, "source_language", header.source_language);
    emit.optional_string(1, "target_language", header.target_language);
    emit.array(1, "target_languages", header.target_languages);
    emit.map(1, "extension", header.extensions);
    emit.close_block(0);
  } catch (EmitFailure& failure) {
    // The half-written header is discarded with the writer: nothing of it
    // may reach the file from the destructor's flush.
    writer->used_ = 0;
    return std::move(failure.error);
  }
  // Set only after the header has been emitted completely; write_unit() and finish() refuse any
  // state other than Open. The header may still be sitting in the buffer at this point.
  writer->state_ = WriterState::Open;
  out = std::move(writer);
  return std::nullopt;
}

namespace {

const char* state_name(WriterState state) noexcept {
  switch (state) {
    case WriterState::New: return "new";
    case WriterState::Open: return "open";
    case WriterState::Finished: return "finished";
    case WriterState::Failed: return "failed";
  }
  // Reached only for a value outside the enumerators, which would otherwise run off the end of the
  // function.
  return "failed";
}

// The first repeated key of each keyed collection of a unit, in a fixed order
// of checks; nothing is written before all of them pass.
class UnitValidator {
 public:
  explicit UnitValidator(std::string_view unit_id) : unit_id_(unit_id) {}

  std::optional<WriteError> run(const InterchangeUnit& unit) {
    try {
      check(unit);
    } catch (EmitFailure& failure) {
      return std::move(failure.error);
    }
    return std::nullopt;
  }

 private:
  // Up to this many keys are compared pair by pair: the same first repeat
  // as a registry finds, without building one for every small collection.
  static constexpr std::size_t kPairwiseKeys = 32;

  // Contexts are only spelled out for the error, so they come as functions.
  template <class Entries, class Context>
  void keys(const Entries& entries, const Context& context) {
    // Works on any indexable collection of pairs, so the same check serves targets, tag maps and
    // string maps.
    const std::size_t n = entries.size();
    if (n < 2) return;  // no duplicate possible, nothing to register
    if (n <= kPairwiseKeys) {
      // The later index is the outer loop so that the earliest repeat in reading order is
      // reported. For keys a, b, b, a this stops at the second b; with the loops swapped it would
      // report a.
      for (std::size_t j = 1; j < n; ++j) {
        for (std::size_t i = 0; i < j; ++i) {
          if (entries[i].first == entries[j].first) {
            throw_error(WriteError{WriteError::DuplicateKey{context(), entries[j].first}});
          }
        }
      }
      return;
    }
    UnitIdRegistry registry{UnitIdRegistry::Limits{}};
    for (const auto& entry : entries) {
      auto registered = registry.register_id(entry.first, kInitialSuffix);
      if (!registered.ok()) throw_error(WriteError{WriteError::OutputFailure{std::move(registered).error()}});
      if (!registered.value().inserted) throw_error(WriteError{WriteError::DuplicateKey{context(), entry.first}});
    }
  }

  template <class Base>
  void comments(const std::vector<InterchangeComment>& list, const Base& base) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      const auto& c = list[i];
      // These lambdas capture by reference, including the loop index. That works because keys()
      // calls them, if at all, before it returns.
      auto label = [&] { return base() + "[" + std::to_string(i) + "]"; };
      keys(c.extensions, [&] { return label() + ".extensions"; });
      if (c.origin) keys(c.origin->extensions, [&] { return label() + ".origin.extensions"; });
    }
  }

  template <class Base>
  void tag_attributes(const TagMap& map, const Base& base) {
    for (const auto& entry : map) {
      keys(entry.second.attributes, [&] { return base() + "[" + quote_text(entry.first) + "].attributes"; });
    }
  }

  // When a unit has several repeated keys, the order of these checks decides which one is
  // reported. Each keyed collection that Emitter::unit() writes needs a check here, as the emitter
  // does not look for repeats.
  void check(const InterchangeUnit& unit) {
    const auto c = [&] { return id_context(unit_id_); };
    keys(unit.targets, [&] { return c() + ".targets"; });
    keys(unit.extensions, [&] { return c() + ".extensions"; });
    if (unit.plural) keys(unit.plural->extensions, [&] { return c() + ".plural.extensions"; });
    keys(unit.meta.extensions, [&] { return c() + ".meta.extensions"; });
    comments(unit.comments, [&] { return c() + ".comments"; });
    if (unit.previous_context) {
      keys(unit.previous_context->extensions, [&] { return c() + ".previous_context.extensions"; });
    }
    if (unit.next_context) keys(unit.next_context->extensions, [&] { return c() + ".next_context.extensions"; });
    if (unit.tags) {
      const auto g = [&] { return c() + ".tags"; };
      keys(unit.tags->source_tag_map, [&] { return g() + ".source_tag_map"; });
      keys(unit.tags->target_tag_map, [&] { return g() + ".target_tag_map"; });
      tag_attributes(unit.tags->source_tag_map, [&] { return g() + ".source_tag_map"; });
      tag_attributes(unit.tags->target_tag_map, [&] { return g() + ".target_tag_map"; });
    }
    for (const auto& [locale, target] : unit.targets) {
      // The init-capture gives the lambda its own reference to `locale`, because C++17 does not
      // allow a structured binding to be captured directly.
      const auto t = [&, &locale = locale] { return c() + ".targets[" + quote_text(locale) + "]"; };
      keys(target.extensions, [&] { return t() + ".extensions"; });
      keys(target.meta.extensions, [&] { return t() + ".meta.extensions"; });
      comments(target.comments, [&] { return t() + ".comments"; });
      if (target.plural) keys(target.plural->extensions, [&] { return t() + ".plural.extensions"; });
      if (target.tags) {
        const auto g = [&] { return t() + ".tags"; };
        keys(target.tags->tag_map, [&] { return g() + ".tag_map"; });
        tag_attributes(target.tags->tag_map, [&] { return g() + ".tag_map"; });
      }
    }
  }

  std::string_view unit_id_;
};

}  // namespace

// A repeated id or a repeated key inside the unit is rejected before anything is written and
// leaves the writer Open, so the caller can go on with other units. A registry error, an overlong
// line or a failed write moves it to Failed, and later calls are refused.
std::optional<WriteError> CanonicalWriter::write_unit(std::string_view unit_id, const InterchangeUnit& unit) {
  if (state_ != WriterState::Open) return WriteError{WriteError::InvalidState{"write a unit", state_name(state_)}};
  // The checks come in a fixed order: a unit id written before, then a
  // duplicate key inside the unit, then the registration. Validation has no
  // side effects, so it runs first; a valid unit's id is then checked and
  // entered by one registry call (once the registry has moved to its file,
  // each call is file work). Only an invalid unit asks whether its id was
  // known, so that the repeated id is still the error reported.
  if (auto invalid = UnitValidator(unit_id).run(unit)) {
    auto known = unit_ids_.contains(unit_id);
    if (!known.ok()) {
      state_ = WriterState::Failed;
      return WriteError{WriteError::OutputFailure{std::move(known).error()}};
    }
    if (known.value()) return WriteError{WriteError::DuplicateKey{"document.units", std::string(unit_id)}};
    // The id has not been registered at this point, so the same id can be used again with a
    // corrected unit.
    return invalid;
  }
  auto registered = unit_ids_.register_id(unit_id, kInitialSuffix);
  if (!registered.ok()) {
    state_ = WriterState::Failed;
    return WriteError{WriteError::OutputFailure{std::move(registered).error()}};
  }
  if (!registered.value().inserted) {
    return WriteError{WriteError::DuplicateKey{"document.units", std::string(unit_id)}};
  }
  try {
    Emitter(*this).unit(unit_id, unit);
  } catch (EmitFailure& failure) {
    // Earlier lines of this unit may already be in the buffer or the file, so the writer cannot
    // continue with another unit.
    state_ = WriterState::Failed;
    return std::move(failure.error);
  }
  return std::nullopt;
}

// Flushes what is buffered and reports the outcome; the descriptor stays open until the destructor
// runs. A second call returns InvalidState, as the state is no longer Open.
std::optional<WriteError> CanonicalWriter::finish() {
  if (state_ != WriterState::Open) return WriteError{WriteError::InvalidState{"finish", state_name(state_)}};
  IoError error;
  if (!flush(error)) {
    state_ = WriterState::Failed;
    return WriteError{WriteError::OutputFailure{std::move(error)}};
  }
  state_ = WriterState::Finished;
  return std::nullopt;
}

}  // namespace varno::ndoc
