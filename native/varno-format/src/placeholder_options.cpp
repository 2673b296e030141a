// Vocabulary of the placeholder engine: syntax, family, role and value-type
// names, the accepted spellings and gettext flags, the option record and the
// error texts.

#include <algorithm>
#include <array>
#include <initializer_list>
#include <string>
#include <unordered_map>

#include "placeholder_unicode.hpp"
#include "varno/placeholder.hpp"

namespace varno::placeholder {

namespace {

// One table row. parse_placeholder_syntax matches name and spellings, while
// syntax_for_gettext_flag matches flag_bodies alone, so a word listed in one column is unknown to
// the other. An initializer_list merely points at its elements: rows have to be written in place
// in the static table, because a row assembled from locals would be left with dangling lists.
struct SyntaxRow {
  std::string_view name;
  Family family;
  std::initializer_list<std::string_view> spellings;
  std::initializer_list<std::string_view> flag_bodies;
};

using F = Family;

// Indexed by syntax code.
const std::array<SyntaxRow, kSyntaxCount> kSyntaxRows{{
    {"c-printf", F::Printf, {"c", "printf", "c-format"}, {"c"}},
    {"objective-c-printf", F::Printf, {"objc", "objc-format", "objective-c"}, {"objc"}},
    {"cxx-printf", F::Printf, {}, {}},
    {"cxx-std-format", F::Brace, {"c++-brace", "c++-format", "cxx-format", "std-format"}, {"c++"}},
    {"python-percent", F::Printf, {"python-format"}, {"python"}},
    {"python-brace", F::Brace, {"python-brace-format"}, {"python-brace"}},
    {"java-message-format", F::Message, {"java-format"}, {"java"}},
    {"java-formatter", F::Printf, {"java-printf-format"}, {"java-printf"}},
    {"icu-message-format-1", F::Message, {"icu", "icu-message-format"}, {}},
    {"unicode-message-format-2", F::Message2, {"mf2", "message-format-2"}, {}},
    {"dotnet-composite", F::Brace, {"dotnet", "csharp-format"}, {"csharp"}},
    {"javascript-printf", F::Printf, {"javascript-format"}, {"javascript"}},
    {"ecmascript-template", F::Ecmascript, {"javascript-template"}, {}},
    {"rust-format", F::Brace, {}, {"rust"}},
    {"go-format", F::Printf, {}, {"go"}},
    {"ruby-format", F::Printf, {}, {"ruby"}},
    {"php-printf", F::Printf, {"php-format"}, {"php"}},
    {"shell-printf", F::Printf, {"sh-printf-format"}, {"sh-printf"}},
    {"awk-printf", F::Printf, {"awk-format"}, {"awk"}},
    {"lua-printf", F::Printf, {"lua-format"}, {"lua"}},
    {"object-pascal", F::ObjectPascal, {"object-pascal-format"}, {"object-pascal"}},
    {"modula2-printf", F::Printf, {"modula2-format", "modula-2-format"}, {"modula2", "modula-2"}},
    {"d-format", F::Printf, {}, {"d"}},
    {"ocaml-printf", F::Printf, {"ocaml-format"}, {"ocaml"}},
    {"qt-arg", F::Qt, {"qt-format"}, {"qt"}},
    {"qt-plural", F::Qt, {"qt-plural-format"}, {"qt-plural"}},
    {"kde", F::Qt, {"kde-format"}, {"kde"}},
    {"kde-kuit", F::Qt, {"kuit", "kde-kuit-format"}, {"kuit", "kde-kuit"}},
    {"boost", F::Boost, {"boost-format"}, {"boost"}},
    {"tcl-printf", F::Printf, {"tcl-format"}, {"tcl"}},
    {"perl-printf", F::Printf, {"perl-format"}, {"perl"}},
    {"perl-brace", F::Brace, {"perl-brace-format"}, {"perl-brace"}},
    {"scheme", F::Tilde, {"scheme-format"}, {"scheme"}},
    {"lisp", F::Tilde, {"lisp-format"}, {"lisp"}},
    {"elisp", F::Printf, {"elisp-format"}, {"elisp"}},
    {"librep", F::Printf, {"librep-format"}, {"librep"}},
    {"smalltalk", F::Qt, {"smalltalk-format"}, {"smalltalk"}},
    {"fluent", F::Fluent, {}, {}},
    {"mustache", F::Mustache, {}, {}},
    {"handlebars", F::Mustache, {}, {}},
    {"shell-parameter", F::Shell, {"shell", "sh-format"}, {"sh"}},
    {"swift-interpolation", F::Swift, {"swift"}, {}},
    {"gcc-internal", F::Compiler, {"gcc-internal-format"}, {"gcc-internal"}},
    {"gfc-internal", F::Compiler, {"gfc-internal-format"}, {"gfc-internal"}},
    {"ycp", F::Qt, {"ycp-format"}, {"ycp"}},
}};

// Indexed by the numeric value of Family, so the order here must follow the enum. A missing name
// still compiles and leaves an empty string at the end of the array.
constexpr std::array<std::string_view, kFamilyCount> kFamilyNames{
    "printf", "brace",  "message", "message2",   "qt",    "object-pascal", "boost",
    "tilde",  "fluent", "mustache", "ecmascript", "shell", "swift",         "compiler"};

// Indexed by the numeric value of Role. The size is written out, so a new role needs both a name
// and a larger count. project_spans stores these names in tag attributes, which makes a rename a
// change to stored data.
constexpr std::array<std::string_view, 5> kRoleNames{"value", "width", "precision", "selector", "markup"};

constexpr std::array<std::string_view, 10> kValueTypeNames{"any",       "string", "integer", "number",  "float",
                                                           "character", "date",   "time",    "pointer", "count"};

// Changes the bytes A to Z and nothing else, whatever the locale, so multi-byte UTF-8 sequences
// pass through intact.
void fold_ascii(std::string& text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
}

// Keeps the order of first mention. Since duplicates are refused, the list stays as short as the
// set of syntaxes and a linear search is enough.
void push_unique(std::vector<Syntax>& list, Syntax syntax) {
  if (std::find(list.begin(), list.end(), syntax) == list.end()) list.push_back(syntax);
}

bool is_flag_separator(char c) noexcept { return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ','; }

// Takes the token by value because it is folded in place; the views below point into that copy, so
// it must not change after folding. A flag either excludes a syntax, selects one, or is ignored
// without an error, since flag lists also carry words such as "fuzzy".
void apply_flag_token(std::string token, PlaceholderOptions& options) {
  fold_ascii(token);
  const std::string_view view(token);
  // The negative form is tested first and works on the rest of the word: "no-c-format" becomes
  // "c-format", which resolves to c-printf.
  if (view.size() >= 3 && view.starts_with("no-")) {
    if (const auto syntax = syntax_for_gettext_flag(view.substr(3))) {
      push_unique(options.excluded_syntaxes, *syntax);
      // Also withdraws a syntax the caller named explicitly, because build_placeholder_options
      // adds those before it applies the flags.
      std::erase(options.syntaxes, *syntax);
    }
    // Returns even when nothing matched: "no-wrap" leaves "wrap", which is no flag body, and must
    // not be tried again as a positive flag.
    return;
  }
  std::string_view body = view;
  // At most one prefix is removed, and the degree of certainty it expresses is dropped:
  // "possible-python-format" selects python-percent just as "python-format" does.
  if (body.size() >= 9 && body.starts_with("possible-")) {
    body.remove_prefix(9);
  } else if (body.size() >= 5 && body.starts_with("pass-")) {
    body.remove_prefix(5);
  }
  if (const auto syntax = syntax_for_gettext_flag(body)) push_unique(options.syntaxes, *syntax);
}

// One item may hold several flags. For "fuzzy, c-format" the first round takes bytes 0 to 5, the
// next skips the comma and the space and takes bytes 7 to 15.
void apply_gettext_flag(std::string_view item, PlaceholderOptions& options) {
  std::size_t i = 0;
  while (i < item.size()) {
    while (i < item.size() && is_flag_separator(item[i])) ++i;
    std::size_t j = i;
    while (j < item.size() && !is_flag_separator(item[j])) ++j;
    // Equal positions mean that just separators were left; i is then already at the end and the
    // outer loop stops.
    if (j > i) {
      // Trimming may shorten the range, so it is compared again before the subtraction and an
      // empty token is not passed on.
      const auto [start, end] = trim_white_space(item, i, j);
      if (end > start) apply_flag_token(std::string(item.substr(start, end - start)), options);
    }
    i = j;
  }
}

// The pieces are views, often of std::to_string temporaries. Those live until the end of the
// calling expression, which is long enough because the text is copied here.
std::string join(std::initializer_list<std::string_view> pieces) {
  std::string out;
  for (std::string_view piece : pieces) out.append(piece);
  return out;
}

}  // namespace

// The lookups from here to value_type_name index without a bounds check, so the argument has to be
// a declared enumerator. The returned views point at string literals and stay valid for the whole
// run.
std::string_view syntax_name(Syntax syntax) noexcept { return kSyntaxRows[static_cast<std::size_t>(syntax)].name; }
Family family_of(Syntax syntax) noexcept { return kSyntaxRows[static_cast<std::size_t>(syntax)].family; }
std::string_view family_name(Family family) noexcept { return kFamilyNames[static_cast<std::size_t>(family)]; }
std::string_view role_name(Role role) noexcept { return kRoleNames[static_cast<std::size_t>(role)]; }
std::string_view value_type_name(ValueType type) noexcept {
  return kValueTypeNames[static_cast<std::size_t>(type)];
}

// Accepts canonical names and aliases regardless of ASCII case, outer white space, and underscore
// or hyphen: " Python_Format " is looked up as "python-format" and gives python-percent.
std::optional<Syntax> parse_placeholder_syntax(std::string_view name) {
  // Built once; every call of every placeholder function parses names.
  static const std::unordered_map<std::string_view, Syntax> kByName = [] {
    // The keys are views of the literals in kSyntaxRows, so no text is copied.
    std::unordered_map<std::string_view, Syntax> table;
    for (std::size_t code = 0; code < kSyntaxCount; ++code) {
      // emplace leaves an existing key alone, so if two rows shared a spelling, the earlier row
      // would win.
      table.emplace(kSyntaxRows[code].name, static_cast<Syntax>(code));
      for (std::string_view spelling : kSyntaxRows[code].spellings) table.emplace(spelling, static_cast<Syntax>(code));
    }
    return table;
  }();
  const auto [start, end] = trim_white_space(name, 0, name.size());
  std::string folded(name.substr(start, end - start));
  fold_ascii(folded);
  // Because the query is normalized this way, a table spelling with a capital letter or an
  // underscore could not be found.
  std::replace(folded.begin(), folded.end(), '_', '-');
  const auto found = kByName.find(folded);
  if (found == kByName.end()) return std::nullopt;
  return found->second;
}

// Compares exactly, so callers must pass lower case, as apply_flag_token does.
std::optional<Syntax> syntax_for_gettext_flag(std::string_view body) noexcept {
  // The suffix is optional: "lua" and "lua-format" give the same result. The remainder must equal
  // a whole flag body, so "python-brace-format" gives python-brace and not python-percent.
  if (body.size() >= 7 && body.ends_with("-format")) body.remove_suffix(7);
  for (std::size_t code = 0; code < kSyntaxCount; ++code) {
    const SyntaxRow& row = kSyntaxRows[code];
    if (std::find(row.flag_bodies.begin(), row.flag_bodies.end(), body) != row.flag_bodies.end()) {
      return static_cast<Syntax>(code);
    }
  }
  return std::nullopt;
}

// Returns either the finished options or the text of the first error found. The steps depend on
// their order: explicit names, then flags that may remove them, then auto-detection, which looks
// at what is left, and finally the limits.
std::variant<PlaceholderOptions, std::string> build_placeholder_options(
    const std::optional<std::vector<std::string>>& syntaxes, const std::optional<std::vector<std::string>>& gettext_flags,
    bool auto_detect, const OptionLimits& limits) {
  PlaceholderOptions options;
  if (syntaxes) {
    for (const std::string& item : *syntaxes) {
      const auto syntax = parse_placeholder_syntax(item);
      // Unlike an unknown gettext flag, an unknown name here fails the whole call. The message
      // quotes the item as the caller wrote it, before folding.
      if (!syntax) return PlaceholderError::with_text(ErrorKind::UnknownSyntax, item).text();
      // Aliases meet here: "c" and "printf" both resolve to c-printf, which is listed once.
      push_unique(options.syntaxes, *syntax);
    }
  }
  if (gettext_flags) {
    for (const std::string& item : *gettext_flags) apply_gettext_flag(item, options);
  }
  // Any selected syntax turns detection off. With syntaxes {"c"} and the flag "no-c-format" the
  // list ends up empty, so a requested detection stays on, with c-printf among the excluded.
  options.auto_detect = auto_detect && options.syntaxes.empty();
  // Pairs each caller limit with the option field it overwrites and the name used in its error.
  // The pointers refer to locals and parameters that outlive the loop.
  const std::pair<const std::optional<std::uint64_t>*, std::pair<std::uint64_t*, const char*>> checks[] = {
      {&limits.max_input_bytes, {&options.max_input_bytes, "max_input_bytes"}},
      {&limits.max_occurrences, {&options.max_occurrences, "max_occurrences"}},
      {&limits.max_placeholder_bytes, {&options.max_placeholder_bytes, "max_placeholder_bytes"}},
      {&limits.max_nesting, {&options.max_nesting, "max_nesting"}},
  };
  for (const auto& [given, target] : checks) {
    // An absent limit keeps the default of the record; zero is an error and does not mean
    // unlimited.
    if (!given->has_value()) continue;
    if (**given == 0) return std::string(target.second) + " must be greater than zero";
    *target.first = **given;
  }
  return options;
}

// ---- error texts

PlaceholderError PlaceholderError::input_too_large(std::uint64_t length, std::uint64_t limit) {
  return {ErrorKind::InputTooLarge,
          join({"placeholder input is ", std::to_string(length), " bytes; limit is ", std::to_string(limit)})};
}
// Takes the limit first and the length second, the reverse of input_too_large. Both are plain
// integers, so swapped arguments would compile unnoticed.
PlaceholderError PlaceholderError::reform_output_too_large(std::uint64_t limit, std::uint64_t length) {
  return {ErrorKind::ReformOutputTooLarge, join({"reformed placeholder output exceeds the ", std::to_string(limit),
                                                 "-byte limit at ", std::to_string(length), " bytes"})};
}
// The projection checks its counter before taking the next number, so a limit of 3 allows three
// tokens and fails on the fourth. Runtime and inline tokens share that counter.
PlaceholderError PlaceholderError::occurrence_limit(std::uint64_t limit) {
  return {ErrorKind::OccurrenceLimitExceeded,
          join({"placeholder occurrence limit ", std::to_string(limit), " exceeded"})};
}
PlaceholderError PlaceholderError::placeholder_too_large(std::uint64_t start, std::uint64_t limit) {
  return {ErrorKind::PlaceholderTooLarge,
          join({"placeholder at byte ", std::to_string(start), " exceeds the ", std::to_string(limit), "-byte limit"})};
}
PlaceholderError PlaceholderError::nesting_limit(std::uint64_t start, std::uint64_t limit) {
  return {ErrorKind::NestingLimitExceeded,
          join({"placeholder at byte ", std::to_string(start), " exceeds the nesting limit ", std::to_string(limit)})};
}
// project_spans returns this when choose_id finds no unused tag id.
PlaceholderError PlaceholderError::token_namespace_exhausted() {
  return {ErrorKind::TokenNamespaceExhausted, "could not allocate a collision-free placeholder token namespace"};
}
// Builds the errors that quote one piece of text, placed between lead and tail. Callers such as
// structural and stale branch on the kind, so the wording can change without changing control
// flow.
PlaceholderError PlaceholderError::with_text(ErrorKind kind, std::string_view value) {
  std::string_view lead;
  std::string_view tail;
  switch (kind) {
    case ErrorKind::DuplicateTagMapKey: lead = "duplicate tag-map key "; break;
    case ErrorKind::DuplicateCodePartReference: lead = "duplicate code-part reference "; break;
    case ErrorKind::CodePartWithoutTagMapEntry:
      lead = "code-part reference ";
      tail = " has no tag-map entry";
      break;
    case ErrorKind::TagMapEntryWithoutCodePart:
      lead = "tag-map entry ";
      tail = " has no code-part reference";
      break;
    case ErrorKind::TagMapEntryHasProjectionMetadata:
      lead = "tag-map entry ";
      tail = " already contains Varno placeholder projection metadata";
      break;
    case ErrorKind::InvalidProjectedToken: lead = "invalid projected placeholder token "; break;
    case ErrorKind::RuntimePlaceholderWithoutOriginal:
      lead = "runtime placeholder ";
      tail = " has no exact original text";
      break;
    case ErrorKind::UnknownProjectedToken: lead = "translated target contains unknown projected placeholder token "; break;
    case ErrorKind::RepeatedProjectedToken: lead = "translated target repeats projected placeholder token "; break;
    case ErrorKind::MissingProjectedToken: lead = "translated target is missing projected placeholder token "; break;
    case ErrorKind::InlineTokenOutOfOrder:
      lead = "translated target places projected inline token ";
      tail = " in an invalid order";
      break;
    case ErrorKind::UnknownSyntax: lead = "unknown placeholder syntax "; break;
    // Other kinds yield the bare value. This default also silences compiler warnings about
    // unhandled enumerators, so a new kind that needs wording must be added above by hand.
    default: break;
  }
  return {kind, join({lead, value, tail})};
}
// Tokens numbered 1 and then 3 give "expected 2, got 3" when undo_projection walks the parts.
PlaceholderError PlaceholderError::sequence_mismatch(std::uint64_t expected, std::uint64_t found) {
  return {ErrorKind::ProjectedSequenceMismatch, join({"projected placeholder sequence expected ",
                                                      std::to_string(expected), ", got ", std::to_string(found)})};
}
// Besides a spelling mismatch, project_unit_placeholders returns this for a target that has codes
// but no text.
PlaceholderError PlaceholderError::parts_do_not_reproduce_text() {
  return {ErrorKind::PartsDoNotReproduceText, "text parts do not reproduce the associated plain text"};
}
// The candidate comes first and the query second; both are views, so the compiler cannot catch a
// swap.
PlaceholderError PlaceholderError::incompatible_signature(std::string_view candidate, std::string_view query) {
  return {ErrorKind::IncompatibleSignature,
          join({"candidate placeholder signature ", candidate, " is incompatible with query signature ", query})};
}
// Shows the canonical syntax name, so a caller who asked for "python-format" reads
// "python-percent" in the message.
PlaceholderError PlaceholderError::target_not_in_source(std::string_view key, Syntax syntax) {
  return {ErrorKind::TargetPlaceholderNotInSource,
          join({"target placeholder ", key, " (", syntax_name(syntax), ") does not map to the candidate source"})};
}
PlaceholderError PlaceholderError::target_incompatible(std::string_view key, Syntax syntax) {
  return {ErrorKind::TargetPlaceholderIncompatible,
          join({"target placeholder ", key, " (", syntax_name(syntax), ") has an incompatible role or value type"})};
}

}  // namespace varno::placeholder
