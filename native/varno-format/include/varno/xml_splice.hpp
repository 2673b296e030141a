#pragma once

// The byte-preserving splice of an XLIFF or TMX file in UTF-8: the input is
// scanned once, every byte outside the replaced targets is copied as it
// stood, and each unit element (XLIFF 1.2 `trans-unit`, XLIFF 2 `segment`,
// TMX `tu`) is handed to the caller as a record: its unit id (made unique as
// the file's reader makes it), and where its target (XLIFF) or the segment
// of each variant (TMX) stands, with the text it holds. The caller answers
// with edits, which the splicer applies as it writes the record.
//
// The scan follows the markup rules of the package's own splicer to the
// letter (tags, comments, CDATA sections, processing instructions, the
// document type declaration), so that both give the same records, the same
// bytes and the same faults at the same places. Well-formedness is judged as
// the bytes are fed (`XmlWellFormedCheck`); where that check does not hold,
// the caller asks its XML parser, which gives its own messages.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

#include "varno/result.hpp"
#include "varno/string_map.hpp"
#include "varno/unit_id_registry.hpp"
#include "varno/xml_wellformed.hpp"

namespace varno {

enum class SpliceFormat : std::uint8_t { Xliff12, Xliff2, Tmx };

struct SpliceLimits {
  // Element, comment and processing-instruction nodes of one record.
  std::uint64_t max_record_nodes = 250'000;
  // Characters (code points) of one record.
  std::uint64_t max_record_chars = 67'108'864;
};

// Why a scan stopped short; the offset says where (a byte of the input).
enum class SpliceFault : std::uint8_t {
  None,
  Malformed,      // markup the rules do not read, at the end of the input
  MultipleRoots,  // a second top-level element
  NotNested,      // an end tag that closes no open element
  TooManyNodes,   // a record with more nodes than the limit
  TooLong,        // a record with more characters than the limit
  RootIsRecord,   // the first element is a unit element itself
  EndedOpen,      // the input ended inside an element
  NoRoot,         // the input held no element
  Io,             // the unit-id registry failed
};

// Token kinds inside a record, as the package's splicer numbers them.
enum class SpliceTokenKind : std::uint8_t { Start = 0, End = 1, Empty = 2, Other = 3 };

struct SpliceToken {
  SpliceTokenKind kind;
  // Bytes from the record's start: the token, and its qualified name (empty
  // for comments, CDATA sections and processing instructions).
  std::uint32_t start;
  std::uint32_t end;
  std::uint32_t name_start;
  std::uint32_t name_end;
};

// Where an element of a record stands, in bytes from the record's start.
struct SpliceSpan {
  std::uint32_t open_start = 0;
  std::uint32_t open_end = 0;
  std::uint32_t close_start = 0;
  std::uint32_t close_end = 0;
  bool empty = false;
};

// What the character data of a target or segment is, as a reader reads it.
enum class SpliceTextState : std::uint8_t {
  Absent = 0,      // there is no such element
  Text = 1,        // plain text (references decoded, CDATA taken, comments passed over)
  Unreadable = 2,  // an entity only a DTD defines, in content without elements
  Markup = 3,      // elements inside it, or an unreadable entity beside comments or CDATA
  Coded = 4,       // TMX: inline codes, with `text` the text a reader reads around them
};

struct SpliceContent {
  SpliceTextState state = SpliceTextState::Absent;
  SpliceSpan span;
  std::string name;    // the element's name as written
  std::string text;    // with state Text or Coded
  std::string markup;  // TMX with state Coded, XLIFF with elements inside: the content as written
};

struct SpliceVariant {
  std::string language;  // `xml:lang`, else `lang`, else empty
  SpliceContent segment;
};

struct SpliceRecord {
  std::uint64_t start = 0;  // input offsets
  std::uint64_t end = 0;
  std::string name;  // the record element's name as written
  SpliceSpan root;
  std::string unit_id;
  std::string element_id;  // XLIFF `id`, TMX `tuid`, as decoded
  // XLIFF: whether the unit stands inside a `file`, that file's
  // `target-language` (when it has one), and the enclosing XLIFF 2 `unit`'s id.
  bool in_file = false;
  std::optional<std::string> file_language;
  std::string unit_context;
  SpliceContent target;
  // XLIFF: whether comments or processing instructions stand in the target,
  // which a reader passes over and an edit must keep.
  bool target_marks = false;
  // Where a new target goes: after the `seg-source`, else the `source`, with
  // the white space that stands before the `source`; else first in the unit.
  bool has_anchor = false;
  std::uint32_t anchor_end = 0;
  std::string indentation;
  // The namespace of the record element (its own declaration, else the one
  // in scope) and its prefix with the colon.
  std::string namespace_uri;
  std::string prefix;
  // TMX: the variants (`tuv` children) in order.
  std::vector<SpliceVariant> variants;
};

// A start tag outside records that the caller follows: XLIFF 2 `xliff`
// elements, TMX `header` elements.
struct SpliceStartTag {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::string name;
  std::string text;
  std::vector<StringPair> attributes;  // decoded, in order
  // XLIFF 2 root without `trgLang`: the caller may hold it back; the scan
  // stops after it.
  bool may_hold = false;
};

using SpliceItem = std::variant<SpliceRecord, SpliceStartTag>;

struct SpliceStep {
  std::vector<SpliceItem> items;
  SpliceFault fault = SpliceFault::None;
  std::uint64_t fault_offset = 0;
  std::string io_message;  // with SpliceFault::Io
};

struct SpliceEdit {
  enum class Kind : std::uint8_t {
    Content = 0,  // the content of the target (XLIFF) or of variant `element`'s segment (TMX)
    Insert = 1,   // a new target: after the anchor, else first in the unit
    Record = 2,   // the whole record
  };
  std::size_t item = 0;
  Kind kind = Kind::Content;
  std::size_t element = 0;
  std::string text;
};

// Text and namespaces of a record, for a caller that reads it with a full
// XML parser.
struct SpliceRecordSource {
  std::string text;
  std::vector<SpliceToken> tokens;
  std::vector<StringPair> namespaces;
  std::string doctype;
};

class XmlSplicer {
 public:
  XmlSplicer(SpliceFormat format, SpliceLimits limits);
  XmlSplicer(const XmlSplicer&) = delete;
  XmlSplicer& operator=(const XmlSplicer&) = delete;
  ~XmlSplicer();

  // Appends the next bytes of the input. False when they are not UTF-8
  // (nothing is appended); carry() then still holds the incomplete
  // character the input ended with before them.
  bool feed(std::string_view bytes);
  // The bytes of a character split by the end of the input fed so far.
  std::string_view carry() const noexcept;

  // The well-formedness check of the input fed so far (see
  // XmlWellFormedCheck); a caller that judges the rest itself stops it.
  const XmlWellFormedCheck& well_formedness() const noexcept { return check_; }
  void stop_check() noexcept { checking_ = false; }
  // The check at the end of the input: whether the whole document holds.
  bool finish_check() { return checking_ && check_.finish(); }
  // The document type declaration scanned so far, as written ("" before one).
  std::string_view doctype() const noexcept;

  // From now on hands over only the records the caller looks at: those
  // whose unit id, or the id a reader folds the unit into (XLIFF: `id`, or
  // the XLIFF 2 unit's id and `id`), is among `ids`, and the XLIFF 2
  // segments of a unit whose id is among `contexts`. Every other record is
  // scanned (its id still counts) and copied as it stands.
  void select(std::vector<std::string> ids, std::vector<std::string> contexts);

  // Scans the markup complete so far (all of it when `eof`). The items come
  // in document order; a fault ends the step after them. The step stays
  // valid until the next emit.
  const SpliceStep& scan(bool eof);

  // The source of record `item` of the last step.
  SpliceRecordSource record_source(std::size_t item) const;

  // The output of the last step: every byte up to its last item with the
  // edits applied (sorted by item), or up to the start tag it may hold.
  // Fails on an edit that names no record or element.
  std::optional<std::string> emit(std::span<const SpliceEdit> edits, std::string& out);
  // Leaves out the start tag the last step ended with; the caller writes it.
  void skip_held_tag();
  // The rest of the input after the last step. Fails with EndedOpen or
  // NoRoot as the package's splicer does.
  SpliceFault finish(std::string& out);

  // Up to `chars` characters of the input from `offset` (for messages).
  std::string excerpt(std::uint64_t offset, std::size_t chars) const;

 private:
  struct OpenRecord;
  class Scanner;
  // What a record of the step keeps for record_source.
  struct ItemSource {
    std::vector<SpliceToken> tokens;
    std::shared_ptr<const std::vector<StringPair>> scope;
  };

  std::string_view bytes(std::uint64_t start, std::uint64_t end) const noexcept;
  // The input fed so far without the incomplete character at its end.
  std::string_view complete() const noexcept;
  void trim();

  SpliceFormat format_;
  SpliceLimits limits_;
  XmlWellFormedCheck check_;
  bool checking_ = true;
  std::string buffer_;
  std::uint64_t base_ = 0;  // input offset of buffer_[0]
  std::uint64_t pos_ = 0;
  std::uint64_t emitted_ = 0;
  std::size_t carry_ = 0;  // bytes of an incomplete character at the end
  std::unique_ptr<OpenRecord> record_;
  // Elements open outside records, with the namespaces in scope of each.
  std::vector<std::string> stack_;
  std::vector<std::shared_ptr<const std::vector<StringPair>>> scopes_;
  bool root_seen_ = false;
  std::string doctype_;
  // XLIFF: the open files (index, target-language), the next file's index,
  // the open XLIFF 2 unit's id.
  std::vector<std::pair<std::size_t, std::optional<std::string>>> files_;
  std::size_t file_count_ = 0;
  std::string unit_context_;
  // TMX: ids handed out to units without `tuid`.
  std::uint64_t generated_ = 0;
  UnitIdRegistry ids_;
  // The last step, and what its records keep for record_source (one entry
  // per item).
  SpliceStep step_;
  std::vector<ItemSource> sources_;
  bool held_pending_ = false;
  bool stepped_ = false;
  // The records handed over, once the caller selects them.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
  };
  using TextSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;
  bool selecting_ = false;
  TextSet selected_ids_;
  TextSet selected_contexts_;
};

// Python's str.isspace() for one code point.
constexpr bool splice_is_space(std::uint32_t cp) noexcept {
  if (cp < 0x80) return (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x20);
  return cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 ||
         cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

}  // namespace varno
