#pragma once

// The placeholder engine: format-string placeholders of 45 syntaxes found in
// UTF-8 text, their canonical form, reforming of a candidate translation, and
// projection of a text's placeholders to neutral tokens. Plain C++; every
// operation is a pure function of its arguments and reports failures as values.

#include <cstddef>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "varno/unit.hpp"

namespace varno::placeholder {

// Syntax codes 0 to 44, in the fixed order of the package enumeration.
enum class Syntax : std::uint8_t {
  CPrintf,
  ObjectiveCPrintf,
  CxxPrintf,
  CxxStdFormat,
  PythonPercent,
  PythonBrace,
  JavaMessageFormat,
  JavaFormatter,
  IcuMessageFormat1,
  UnicodeMessageFormat2,
  DotnetComposite,
  JavascriptPrintf,
  EcmascriptTemplate,
  RustFormat,
  GoFormat,
  RubyFormat,
  PhpPrintf,
  ShellPrintf,
  AwkPrintf,
  LuaPrintf,
  ObjectPascal,
  Modula2Printf,
  DFormat,
  OcamlPrintf,
  QtArg,
  QtPlural,
  Kde,
  KdeKuit,
  Boost,
  TclPrintf,
  PerlPrintf,
  PerlBrace,
  Scheme,
  Lisp,
  Elisp,
  Librep,
  Smalltalk,
  Fluent,
  Mustache,
  Handlebars,
  ShellParameter,
  SwiftInterpolation,
  GccInternal,
  GfcInternal,
  Ycp,
};
inline constexpr std::size_t kSyntaxCount = 45;

enum class Role : std::uint8_t { Value, Width, Precision, Selector, Markup };

enum class ValueType : std::uint8_t { Any, String, Integer, Number, Float, Character, Date, Time, Pointer, Count };

// Families, numbered in the order that keys their implicit-key counters.
enum class Family : std::uint8_t {
  Printf,
  Brace,
  Message,
  Message2,
  Qt,
  ObjectPascal,
  Boost,
  Tilde,
  Fluent,
  Mustache,
  Ecmascript,
  Shell,
  Swift,
  Compiler,
};
inline constexpr std::size_t kFamilyCount = 14;

std::string_view syntax_name(Syntax syntax) noexcept;
Family family_of(Syntax syntax) noexcept;
std::string_view family_name(Family family) noexcept;
std::string_view role_name(Role role) noexcept;
std::string_view value_type_name(ValueType type) noexcept;

enum class ErrorKind : std::uint8_t {
  InputTooLarge,
  ReformOutputTooLarge,
  OccurrenceLimitExceeded,
  PlaceholderTooLarge,
  NestingLimitExceeded,
  TokenNamespaceExhausted,
  DuplicateTagMapKey,
  DuplicateCodePartReference,
  CodePartWithoutTagMapEntry,
  TagMapEntryWithoutCodePart,
  PartsDoNotReproduceText,
  TagMapEntryHasProjectionMetadata,
  InvalidProjectedToken,
  ProjectedSequenceMismatch,
  RuntimePlaceholderWithoutOriginal,
  UnknownProjectedToken,
  RepeatedProjectedToken,
  MissingProjectedToken,
  InlineTokenOutOfOrder,
  UnknownSyntax,
  IncompatibleSignature,
  TargetPlaceholderNotInSource,
  TargetPlaceholderIncompatible,
};

// An engine failure: its kind and its finished message text.
class PlaceholderError {
 public:
  static PlaceholderError input_too_large(std::uint64_t length, std::uint64_t limit);
  static PlaceholderError reform_output_too_large(std::uint64_t limit, std::uint64_t length);
  static PlaceholderError occurrence_limit(std::uint64_t limit);
  static PlaceholderError placeholder_too_large(std::uint64_t start, std::uint64_t limit);
  static PlaceholderError nesting_limit(std::uint64_t start, std::uint64_t limit);
  static PlaceholderError token_namespace_exhausted();
  // The kinds whose text is a fixed lead followed by one text value.
  static PlaceholderError with_text(ErrorKind kind, std::string_view value);
  static PlaceholderError sequence_mismatch(std::uint64_t expected, std::uint64_t found);
  static PlaceholderError parts_do_not_reproduce_text();
  static PlaceholderError incompatible_signature(std::string_view candidate, std::string_view query);
  static PlaceholderError target_not_in_source(std::string_view key, Syntax syntax);
  static PlaceholderError target_incompatible(std::string_view key, Syntax syntax);

  ErrorKind kind() const noexcept { return kind_; }
  const std::string& text() const noexcept { return text_; }
  bool operator==(const PlaceholderError&) const = default;

 private:
  PlaceholderError(ErrorKind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  ErrorKind kind_;
  std::string text_;
};

// A value or the engine failure that replaced it; never both, never partial.
template <class T>
class Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(PlaceholderError error) : state_(std::in_place_index<1>, std::move(error)) {}
  bool ok() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }
  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  const PlaceholderError& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, PlaceholderError> state_;
};

struct PlaceholderOptions {
  std::vector<Syntax> syntaxes;
  std::vector<Syntax> excluded_syntaxes;
  std::uint64_t max_input_bytes = 67108864;
  std::uint64_t max_occurrences = 4096;
  std::uint64_t max_placeholder_bytes = 65536;
  std::uint64_t max_nesting = 64;
  bool auto_detect = false;
};

// Syntax names as the `syntaxes` argument accepts them: trimmed, ASCII
// letters folded, "_" read as "-".
std::optional<Syntax> parse_placeholder_syntax(std::string_view name);
// A gettext flag body, with or without one "-format" suffix.
std::optional<Syntax> syntax_for_gettext_flag(std::string_view body) noexcept;

struct OptionLimits {
  std::optional<std::uint64_t> max_input_bytes;
  std::optional<std::uint64_t> max_occurrences;
  std::optional<std::uint64_t> max_placeholder_bytes;
  std::optional<std::uint64_t> max_nesting;
};

// The option record, or the message of the first bad option (an unknown
// syntax name, or a limit of zero).
std::variant<PlaceholderOptions, std::string> build_placeholder_options(
    const std::optional<std::vector<std::string>>& syntaxes, const std::optional<std::vector<std::string>>& gettext_flags,
    bool auto_detect, const OptionLimits& limits);

struct PlaceholderOccurrence {
  Syntax syntax = Syntax::CPrintf;
  Role role = Role::Value;
  ValueType value_type = ValueType::Any;
  std::string key;
  std::size_t start_byte = 0;
  std::size_t end_byte = 0;
  bool key_span_present = false;
  std::size_t key_start_byte = 0;
  std::size_t key_end_byte = 0;
  std::string original_text;

  bool operator==(const PlaceholderOccurrence&) const = default;
};

// Every placeholder of the text, in text order.
Result<std::vector<PlaceholderOccurrence>> scan_placeholders(std::string_view text, const PlaceholderOptions& options);

// The same scan as scan_placeholders, with each occurrence given by offsets
// only: its original text is the scanned text's bytes from start_byte to
// end_byte, and its key those from key_start_byte to key_end_byte, or, when
// `implicit_key` is set, "@" followed by `implicit_number`. Callers that
// build their own copies of the texts save one allocation per string.
struct PlaceholderSpan {
  std::size_t start_byte = 0;
  std::size_t end_byte = 0;
  std::size_t key_start_byte = 0;
  std::size_t key_end_byte = 0;
  std::uint64_t implicit_number = 0;
  Syntax syntax = Syntax::CPrintf;
  Role role = Role::Value;
  ValueType value_type = ValueType::Any;
  bool key_span_present = false;
  bool implicit_key = false;

  bool operator==(const PlaceholderSpan&) const = default;
};
Result<std::vector<PlaceholderSpan>> scan_placeholder_spans(std::string_view text, const PlaceholderOptions& options);

// Helpers shared by the grammars, exposed for their own tests.
std::pair<std::size_t, std::size_t> trim_white_space(std::string_view text, std::size_t start, std::size_t end);
bool is_key_text(std::string_view text);
std::optional<std::size_t> find_top_level(std::string_view text, std::size_t from, std::size_t to, char separator);
ValueType message_type_value_type(std::string_view word);
std::size_t identifier_run_end(std::string_view text);

// ---- canonical form

struct CanonicalText {
  std::string text;
  std::string signature;
  bool operator==(const CanonicalText&) const = default;
};

std::vector<std::size_t> canonical_indexes(const std::vector<PlaceholderOccurrence>& occurrences);
CanonicalText build_canonical_text(std::string_view text, const std::vector<PlaceholderOccurrence>& occurrences);
Result<CanonicalText> canonicalize_text(std::string_view text, const PlaceholderOptions& options);

// ---- reforming

struct ReformedText {
  std::string text;
  bool changed = false;
  std::string signature;
};

Result<ReformedText> reform_target(std::string_view candidate_source, std::string_view candidate_target,
                                   std::string_view query_source, const PlaceholderOptions& options);

// ---- token projection and its inverse, over the native unit records

// A text with its segment parts and tag map: a unit's source, its single
// target, or one entry of its targets.
struct TextTriple {
  std::string text;
  varno::TagMap tag_map;
  std::vector<varno::InterchangePart> parts;
  bool operator==(const TextTriple&) const = default;
};

struct ProjectionFlags {
  bool runtime_placeholders = true;
  bool inline_placeholders = true;
  bool project_targets = true;
};

std::uint64_t fnv1a64(std::string_view bytes) noexcept;
std::string choose_token_prefix(std::string_view text);

struct ProjectedToken {
  std::string prefix;
  std::uint64_t number = 0;
};
Result<ProjectedToken> parse_projected_token(std::string_view token);

// Extends a trailing text part, else pushes a new one; never an empty one.
void append_text_part(std::vector<varno::InterchangePart>& parts, std::string_view text);

bool is_placeholder_metadata_key(std::string_view key) noexcept;
bool has_placeholder_metadata(const varno::TagMap& tag_map) noexcept;

struct ProjectedText {
  TextTriple triple;
  std::string token_prefix;
};

Result<ProjectedText> project_text_placeholders(TextTriple triple, const PlaceholderOptions& options,
                                                const ProjectionFlags& flags);

// One runtime placeholder as projection makes it: its code's id (also its
// tag-map key), the token that stands for it in the projected text, and the
// facts its tag records. The views are valid during the call that tells it.
struct RuntimePlaceholder {
  std::string_view id;
  std::string_view token;
  std::string_view original_text;
  // The attributes its tag records, in their order: kind, syntax, key, role,
  // value type, sequence and token.
  std::array<std::pair<std::string_view, std::string_view>, 7> attributes;
  std::int64_t position = 0;
  std::int64_t order = 0;
};

// What projection makes of a text, told piece by piece in text order: the
// literal stretches between placeholders (never empty) and each placeholder.
class ProjectionSink {
 public:
  virtual ~ProjectionSink() = default;
  virtual void literal(std::string_view text) = 0;
  virtual void placeholder(const RuntimePlaceholder& placeholder) = 0;
};

// The projection of a text without parts or tags, as project_text_placeholders
// makes it, told to `sink` rather than built: a caller that writes the
// result in another form makes no tag records. Gives the error that
// project_text_placeholders gives.
std::optional<PlaceholderError> project_plain_text(std::string_view text, const PlaceholderOptions& options,
                                                   const ProjectionFlags& flags, ProjectionSink& sink);
Result<TextTriple> restore_projected_text(TextTriple triple);
Result<TextTriple> resolve_text_placeholders(TextTriple triple);
Result<TextTriple> literalize_text_placeholders(TextTriple triple);

Result<varno::InterchangeUnit> project_unit_placeholders(varno::InterchangeUnit unit, const PlaceholderOptions& options,
                                                         const ProjectionFlags& flags);
// What a unit operation found besides its result: the number of texts whose
// parts no longer spelled them (an edited translation), whose text was taken;
// and of the translations resolved from their text, the ones that leave out
// a code or placeholder of the unit, the ones that hold a token naming no
// code of the unit (kept as text) or repeat a code that stands once, and the
// ones that leave out one code of a pair or put its end before its start,
// and the ones that kept one end of an annotation only, which was closed
// around the text again.
struct UnitReport {
  std::size_t stale_texts = 0;
  // Whether the source was among the texts taken: a reader that rendered its
  // codes as markup, which a writer's own road cannot restore.
  bool stale_source = false;
  std::size_t dropping_texts = 0;
  std::size_t inventing_texts = 0;
  std::size_t unpaired_texts = 0;
  std::size_t closed_texts = 0;

  // Whether the operation found nothing to tell: every text as it was read.
  bool quiet() const noexcept {
    return stale_texts == 0 && dropping_texts == 0 && inventing_texts == 0 && unpaired_texts == 0 &&
           closed_texts == 0;
  }

  // Whether the only news is translations edited after reading whose text
  // was taken with every code of the unit in place: what the export
  // projection writes without a word, so a writer's own road may write it.
  bool only_edited_targets() const noexcept {
    return !stale_source && dropping_texts == 0 && inventing_texts == 0 && unpaired_texts == 0 &&
           closed_texts == 0;
  }
};

// What becomes of a paired code that a translation no longer balances (its
// partner left out, or put before it): left out as well, for writers that
// write codes in pairs only; or kept, for writers that write it as a code of
// its own (an isolated code).
enum class UnpairedCodes : std::uint8_t { Drop, Keep };

Result<varno::InterchangeUnit> resolve_unit_placeholders(varno::InterchangeUnit unit, UnitReport* report = nullptr,
                                                         UnpairedCodes unpaired = UnpairedCodes::Drop);
Result<varno::InterchangeUnit> literalize_unit_placeholders(varno::InterchangeUnit unit, UnitReport* report = nullptr,
                                                            UnpairedCodes unpaired = UnpairedCodes::Drop);

// Whether `written` gives the placeholders that take their argument by
// position (each as its argument number and its source text) in their
// arguments' order, each once: each such placeholder takes the next
// argument, so one dropped, or two of another kind swapped, hands every later
// argument to another placeholder. The placeholders are read from the text as
// its reader will read them, the longest source text at each place.
bool keeps_argument_order(std::vector<std::pair<std::uint64_t, std::string_view>> expected, std::string_view written);

}  // namespace varno::placeholder
