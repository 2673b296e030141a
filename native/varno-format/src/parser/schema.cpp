// Schema of the `document` block and of `unit` blocks: which names a block
// accepts, in which form, how often, and what each fills in the records.

#include <memory>
#include <tuple>
#include <unordered_set>
#include <utility>

#include "internal.hpp"
#include "schema.hpp"
#include "varno/quote.hpp"

namespace varno::ndoc {

using detail::fail;

namespace {

// Keys seen in one keyed collection of one block. The entries already
// decoded hold those keys, so a short collection is simply searched; once it
// grows, a hash set of its keys takes over, which keeps big blocks linear.
// The caller appends the entry of a key that was not seen.
class KeySet {
 public:
  // True when `key` is one of the keys of `entries` (pairs of key and value).
  template <class Entries>
  bool seen(const Entries& entries, const std::string& key) {
    // Short collections are compared entry by entry, and nothing is recorded here. The hash set
    // does not yet exist in this phase, so no work is spent keeping it up to date.
    if (entries.size() < kSmall) {
      for (const auto& entry : entries) {
        if (entry.first == key) return true;
      }
      return false;
    }
    // Built once, on the first call that finds 16 or more entries. With 16 entries present, those
    // 16 keys are copied in, and the key being asked about is added just below as the 17th.
    if (!hashed_) {
      hashed_ = std::make_unique<std::unordered_set<std::string>>();
      for (const auto& entry : entries) hashed_->insert(entry.first);
    }
    // Insert doubles as the lookup: its `second` is false when the key was present. A new key is
    // recorded at once, so the set matches the entries only if the caller goes on to append that
    // key. For the same reason one KeySet must serve a single collection.
    return !hashed_->insert(key).second;
  }

 private:
  static constexpr std::size_t kSmall = 16;
  // Null until the collection reaches kSmall entries, so blocks with few keys allocate no set.
  std::unique_ptr<std::unordered_set<std::string>> hashed_;
};

// The once-only fields of a block seen so far, one bit per field.
[[noreturn, gnu::cold, gnu::noinline]] void duplicate_field(const Statement& statement) {
  fail(ErrorKind::Duplicate, "duplicate field " + quote_text(statement.name), statement.span);
}

// Each decoder numbers its once-only fields with a local enum and keeps one of these for the
// length of its loop. Bit numbers must stay below 32, the width of the mask.
class SeenFields {
 public:
  // Decoders call this before decoding the value, so a repeated field is reported as a duplicate
  // even if its second value is also malformed, and the first value is not overwritten. Bit 2, for
  // example, gives mask 4; a second call with it finds that bit set and fails.
  void mark(unsigned bit, const Statement& statement) {
    const std::uint32_t mask = 1u << bit;
    if ((seen_ & mask) != 0) [[unlikely]] duplicate_field(statement);
    seen_ |= mask;
  }
  bool has(unsigned bit) const noexcept { return (seen_ & (1u << bit)) != 0; }

 private:
  std::uint32_t seen_ = 0;
};

// Ends the name chain of a decoder. Because it does not return, no unrecognised statement can fall
// through to the next line with its content dropped.
[[noreturn]] void unknown_member(const Statement& statement, std::string_view block_name) {
  fail(ErrorKind::UnknownMember,
       "unknown field or block " + quote_text(statement.name) + " in " + std::string(block_name), statement.span);
}

// Must run while `statement.key` still holds its text: callers move the key into the new entry
// afterwards. A key that passes has to be appended, as KeySet may already have recorded it.
template <class Entries>
void check_key(KeySet& keys, const Entries& entries, const Statement& statement, std::string_view what) {
  if (keys.seen(entries, statement.key)) [[unlikely]] {
    fail(ErrorKind::Duplicate, "duplicate " + std::string(what) + " " + quote_text(statement.key), statement.span);
  }
}

// Meant for use after a block's loop has ended, when every member has been seen and `brace` has
// been set. A missing field has no line of its own, so the error points at the closing brace.
void require_field(const SeenFields& seen, unsigned bit, std::string_view block_name, std::string_view field,
                   const SourceSpan& brace) {
  if (!seen.has(bit)) {
    fail(ErrorKind::MissingField,
         std::string(block_name) + " block is missing required field " + quote_text(field), brace);
  }
}

// The form is checked before the value, so `name { ` is reported as the wrong kind of statement
// and not as a wrong value. The text is moved out of the shared statement, which leaves its buffer
// unspecified until the next parse clears it.
std::string string_property(Statement& statement) {
  detail::expect_kind(statement, StatementKind::Property);
  return std::move(detail::require_quoted_string(statement));
}

std::int64_t integer_property(Statement& statement) {
  detail::expect_kind(statement, StatementKind::Property);
  return detail::require_decimal_integer(statement);
}

// Hands back a reference and not a copy, so callers must finish with the word, including quoting
// it in an error, before the next line is read into the statement.
const std::string& enum_property(Statement& statement) {
  detail::expect_kind(statement, StatementKind::Property);
  return detail::require_enum_identifier(statement);
}

// Two steps can fail differently: a value that is not a bare identifier is rejected by the kind
// check, while a well-formed but unknown word reaches the table lookup and becomes InvalidValue.
NativeTranslationStatus status_property(Statement& statement) {
  const std::string& word = enum_property(statement);
  const auto status = parse_translation_status(word);
  if (!status) fail(ErrorKind::InvalidValue, "invalid status value " + quote_text(word), statement.span);
  return *status;
}

void block_statement(const Statement& statement) { detail::expect_kind(statement, StatementKind::Block); }

// Handles `name "key" = "value"` lines. The order of checks decides which error wins: statement
// form, then repeated key, then value type. Key and value are moved out last, once nothing else
// needs them for a message.
void map_entry(Statement& statement, OrderedStringMap& map, KeySet& keys) {
  detail::expect_kind(statement, StatementKind::NamedProperty);
  check_key(keys, map, statement, "map key");
  if (statement.value.kind != ValueKind::QuotedString) {
    fail(ErrorKind::ValueType, "map value requires a quoted string", statement.span);
  }
  map.emplace_back(std::move(statement.key), std::move(statement.value.text));
}

// Appends an entry with `key` and a default value, and returns the value,
// which the caller decodes in place.
template <class Entries>
auto& append_entry(Entries& entries, std::string&& key) {
  // The piecewise form builds the pair inside the container, with the key moved in and the value
  // default constructed, so no finished record has to be moved. The returned reference lasts until
  // the container grows again; nested decoders fill the value without appending to that same
  // container.
  return entries.emplace_back(std::piecewise_construct, std::forward_as_tuple(std::move(key)), std::forward_as_tuple())
      .second;
}

// One decoder per block; `depth` is the depth of the block's members. Each
// fills a record in place, and all of them share one statement, whose
// buffers are reused from line to line: a block's statement is done with
// before the members of a nested block are read.
class UnitDecoder {
 public:
  // The reader is held by reference and must outlive the decoder. Reading starts wherever the
  // reader stands, which has to be just after the block's opening line.
  explicit UnitDecoder(LineReader& reader) : reader_(reader) {}

  // Reads members until the brace, dispatching on the name. Each branch settles repetition, checks
  // the form and then decodes, either in place or by handing a fresh record to a nested decoder
  // that consumes lines through its own closing brace.
  void unit(InterchangeUnit& unit) {
    // The unit's opening line is at depth 0, so its members are at depth 1, which means two spaces
    // of indentation.
    constexpr std::size_t depth = 1;
    // Bit numbers for `seen`. Names that may repeat, such as `comment`, `extension` and the keyed
    // form of `target`, have no bit here.
    enum : unsigned { Source, Target, Plural, Tags, Meta, Status, Previous, Next };
    SeenFields seen;
    KeySet locales, extensions;
    Statement& st = st_;
    SourceSpan brace;
    while (read_block_item(reader_, depth, "unit", st, brace)) {
      // Usable until the next line is read. Nested decoders do read on, but by then the branch has
      // been chosen and the name is not looked at again.
      const std::string_view name = st.name;
      if (name == "source") {
        seen.mark(Source, st);
        unit.source = string_property(st);
      } else if (name == "target") {
        // `target` has two forms. `target = "..."` fills the single `unit.target` and may occur
        // once; `target "key" {` adds an entry to `unit.targets` and may occur once per key. The
        // bit is marked only in the first form, so both can stand in one unit.
        if (st.kind == StatementKind::Property) {
          seen.mark(Target, st);
          unit.target = std::move(detail::require_quoted_string(st));
        } else {
          detail::expect_kind(st, StatementKind::NamedBlock);
          // The check reads the key that the append below moves away, so the two cannot change
          // places.
          check_key(locales, unit.targets, st, "target locale");
          // Most units carry a target or two: spare the first regrowth.
          if (unit.targets.empty()) unit.targets.reserve(2);
          target(append_entry(unit.targets, std::move(st.key)), depth + 1);
        }
      } else if (name == "plural") {
        seen.mark(Plural, st);
        block_statement(st);
        // `emplace` creates the record before its members are read, so a `plural` block that is
        // present is told apart from an absent one. The same holds for the other optional blocks
        // here.
        plural(unit.plural.emplace(), depth + 1);
      } else if (name == "tags") {
        seen.mark(Tags, st);
        block_statement(st);
        unit_tags(unit.tags.emplace(), depth + 1);
      } else if (name == "meta") {
        seen.mark(Meta, st);
        block_statement(st);
        // Unlike the optional blocks, `meta` is a plain member: without the block it keeps its
        // defaults, and an empty block gives the same result.
        meta(unit.meta, depth + 1);
      } else if (name == "status") {
        seen.mark(Status, st);
        unit.status = status_property(st);
      } else if (name == "comment") {
        block_statement(st);
        // Comments may repeat and are kept in file order, each decoded directly in its new
        // element.
        comment(unit.comments.emplace_back(), depth + 1);
      } else if (name == "previous_context") {
        seen.mark(Previous, st);
        block_statement(st);
        context(unit.previous_context.emplace(), depth + 1);
      } else if (name == "next_context") {
        seen.mark(Next, st);
        block_statement(st);
        context(unit.next_context.emplace(), depth + 1);
      } else if (name == "extension") {
        map_entry(st, unit.extensions, extensions);
      } else {
        unknown_member(st, "unit");
      }
    }
    // Of all the unit's members, only `source` is mandatory, and this can be known only once the
    // loop has met the brace.
    require_field(seen, Source, "unit", "source", brace);
  }

 private:
  // Decodes one keyed target. It has no required member, so `brace` is filled but not used, and an
  // empty block yields a default record under its key.
  void target(InterchangeTarget& target, std::size_t depth) {
    enum : unsigned { Text, Status, Tags, Plural, Meta };
    SeenFields seen;
    KeySet extensions;
    Statement& st = st_;
    SourceSpan brace;
    while (read_block_item(reader_, depth, "target", st, brace)) {
      const std::string_view name = st.name;
      if (name == "text") {
        seen.mark(Text, st);
        target.text = string_property(st);
      } else if (name == "status") {
        seen.mark(Status, st);
        target.status = status_property(st);
      } else if (name == "tags") {
        seen.mark(Tags, st);
        block_statement(st);
        target_tags(target.tags.emplace(), depth + 1);
      } else if (name == "plural") {
        seen.mark(Plural, st);
        block_statement(st);
        plural(target.plural.emplace(), depth + 1);
      } else if (name == "meta") {
        seen.mark(Meta, st);
        block_statement(st);
        meta(target.meta, depth + 1);
      } else if (name == "comment") {
        block_statement(st);
        comment(target.comments.emplace_back(), depth + 1);
      } else if (name == "extension") {
        map_entry(st, target.extensions, extensions);
      } else {
        unknown_member(st, "target");
      }
    }
  }

  // Takes the depth of the surrounding tags block and adds one itself for the tag's members.
  // Callers therefore pass their own `depth` unchanged, unlike the calls to the other nested
  // decoders, which pass `depth + 1`.
  void tag_entry(Statement& st, TagMap& map, KeySet& keys, std::string_view what, std::size_t depth) {
    detail::expect_kind(st, StatementKind::NamedBlock);
    check_key(keys, map, st, what);
    tag(append_entry(map, std::move(st.key)), depth + 1);
  }

  void unit_tags(InterchangeTags& tags, std::size_t depth) {
    enum : unsigned { SourceParts, TargetParts };
    SeenFields seen;
    // Two sets because uniqueness is per collection: the same key may appear once as `source_tag`
    // and once as `target_tag`.
    KeySet source_keys, target_keys;
    Statement& st = st_;
    SourceSpan brace;
    while (read_block_item(reader_, depth, "tags", st, brace)) {
      const std::string_view name = st.name;
      if (name == "source_tag") {
        tag_entry(st, tags.source_tag_map, source_keys, "source tag key", depth);
      } else if (name == "target_tag") {
        tag_entry(st, tags.target_tag_map, target_keys, "target tag key", depth);
      } else if (name == "source_parts") {
        seen.mark(SourceParts, st);
        block_statement(st);
        // The part lists are plain members of the record, so an empty `source_parts` block leaves
        // the same empty list as no block at all. The mark still rejects a second block, which
        // would otherwise append to the first list.
        parts(tags.source_parts, depth + 1);
      } else if (name == "target_parts") {
        seen.mark(TargetParts, st);
        block_statement(st);
        parts(tags.target_parts, depth + 1);
      } else {
        unknown_member(st, "tags");
      }
    }
  }

  // The counterpart of `unit_tags` for one target: a single tag map and a single part list, with
  // other member names. `tag` and `parts` may come in either order, since nothing here checks one
  // against the other.
  void target_tags(InterchangeTargetTags& tags, std::size_t depth) {
    enum : unsigned { Parts };
    SeenFields seen;
    KeySet keys;
    Statement& st = st_;
    SourceSpan brace;
    while (read_block_item(reader_, depth, "target tags", st, brace)) {
      const std::string_view name = st.name;
      if (name == "tag") {
        tag_entry(st, tags.tag_map, keys, "tag key", depth);
      } else if (name == "parts") {
        seen.mark(Parts, st);
        block_statement(st);
        parts(tags.parts, depth + 1);
      } else {
        unknown_member(st, "target tags");
      }
    }
  }

  // Appends in file order, so the sequence of text and code pieces is kept. There is no SeenFields
  // or KeySet, as both names may repeat freely.
  void parts(std::vector<InterchangePart>& parts, std::size_t depth) {
    Statement& st = st_;
    SourceSpan brace;
    while (read_block_item(reader_, depth, "parts", st, brace)) {
      // Kind and value come before the name here: any mix of parts is valid.
      detail::expect_kind(st, StatementKind::Property);
      // A reference into the shared statement, moved into the new part before the next line
      // replaces it. An unknown name is reported after the form and value checks, so its value
      // must be a quoted string for that error to appear.
      std::string& text = detail::require_quoted_string(st);
      if (st.name == "text") {
        parts.push_back(InterchangePart::text_part(std::move(text)));
      } else if (st.name == "code") {
        parts.push_back(InterchangePart::code_part(std::move(text)));
      } else {
        unknown_member(st, "parts");
      }
    }
  }

  // Decodes one tag for either tag map; the key was taken by `tag_entry`, so it is separate from
  // the `id` member read here. Members may come in any order.
  void tag(InterchangeTag& tag, std::size_t depth) {
    enum : unsigned { Id, Type, AttributeData, Position, Order, PairId, OriginalName, OriginalText };
    SeenFields seen;
    KeySet attributes;
    Statement& st = st_;
    SourceSpan brace;
    while (read_block_item(reader_, depth, "tag", st, brace)) {
      const std::string_view name = st.name;
      if (name == "id") {
        seen.mark(Id, st);
        tag.id = string_property(st);
      } else if (name == "type") {
        seen.mark(Type, st);
        const std::string& word = enum_property(st);
        const auto kind = parse_inline_tag_kind(word);
        // The word must still be intact for the message, which is why it is quoted directly from
        // the reference that `enum_property` returned.
        if (!kind) fail(ErrorKind::InvalidValue, "invalid type value " + quote_text(word), st.span);
        tag.type = *kind;
      } else if (name == "attribute") {
        map_entry(st, tag.attributes, attributes);
      } else if (name == "attribute_data") {
        seen.mark(AttributeData, st);
        tag.attribute_data = string_property(st);
      } else if (name == "position") {
        seen.mark(Position, st);
        tag.position = integer_property(st);
      } else if (name == "order") {
        seen.mark(Order, st);
        tag.order = integer_property(st);
      } else if (name == "pair_id") {
        seen.mark(PairId, st);
        tag.pair_id = string_property(st);
      } else if (name == "original_name") {
        seen.mark(OriginalName, st);
        tag.original_name = string_property(st);
      } else if (name == "original_text") {
        seen.mark(OriginalText, st);
        tag.original_text = string_property(st);
      } else {
        unknown_member(st, "tag");
      }
    }
    // With both fields absent, `id` is the one reported, since the first failed check ends
    // decoding.
    require_field(seen, Id, "tag", "id", brace);
    require_field(seen, Type, "tag", "type", brace);
  }

  // Shared by units and targets. `variant` is required; `count` and `category` are stored
  // independently, with no check that one agrees with the other.
  void plural(InterchangePlural& plural, std::size_t depth) {
    enum : unsigned { Variant, Count, Category };
    SeenFields seen;
    KeySet extensions;
    Statement& st = st_;
    SourceSpan brace;
    while (read_block_item(reader_, depth, "plural", st, brace)) {
      const std::string_view name = st.name;
      if (name == "variant") {
        seen.mark(Variant, st);
        plural.variant = string_property(st);
      } else if (name == "count") {
        seen.mark(Count, st);
        plural.count = integer_property(st);
      } else if (name == "category") {
        seen.mark(Category, st);
        const std::string& word = enum_property(st);
        const auto category = parse_plural_category(word);
        if (!category) fail(ErrorKind::InvalidValue, "invalid category value " + quote_text(word), st.span);
        plural.category = *category;
      } else if (name == "extension") {
        map_entry(st, plural.extensions, extensions);
      } else {
        unknown_member(st, "plural");
      }
    }
    require_field(seen, Variant, "plural", "variant", brace);
  }

  // Shared by units and targets. Dates are kept as the text given and numbers as signed integers;
  // neither is checked for range or for agreement, such as minimum against maximum length.
  void meta(InterchangeMeta& meta, std::size_t depth) {
    enum : unsigned { UsageCount, LastUsed, FirstUsed, Created, Updated, MaxLength, MinLength };
    SeenFields seen;
    KeySet extensions;
    Statement& st = st_;
    SourceSpan brace;
    while (read_block_item(reader_, depth, "meta", st, brace)) {
      const std::string_view name = st.name;
      if (name == "usage_count") {
        seen.mark(UsageCount, st);
        meta.usage_count = integer_property(st);
      } else if (name == "last_used") {
        seen.mark(LastUsed, st);
        meta.last_used = string_property(st);
      } else if (name == "first_used") {
        seen.mark(FirstUsed, st);
        meta.first_used = string_property(st);
      } else if (name == "created") {
        seen.mark(Created, st);
        meta.created = string_property(st);
      } else if (name == "updated") {
        seen.mark(Updated, st);
        meta.updated = string_property(st);
      } else if (name == "max_length") {
        seen.mark(MaxLength, st);
        meta.max_length = integer_property(st);
      } else if (name == "min_length") {
        seen.mark(MinLength, st);
        meta.min_length = integer_property(st);
      } else if (name == "extension") {
        map_entry(st, meta.extensions, extensions);
      } else {
        // Worded without "or block", because no member of `meta` opens a nested block.
        fail(ErrorKind::UnknownMember, "unknown field " + quote_text(st.name) + " in meta", st.span);
      }
    }
  }

  // Used for comments on units and on targets. The optional `origin` block is read in full before
  // the loop goes on to the comment's next member.
  void comment(InterchangeComment& comment, std::size_t depth) {
    enum : unsigned { Context, Timestamp, Origin, ContextKey };
    SeenFields seen;
    KeySet extensions;
    Statement& st = st_;
    SourceSpan brace;
    while (read_block_item(reader_, depth, "comment", st, brace)) {
      const std::string_view name = st.name;
      if (name == "context") {
        seen.mark(Context, st);
        comment.context = string_property(st);
      } else if (name == "timestamp") {
        seen.mark(Timestamp, st);
        comment.timestamp = string_property(st);
      } else if (name == "origin") {
        seen.mark(Origin, st);
        block_statement(st);
        origin(comment.origin.emplace(), depth + 1);
      } else if (name == "context_key") {
        seen.mark(ContextKey, st);
        comment.context_key = string_property(st);
      } else if (name == "extension") {
        map_entry(st, comment.extensions, extensions);
      } else {
        unknown_member(st, "comment");
      }
    }
    require_field(seen, Context, "comment", "context", brace);
  }

  // All members are optional and held as text. Unknown names are refused, so additional data has
  // to come in as `extension` entries.
  void origin(InterchangeOrigin& origin, std::size_t depth) {
    enum : unsigned { System, Project, CreatorId };
    SeenFields seen;
    KeySet extensions;
    Statement& st = st_;
    SourceSpan brace;
    while (read_block_item(reader_, depth, "origin", st, brace)) {
      const std::string_view name = st.name;
      if (name == "system") {
        seen.mark(System, st);
        origin.system = string_property(st);
      } else if (name == "project") {
        seen.mark(Project, st);
        origin.project = string_property(st);
      } else if (name == "creator_id") {
        seen.mark(CreatorId, st);
        origin.creator_id = string_property(st);
      } else if (name == "extension") {
        map_entry(st, origin.extensions, extensions);
      } else {
        unknown_member(st, "origin");
      }
    }
  }

  // Serves both `previous_context` and `next_context`; the caller chooses the destination, and no
  // field is required.
  void context(InterchangeContext& context, std::size_t depth) {
    enum : unsigned { UnitId, Source, Target };
    SeenFields seen;
    KeySet extensions;
    Statement& st = st_;
    SourceSpan brace;
    while (read_block_item(reader_, depth, "context", st, brace)) {
      const std::string_view name = st.name;
      if (name == "unit_id") {
        seen.mark(UnitId, st);
        context.unit_id = string_property(st);
      } else if (name == "source") {
        seen.mark(Source, st);
        context.source = string_property(st);
      } else if (name == "target") {
        seen.mark(Target, st);
        context.target = string_property(st);
      } else if (name == "extension") {
        map_entry(st, context.extensions, extensions);
      } else {
        unknown_member(st, "context");
      }
    }
  }

  LineReader& reader_;
  // Shared by all nesting levels. A nested decoder overwrites it, so a value needed after a nested
  // call has to be moved into the record first.
  Statement st_;
};

}  // namespace

// A new decoder for each unit, so no statement or duplicate tracking carries over from one unit to
// the next.
void decode_unit_block(LineReader& reader, InterchangeUnit& unit) { UnitDecoder(reader).unit(unit); }

InterchangeUnit decode_unit_block(LineReader& reader) {
  InterchangeUnit unit;
  decode_unit_block(reader, unit);
  return unit;
}

// Uses a local statement and two small lambdas in place of a decoder class, as the header has no
// nested blocks. The document's opening line must already have been read, and the reader is left
// just after the closing brace.
DocumentHeader read_document_header(LineReader& reader) {
  enum : unsigned {
    SourceLocale, TargetLocale, TargetLocales, FormatVersion, ExportOrigin, ExportTimestamp,
    SourceLanguage, TargetLanguage, TargetLanguages,
  };
  DocumentHeader header;
  // The value reported when the document gives no `format_version`. An explicit one replaces it
  // and is stored as written, with no comparison here.
  header.format_version = "0.1";
  SeenFields seen;
  KeySet extensions;
  Statement st;
  SourceSpan brace;
  // Captures by reference, so it works on whichever line was read last. Marking comes first, which
  // keeps a repeated field from overwriting the header.
  auto text = [&](unsigned bit) {
    seen.mark(bit, st);
    return string_property(st);
  };
  // The deduced return type is a value, so the array is moved out of the statement and the caller
  // does not receive a reference to a reused buffer.
  auto list = [&](unsigned bit) {
    seen.mark(bit, st);
    detail::expect_kind(st, StatementKind::Property);
    return std::move(detail::require_string_array(st));
  };
  while (read_block_item(reader, 1, "document", st, brace)) {
    const std::string_view name = st.name;
    if (name == "extension") {
      map_entry(st, header.extensions, extensions);
    } else if (name == "source_locale") {
      header.source_locale = text(SourceLocale);
    } else if (name == "target_locale") {
      header.target_locale = text(TargetLocale);
    } else if (name == "target_locales") {
      header.target_locales = list(TargetLocales);
    } else if (name == "format_version") {
      header.format_version = text(FormatVersion);
    } else if (name == "export_origin") {
      header.export_origin = text(ExportOrigin);
    } else if (name == "export_timestamp") {
      header.export_timestamp = text(ExportTimestamp);
    } else if (name == "source_language") {
      header.source_language = text(SourceLanguage);
    } else if (name == "target_language") {
      header.target_language = text(TargetLanguage);
    } else if (name == "target_languages") {
      header.target_languages = list(TargetLanguages);
    } else {
      unknown_member(st, "document");
    }
  }
  // Only `source_locale` is enforced. `source_language` is a separate field and does not stand in
  // for it.
  require_field(seen, SourceLocale, "document", "source_locale", brace);
  return header;
}

}  // namespace varno::ndoc
