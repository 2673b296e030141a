// Each syntax against examples written as its own language defines them:
// the documented directives that must be found, and the texts that are no
// directive in that language.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "varno/placeholder.hpp"

namespace ph = varno::placeholder;

namespace {

// "key role type start-end" per occurrence, "#" after an implicit key.
std::string scan(const std::string& syntax, std::string_view text) {
  // Detection is off and a single syntax is named, so a text that gives nothing here is refused by
  // that syntax itself and has not been claimed by another one.
  auto built = ph::build_placeholder_options(std::vector<std::string>{syntax}, std::nullopt, false, {});
  // std::get throws if the syntax name is unknown, because the builder then holds an error string
  // instead of options.
  auto result = ph::scan_placeholders(text, std::get<ph::PlaceholderOptions>(built));
  if (!result) return "error: " + result.error().text();
  std::string out;
  for (const auto& o : result.value()) {
    if (!out.empty()) out += "; ";
    out += o.key + (o.key_span_present ? "" : "#") + " " + std::string(ph::role_name(o.role)) + " " +
           std::string(ph::value_type_name(o.value_type)) + " " + std::to_string(o.start_byte) + "-" +
           std::to_string(o.end_byte);
  }
  return out;
}

struct Case {
  std::string text;
  std::string expected;
};

// The syntax is printed with the text because the rows do not carry it and the same text may be
// run under several syntaxes.
void run(const std::string& syntax, const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(scan(syntax, c.text), c.expected) << syntax << ": " << c.text;
}

// Flags and width follow the parenthesised name, so "%(number)03d" is one directive of 12 bytes,
// 17-29. The last row lists letters that other printf families accept but Python's does not.
TEST(PlaceholderSyntaxes, PythonPercent) {
  run("python-percent", {
      {"%r", "@0# value string 0-2"},
      {"%(name)r", "name value string 0-8"},
      {"%a", "@0# value string 0-2"},
      {"%(language)s has %(number)03d quote types.",
       "language value string 0-12; number value integer 17-29"},
      {"%ld %5.2f", "@0# value integer 0-3; @1# value float 4-9"},
      {"%b %p %q %t %v %C %S %T %A", ""},
  });
}

TEST(PlaceholderSyntaxes, JavascriptPrintf) {
  run("javascript-printf", {
      {"%j", "@0# value string 0-2"},
      {"%s: %j", "@0# value string 0-2; @1# value string 4-6"},
  });
}

// After "t" a second letter belongs to the directive, so "%1$tm" is five bytes. "%n" takes no
// argument but still uses up an implicit number, which is why it is @1 after "%-10s".
TEST(PlaceholderSyntaxes, JavaFormatter) {
  run("java-formatter", {
      {"%,d", "@0# value integer 0-3"},
      {"%(,.2f", "@0# value float 0-6"},
      {"%b %B %h %H", "@0# value any 0-2; @1# value any 3-5; @2# value any 6-8; @3# value any 9-11"},
      {"%1$tm %1$te,%1$tY", "1 value date 0-5; 1 value date 6-11; 1 value date 12-17"},
      {"%-10s%n", "@0# value string 0-5; @1# markup any 5-7"},
      {"%i %u %p %q %v", ""},
  });
}

// A positional directive does not advance the implicit count: in the row with four macros the keys
// run @0, 2, @1, @2. Flags and width stand before the angle bracket, and the span covers them and
// the whole macro name.
TEST(PlaceholderSyntaxes, CAndPerlPrintf) {
  run("c-printf", {
      {"%qi", "@0# value integer 0-3"},
      {"%qd %m", "@0# value integer 0-3; @1# markup any 4-6"},
      {"%s: %m\n", "@0# value string 0-2; @1# markup any 4-6"},
      // <inttypes.h> macros, with flags and width before them and by position.
      {"%<PRIuMAX> of %s", "@0# value integer 0-10; @1# value string 14-16"},
      {"%-8<PRIx64>|%2$<PRIdLEAST16>|%<PRIoFAST8>|%<PRIXPTR>",
       "@0# value integer 0-11; 2 value integer 12-28; @1# value integer 29-41; @2# value integer 42-52"},
      // Not a macro: an unknown conversion or size, no closing bracket.
      {"%<PRIsMAX> %<PRIu12> %<PRIuMAX", ""},
      // A literal percent sign does not open a directive.
      {"%%s %%<PRIuMAX> %%%d", "@0# value integer 18-20"},
  });
  run("objective-c-printf", {
      {"%<PRId32> %@", "@0# value integer 0-9; @1# value string 10-12"},
  });
  // Occurrences come in text order, not by argument number, so "%2$s %1$s" lists key 2 first.
  run("perl-printf", {
      {"%qi", "@0# value integer 0-3"},
      {"%2$s %1$s", "2 value string 0-4; 1 value string 5-9"},
  });
}

// Here an apostrophe starts a quoted run only before syntax such as a brace, so "don't {0}" still
// has its placeholder. A doubled apostrophe inside a quoted run does not end it, and "{a''b}"
// stays literal.
TEST(PlaceholderSyntaxes, MessageFormatQuoting) {
  run("icu-message-format-1", {
      {"'{0}' {1}", "1 value any 6-9"},
      {"I''m {0}", "0 value any 5-8"},
      {"don't {0}", "0 value any 6-9"},
      {"'{'{0}'}'", "0 value any 3-6"},
      {"'{a''b}' {c}", "c value any 9-12"},
  });
  // In this syntax a single apostrophe opens a quoted run wherever it stands. The one in "don't"
  // is never closed, so it hides "{0}" up to the end of the text.
  run("java-message-format", {
      {"'{0}' {1}", "1 value any 6-9"},
      {"It''s {0}", "0 value any 6-9"},
      {"don't {0}", ""},
      {"'It''s' {0}", "0 value any 8-11"},
  });
}

// The tilde row guards against mixing this syntax up with the Lisp format directives, which it
// must not accept.
TEST(PlaceholderSyntaxes, Librep) {
  run("librep", {
      {"%s %d %x", "@0# value string 0-2; @1# value integer 3-5; @2# value integer 6-8"},
      {"%-5S %^x %X %c %o", "@0# value string 0-4; @1# value integer 5-8; @2# value integer 9-11; "
                            "@3# value character 12-14; @4# value integer 15-17"},
      {"~a ~s", ""},
  });
}

// Between bars the conversion letter may be left out, and the type is then any: "%|2$+5|" has key
// 2, while "%|-5|" has no number and takes @0. An empty pair of bars is refused.
TEST(PlaceholderSyntaxes, Boost) {
  run("boost", {
      {"%1% %2% %1%", "1 value any 0-3; 2 value any 4-7; 1 value any 8-11"},
      {"writing %s,  x=%s : %d-th step",
       "@0# value string 8-10; @1# value string 15-17; @2# value integer 20-22"},
      {"(x, y) = (%+5d, %+5d)", "@0# value integer 10-14; @1# value integer 16-20"},
      {"%1$s %|1$s| %|2$+5|", "1 value string 0-4; 1 value string 5-11; 2 value any 12-19"},
      {"%|-5|", "@0# value any 0-5"},
      {"%1 %|| %|y|", ""},
  });
}

// Parameters are part of the directive, and neither "v" nor a quoted character such as '* ends it.
// An unquoted "*" is itself the directive, so "~10@*" is markup.
TEST(PlaceholderSyntaxes, LispAndScheme) {
  for (const std::string syntax : {"lisp", "scheme"}) {
    run(syntax, {
        {"~v,vD", "@0# value integer 0-5"},
        {"~10,'*D", "@0# value integer 0-7"},
        {"~'*10D", "@0# value integer 0-6"},
        {"~10@*", "@0# markup any 0-5"},
        {"a~%b~&c~|", "@0# markup any 1-3; @1# markup any 4-6; @2# markup any 7-9"},
        {"~:@(x~)", "@0# value any 0-4"},
        {"~,,' ,4:B", "@0# value integer 0-9"},
    });
  }
}

// Flags, width and precision may stand on either side of "<name>", and the letter after them sets
// the type. "%{name}" has no such letter, so its type is any.
TEST(PlaceholderSyntaxes, Ruby) {
  run("ruby-format", {
      {"%-5<n>s", "n value string 0-7"},
      {"%.4<foo>g", "foo value float 0-9"},
      {"%<x>5.2f", "x value float 0-8"},
      {"%B %b", "@0# value any 0-2; @1# value any 3-5"},
      {"%{name}", "name value any 0-7"},
  });
}

// A key must be a plain identifier: spaces, a leading digit, a dot, a hyphen or an empty pair of
// braces rule it out. Doubled braces are no escape here, so "{{name}}" yields the inner field at
// 1-7.
TEST(PlaceholderSyntaxes, PerlBrace) {
  run("perl-brace", {
      {"{name}", "name value any 0-6"},
      {"Hello {user_name}!", "user_name value any 6-17"},
      {"{{name}}", "name value any 1-7"},
      {"{ name } {0} {a.b} {a-b} {}", ""},
  });
}

// At most two digits belong to the number, so "%100" is argument 10 followed by a literal 0 and
// ends at byte 3.
TEST(PlaceholderSyntaxes, QtAndGcc) {
  run("qt-arg", {
      {"%100", "10 value any 0-3"},
      {"%L10%2", "10 value any 0-4; 2 value any 4-6"},
      {"%99", "99 value any 0-3"},
  });
  run("gcc-internal", {
      {"%1$d", "1 value integer 0-4"},
      {"%2$qs %1$d", "2 value string 0-5; 1 value integer 6-10"},
      {"cannot open %s: %m", "@0# value string 12-14; @1# markup any 16-18"},
  });
}

}  // namespace
