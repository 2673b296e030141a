/*
 * Checks what is built on top of the scanner: turning syntax names and flags into options,
 * reducing a text to a canonical form with a signature, fitting a stored translation to a new
 * query, and swapping placeholders for tokens with tags. Options are built first and passed to
 * each operation, which reports failure through its result. The canonical form replaces names by
 * order of first appearance, and reform_target compares signatures made that way before it renames
 * anything. Projection picks a token prefix that the text does not already use, and a separate
 * parser reads such tokens back.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "varno/placeholder.hpp"

namespace ph = varno::placeholder;

namespace {

using Strings = std::vector<std::string>;

ph::PlaceholderOptions options_for(Strings syntaxes) {
  return std::get<ph::PlaceholderOptions>(ph::build_placeholder_options(
      syntaxes.empty() ? std::nullopt : std::optional(syntaxes), std::nullopt, true, {}));
}

// This control character, U+001F, encloses each canonical placeholder. One that is already in the
// text is doubled, so it can be told apart from a marker.
const std::string US = "\x1f";

// The text-level projection: runtime placeholders only, no parts, no tags.
ph::Result<ph::ProjectedText> project_plain_text(std::string_view text, const ph::PlaceholderOptions& options) {
  // Parts and tag map go in empty, so whatever the tests find in them afterwards was made by the
  // projection.
  return ph::project_text_placeholders(ph::TextTriple{std::string(text), {}, {}}, options, {true, false, false});
}

TEST(PlaceholderOptions, SyntaxNamesAndFlags) {
  auto build = [](std::optional<Strings> syntaxes, std::optional<Strings> flags, bool auto_detect = true) {
    return ph::build_placeholder_options(syntaxes, flags, auto_detect, {});
  };
  // A comma follows each name, the last one too, so an empty list gives "" and the order of the
  // list is compared as well.
  auto names = [](const std::vector<ph::Syntax>& list) {
    std::string out;
    for (ph::Syntax s : list) out += std::string(ph::syntax_name(s)) + ",";
    return out;
  };
  struct Case {
    std::optional<Strings> syntaxes;
    std::optional<Strings> flags;
    std::string enabled;
    std::string excluded;
    bool auto_detect;
  };
  // Names are trimmed, lower-cased and may use underscores; aliases of one syntax merge. Flags are
  // split at commas and spaces, and unknown ones are ignored without an error. Order counts: a
  // later "no-c-format" removes an enabled c-printf, but in "no-c-format c-format" the syntax ends
  // up in both lists.
  const Case cases[] = {
      {Strings{"Python_Brace "}, {}, "python-brace,", "", false},
      {Strings{" C "}, {}, "c-printf,", "", false},
      {Strings{"C-Format", "printf", "c"}, {}, "c-printf,", "", false},
      {Strings{}, {}, "", "", true},
      {Strings{"cxx-printf"}, Strings{"c-format"}, "cxx-printf,c-printf,", "", false},
      {{}, Strings{"c-format, no-wrap"}, "c-printf,", "", false},
      {{}, Strings{"c-format", "no-c-format"}, "", "c-printf,", true},
      {{}, Strings{"no-c-format c-format"}, "c-printf,", "c-printf,", false},
      {{}, Strings{"possible-python-brace-format", "pass-c-format", "Python-Format"},
       "python-brace,c-printf,python-percent,", "", false},
      {{}, Strings{"python_format"}, "", "", true},
      {{}, Strings{"c-format-format"}, "", "", true},
      {{}, Strings{"modula-2-format kuit"}, "modula2-printf,kde-kuit,", "", false},
  };
  for (const Case& c : cases) {
    // Detection is requested for all rows, so a false in the table comes from the builder: it
    // switches detection off when at least one syntax ends up enabled and leaves it on otherwise.
    auto built = build(c.syntaxes, c.flags);
    ASSERT_TRUE(std::holds_alternative<ph::PlaceholderOptions>(built));
    const auto& options = std::get<ph::PlaceholderOptions>(built);
    EXPECT_EQ(names(options.syntaxes), c.enabled);
    EXPECT_EQ(names(options.excluded_syntaxes), c.excluded);
    EXPECT_EQ(options.auto_detect, c.auto_detect);
  }
  // Returns the error string if the builder gave one and "ok" if it gave options, so both outcomes
  // can be compared as text.
  auto failure = [&](std::optional<Strings> syntaxes, ph::OptionLimits limits = {}) {
    auto built = ph::build_placeholder_options(syntaxes, std::nullopt, true, limits);
    return std::holds_alternative<std::string>(built) ? std::get<std::string>(built) : std::string("ok");
  };
  EXPECT_EQ(failure(Strings{"python"}), "unknown placeholder syntax python");
  // The first unknown name is the one reported. The message quotes it as given, so the spaces
  // around " Foo " are kept although matching ignores them.
  EXPECT_EQ(failure(Strings{"qt-arg", "bogus", "nonsense"}), "unknown placeholder syntax bogus");
  EXPECT_EQ(failure(Strings{" Foo "}), "unknown placeholder syntax  Foo ");
  EXPECT_EQ(failure(Strings{""}), "unknown placeholder syntax ");
  EXPECT_EQ(failure({}, {0, std::nullopt, std::nullopt, std::nullopt}), "max_input_bytes must be greater than zero");
  // The second and fourth limits are both zero and the earlier one is reported. In the next check
  // an unknown syntax takes precedence over any bad limit.
  EXPECT_EQ(failure({}, {std::nullopt, 0, std::nullopt, 0}), "max_occurrences must be greater than zero");
  EXPECT_EQ(failure(Strings{"bogus"}, {0, 0, 0, 0}), "unknown placeholder syntax bogus");
  EXPECT_EQ(failure({}, {5, 6, 7, 8}), "ok");
}

TEST(PlaceholderCanonical, TextAndSignature) {
  struct Case {
    Strings syntaxes;
    std::string text;
    std::string canonical;
    std::string signature;
  };
  // Numbers follow first appearance and a repeated key keeps its number, so "{0} {1} {0}" gives 0,
  // 1, 0. The count is shared by all families: in "%s {0}" the brace field gets 1 even though its
  // own key is 0.
  const Case cases[] = {
      {{}, "Hello %s", "Hello " + US + "varno:printf:0:value:string" + US, "v1|printf:0:value:string"},
      {{}, "Hello %1$s", "Hello " + US + "varno:printf:0:value:string" + US, "v1|printf:0:value:string"},
      {{}, "{0} {1} {0}",
       US + "varno:brace:0:value:any" + US + " " + US + "varno:brace:1:value:any" + US + " " + US +
           "varno:brace:0:value:any" + US,
       "v1|brace:0:value:any;brace:1:value:any;brace:0:value:any"},
      {{}, "%s %s", US + "varno:printf:0:value:string" + US + " " + US + "varno:printf:1:value:string" + US,
       "v1|printf:0:value:string;printf:1:value:string"},
      {{}, "%s {0}", US + "varno:printf:0:value:string" + US + " " + US + "varno:brace:1:value:any" + US,
       "v1|printf:0:value:string;brace:1:value:any"},
      {{}, "a" + US + "b", "a" + US + US + "b", "v1|"},
      {{}, US + "%d" + US, US + US + US + "varno:printf:0:value:integer" + US + US + US, "v1|printf:0:value:integer"},
  };
  for (const Case& c : cases) {
    auto result = ph::canonicalize_text(c.text, options_for(c.syntaxes));
    ASSERT_TRUE(result);
    EXPECT_EQ(result.value().text, c.canonical) << c.text;
    EXPECT_EQ(result.value().signature, c.signature) << c.text;
  }
  const auto options = options_for({"python-brace"});
  // Whole results are compared, text and signature. Both texts reduce to fields 0 and 1 around "
  // of ", so neither the written numbers nor the names survive.
  EXPECT_EQ(ph::canonicalize_text("{0} of {1}", options).value(), ph::canonicalize_text("{1} of {0}", options).value());
  EXPECT_EQ(ph::canonicalize_text("{name} of {n}", options).value(),
            ph::canonicalize_text("{a} of {b}", options).value());
  // A repeated key must stay visible: "{x} {x}" numbers its fields 0 and 0, "{x} {y}" 0 and 1.
  EXPECT_NE(ph::canonicalize_text("{x} {x}", options).value().signature,
            ph::canonicalize_text("{x} {y}", options).value().signature);
  auto limited = options;
  limited.max_input_bytes = 2;
  EXPECT_EQ(ph::canonicalize_text("abc", limited).error().kind(), ph::ErrorKind::InputTooLarge);
}

TEST(PlaceholderReform, Cases) {
  struct Case {
    Strings syntaxes;
    std::string candidate_source, candidate_target, query;
    std::string expected;  // text, "+" when changed, or the error text
  };
  // Candidate source and query must have equal signatures; then each target key is looked up in
  // the source and replaced by the query's key at that place. Only the key changes, so
  // "{name!r:>8}" becomes "{user!r:>8}". Types are compared too: in "%d et %s" the target's @0 is
  // an integer but the source's is a string, which is an error, while float against integer is
  // accepted.
  const Case cases[] = {
      {{"python-brace"}, "Hello {name}", "Bonjour {name} !", "Hello {user}", "Bonjour {user} ! +"},
      {{"python-brace"}, "Hello {name}", "Bonjour {name!r:>8}", "Hello {user}", "Bonjour {user!r:>8} +"},
      {{}, "%s", "%s", "%s", "%s"},
      {{"python-brace"}, "{a} {b}", "{a}", "{x}",
       "error: candidate placeholder signature v1|brace:0:value:any;brace:1:value:any is incompatible with query "
       "signature v1|brace:0:value:any"},
      {{"python-brace"}, "{a}", "{zzz}", "{x}",
       "error: target placeholder zzz (python-brace) does not map to the candidate source"},
      {{"c-printf"}, "%s and %d", "%d et %s", "%s and %d",
       "error: target placeholder @0 (c-printf) has an incompatible role or value type"},
      {{"python-brace"}, "{a}", "plain", "{x}", "plain"},
      {{"python-brace"}, "{n:f}", "{n:d}", "{m:f}", "{m:d} +"},
      {{"c-printf", "python-brace"}, "%1$s {k}", "{k} %1$s", "%2$s {v}", "{v} %2$s +"},
  };
  for (const Case& c : cases) {
    auto result = ph::reform_target(c.candidate_source, c.candidate_target, c.query, options_for(c.syntaxes));
    // The "+" records the changed flag, so a row also fails when the text is right but the flag is
    // not.
    const std::string got =
        result ? result.value().text + (result.value().changed ? " +" : "") : "error: " + result.error().text();
    EXPECT_EQ(got, c.expected) << c.candidate_target;
  }
  auto same = ph::reform_target("Hello {name}", "Bonjour {name} !", "Hello {user}", options_for({"python-brace"}));
  EXPECT_EQ(same.value().signature, "v1|brace:0:value:any");
  auto limited = options_for({"python-brace"});
  // The target is exactly 14 bytes and passes as input. Replacing "a" by "abc" adds two bytes, so
  // the output reaches 16 and the limit is applied again there.
  limited.max_input_bytes = 14;
  EXPECT_EQ(ph::reform_target("{a}", "{a} 1234567890", "{abc}", limited).error().text(),
            "reformed placeholder output exceeds the 14-byte limit at 16 bytes");
}

TEST(PlaceholderProjection, TokensAndTags) {
  auto result = project_plain_text("Hello %s", options_for({"c-printf"}));
  ASSERT_TRUE(result);
  const auto& p = result.value().triple;
  EXPECT_EQ(result.value().token_prefix, "VARNO");
  EXPECT_EQ(p.text, "Hello {VARNO_P1}");
  // The text splits at the placeholder into "Hello " and a code part. Nothing follows "%s", and no
  // empty text part is added for it.
  ASSERT_EQ(p.parts.size(), 2u);
  EXPECT_EQ(p.parts[0].kind, varno::InterchangePart::Kind::Text);
  EXPECT_EQ(p.parts[0].text, "Hello ");
  EXPECT_EQ(p.parts[1].kind, varno::InterchangePart::Kind::Code);
  // A code part carries the id of its tag, not the token or the original text; the id is the key
  // by which tag_map leads back to "%s".
  EXPECT_EQ(p.parts[1].text, "varno-ph-1");
  ASSERT_EQ(p.tag_map.size(), 1u);
  const auto& [key, tag] = p.tag_map[0];
  EXPECT_EQ(key, "varno-ph-1");
  EXPECT_EQ(tag.id, "varno-ph-1");
  EXPECT_EQ(tag.type, varno::InlineTagKind::PlaceholderStandalone);
  const varno::OrderedStringMap attributes = {
      {"varno.placeholder.kind", "runtime"},   {"varno.placeholder.syntax", "c-printf"},
      {"varno.placeholder.key", "@0"},         {"varno.placeholder.role", "value"},
      {"varno.placeholder.value_type", "string"}, {"varno.placeholder.sequence", "1"},
      {"varno.placeholder.token", "{VARNO_P1}"},
  };
  EXPECT_EQ(tag.attributes, attributes);
  EXPECT_EQ(tag.original_text, std::optional<std::string>("%s"));
  // The position is where the placeholder starts, after the six bytes of "Hello ". The order
  // counts from 0, while the sequence attribute and the token number count from 1.
  EXPECT_EQ(tag.position, 6);
  EXPECT_EQ(tag.order, 0);

  auto plain = project_plain_text("no placeholders", options_for({}));
  ASSERT_EQ(plain.value().triple.parts.size(), 1u);
  EXPECT_TRUE(plain.value().triple.tag_map.empty());
  EXPECT_TRUE(project_plain_text("", options_for({})).value().triple.parts.empty());

  // The text already contains a token with the usual prefix. Using that prefix again would give
  // two identical "{VARNO_P1}" tokens, so a hash of the text is added to it.
  const std::string already = "{VARNO_P1} %s";
  auto prefixed = project_plain_text(already, options_for({"c-printf"}));
  // Sixteen hexadecimal digits for a 64-bit hash, plus the terminating null.
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llX", static_cast<unsigned long long>(ph::fnv1a64(already)));
  EXPECT_EQ(prefixed.value().token_prefix, std::string("VARNO_") + hex);
  // The token that was in the text stays as ordinary text, and the numbering of the new ones still
  // starts at 1.
  EXPECT_EQ(prefixed.value().triple.text, "{VARNO_P1} {VARNO_" + std::string(hex) + "_P1}");

  auto limited = options_for({"c-printf"});
  limited.max_occurrences = 1;
  // The scan's own limit error comes through the projection unchanged.
  EXPECT_EQ(project_plain_text("%s %d", limited).error().text(), "placeholder occurrence limit 1 exceeded");
}

TEST(PlaceholderProjection, PrefixFallbacks) {
  EXPECT_EQ(ph::choose_token_prefix("plain"), "VARNO");
  // The opening part of a token is enough to rule out the plain prefix; no number or closing brace
  // is needed.
  std::string text = "{VARNO_P";
  // The hash covers the whole input text, so the expected prefix is computed here from the same
  // string and not written out as a constant.
  const std::string candidate = [&] {
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llX", static_cast<unsigned long long>(ph::fnv1a64(text)));
    return std::string("VARNO_") + hex;
  }();
  EXPECT_EQ(ph::choose_token_prefix(text), candidate);
}

TEST(PlaceholderProjection, ParseToken) {
  struct Case {
    std::string token;
    std::string prefix;  // empty: invalid
    std::uint64_t number;
  };
  // The number follows the last "_P", so "{VARNO_P_P2}" has prefix VARNO_P and number 2. A plus
  // sign is accepted, but zero, a leading zero and a minus sign are not. 18446744073709551615 is
  // the largest 64-bit unsigned value; one more is refused instead of wrapping round to 0.
  const Case cases[] = {
      {"{VARNO_P12}", "VARNO", 12},
      {"{VARNO_P+3}", "VARNO", 3},
      {"{VARNO_P_P2}", "VARNO_P", 2},
      {"{VARNO_0123456789ABCDEF_P7}", "VARNO_0123456789ABCDEF", 7},
      {"{VARNO_P18446744073709551615}", "VARNO", 18446744073709551615ULL},
      {"{VARNO_P18446744073709551616}", "", 0},
      {"{VARNO_P0}", "", 0},
      {"{VARNO_P01}", "", 0},
      {"{VARNO_P-1}", "", 0},
      {"{VARNO_P}", "", 0},
      {"{VARNO_P+}", "", 0},
      {"{VARN_P1}", "", 0},
      {"{X_P1}", "", 0},
      {"VARNO_P1", "", 0},
      {"{}", "", 0},
  };
  for (const Case& c : cases) {
    auto parsed = ph::parse_projected_token(c.token);
    // An empty prefix marks a row that must fail. ASSERT stops the test before error() or value()
    // is called on a result of the wrong kind.
    if (c.prefix.empty()) {
      ASSERT_FALSE(parsed) << c.token;
      EXPECT_EQ(parsed.error().text(), "invalid projected placeholder token " + c.token);
    } else {
      ASSERT_TRUE(parsed) << c.token;
      EXPECT_EQ(parsed.value().prefix, c.prefix);
      EXPECT_EQ(parsed.value().number, c.number);
    }
  }
}

}  // namespace
