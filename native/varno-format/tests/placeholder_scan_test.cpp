/*
 * Runs the placeholder scanner over short texts and compares what it finds, written out as one
 * string, with the string a table row expects. A row passes from run_cases to scan, which builds
 * options from the syntax list, scans the text and hands the occurrences to describe, so a wrong
 * key, role, type or byte range shows up as a plain string difference. Later tests call the
 * scanner directly to probe size, count and nesting limits, check the small text helpers alone,
 * and feed it long runs of unclosed openers.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "varno/placeholder.hpp"

namespace ph = varno::placeholder;

namespace {

// Passing true for auto_detect does not force detection on: once a syntax is named, the builder
// turns it off, as the SyntaxNamesAndFlags test checks. An empty list is handed on as no list at
// all.
ph::PlaceholderOptions options_for(std::vector<std::string> syntaxes, bool auto_detect = true) {
  auto built = ph::build_placeholder_options(syntaxes.empty() ? std::nullopt : std::optional(syntaxes), std::nullopt,
                                             auto_detect, {});
  // The builder returns either options or an error string. std::get throws std::bad_variant_access
  // on the string, so a misspelt syntax name in a row ends the test there instead of scanning with
  // wrong options.
  return std::get<ph::PlaceholderOptions>(built);
}

// One occurrence as "syntax key role type start-end", with "#" after the key
// when the key span is absent.
std::string describe(const std::vector<ph::PlaceholderOccurrence>& found) {
  std::string out;
  for (const auto& o : found) {
    if (!out.empty()) out += "; ";
    // The "#" is what tells an implicit key from a written one that looks alike: "%d" in Go gives
    // "@0#", while "%[]d" gives "@0", because its empty brackets still count as a key span.
    out += std::string(ph::syntax_name(o.syntax)) + " " + o.key + (o.key_span_present ? "" : "#") + " " +
           std::string(ph::role_name(o.role)) + " " + std::string(ph::value_type_name(o.value_type)) + " " +
           std::to_string(o.start_byte) + "-" + std::to_string(o.end_byte);
    // Spans are half open and counted in bytes, so the end minus the start must equal the length
    // of the copied text. EXPECT records a mismatch and lets the string be completed, so the row's
    // own comparison still runs.
    EXPECT_EQ(o.original_text.size(), o.end_byte - o.start_byte);
    if (o.key_span_present) {
      EXPECT_LE(o.key_end_byte, o.end_byte);
    }
  }
  return out;
}

// A scan error becomes part of the returned string, so a row that unexpectedly fails shows the
// error text in the comparison, and value() is not called on a failed result.
std::string scan(const std::vector<std::string>& syntaxes, std::string_view text) {
  auto result = ph::scan_placeholders(text, options_for(syntaxes));
  if (!result) return "error: " + result.error().text();
  return describe(result.value());
}

struct Case {
  std::vector<std::string> syntaxes;  // empty: automatic detection
  std::string text;
  std::string expected;
};

// EXPECT_EQ keeps going after a mismatch, so one run reports all the bad rows of a table. The
// message adds the text because the failing line is the same for the whole table.
void run_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(scan(c.syntaxes, c.text), c.expected) << "text: " << c.text;
}

// These rows settle which syntax wins and where a scan may start. With both qt-arg and c-printf
// enabled, "%1d" goes to c-printf, which matches all three bytes, although qt-arg is listed first;
// "%1" alone goes to qt-arg.
TEST(PlaceholderScan, Frame) {
  // In "%s and {}" both keys are @0, since the two syntaxes number their implicit arguments
  // separately. The "%41" and "%20" rows give nothing inside a word that looks like a path or URL,
  // whereas "a %20d" is a directive with width 20.
  run_cases({
      {{}, "", ""},
      {{}, "%s and {}", "c-printf @0# value string 0-2; python-brace @0# value any 7-9"},
      {{}, "Hello {name}", "python-brace name value any 6-12"},
      {{}, "see /docs/a%20b", ""},
      {{}, "go?q=%41b", ""},
      {{}, "\"(http://x/%41d", ""},
      {{}, "a %20d", "c-printf @0# value integer 2-6"},
      {{}, "x\xc2\xa0/%41d", ""},  // U+00A0 separates words, and "/" begins the word
      {{"python-brace"}, "{{0}}", ""},
      // Where "${...}" is not tried or does not match, the brace field inside it still does.
      {{"python-brace"}, "${name}", "python-brace name value any 1-7"},
      {{"python-brace"}, "${mlist.display_name} list", "python-brace mlist.display_name value any 1-21"},
      {{}, "${mlist.display_name} list", "ecmascript-template mlist.display_name value any 0-21"},
      {{}, "${a + b} and {b}", "python-brace b value any 13-16"},
      {{"qt-arg", "c-printf"}, "%1d", "c-printf @0# value integer 0-3"},
      {{"qt-arg", "c-printf"}, "%1", "qt-arg 1 value any 0-2"},
      {{"rust-format", "python-brace"}, "{}", "rust-format @0# value any 0-2"},
      {{"qt-arg"}, "%%1", "qt-arg 1 value any 1-3"},
      // The doubled sign is the literal percent of printf and the literal
      // tilde of Lisp format, so nothing follows from either.
      {{"c-printf"}, "%%d", ""},
      {{"c-printf"}, "100%% %d", "c-printf @0# value integer 6-8"},
      {{"c-printf"}, "%%%d", "c-printf @0# value integer 2-4"},
      {{"lisp"}, "~~a", ""},
      {{"lisp"}, "~~~a", "lisp @0# value string 2-4"},
      {{"boost"}, "%%1%", ""},
  });
}

// Some directives are found only when their syntax is named. "%n" gives nothing under automatic
// detection, a pointer under c-printf and nothing under python-percent. Likewise "% s" counts for
// c-printf, while detection leaves "100% sure" alone.
TEST(PlaceholderScan, Printf) {
  // Implicit keys count up within a text: "%lld %zu" gives @0 at 0-4 and @1 at 5-8. A "*" width
  // gets no occurrence of its own, so "%*d" stays a single one.
  run_cases({
      {{}, "%5.2f", "c-printf @0# value float 0-5"},
      {{}, "%2$s", "c-printf 2 value string 0-4"},
      {{}, "100% sure", ""},
      {{"c-printf"}, "% s", "c-printf @0# value string 0-3"},
      {{"python-percent"}, "%(name)s", "python-percent name value string 0-8"},
      {{"python-percent"}, "%(na me)s", ""},
      {{"ruby-format"}, "%{name}x", "ruby-format name value any 0-7"},
      {{"ruby-format"}, "%<n>d", "ruby-format n value integer 0-5"},
      {{"go-format"}, "%[1]d", "go-format 1 value integer 0-5"},
      {{"go-format"}, "%[]d", "go-format @0 value integer 0-4"},
      {{"java-formatter"}, "%tY", "java-formatter @0# value date 0-3"},
      {{}, "%n", ""},
      {{"c-printf"}, "%n", "c-printf @0# value pointer 0-2"},
      {{"python-percent"}, "%n", ""},
      {{"javascript-printf"}, "%o %i", "javascript-printf @0# value integer 0-2"},
      {{"ocaml-printf"}, "%B %n", "ocaml-printf @0# value any 0-2"},
      {{}, "%*d", "c-printf @0# value integer 0-3"},
      {{}, "%lld %zu", "c-printf @0# value integer 0-4; c-printf @1# value integer 5-8"},
      {{}, "%", ""},
      {{}, "%5", "qt-arg 5 value any 0-2"},
  });
}

// A brace field needs a valid key, and failing that test does not end the search inside it: in
// "{a{b}c}" the outer field is dropped and "{b}" is still found at 2-5. A closer in quotes does
// not close, so "{a:'}'}" runs to byte 7.
TEST(PlaceholderScan, Brace) {
  // Offsets are bytes, not characters: "{ é1 }" has six characters but ends at 7, because é takes
  // two bytes in UTF-8. The spaces around the key are trimmed from it but stay in the span.
  run_cases({
      {{}, "{0:.2f}", "python-brace 0 value number 0-7"},
      {{}, "{name!r}", "python-brace name value any 0-8"},
      {{}, "Hello {}", "python-brace @0# value any 6-8"},
      {{}, "{a b}", ""},
      {{}, "{x:s} {y:d}", "python-brace x value string 0-5; python-brace y value integer 6-11"},
      {{"dotnet-composite"}, "{0,10:x}", "dotnet-composite 0 value integer 0-8"},
      {{"dotnet-composite"}, "{}", ""},
      {{"perl-brace"}, "{}", ""},
      {{}, "{ é1 }", "python-brace é1 value any 0-7"},
      {{}, "{a{b}c}", "python-brace b value any 2-5"},
      {{}, "{'}'}", ""},
      {{}, "{a:'}'}", "python-brace a value any 0-7"},
      // Openers that an earlier scan passed escaped or quoted.
      {{}, "{x\\{y} {z}", "python-brace y value any 3-6; python-brace z value any 7-10"},
      {{}, "{'{a}'} {b}", "python-brace a value any 2-5; python-brace b value any 8-11"},
      {{"icu"}, "{x\\{y, number} {z}", "icu-message-format-1 y value number 3-14; icu-message-format-1 z value any 15-18"},
  });
}

// A plural or select with branches is one selector occurrence covering the whole construct, so the
// braces of its branches add none: the plural row yields a single span, 0-41. Space inside the
// braces matters by syntax, as "{ $count }" is nothing in mf2 while "{ $name }" is a value in
// fluent.
TEST(PlaceholderScan, MessageFormats) {
  run_cases({
      {{"icu"}, "{0}", "icu-message-format-1 0 value any 0-3"},
      {{"icu"}, "{n, plural, one {# item} other {# items}}", "icu-message-format-1 n selector number 0-41"},
      {{"icu"}, "{d, date, short}", "icu-message-format-1 d value date 0-16"},
      {{"icu"}, "{x, Plural}", "icu-message-format-1 x value number 0-11"},
      {{"java-message-format"}, "{g, select, a {A}}", "java-message-format g selector any 0-18"},
      {{"mf2"}, "{$count}", "unicode-message-format-2 count value any 0-8"},
      {{"mf2"}, "{#b}x{/b}", "unicode-message-format-2 b markup any 0-4; unicode-message-format-2 b markup any 5-9"},
      {{"mf2"}, "{ $count }", ""},
      {{"mf2"}, "{$n :number}", "unicode-message-format-2 n value any 0-12"},
      {{"fluent"}, "{ $name }", "fluent name value any 0-9"},
      {{"fluent"}, "{ $n -> [one] x *[other] y }", "fluent n selector any 0-28"},
      {{"fluent"}, "{ -term }", ""},
  });
}

// The key stops before any default or path that follows it: "${HOME:-/tmp}" has key HOME but spans
// all 13 bytes, and "$HOME/x" ends at 5. Opening and closing mustache sections are reported as two
// markup occurrences with the same key.
TEST(PlaceholderScan, TemplatesAndShell) {
  run_cases({
      {{}, "${user.name}", "ecmascript-template user.name value any 0-12"},
      {{}, "${a + b}", ""},
      {{"shell"}, "${HOME:-/tmp}", "shell-parameter HOME value any 0-13"},
      {{"shell"}, "$HOME/x", "shell-parameter HOME value any 0-5"},
      {{"shell"}, "$1", ""},
      {{}, "{{name}}", "mustache name value any 0-8"},
      {{}, "{{{name}}}", "mustache name value any 0-10"},
      {{"mustache"}, "{{#items}}{{/items}}", "mustache items markup any 0-10; mustache items markup any 10-20"},
      {{"mustache"}, "{{! note }}", ""},
      {{"mustache"}, "{{#each items}}", ""},
      {{"handlebars"}, "{{& raw }}", "handlebars raw value any 0-10"},
      {{"swift"}, "\\(user.name)", "swift-interpolation user.name value any 0-12"},
      {{"swift"}, "\\( )", ""},
  });
}

// The same digits are read differently by family. "%12" is argument 12 for qt-arg, "%10" is
// argument 1 followed by a literal 0 for smalltalk, and boost finds nothing in "%1" because its
// closing percent sign is absent.
TEST(PlaceholderScan, PercentFamilies) {
  run_cases({
      {{"object-pascal"}, "%0:s", "object-pascal 0 value string 0-4"},
      {{"object-pascal"}, "%-10.2f", "object-pascal @0# value float 0-7"},
      {{"object-pascal"}, "%m", "object-pascal @0# value any 0-2"},
      {{"gcc-internal"}, "%qs", "gcc-internal @0# value string 0-3"},
      {{"gcc-internal"}, "%<x%>", "gcc-internal @0# markup any 0-2; gcc-internal @1# markup any 3-5"},
      {{"gcc-internal"}, "%.*s", "gcc-internal @0# value string 0-4"},
      {{"gfc-internal"}, "%lu %C", "gfc-internal @0# value integer 0-3; gfc-internal @1# value character 4-6"},
      {{"boost"}, "%1%", "boost 1 value any 0-3"},
      {{"boost"}, "%1", ""},
      {{}, "%1 %L1 %12", "qt-arg 1 value any 0-2; qt-arg 1 value any 3-6; qt-arg 12 value any 7-10"},
      {{"qt-plural"}, "%n", "qt-plural n selector count 0-2"},
      {{}, "%n items", ""},
      {{"smalltalk"}, "%10", "smalltalk 1 value any 0-2"},
      {{"lisp"}, "~a", "lisp @0# value string 0-2"},
      {{"lisp"}, "~10,2F", "lisp @0# value float 0-6"},
      {{"lisp"}, "~:(", "lisp @0# value any 0-3"},
      {{"lisp"}, "~", ""},
  });
}

// Limits are inclusive: a value equal to the limit passes and one more fails. They are set on the
// options after building, so small numbers can stand in for the large defaults.
TEST(PlaceholderScan, Limits) {
  ph::PlaceholderOptions options = options_for({});
  options.max_input_bytes = 4;
  EXPECT_TRUE(ph::scan_placeholders("abcd", options));
  auto too_big = ph::scan_placeholders("abcde", options);
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error().text(), "placeholder input is 5 bytes; limit is 4");

  // The default limits: 64 MiB of input and 4,096 placeholders.
  std::string big(67108864, 'a');
  EXPECT_TRUE(ph::scan_placeholders(big, options_for({})));
  big.push_back('a');
  EXPECT_EQ(ph::scan_placeholders(big, options_for({})).error().text(),
            "placeholder input is 67108865 bytes; limit is 67108864");
  std::string many;
  // Two bytes per directive make 4,096 placeholders in 8,192 bytes, far below the input limit, so
  // only the occurrence limit can fail when one more is added.
  for (int i = 0; i < 4096; ++i) many += "%s";
  EXPECT_EQ(ph::scan_placeholders(many, options_for({})).value().size(), 4096u);
  EXPECT_EQ(ph::scan_placeholders(many + "%s", options_for({})).error().text(),
            "placeholder occurrence limit 4096 exceeded");

  options = options_for({});
  options.max_occurrences = 2;
  EXPECT_TRUE(ph::scan_placeholders("%s%s", options));
  EXPECT_EQ(ph::scan_placeholders("%s%s%s", options).error().text(), "placeholder occurrence limit 2 exceeded");

  // The opener sits at byte 1, which is the offset the error names, and the 65,537 letters after
  // it hold no closer, so the search passes the 65,536-byte limit before it can end.
  const std::string open_brace = "x{" + std::string(65537, 'a');
  EXPECT_EQ(ph::scan_placeholders(open_brace, options_for({})).error().text(),
            "placeholder at byte 1 exceeds the 65536-byte limit");

  options = options_for({"c-printf"});
  // "%5d" is exactly 3 bytes and passes; "%10d" is 4 and fails. The limit applies to one
  // placeholder, not to the whole text.
  options.max_placeholder_bytes = 3;
  EXPECT_TRUE(ph::scan_placeholders("%5d", options));
  EXPECT_EQ(ph::scan_placeholders("%10d", options).error().kind(), ph::ErrorKind::PlaceholderTooLarge);
}

TEST(PlaceholderScan, NestingLimit) {
  // Builds fields inside fields: two levels give "{a{a}}". The innermost opener therefore sits at
  // byte 2 * (levels - 1).
  auto nested = [](int levels) {
    std::string text;
    for (int i = 0; i < levels; ++i) text += "{a";
    return text + std::string(static_cast<std::size_t>(levels), '}');
  };
  auto at_limit = ph::scan_placeholders(nested(64), options_for({"python-brace"}));
  // The outer fields fail the key test; only the innermost "{a}" is a field.
  ASSERT_TRUE(at_limit);
  // For 64 levels the innermost opener is at 2 * 63 = 126, and "{a}" takes three bytes, hence
  // 126-129.
  EXPECT_EQ(describe(at_limit.value()), "python-brace a value any 126-129");
  auto over = ph::scan_placeholders(nested(65), options_for({"python-brace"}));
  ASSERT_FALSE(over);
  // The error names byte 0, the outermost opener where the scan began, not the opener at byte 128
  // that goes one level too deep.
  EXPECT_EQ(over.error().text(), "placeholder at byte 0 exceeds the nesting limit 64");
}

TEST(PlaceholderScan, Helpers) {
  EXPECT_TRUE(ph::is_key_text("a_b.c:d[0]-'\"/"));
  EXPECT_TRUE(ph::is_key_text("\xd9\xa3x"));  // ARABIC-INDIC DIGIT THREE
  EXPECT_FALSE(ph::is_key_text(""));
  EXPECT_FALSE(ph::is_key_text("a b"));
  EXPECT_FALSE(ph::is_key_text("\xe2\x82\xac"));  // EURO SIGN
  // The byte 0xFF cannot occur in valid UTF-8, so malformed text is refused as a key.
  EXPECT_FALSE(ph::is_key_text("\xff"));
  // U+3000 and an ordinary space stand before the x and U+2028 after it. The trim must step over
  // whole characters: 3 + 1 bytes in front make the kept range 4-5.
  const std::string spaced = "\xe3\x80\x80 x\xe2\x80\xa8";
  const auto [s, e] = ph::trim_white_space(spaced, 0, spaced.size());
  EXPECT_EQ(spaced.substr(s, e - s), "x");
  // Leading space, letter case and everything from the comma on must not affect the type. "select"
  // maps to Any below, since it names a way of choosing and not a kind of value.
  EXPECT_EQ(ph::message_type_value_type("  NUMBER, integer"), ph::ValueType::Number);
  EXPECT_EQ(ph::message_type_value_type("datetime"), ph::ValueType::Date);
  EXPECT_EQ(ph::message_type_value_type("time"), ph::ValueType::Time);
  EXPECT_EQ(ph::message_type_value_type("select"), ph::ValueType::Any);
  // The comma at byte 3 is inside parentheses and is skipped, so the answer is 6. In the next
  // check one comma is quoted and the other escaped, which leaves none.
  EXPECT_EQ(ph::find_top_level("a(b,c),d", 0, 8, ','), std::optional<std::size_t>(6));
  EXPECT_EQ(ph::find_top_level("'a,b'\\,", 0, 7, ','), std::nullopt);
  // The result is a byte offset: "ab" takes two bytes and é two more, so the run ends at 4, before
  // the hyphen.
  EXPECT_EQ(ph::identifier_run_end("ab\xc3\xa9-x"), 4u);
}

// Failed searches for a closer are remembered, so a text made only of
// unclosed openers is scanned in linear time. At 1 MiB a search from every
// opener to the end of the text would visit some 10^11 bytes and never
// finish within the run; the 64 MiB case lives in bench/.
TEST(PlaceholderScan, UnclosedOpenersAreNotErrors) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"mustache"}, "{{"},
      {{"handlebars"}, "{{{"},
      {{"python-percent"}, "%("},
      {{"ruby-format"}, "%{%<"},
      {{"go-format"}, "%["},
      {{}, "/%41"},
      {{"python-brace"}, "{x\\"},  // every opener reaches the one closer at the end
      {{"icu"}, "{x\\"},
  };
  for (const auto& [syntaxes, unit] : cases) {
    std::string text;
    while (text.size() < (1u << 20)) text += unit;
    // Two units end in a backslash, which escapes the opener of the next unit. Cutting at 60,000,
    // a multiple of the 3-byte unit, keeps whole units and stays below the 65,536-byte placeholder
    // limit. The added space takes the last backslash, so the closing brace is not escaped.
    if (unit.ends_with('\\')) text = text.substr(0, 60000) + " }";
    auto result = ph::scan_placeholders(text, options_for(syntaxes));
    ASSERT_TRUE(result) << unit;
    // Succeeding is not enough: nothing may be reported either, including for the texts that do
    // have a closer at the end.
    EXPECT_TRUE(result.value().empty()) << unit;
  }
}

}  // namespace
