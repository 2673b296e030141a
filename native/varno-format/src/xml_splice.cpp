/*
 * Cuts a streamed XLIFF 1.2, XLIFF 2 or TMX document into records and writes it out again with
 * edits spliced in, copying the bytes around the edits unchanged. `feed` appends UTF-8 to
 * `buffer_`, `scan` lets a `Scanner` read on from `pos_` and fill `step_.items` with matching
 * entries in `sources_`, `emit` writes on from `emitted_` and calls `trim` to drop used bytes, and
 * `finish` writes the rest. Stream offsets are absolute, with `base_` that of the first buffered
 * byte, while tokens and spans count from the start of their record. Each `emit` needs a `scan`
 * before it.
 */
#include "varno/xml_splice.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <utility>

#include "varno/xml_text.hpp"

namespace varno {

namespace {

// Stands for no position: a token or declaration without a known end, or a missing link in
// `RecordTree`.
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// ---- UTF-8 --------------------------------------------------------------------------

// The length of the sequence a lead byte starts, 0 for a byte no sequence
// starts with; the bounds of the second byte, as a strict decoder checks them.
struct Lead {
  std::size_t length;
  unsigned char low;
  unsigned char high;
};

// Refuses continuation bytes and the overlong leads C0 and C1 as starts. The second byte's bounds
// do the rest: after E0 it starts at A0 and after F0 at 90 to shut out overlong forms, after ED it
// ends at 9F to shut out surrogates, and after F4 it ends at 8F to stay within U+10FFFF.
constexpr Lead lead_of(unsigned char byte) noexcept {
  if (byte < 0x80) return {1, 0, 0};
  if (byte < 0xC2) return {0, 0, 0};
  if (byte < 0xE0) return {2, 0x80, 0xBF};
  if (byte == 0xE0) return {3, 0xA0, 0xBF};
  if (byte == 0xED) return {3, 0x80, 0x9F};
  if (byte < 0xF0) return {3, 0x80, 0xBF};
  if (byte == 0xF0) return {4, 0x90, 0xBF};
  if (byte < 0xF4) return {4, 0x80, 0xBF};
  if (byte == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

// Checks `data` as UTF-8; false at the first invalid sequence. `tail` gets the
// length of a valid but unfinished sequence at the end.
bool check_utf8(std::string_view data, std::size_t& tail) noexcept {
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  const std::size_t size = data.size();
  std::size_t i = 0;
  tail = 0;
  while (i < size) {
    if (bytes[i] < 0x80) {
      ++i;
      // Runs of ASCII, eight bytes at a time.
      while (i + 8 <= size) {
        // `memcpy` reads the word at any alignment; a set top bit in one of the eight bytes ends
        // the fast run and returns to the byte-wise check.
        std::uint64_t word;
        std::memcpy(&word, bytes + i, 8);
        if ((word & 0x8080808080808080ULL) != 0) break;
        i += 8;
      }
      continue;
    }
    const Lead lead = lead_of(bytes[i]);
    if (lead.length == 0) return false;
    std::size_t j = 1;
    for (; j < lead.length; ++j) {
      // The bytes present were checked already, so only a sequence that can still become valid
      // counts as unfinished: E2 82 at the end gives a tail of 2, while E2 28 is an error.
      if (i + j >= size) {
        tail = j;
        return true;
      }
      const unsigned char next = bytes[i + j];
      // Only the second byte has bounds of its own; later ones may be any continuation byte.
      const unsigned char low = j == 1 ? lead.low : 0x80;
      const unsigned char high = j == 1 ? lead.high : 0xBF;
      if (next < low || next > high) return false;
    }
    i += lead.length;
  }
  return true;
}

// The code point at `i` of valid UTF-8 and its length; length 0 when the
// text ends inside it.
std::pair<std::uint32_t, std::size_t> code_point_at(std::string_view text, std::size_t i) noexcept {
  const auto byte = static_cast<unsigned char>(text[i]);
  if (byte < 0x80) return {byte, 1};
  const std::size_t length = lead_of(byte).length;
  if (length == 0 || i + length > text.size()) return {0, 0};
  // Keeps the payload bits of the lead byte and adds six for each further byte: E2 82 AC gives 2,
  // then 82, then 20AC in hexadecimal.
  std::uint32_t cp = byte & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
  for (std::size_t j = 1; j < length; ++j) cp = (cp << 6) | (static_cast<unsigned char>(text[i + j]) & 0x3F);
  return {cp, length};
}

// Counts the bytes that are not continuation bytes, so the counts of adjacent pieces add up
// wherever the text was cut.
std::uint64_t count_chars(std::string_view bytes) noexcept {
  std::uint64_t count = 0;
  for (const char c : bytes) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

// ---- the pattern pieces of the package's splicer ----------------------------------

// The length of the white space (Python's `\s` in a str pattern) at `i`, 0
// when there is none.
constexpr std::array<bool, 128> kAsciiSpace = [] {
  std::array<bool, 128> table{};
  for (std::uint32_t c = 0; c < 128; ++c) table[c] = splice_is_space(c);
  return table;
}();

// Returns a byte count, so a caller that moves on by it stays on a character boundary; the table
// answers for ASCII without decoding.
inline std::size_t space_at(std::string_view text, std::size_t i) noexcept {
  if (i >= text.size()) return 0;
  const auto byte = static_cast<unsigned char>(text[i]);
  if (byte < 0x80) return kAsciiSpace[byte] ? 1 : 0;
  const auto [cp, length] = code_point_at(text, i);
  return length != 0 && splice_is_space(cp) ? length : 0;
}

std::size_t skip_spaces(std::string_view text, std::size_t i) noexcept {
  while (const std::size_t length = space_at(text, i)) i += length;
  return i;
}

// Needs `i` inside the text. `=` does not end a name here; `attribute_at` tests for it on its own.
inline bool ends_name(std::string_view text, std::size_t i) noexcept {
  const auto c = static_cast<unsigned char>(text[i]);
  if (c < 0x80) return c == '/' || c == '>' || kAsciiSpace[c];
  return space_at(text, i) != 0;
}

// Offsets into the text given to `start_tag_at`; the value range leaves out the quotes.
struct AttributeSpan {
  std::size_t name_start, name_end, value_start, value_end;
};

struct StartTagMatch {
  std::size_t end;  // after '>'
  std::size_t name_end;
  bool empty;
  bool has_attributes;
};

// One attribute as `\s+[^\s=/>]+\s*=\s*(?:"[^"]*"|'[^']*')` reads it at `i`.
std::optional<AttributeSpan> attribute_at(std::string_view text, std::size_t i, std::size_t& end) noexcept {
  const std::size_t size = text.size();
  std::size_t at = skip_spaces(text, i);
  // White space must come first, so reading `a="1"b="2"` stops after the first attribute.
  if (at == i) return std::nullopt;
  const std::size_t name_start = at;
  while (at < size && text[at] != '=' && !ends_name(text, at)) ++at;
  if (at == name_start) return std::nullopt;
  const std::size_t name_end = at;
  at = skip_spaces(text, at);
  if (at >= size || text[at] != '=') return std::nullopt;
  at = skip_spaces(text, at + 1);
  if (at >= size || (text[at] != '"' && text[at] != '\'')) return std::nullopt;
  const std::size_t close = text.find(text[at], at + 1);
  if (close == std::string_view::npos) return std::nullopt;
  end = close + 1;
  // For ` a="x"` read at 0 the name is 1 to 2, the value 4 to 5 and `end` is 6. Without a match
  // `end` is left untouched.
  return AttributeSpan{name_start, name_end, at + 1, close};
}

// The start tag at `lt` as the splicer's start-tag pattern reads it; the
// attributes go to `attributes` (emptied first).
std::optional<StartTagMatch> start_tag_at(std::string_view text, std::size_t lt,
                                          std::vector<AttributeSpan>& attributes) {
  attributes.clear();
  const std::size_t size = text.size();
  std::size_t at = lt + 1;
  if (at >= size) return std::nullopt;
  const char first = text[at];
  // Leaves declarations, processing instructions and end tags to other readers, and refuses a `<`
  // followed by `>` or white space.
  if (first == '!' || first == '?' || ends_name(text, at)) return std::nullopt;
  ++at;
  while (at < size && !ends_name(text, at)) ++at;
  if (at >= size) return std::nullopt;
  StartTagMatch match{0, at, false, false};
  while (true) {
    std::size_t end = 0;
    const auto attribute = attribute_at(text, at, end);
    // A failed attempt leaves `at` where it was; what follows must then be optional white space,
    // an optional `/` and `>`. A `>` inside a quoted value was passed with its attribute and does
    // not end the tag.
    if (!attribute) break;
    attributes.push_back(*attribute);
    at = end;
  }
  match.has_attributes = !attributes.empty();
  at = skip_spaces(text, at);
  if (at < size && text[at] == '/') {
    match.empty = true;
    ++at;
  }
  // Nullopt stands both for a tag cut off by the end of the text and for one that can never match;
  // `malformed` makes it a fault only at the end of the input.
  if (at >= size || text[at] != '>') return std::nullopt;
  match.end = at + 1;
  return match;
}

// The end tag at `lt` as `</([^\s>]+)\s*>` reads it: its end and name end.
std::optional<std::pair<std::size_t, std::size_t>> end_tag_at(std::string_view text, std::size_t lt) noexcept {
  const std::size_t size = text.size();
  // Skips `</`. In `</a >` the name ends at 3 and the tag at 5.
  std::size_t at = lt + 2;
  const std::size_t name_start = at;
  while (at < size && text[at] != '>' && space_at(text, at) == 0) ++at;
  if (at == name_start || at >= size) return std::nullopt;
  const std::size_t name_end = at;
  at = skip_spaces(text, at);
  if (at >= size || text[at] != '>') return std::nullopt;
  return std::make_pair(at + 1, name_end);
}

// The end of the document type declaration at `start`, or kNone when it is
// not complete.
std::size_t doctype_end(std::string_view text, std::size_t start) noexcept {
  // Starts behind the nine characters of `<!DOCTYPE`, which the caller has checked.
  std::size_t index = start + 9;
  char quote = 0;
  bool in_subset = false;
  while (index < text.size()) {
    const char c = text[index];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (in_subset && text.substr(index, 4) == "<!--") {
      // Passed as a whole, so that an apostrophe or a bracket in a comment neither opens a quote
      // nor closes the subset.
      const std::size_t end = text.find("-->", index + 4);
      if (end == std::string_view::npos) return kNone;
      index = end + 3;
      continue;
    } else if (in_subset && text.substr(index, 2) == "<?") {
      const std::size_t end = text.find("?>", index + 2);
      if (end == std::string_view::npos) return kNone;
      index = end + 2;
      continue;
    } else if (c == '[') {
      in_subset = true;
    } else if (c == ']') {
      in_subset = false;
    } else if (c == '>' && !in_subset) {
      // Reached only outside quotes and the subset; the `>` of an entity declaration in the subset
      // does not end the whole.
      return index + 1;
    }
    ++index;
  }
  return kNone;
}

// Cuts at the last colon and returns a name without one whole, so elements match with or without a
// namespace prefix.
std::string_view local_of(std::string_view name) noexcept {
  const std::size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// ---- references ---------------------------------------------------------------------

std::optional<std::uint32_t> parse_number(std::string_view digits, int base) noexcept {
  if (digits.empty()) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  // The digits have to be used up: `12x`, an overflow or a value beyond U+10FFFF gives nullopt.
  if (error != std::errc() || end != digits.data() + digits.size() || value > 0x10FFFF) return std::nullopt;
  return value;
}

// Text with character references and the five predefined entities decoded;
// nullopt when it names another entity.
std::optional<std::string> decode_references(std::string_view text) {
  if (text.find('&') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (true) {
    const std::size_t amp = text.find('&', at);
    if (amp == std::string_view::npos) {
      out.append(text.substr(at));
      return out;
    }
    const std::size_t semi = text.find(';', amp);
    if (semi == std::string_view::npos) return std::nullopt;
    out.append(text.substr(at, amp - at));
    const std::string_view name = text.substr(amp + 1, semi - amp - 1);
    // `&#x41;` gives the name `#x41`, the digits `41` and the value 65, an `A`. A capital `X`
    // falls into the decimal case and fails there.
    if (name.starts_with("#x") || name.starts_with("#")) {
      const bool hex = name.starts_with("#x");
      const auto cp = parse_number(name.substr(hex ? 2 : 1), hex ? 16 : 10);
      if (!cp) return std::nullopt;
      char buffer[4];
      out.append(buffer, encode_utf8_char(*cp, buffer));
    } else if (const auto c = xml_escape_entity(name)) {
      out.push_back(*c);
    } else {
      return std::nullopt;
    }
    // Goes on behind the semicolon without reading the decoded text again, so `&amp;lt;` gives
    // `&lt;` and not `<`.
    at = semi + 1;
  }
}

// Line ends as a parser reports them, then references decoded.
std::optional<std::string> normalized_text(std::string_view raw) {
  // References come last: a carriage return written as `&#13;` is added after the line ends are
  // settled and stays in the text.
  if (raw.find('\r') == std::string_view::npos) return decode_references(raw);
  std::string lines;
  lines.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\r') {
      lines.push_back('\n');
      if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
    } else {
      lines.push_back(raw[i]);
    }
  }
  return decode_references(lines);
}

// An attribute value as a parser reports it; an entity only a DTD defines
// leaves it as written, white space normalised.
std::string decode_attribute(std::string_view raw) {
  if (raw.find_first_of("&\t\n\r") == std::string_view::npos) return std::string(raw);
  std::string normalized;
  normalized.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') {
      normalized.push_back(' ');
      ++i;
    } else if (c == '\r' || c == '\n' || c == '\t') {
      normalized.push_back(' ');
    } else {
      normalized.push_back(c);
    }
  }
  // Same order as in `normalized_text`: literal line ends are spaces by now, while `&#10;` still
  // gives a line feed.
  auto decoded = decode_references(normalized);
  // One unknown entity leaves all references in the value undecoded, the known ones too.
  return decoded ? std::move(*decoded) : normalized;
}

// The attributes of a start tag by written name, as a dict of them holds
// them: a repeated name keeps its first place and takes the last value.
std::vector<StringPair> tag_attributes(std::string_view tag) {
  std::vector<StringPair> attributes;
  // Kept between calls to save allocations; `start_tag_at` empties it first.
  thread_local std::vector<AttributeSpan> spans;
  // `tag` has to begin with its `<`; text that is no start tag gives an empty list.
  const auto match = start_tag_at(tag, 0, spans);
  if (!match) return attributes;
  attributes.reserve(spans.size());
  for (const AttributeSpan& span : spans) {
    std::string name(tag.substr(span.name_start, span.name_end - span.name_start));
    std::string value = decode_attribute(tag.substr(span.value_start, span.value_end - span.value_start));
    const auto named = [&](const StringPair& pair) { return pair.first == name; };
    auto same = std::find_if(attributes.begin(), attributes.end(), named);
    if (same != attributes.end()) {
      same->second = std::move(value);
    } else {
      attributes.emplace_back(std::move(name), std::move(value));
    }
  }
  return attributes;
}

// Null means that the attribute is missing, which differs from an empty value. The pointer goes
// into `attributes` and holds while that vector stays unchanged.
const std::string* attribute_value(const std::vector<StringPair>& attributes, std::string_view name) noexcept {
  for (const auto& [key, value] : attributes) {
    if (key == name) return &value;
  }
  return nullptr;
}

// Python's str.rstrip() of UTF-8 text.
std::string_view rstrip(std::string_view text) noexcept {
  std::size_t end = text.size();
  while (end > 0) {
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const auto [cp, length] = code_point_at(text, start);
    // The character has to reach exactly to `end`; stray continuation bytes stop the trimming
    // instead of being cut apart.
    if (length == 0 || start + length != end || !splice_is_space(cp)) break;
    end = start;
  }
  return text.substr(0, end);
}

bool all_space(std::string_view text) noexcept {
  if (text.empty()) return false;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = space_at(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

}  // namespace

// ---- records ---------------------------------------------------------------------------

// The record being read: where it starts, its tokens so far and its counts.
struct XmlSplicer::OpenRecord {
  // Absolute offset of the record's `<`. Token offsets count from here, so they stay right when
  // `trim` moves the buffer.
  std::uint64_t start = 0;
  // Open elements of the record, itself included; the end tag that brings this to 0 finishes the
  // record.
  std::size_t depth = 0;
  std::uint64_t nodes = 0;
  std::vector<SpliceToken> tokens;
  // Characters counted so far, up to `counted`.
  std::uint64_t chars = 0;
  // An absolute offset, so that the next scan can go on counting from here.
  std::uint64_t counted = 0;
};

namespace {

// The elements of a record, linked to their first child and next sibling.
struct RecordTree {
  struct Node {
    // Points into the text given to `build`, so a tree is good only as long as that text.
    std::string_view name;
    SpliceSpan span;
    // Set by child elements as well as by comments, CDATA sections and processing instructions;
    // `has_children` is set by elements alone.
    bool has_markup = false;
    bool has_children = false;
    // The links are indexes rather than pointers because `nodes` may reallocate while it grows.
    std::size_t first_child = kNone;
    std::size_t last_child = kNone;
    std::size_t next_sibling = kNone;
  };
  std::vector<Node> nodes;  // nodes[0] is the record element
  std::vector<std::size_t> stack;

  // Reads the tokens once in document order, with `stack` holding the open elements. Both vectors
  // are emptied but keep their storage for the next record.
  void build(std::string_view text, const std::vector<SpliceToken>& tokens) {
    nodes.clear();
    stack.clear();
    for (const SpliceToken& token : tokens) {
      if (token.kind == SpliceTokenKind::Other) {
        if (!stack.empty()) nodes[stack.back()].has_markup = true;
        continue;
      }
      if (token.kind == SpliceTokenKind::End) {
        if (stack.empty()) continue;
        Node& finished = nodes[stack.back()];
        finished.span.close_start = token.start;
        finished.span.close_end = token.end;
        stack.pop_back();
        continue;
      }
      Node node;
      node.name = text.substr(token.name_start, token.name_end - token.name_start);
      // The content starts out empty at the end of the tag; that is final for an empty element,
      // and the end token replaces it for the others.
      node.span = {token.start, token.end, token.end, token.end, token.kind == SpliceTokenKind::Empty};
      const std::size_t index = nodes.size();
      if (!stack.empty()) {
        Node& parent = nodes[stack.back()];
        parent.has_markup = true;
        parent.has_children = true;
        if (parent.last_child == kNone) {
          parent.first_child = index;
        } else {
          nodes[parent.last_child].next_sibling = index;
        }
        parent.last_child = index;
      }
      nodes.push_back(node);
      if (token.kind == SpliceTokenKind::Start) stack.push_back(index);
    }
  }
};

// Looks at direct children only and takes the first match, so a `target` nested in another child,
// such as `alt-trans`, is passed over.
std::optional<std::size_t> child_named(const RecordTree& tree, std::size_t parent, std::string_view local) {
  for (std::size_t child = tree.nodes[parent].first_child; child != kNone; child = tree.nodes[child].next_sibling) {
    if (local_of(tree.nodes[child].name) == local) return child;
  }
  return std::nullopt;
}

// Character data split by CDATA sections, comments and processing
// instructions, which a reader passes over; nullopt for any other markup.
std::optional<std::string> text_with_cdata(std::string_view text, const std::vector<SpliceToken>& tokens,
                                           const RecordTree::Node& node) {
  // Text inside child elements has no place in this result, so a node with any gives nullopt.
  if (node.has_children) return std::nullopt;
  std::string out;
  std::size_t at = node.span.open_end;
  for (const SpliceToken& token : tokens) {
    // `tokens` covers the whole record; only those lying wholly in the node's content matter.
    if (token.start < node.span.open_end || token.end > node.span.close_start) continue;
    const std::string_view markup = text.substr(token.start, token.end - token.start);
    const bool cdata = markup.starts_with("<![CDATA[");
    if (!cdata && !markup.starts_with("<!--") && !markup.starts_with("<?")) return std::nullopt;
    // Each stretch between tokens is decoded on its own, so a reference cannot run across a
    // comment.
    auto before = normalized_text(text.substr(at, token.start - at));
    if (!before) return std::nullopt;
    out.append(*before);
    if (cdata) {
      // The opening takes 9 characters and `]]>` takes 3: `<![CDATA[a&b]]>` has 15 and leaves
      // `a&b`. References in it stay as written; only line ends change.
      const std::string_view content = markup.substr(9, markup.size() - 12);
      for (std::size_t i = 0; i < content.size(); ++i) {
        if (content[i] == '\r') {
          out.push_back('\n');
          if (i + 1 < content.size() && content[i + 1] == '\n') ++i;
        } else {
          out.push_back(content[i]);
        }
      }
    }
    at = token.end;
  }
  auto rest = normalized_text(text.substr(at, node.span.close_start - at));
  if (!rest) return std::nullopt;
  out.append(*rest);
  return out;
}

SpliceContent content_of(std::string_view text, const std::vector<SpliceToken>& tokens, const RecordTree& tree,
                         std::size_t index) {
  const RecordTree::Node& node = tree.nodes[index];
  SpliceContent content;
  content.span = node.span;
  content.name = std::string(node.name);
  std::optional<std::string> decoded =
      node.has_markup ? text_with_cdata(text, tokens, node)
                      : normalized_text(text.substr(node.span.open_end, node.span.close_start - node.span.open_end));
  if (decoded) {
    content.state = SpliceTextState::Text;
    content.text = std::move(*decoded);
  } else {
    // With any token in the node the state is `Markup`, even if an unknown entity was what stopped
    // the decoding; `Unreadable` is left for plain character data.
    content.state = node.has_markup ? SpliceTextState::Markup : SpliceTextState::Unreadable;
  }
  return content;
}

// The text a TMX reader reads from a segment with inline elements: its
// character data and that of the `hi` and `sub` elements in it, but nothing
// inside the other codes (their tails count), nor comments and processing
// instructions; CDATA sections are text. Nullopt for an entity only a DTD
// defines, which the caller leaves to the element road.
std::optional<std::string> tmx_segment_text(std::string_view text, const std::vector<SpliceToken>& tokens,
                                            const RecordTree::Node& node) {
  std::string out;
  // Start of the character data not taken yet; each token inside the segment moves it to its own
  // end.
  std::uint32_t at = node.span.open_end;
  // The depth of the code whose content is passed over; 0 when none.
  std::size_t skipped = 0;
  auto take = [&](std::uint32_t until) {
    if (skipped == 0) {
      auto decoded = normalized_text(text.substr(at, until - at));
      if (!decoded) return false;
      out.append(*decoded);
    }
    return true;
  };
  for (const SpliceToken& token : tokens) {
    if (token.start < node.span.open_end || token.end > node.span.close_start) continue;
    // The text before a token belongs to the state before it, so it is taken before `skipped`
    // changes.
    if (!take(token.start)) return std::nullopt;
    at = token.end;
    const std::string_view markup = text.substr(token.start, token.end - token.start);
    if (token.kind == SpliceTokenKind::Other) {
      if (skipped == 0 && markup.starts_with("<![CDATA[")) {
        const std::string_view content = markup.substr(9, markup.size() - 12);
        for (std::size_t i = 0; i < content.size(); ++i) {
          if (content[i] == '\r') {
            out.push_back('\n');
            if (i + 1 < content.size() && content[i + 1] == '\n') ++i;
          } else {
            out.push_back(content[i]);
          }
        }
      }
      continue;
    }
    const std::string_view local = local_of(text.substr(token.name_start, token.name_end - token.name_start));
    const bool container = local == "hi" || local == "sub";
    if (token.kind == SpliceTokenKind::Start) {
      // Inside a skipped code every start tag deepens the count, `hi` and `sub` too.
      // `a<ph>b<sub>c</sub></ph>d` goes through 1, 2, 1 and 0 and gives `ad`; `a<hi>b</hi>c` stays
      // at 0 and gives `abc`.
      if (skipped != 0 || !container) ++skipped;
    } else if (token.kind == SpliceTokenKind::End) {
      // The end of a `hi` or `sub` that was read through finds 0 and changes nothing.
      if (skipped != 0) --skipped;
    }
  }
  if (!take(node.span.close_start)) return std::nullopt;
  return out;
}

// The white space that stands directly before child `element` of `parent`, or "".
std::string indentation_before(std::string_view text, const std::vector<SpliceToken>& tokens, const RecordTree& tree,
                               std::size_t parent, std::size_t element) {
  // Begins at the end of the parent's start tag and moves on to the end of the last sibling before
  // `element`.
  std::uint32_t previous_end = tree.nodes[parent].span.open_end;
  for (std::size_t child = tree.nodes[parent].first_child; child != kNone; child = tree.nodes[child].next_sibling) {
    if (child == element) break;
    previous_end = tree.nodes[child].span.close_end;
  }
  const std::uint32_t start = tree.nodes[element].span.open_start;
  for (const SpliceToken& token : tokens) {
    // Comments and other tokens in between move the point further, so only the white space behind
    // the last of them is left. This relies on the tokens being in document order.
    if (previous_end <= token.start && token.end <= start) previous_end = token.end;
  }
  // Keeps the unsigned subtraction below from wrapping.
  if (previous_end > start) return std::string();
  const std::string_view between = text.substr(previous_end, start - previous_end);
  return all_space(between) ? std::string(between) : std::string();
}

// Keeps the colon: `x:unit` gives `x:`, which can stand directly before another local name.
std::string_view prefix_of(std::string_view name) noexcept {
  const std::size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? std::string_view() : name.substr(0, colon + 1);
}

}  // namespace

XmlSplicer::XmlSplicer(SpliceFormat format, SpliceLimits limits) : format_(format), limits_(limits) {
  // The empty scope at the bottom keeps `scopes_.back()` valid outside the root; from then on
  // `scopes_` has one entry more than `stack_`.
  scopes_.push_back(std::make_shared<const std::vector<StringPair>>());
}

// Defined here because deleting `record_` needs the complete `OpenRecord` from above.
XmlSplicer::~XmlSplicer() = default;

// Takes absolute offsets, with `base_` <= `start` <= `end`. The view is good until `feed` or
// `trim` changes the buffer.
std::string_view XmlSplicer::bytes(std::uint64_t start, std::uint64_t end) const noexcept {
  return std::string_view(buffer_).substr(static_cast<std::size_t>(start - base_),
                                          static_cast<std::size_t>(end - start));
}

bool XmlSplicer::feed(std::string_view data) {
  // When the running check does not take the bytes, the local check below decides.
  if (checking_ && check_.feed(data)) {
    // The check read the bytes as UTF-8 already.
    buffer_.append(data);
    carry_ = check_.open_character_bytes();
    return true;
  }
  const std::size_t before = buffer_.size();
  // Starts at the carried bytes, so a character split between two calls is checked whole: after E2
  // 82, a chunk starting with AC completes it.
  const std::size_t from = before - carry_;
  buffer_.append(data);
  std::size_t tail = 0;
  if (!check_utf8(std::string_view(buffer_).substr(from), tail)) {
    // A refused chunk leaves the buffer as it was, and `carry_` still describes its end.
    buffer_.resize(before);
    return false;
  }
  carry_ = tail;
  return true;
}

std::string_view XmlSplicer::carry() const noexcept {
  return std::string_view(buffer_).substr(buffer_.size() - carry_);
}

std::string_view XmlSplicer::doctype() const noexcept { return doctype_; }

// What the scanner may read: the buffer without an unfinished character at its end.
std::string_view XmlSplicer::complete() const noexcept {
  return std::string_view(buffer_).substr(0, buffer_.size() - carry_);
}

std::string XmlSplicer::excerpt(std::uint64_t offset, std::size_t chars) const {
  const std::string_view text = complete();
  // Offsets that were trimmed away or lie past the complete text give an empty string.
  if (offset < base_ || offset - base_ > text.size()) return std::string();
  std::size_t at = static_cast<std::size_t>(offset - base_);
  const std::size_t start = at;
  for (std::size_t taken = 0; taken < chars && at < text.size(); ++taken) {
    // One lead byte, then its continuation bytes, so `chars` counts characters; fewer come back
    // near the end of the text.
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
  return std::string(text.substr(start, at - start));
}

namespace {

// Whether `text` holds at least `count` characters.
bool holds_chars(std::string_view text, std::size_t count) noexcept {
  // Stops at the character that reaches `count`, so a long buffer is not read through.
  std::size_t seen = 0;
  for (const char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80 && ++seen >= count) return true;
  }
  return false;
}

}  // namespace

// One scan over the input fed so far: the package splicer's token rules, the
// records it finds and the elements it follows.
class XmlSplicer::Scanner {
 public:
  // `text_` is fixed for the whole run, since nothing feeds or trims the buffer in between.
  Scanner(XmlSplicer& splicer, bool eof) : s_(splicer), eof_(eof), text_(splicer.complete()), step_(splicer.step_) {
    // The step's storage is kept from step to step.
    step_.items.clear();
    step_.fault = SpliceFault::None;
    step_.fault_offset = 0;
    step_.io_message.clear();
  }

  void run() {
    while (step_.fault == SpliceFault::None) {
      const std::size_t lt = text_.find('<', rel(s_.pos_));
      if (lt == std::string_view::npos) {
        s_.pos_ = abs(text_.size());
        check_record_size_at_end();
        break;
      }
      const std::size_t end = token(lt);
      if (step_.fault != SpliceFault::None) break;
      if (end == kNone) {
        // The unfinished token is read again from its `<` when more input is there.
        s_.pos_ = abs(lt);
        check_record_size_at_end();
        break;
      }
      s_.pos_ = abs(end);
      // `pos_` already stands behind the held tag, which `skip_held_tag` relies on.
      if (stop_) break;
    }
  }

 private:
  std::size_t rel(std::uint64_t offset) const noexcept { return static_cast<std::size_t>(offset - s_.base_); }
  std::uint64_t abs(std::size_t offset) const noexcept { return s_.base_ + offset; }

  void fail(SpliceFault fault, std::size_t at) {
    step_.fault = fault;
    step_.fault_offset = abs(at);
  }

  // Markup the rules do not read: a fault at the end of the input, else
  // more input may complete it.
  std::size_t malformed(std::size_t lt) {
    if (eof_) fail(SpliceFault::Malformed, lt);
    return kNone;
  }

  // Returns the offset behind the token, or `kNone` when it has to wait for more input or was
  // refused. `run` looks at the fault first, since an end tag that failed still returns its end.
  std::size_t token(std::size_t lt) {
    if (lt + 1 >= text_.size()) return kNone;
    const char second = text_[lt + 1];
    if (second == '!') return declaration(lt);
    if (second == '?') {
      const std::size_t end = text_.find("?>", lt + 2);
      if (end == std::string_view::npos) return kNone;
      other(lt, end + 2, true);
      return end + 2;
    }
    if (second == '/') {
      const auto match = end_tag_at(text_, lt);
      if (!match) return malformed(lt);
      end_tag(text_.substr(lt + 2, match->second - lt - 2), lt, match->first);
      return match->first;
    }
    auto match = start_tag_at(text_, lt, spans_);
    if (!match) return malformed(lt);
    return start_tag(*match, lt);
  }

  std::size_t declaration(std::size_t lt) {
    const std::string_view rest = text_.substr(lt);
    if (rest.starts_with("<!--")) {
      const std::size_t end = text_.find("-->", lt + 4);
      if (end == std::string_view::npos) return kNone;
      other(lt, end + 3, true);
      return end + 3;
    }
    if (rest.starts_with("<![CDATA[")) {
      const std::size_t end = text_.find("]]>", lt + 9);
      if (end == std::string_view::npos) return kNone;
      // A CDATA section is character data, so it does not count towards the node limit, unlike
      // comments and processing instructions.
      other(lt, end + 3, false);
      return end + 3;
    }
    // Fewer than nine characters may still become a declaration.
    if (!holds_chars(rest, 9)) return kNone;
    if (rest.starts_with("<!DOCTYPE")) {
      const std::size_t end = doctype_end(text_, lt);
      if (end == kNone) return kNone;
      // A copy, because `trim` may drop the bytes while `record_source` still hands the
      // declaration out with later records.
      s_.doctype_ = std::string(text_.substr(lt, end - lt));
      return end;
    }
    return malformed(lt);
  }

  // Outside a record this markup leaves no token; it goes out with the copied bytes.
  void other(std::size_t start, std::size_t end, bool node) {
    OpenRecord* record = s_.record_.get();
    if (record == nullptr) return;
    const std::size_t base = rel(record->start);
    const auto from = static_cast<std::uint32_t>(start - base);
    // `from` given twice makes the token's name empty.
    record->tokens.push_back({SpliceTokenKind::Other, from, static_cast<std::uint32_t>(end - base), from, from});
    if (node) count_node(start);
  }

  bool is_record_name(std::string_view local) const noexcept {
    switch (s_.format_) {
      case SpliceFormat::Xliff12: return local == "trans-unit";
      case SpliceFormat::Xliff2: return local == "segment";
      case SpliceFormat::Tmx: return local == "tu";
    }
    return false;
  }

  std::size_t start_tag(const StartTagMatch& match, std::size_t lt) {
    const std::string_view name = text_.substr(lt + 1, match.name_end - lt - 1);
    const bool empty = match.empty;
    const std::size_t end = match.end;
    // Inside a record tags are only noted and counted; `stack_`, `scopes_` and `files_` stay as
    // they were at its start.
    if (OpenRecord* record = s_.record_.get()) {
      const std::size_t base = rel(record->start);
      const auto from = static_cast<std::uint32_t>(lt - base);
      record->tokens.push_back({empty ? SpliceTokenKind::Empty : SpliceTokenKind::Start, from,
                                static_cast<std::uint32_t>(end - base), from + 1,
                                static_cast<std::uint32_t>(from + 1 + name.size())});
      count_node(lt);
      if (!empty) ++record->depth;
      return end;
    }
    if (is_record_name(local_of(name))) {
      // With no element read before it, the record would itself be the root, which is refused.
      if (!s_.root_seen_ && s_.stack_.empty()) {
        fail(SpliceFault::RootIsRecord, lt);
        return kNone;
      }
      auto record = std::make_unique<OpenRecord>();
      record->start = abs(lt);
      record->counted = record->start;
      record->depth = empty ? 0 : 1;
      record->nodes = 1;
      record->tokens.push_back({empty ? SpliceTokenKind::Empty : SpliceTokenKind::Start, 0,
                                static_cast<std::uint32_t>(end - lt), 1, static_cast<std::uint32_t>(1 + name.size())});
      // Stored before the call to `finish_record`, which takes it from `record_`.
      s_.record_ = std::move(record);
      if (empty) finish_record(end);
      return end;
    }
    if (s_.stack_.empty()) {
      if (s_.root_seen_) {
        fail(SpliceFault::MultipleRoots, lt);
        return kNone;
      }
      s_.root_seen_ = true;
    }
    const std::string_view tag = text_.substr(lt, end - lt);
    std::vector<StringPair> attributes;
    if (match.has_attributes) attributes = tag_attributes(tag);
    // Scope and name are pushed as a pair, and `close_element` pops both.
    push_scope(attributes);
    s_.stack_.emplace_back(name);
    started(name, tag, attributes, lt, end);
    // An empty element is opened and closed in one go, so the file or unit that `started` set up
    // for it is taken back at once.
    if (empty) close_element(name);
    return end;
  }

  // Each scope lists all declarations in force, so a lookup reads one vector. A tag without
  // `xmlns` attributes shares its parent's list; the first declaration makes a copy, and the
  // parent's list stays as it was.
  void push_scope(const std::vector<StringPair>& attributes) {
    std::shared_ptr<const std::vector<StringPair>> scope = s_.scopes_.back();
    std::optional<std::vector<StringPair>> declared;
    for (const StringPair& attribute : attributes) {
      // Named members, not a structured binding: clang before 16 cannot
      // capture a binding in the lambda below.
      const std::string& name = attribute.first;
      const std::string& value = attribute.second;
      if (name != "xmlns" && !name.starts_with("xmlns:")) continue;
      if (!declared) declared = *scope;
      const auto named = [&](const StringPair& pair) { return pair.first == name; };
      auto same = std::find_if(declared->begin(), declared->end(), named);
      if (same != declared->end()) {
        // A redeclared prefix replaces the outer binding for this element and those inside it.
        same->second = value;
      } else {
        declared->emplace_back(name, value);
      }
    }
    if (declared) scope = std::make_shared<const std::vector<StringPair>>(std::move(*declared));
    s_.scopes_.push_back(std::move(scope));
  }

  // What the splicer follows outside records: XLIFF files and units, the
  // XLIFF 2 root, the TMX header.
  void started(std::string_view name, std::string_view tag, const std::vector<StringPair>& attributes,
               std::size_t lt, std::size_t end) {
    const std::string_view local = local_of(name);
    const bool xliff2 = s_.format_ == SpliceFormat::Xliff2;
    if (s_.format_ == SpliceFormat::Tmx) {
      if (local == "header") add_start_tag(name, tag, attributes, lt, end, false);
      return;
    }
    if (local == "file") {
      const std::string* language = attribute_value(attributes, "target-language");
      // The number comes from a counter over the whole document and is not reused when a file
      // closes; `assign_unit_id` builds ids from it.
      s_.files_.emplace_back(s_.file_count_++, language ? std::optional<std::string>(*language) : std::nullopt);
    } else if (local == "unit" && xliff2) {
      const std::string* id = attribute_value(attributes, "id");
      s_.unit_context_ = id ? *id : std::string();
    } else if (local == "xliff" && xliff2) {
      // Without `trgLang` the root tag is held: the scan stops behind it, so that the caller can
      // write another tag in its place before anything after it goes out.
      const bool hold = attribute_value(attributes, "trgLang") == nullptr;
      add_start_tag(name, tag, attributes, lt, end, hold);
      if (hold) stop_ = true;
    }
  }

  void add_start_tag(std::string_view name, std::string_view tag, const std::vector<StringPair>& attributes,
                     std::size_t lt, std::size_t end, bool may_hold) {
    SpliceStartTag start;
    start.start = abs(lt);
    start.end = abs(end);
    start.name = std::string(name);
    start.text = std::string(tag);
    start.attributes = attributes;
    start.may_hold = may_hold;
    // An empty entry keeps `sources_` at the same indexes as `step_.items`.
    s_.sources_.emplace_back();
    step_.items.emplace_back(std::move(start));
  }

  void end_tag(std::string_view name, std::size_t lt, std::size_t end) {
    if (OpenRecord* record = s_.record_.get()) {
      const std::size_t base = rel(record->start);
      const auto from = static_cast<std::uint32_t>(lt - base);
      record->tokens.push_back({SpliceTokenKind::End, from, static_cast<std::uint32_t>(end - base), from + 2,
                                static_cast<std::uint32_t>(from + 2 + name.size())});
      // An open record has a depth of at least 1, since an empty one finishes with its start tag,
      // so this does not wrap.
      --record->depth;
      if (record->depth == 0) finish_record(end);
      return;
    }
    // Names are compared as written, prefix included.
    if (s_.stack_.empty() || s_.stack_.back() != name) {
      fail(SpliceFault::NotNested, lt);
      return;
    }
    close_element(name);
  }

  // `name` is read after the pops, so it must not point into `stack_`; both callers pass a view of
  // `text_`.
  void close_element(std::string_view name) {
    s_.stack_.pop_back();
    s_.scopes_.pop_back();
    const std::string_view local = local_of(name);
    if (s_.format_ == SpliceFormat::Tmx) return;
    if (local == "file" && !s_.files_.empty()) {
      // Undoes what `started` pushed, so `files_.back()` is the innermost open file.
      s_.files_.pop_back();
    } else if (local == "unit") {
      s_.unit_context_.clear();
    }
  }

  void count_node(std::size_t at) {
    OpenRecord& record = *s_.record_;
    ++record.nodes;
    // The count began at 1 for the record element itself. Reaching the limit is allowed; going
    // past it is the fault.
    if (record.nodes > s_.limits_.max_record_nodes) fail(SpliceFault::TooManyNodes, at);
  }

  // The characters of the open record up to `upto` (relative), counted once.
  std::uint64_t record_chars(std::size_t upto) {
    OpenRecord& record = *s_.record_;
    const std::uint64_t until = abs(upto);
    // Only the part not seen before is counted, so a long record fed in small chunks is not
    // counted from its start each time. The count does not run past the record, as one still open
    // at the end of a scan ends behind that text.
    if (until > record.counted) {
      record.chars += count_chars(text_.substr(rel(record.counted), static_cast<std::size_t>(until - record.counted)));
      record.counted = until;
    }
    return record.chars;
  }

  // At the end of the text so far: a record already longer than the limit
  // fails before its end is read.
  void check_record_size_at_end() {
    if (!s_.record_ || step_.fault != SpliceFault::None) return;
    if (record_chars(text_.size()) > s_.limits_.max_record_chars) fail(SpliceFault::TooLong, text_.size());
  }

  void finish_record(std::size_t end) {
    if (step_.fault != SpliceFault::None) return;
    if (record_chars(end) > s_.limits_.max_record_chars) {
      fail(SpliceFault::TooLong, end);
      return;
    }
    // From here on no record is open, so the next tag is read as one outside records.
    std::unique_ptr<OpenRecord> open = std::move(s_.record_);
    SpliceRecord record;
    record.start = open->start;
    record.end = abs(end);
    const std::string_view text = text_.substr(rel(open->start), end - rel(open->start));
    // The record element's own start tag is its first token.
    const std::vector<StringPair> attributes = tag_attributes(text.substr(0, open->tokens.front().end));
    if (const std::string* id = attribute_value(attributes, s_.format_ == SpliceFormat::Tmx ? "tuid" : "id")) {
      record.element_id = *id;
    }
    // Set before `assign_unit_id`, which builds the id from it.
    if (s_.format_ != SpliceFormat::Tmx) record.unit_context = s_.unit_context_;
    // Unselected records get their ids too; otherwise the registry and the generated numbers would
    // depend on the selection.
    if (auto failure = assign_unit_id(record)) {
      step_.fault = SpliceFault::Io;
      step_.fault_offset = record.start;
      step_.io_message = std::move(*failure);
      return;
    }
    // A record the caller does not look at is copied as it stands, its
    // elements unread.
    if (s_.selecting_ && !selected(record)) return;
    RecordTree& tree = tree_;
    tree.build(text, open->tokens);
    const RecordTree::Node& root = tree.nodes[0];
    record.name = std::string(root.name);
    record.root = root.span;
    if (s_.format_ == SpliceFormat::Tmx) {
      read_variants(record, text, open->tokens, tree);
    } else {
      read_target(record, text, open->tokens, tree, attributes);
    }
    // The tokens are moved only now that everything has read them. The scope is the one around the
    // record; declarations on its own tag are not in it.
    s_.sources_.push_back(ItemSource{std::move(open->tokens), s_.scopes_.back()});
    step_.items.emplace_back(std::move(record));
  }

  void read_target(SpliceRecord& record, std::string_view text, const std::vector<SpliceToken>& tokens,
                   const RecordTree& tree, const std::vector<StringPair>& attributes) {
    record.in_file = !s_.files_.empty();
    if (record.in_file) record.file_language = s_.files_.back().second;
    record.unit_context = s_.unit_context_;
    if (const auto target = child_named(tree, 0, "target")) {
      record.target = content_of(text, tokens, tree, *target);
      const SpliceSpan& inside = tree.nodes[*target].span;
      for (const SpliceToken& token : tokens) {
        if (token.kind != SpliceTokenKind::Other || token.start < inside.open_end || token.end > inside.close_start) {
          continue;
        }
        const std::string_view markup = text.substr(token.start, token.end - token.start);
        // The decoded text shows no trace of comments and processing instructions, so the record
        // carries a flag for them; CDATA sections do not set it.
        if (markup.starts_with("<!--") || markup.starts_with("<?")) record.target_marks = true;
      }
      // `Markup` can also come from an unknown entity next to a comment, hence the extra test for
      // child elements.
      if (record.target.state == SpliceTextState::Markup && tree.nodes[*target].has_children) {
        // A target with inline codes: its content as written, which the
        // regeneration compares with what it would write.
        const SpliceSpan& span = tree.nodes[*target].span;
        record.target.markup = std::string(text.substr(span.open_end, span.close_start - span.open_end));
      }
    }
    const auto source = child_named(tree, 0, "source");
    // A new target goes behind `seg-source`, or behind `source` when there is none. With neither,
    // `emit` inserts right after the record's start tag.
    auto anchor = child_named(tree, 0, "seg-source");
    if (!anchor) anchor = source;
    if (anchor) {
      record.has_anchor = true;
      record.anchor_end = tree.nodes[*anchor].span.close_end;
      record.indentation = indentation_before(text, tokens, tree, 0, source ? *source : *anchor);
    }
    const std::string_view prefix = prefix_of(tree.nodes[0].name);
    record.prefix = std::string(prefix);
    // The colon is cut off: `x:` asks for `xmlns:x`, and no prefix asks for `xmlns`. A declaration
    // on the record's own tag wins over the scope around it.
    const std::string key =
        prefix.empty() ? std::string("xmlns") : "xmlns:" + std::string(prefix.substr(0, prefix.size() - 1));
    if (const std::string* declared = attribute_value(attributes, key)) {
      record.namespace_uri = *declared;
    } else if (const std::string* scoped = attribute_value(*s_.scopes_.back(), key)) {
      record.namespace_uri = *scoped;
    }
  }

  void read_variants(SpliceRecord& record, std::string_view text, const std::vector<SpliceToken>& tokens,
                     const RecordTree& tree) {
    for (std::size_t child = tree.nodes[0].first_child; child != kNone; child = tree.nodes[child].next_sibling) {
      if (local_of(tree.nodes[child].name) != "tuv") continue;
      SpliceVariant variant;
      const RecordTree::Node& node = tree.nodes[child];
      const auto attributes =
          tag_attributes(text.substr(node.span.open_start, node.span.open_end - node.span.open_start));
      const std::string* lang = attribute_value(attributes, "xml:lang");
      // `lang` steps in when `xml:lang` is missing or empty.
      if (lang == nullptr || lang->empty()) lang = attribute_value(attributes, "lang");
      if (lang != nullptr) variant.language = *lang;
      if (const auto segment = child_named(tree, child, "seg")) {
        variant.segment = content_of(text, tokens, tree, *segment);
        if (variant.segment.state == SpliceTextState::Markup && tree.nodes[*segment].has_children) {
          // When the text cannot be read, the segment keeps the state `Markup`.
          if (auto read = tmx_segment_text(text, tokens, tree.nodes[*segment])) {
            const SpliceSpan& span = tree.nodes[*segment].span;
            variant.segment.state = SpliceTextState::Coded;
            variant.segment.text = std::move(*read);
            variant.segment.markup = std::string(text.substr(span.open_end, span.close_start - span.open_end));
          }
        }
      }
      // A `tuv` without `seg` is added too, so the indexes count the `tuv` children; `emit` looks
      // variants up by them.
      record.variants.push_back(std::move(variant));
    }
  }

  // Whether the caller looks at the record: its unit id, or the id of the
  // unit a reader folds an XLIFF unit of another file into, is selected, or
  // it is a segment of a selected XLIFF 2 unit.
  bool selected(const SpliceRecord& record) const {
    if (s_.selected_ids_.contains(std::string_view(record.unit_id))) return true;
    if (s_.format_ == SpliceFormat::Tmx) return false;
    const std::string& context = record.unit_context;
    if (s_.format_ == SpliceFormat::Xliff2 && !context.empty()) {
      if (s_.selected_contexts_.contains(std::string_view(context))) return true;
      // Context `u1` and element id `s2` ask for `u1:s2`; `unit_id` can differ from that when
      // `assign_unit_id` had to make it unique.
      const std::string base = record.element_id.empty() ? context : context + ":" + record.element_id;
      return s_.selected_ids_.contains(std::string_view(base));
    }
    // Finds a unit asked for as `tu5` whose own id became `1:tu5`.
    return !record.element_id.empty() && s_.selected_ids_.contains(std::string_view(record.element_id));
  }

  // The id the file's reader gives the unit, made unique as it makes it.
  std::optional<std::string> assign_unit_id(SpliceRecord& record) {
    // Returns a message when the registry fails, and nullopt once `record.unit_id` is set.
    UnitIdRegistry& ids = s_.ids_;
    if (s_.format_ == SpliceFormat::Tmx) {
      std::string preferred = record.element_id;
      // The counter moves only for a record without an id of its own.
      if (preferred.empty()) preferred = "auto_" + std::to_string(s_.generated_++);
      auto unique = unit_id_registry_make_unique(ids, preferred);
      if (!unique.ok()) return unique.error().message;
      record.unit_id = std::move(unique).value();
      return std::nullopt;
    }
    const bool xliff2 = s_.format_ == SpliceFormat::Xliff2;
    const std::string& element_id = record.element_id;
    const std::string& context = record.unit_context;
    std::string base;
    if (xliff2 && !context.empty() && !element_id.empty()) {
      base = context + ":" + element_id;
    } else if (xliff2 && !context.empty()) {
      base = context;
    } else {
      base = element_id;
    }
    // Number of the innermost open file, or 0 outside any; it also serves as the id of a record
    // that has none.
    const std::string index_text = std::to_string(s_.files_.empty() ? 0 : s_.files_.back().first);
    if (base.empty()) base = index_text;
    auto registered = unit_id_registry_register(ids, base, 2);
    if (!registered.ok()) return registered.error().message;
    // The first record with this id keeps it bare. With `tu5` taken, one in the file numbered 1
    // asks for `1:tu5`, which the registry then makes unique.
    if (registered.value().inserted) {
      record.unit_id = std::move(base);
      return std::nullopt;
    }
    auto unique = unit_id_registry_make_unique(ids, index_text + ":" + base);
    if (!unique.ok()) return unique.error().message;
    record.unit_id = std::move(unique).value();
    return std::nullopt;
  }

  XmlSplicer& s_;
  bool eof_;
  std::string_view text_;
  SpliceStep& step_;
  // Set for a held start tag; ends the run after the current token.
  bool stop_ = false;
  // Reused from tag to tag; its contents last until the next `start_tag_at`.
  std::vector<AttributeSpan> spans_;
  RecordTree tree_;
};

void XmlSplicer::select(std::vector<std::string> ids, std::vector<std::string> contexts) {
  // Set for empty lists as well, and then no record is selected.
  selecting_ = true;
  selected_ids_.clear();
  selected_contexts_.clear();
  for (std::string& id : ids) selected_ids_.insert(std::move(id));
  for (std::string& context : contexts) selected_contexts_.insert(std::move(context));
}

const SpliceStep& XmlSplicer::scan(bool eof) {
  // Cleared along with `step_.items`, which the `Scanner` constructor empties. Records of a step
  // that was not passed to `emit` stay in the buffer and go out unchanged later.
  sources_.clear();
  held_pending_ = false;
  // The records keep no copy of their text: record_source and emit cut it
  // out of the buffer, which keeps everything from the first byte not
  // written yet.
  Scanner(*this, eof).run();
  // A held tag ends its scan, so it can only be the last item.
  if (!step_.items.empty()) {
    if (const auto* tag = std::get_if<SpliceStartTag>(&step_.items.back()); tag != nullptr && tag->may_hold) {
      held_pending_ = true;
    }
  }
  stepped_ = true;
  return step_;
}

// Works between `scan` and `emit`, which clears the items. An index past the end, or that of a
// start tag, gives an empty source.
SpliceRecordSource XmlSplicer::record_source(std::size_t item) const {
  SpliceRecordSource source;
  const auto* record = item < step_.items.size() ? std::get_if<SpliceRecord>(&step_.items[item]) : nullptr;
  if (record == nullptr) return source;
  source.text = std::string(bytes(record->start, record->end));
  source.tokens = sources_[item].tokens;
  if (sources_[item].scope) source.namespaces = *sources_[item].scope;
  source.doctype = doctype_;
  return source;
}

namespace {

// A range counted from the record's start; equal ends make it an insertion.
struct Replacement {
  std::uint32_t start;
  std::uint32_t end;
  std::string text;
};

// An element's content replaced; an empty-element tag opens and closes around it.
Replacement content_replacement(std::string_view record, const SpliceSpan& span, std::string_view name,
                                std::string text) {
  if (!span.empty) return {span.open_end, span.close_start, std::move(text)};
  const std::string_view tag = record.substr(span.open_start, span.open_end - span.open_start);
  // `<target />` loses `/>` and the space before it, then becomes `<target>`, the text and
  // `</target>`; attributes stay in place.
  std::string opened(rstrip(tag.substr(0, tag.size() - 2)));
  opened.push_back('>');
  opened.append(text).append("</").append(name).push_back('>');
  return {span.open_start, span.open_end, std::move(opened)};
}

}  // namespace

// Returns nullopt on success, else a message. `edits` must follow the order of the items, and
// several may name the same record.
std::optional<std::string> XmlSplicer::emit(std::span<const SpliceEdit> edits, std::string& out) {
  if (!stepped_) return std::string("nothing was scanned since the last output");
  std::size_t next_edit = 0;
  const std::vector<SpliceItem>& items = step_.items;
  for (std::size_t index = 0; index < items.size(); ++index) {
    const SpliceItem& item = items[index];
    if (const auto* tag = std::get_if<SpliceStartTag>(&item)) {
      if (tag->may_hold && index + 1 == items.size()) {
        // Writes up to the held tag and stops before it. After that, either `skip_held_tag` drops
        // the tag or a later `emit` copies it.
        out.append(bytes(emitted_, tag->start));
        emitted_ = tag->start;
      }
      continue;
    }
    const SpliceRecord& record = std::get<SpliceRecord>(item);
    // Everything since the last write goes out as it stands, unselected records and start tags
    // included.
    out.append(bytes(emitted_, record.start));
    const std::string_view text = bytes(record.start, record.end);
    std::vector<Replacement> replacements;
    std::optional<std::string> whole;
    while (next_edit < edits.size() && edits[next_edit].item == index) {
      const SpliceEdit& edit = edits[next_edit++];
      switch (edit.kind) {
        case SpliceEdit::Kind::Record:
          // A whole-record edit wins over the other edits of the same record.
          whole = edit.text;
          break;
        case SpliceEdit::Kind::Content: {
          const SpliceContent* content = nullptr;
          if (format_ == SpliceFormat::Tmx) {
            if (edit.element < record.variants.size()) content = &record.variants[edit.element].segment;
          } else if (edit.element == 0) {
            content = &record.target;
          }
          // Covers an index past the variants, any element but 0 for XLIFF, and a record that
          // lacks the element.
          if (content == nullptr || content->state == SpliceTextState::Absent) {
            return std::string("an edit names an element the record does not have");
          }
          replacements.push_back(content_replacement(text, content->span, content->name, edit.text));
          break;
        }
        case SpliceEdit::Kind::Insert:
          if (record.has_anchor) {
            replacements.push_back({record.anchor_end, record.anchor_end, edit.text});
          } else {
            // First in the unit: after its start tag, or inside an empty one.
            const SpliceSpan at{record.root.open_start, record.root.open_end, record.root.open_end,
                                record.root.open_end, record.root.empty};
            // The content of `at` ends where it starts, so nothing of the record is replaced; with
            // `record.root` itself all its content would go.
            replacements.push_back(content_replacement(text, at, record.name, edit.text));
          }
          break;
      }
    }
    // An edit left over for an earlier item was out of order or named a start tag.
    if (next_edit < edits.size() && edits[next_edit].item < index) {
      return std::string("edits must name the records in order");
    }
    if (whole) {
      out.append(*whole);
    } else if (replacements.empty()) {
      out.append(text);
    } else {
      // Stable, so that insertions at one point keep the order of `edits`.
      std::stable_sort(replacements.begin(), replacements.end(),
                       [](const Replacement& a, const Replacement& b) { return a.start < b.start; });
      // `at` only moves forward, so the ranges must not overlap.
      std::uint32_t at = 0;
      for (const Replacement& replacement : replacements) {
        out.append(text.substr(at, replacement.start - at));
        out.append(replacement.text);
        at = replacement.end;
      }
      out.append(text.substr(at));
    }
    emitted_ = record.end;
  }
  if (next_edit < edits.size()) return std::string("an edit names no record of the last step");
  if (!held_pending_) {
    // An open record is kept back, as its edits come once it is complete; otherwise everything up
    // to the scan position can go.
    const std::uint64_t safe = record_ ? record_->start : pos_;
    if (safe > emitted_) {
      out.append(bytes(emitted_, safe));
      emitted_ = safe;
    }
  }
  // A second `emit` without a new `scan` is refused by the check at the top.
  stepped_ = false;
  step_.items.clear();
  sources_.clear();
  trim();
  return std::nullopt;
}

// Call it after `emit`, which has written up to the tag; earlier, the jump to `pos_` would pass
// over text not yet written.
void XmlSplicer::skip_held_tag() {
  if (!held_pending_) return;
  held_pending_ = false;
  // The tag ends where the scan stopped.
  emitted_ = pos_;
}

void XmlSplicer::trim() {
  std::uint64_t keep = emitted_;
  if (record_ && record_->start < keep) keep = record_->start;
  if (keep <= base_) return;
  // Dropping is worth it once a good part of the buffer is written.
  const std::size_t drop = static_cast<std::size_t>(keep - base_);
  // `erase` moves the rest of the buffer, so small drops wait: 40,000 written bytes stay in a
  // buffer of 100,000 but go from one of 70,000. From 65,536 on they go whatever the buffer's
  // size.
  if (drop < (1u << 16) && drop * 2 < buffer_.size()) return;
  buffer_.erase(0, drop);
  // Moves along with the erase, which keeps absolute offsets valid.
  base_ = keep;
}

SpliceFault XmlSplicer::finish(std::string& out) {
  // On either fault nothing is written to `out`.
  if (record_ || !stack_.empty()) return SpliceFault::EndedOpen;
  if (!root_seen_) return SpliceFault::NoRoot;
  // Takes in all that is buffered, so text behind the last token goes out too.
  const std::uint64_t end = base_ + buffer_.size();
  out.append(bytes(emitted_, end));
  emitted_ = end;
  trim();
  return SpliceFault::None;
}

}  // namespace varno
