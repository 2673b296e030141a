/*
 * Exercises the reader that walks a JSON file for its string members and the reader that turns
 * such members into translation units. `leaves` and `units` pull step by step until their reader
 * finishes or declines. A decline can come after leaves have already been handed out, so the last
 * step decides whether the result counts. Unit ids are built from the paths of the leaves, and
 * targets are matched to source units by those ids.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "temp_file.hpp"
#include "varno/json_i18n_units.hpp"
#include "varno/json_leaves.hpp"

namespace {

using varno::JsonLeafReader;
using varno_test::TempFile;

// The scope defaults to 0, which is what reading the whole document gives, so most expected lists
// leave it out.
struct Leaf {
  std::vector<std::string> path;
  std::string text;
  std::size_t scope = 0;
  bool operator==(const Leaf&) const = default;
};

// The leaves, and whether the reader declined after them.
std::pair<std::vector<Leaf>, bool> leaves(const std::string& content, std::vector<varno::JsonSelectedMember> roots = {},
                                          bool whole = true) {
  TempFile file(content);
  JsonLeafReader reader(file.path(), std::move(roots), whole);
  std::vector<Leaf> out;
  while (true) {
    const auto step = reader.next();
    if (step == JsonLeafReader::Step::Leaf) {
      // Path, text and scope describe the reader's current leaf, so they are collected before the
      // next step.
      out.push_back({reader.path(), reader.text(), reader.scope()});
      continue;
    }
    return {out, step == JsonLeafReader::Step::Declined};
  }
}

TEST(JsonLeaves, StringMembersAtAnyDepthInFileOrder) {
  // A byte order mark in front and the control characters \v, \f and \x1c behind are accepted
  // around the document. Numbers, literals and whatever stands inside an array give no leaf, not
  // even the object member y. The repeated "bye" gives two leaves, and "a.b" stays one name in the
  // path.
  const auto [found, declined] = leaves(
      "\xEF\xBB\xBF {\"app\": {\"title\": \"T\", \"count\": -1.5e+3, \"tags\": [\"x\", {\"y\": \"z\"}, []], "
      "\"on\": true, \"off\": false, \"none\": null, \"empty\": {}}, \"bye\": \"B\", \"bye\": \"\", "
      "\"\": \"e\", \"a.b\": \"dot\"}\v\f\x1c\r\n");
  EXPECT_FALSE(declined);
  const std::vector<Leaf> expected = {
      {{"app", "title"}, "T"}, {{"bye"}, "B"}, {{"bye"}, ""}, {{""}, "e"}, {{"a.b"}, "dot"}};
  EXPECT_EQ(found, expected);
}

TEST(JsonLeaves, EscapesAreDecoded) {
  const auto [found, declined] = leaves(R"({"n\u00e9\"": "a\n\t\\\/\b\f\r\u0000\uD83D\uDE00 \u20ac"})");
  EXPECT_FALSE(declined);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].path, std::vector<std::string>{"n\xC3\xA9\""});
  constexpr char kText[] = "a\n\t\\/\b\f\r\0\xF0\x9F\x98\x80 \xE2\x82\xAC";
  // The length is given because the text contains a NUL, at which a plain C string would end. The
  // 1 taken off is the terminator.
  EXPECT_EQ(found[0].text, std::string(kText, sizeof kText - 1));
}

TEST(JsonLeaves, DeclinesWhatTheStreamReaderRefusesOrCannotHoldAsUtf8) {
  // The cases cover roots that are not objects, cut-off input, bad punctuation, malformed numbers,
  // trailing content, bad escapes, lone surrogates, raw line breaks in strings and bytes that are
  // not valid UTF-8. The last one hides its bad escape in an array, which gives no leaves, so
  // values that are passed over must be checked as well.
  for (const char* content : {
           "", " ", "[]", "\"x\"", "{", "{\"a\": \"b\"", "{\"a\": \"b\",}", "{\"a\" \"b\"}", "{\"a\": 01}",
           "{\"a\": 1.}", "{\"a\": -}", "{\"a\": 1e}", "{\"a\": NaN}", "{\"a\": tru}", "{\"a\": [1,]}",
           "{\"a\": [1 2]}", "{\"a\": 1x}", "{\"a\": \"b\"} x", "{\"a\": \"\\x\"}", "{\"a\": \"\\u12G4\"}",
           "{\"a\": \"\\ud800\"}", "{\"a\": \"\\udc00\"}", "{\"a\": \"\\ud800\\u0041\"}", "{\"a\": \"b\nc\"}",
           "{\"a\": \"\xC3\"}", "{\"a\": \"\xED\xA0\x80\"}", "{\"a\": \"\xF5\x80\x80\x80\"}", "{\xC2\xA0\"a\": \"b\"}",
           "\xEF\xBB\xBF\xEF\xBB\xBF{}", "{\"a\": \"b\"}{}", "{1: \"a\"}", "{\"a\": {\"b\": [\"\\q\"]}}",
       }) {
    EXPECT_TRUE(leaves(content).second) << content;
  }
}

TEST(JsonLeaves, NestingWithinTheLimitIsWalkedBeyondItDeclined) {
  auto nested = [](int objects) {
    std::string text;
    for (int i = 0; i < objects; ++i) text += "{\"k\": ";
    text += "\"leaf\"";
    for (int i = 0; i < objects; ++i) text += "}";
    return text;
  };
  const auto [found, declined] = leaves(nested(200));
  EXPECT_FALSE(declined);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].path.size(), 200u);
  EXPECT_TRUE(leaves(nested(201)).second);
  // Arrays count towards the same limit. The outer object and 200 arrays make 201 levels, which is
  // declined; with 199 arrays it is exactly 200.
  EXPECT_TRUE(leaves("{\"a\": " + std::string(200, '[') + std::string(200, ']') + "}").second);
  EXPECT_FALSE(leaves("{\"a\": " + std::string(199, '[') + std::string(199, ']') + "}").second);
}

TEST(JsonLeaves, LongStringsCrossTheReadWindow) {
  // Each string is 716800 bytes long. The first ends in an escape, so a decoded character must
  // join the long plain run before it.
  const std::string text(700 * 1024, 'x');
  const std::string content = "{\"a\": \"" + text + "\\u00e9\", \"b\": \"" + text + "\"}";
  const auto [found, declined] = leaves(content);
  EXPECT_FALSE(declined);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].text, text + "\xC3\xA9");
  EXPECT_EQ(found[1].text, text);
}

TEST(JsonLeaves, SelectedMembersGiveTheirOwnScopesAndPaths) {
  const std::string content =
      "{\"en\": {\"a\": \"A1\"}, \"fr\": {\"a\": \"F\"}, \"x\": [1], \"en\": {\"a\": \"A2\", \"b\": {\"c\": \"C\"}}}";
  // A selected member is given as its name, which of its occurrences is wanted, counted from 1,
  // and the scope its leaves report. Here the second "en" is taken with scope 7, so A1 is missing.
  // The paths start below the selected member.
  const auto [found, declined] = leaves(content, {{"en", 2, 7}, {"fr", 1, 3}}, false);
  EXPECT_FALSE(declined);
  const std::vector<Leaf> expected = {{{"a"}, "F", 3}, {{"a"}, "A2", 7}, {{"b", "c"}, "C", 7}};
  EXPECT_EQ(found, expected);
  // A selected member must be an object. The next line shows that a fault in a member nobody
  // selected still declines the file, and the one after that a missing member does not.
  EXPECT_TRUE(leaves("{\"en\": \"text\"}", {{"en", 1, 0}}, false).second);
  EXPECT_TRUE(leaves("{\"en\": {}, \"fr\": 01}", {{"en", 1, 0}}, false).second);
  EXPECT_FALSE(leaves("{}", {{"en", 1, 0}}, false).second);
}

TEST(JsonLeaves, TopLevelMembersThatMayNameLanguages) {
  TempFile file("{\"title\": \"x\", \"en\": {}, \" pt_br \": [], \"EN\": {\"a\": 1}, \"zh-Hant-TW\": {}, "
                "\"e\": {}, \"abcd\": {}, \"n\xC3\xA9\": {}, \"de-\": {}, \"fr\": \"y\"}");
  std::vector<varno::JsonTopMember> members;
  std::string declined;
  ASSERT_TRUE(JsonLeafReader::top_level_members(file.path(), members, declined));
  std::vector<std::pair<std::string, bool>> got;
  for (const auto& member : members) got.emplace_back(member.name, member.is_object);
  // Names qualify by their shape: title, e, abcd and de- are left out. The name with an accent
  // passes with two characters in three bytes, so length is not counted in bytes. Names are kept
  // as written, including the spaces around pt_br, and members that are not objects are listed
  // with false.
  const std::vector<std::pair<std::string, bool>> expected = {
      {"en", true}, {" pt_br ", false}, {"EN", true}, {"zh-Hant-TW", true},
      {"n\xC3\xA9", true}, {"fr", false}};
  EXPECT_EQ(got, expected);
  // The fault comes after a usable member, yet the whole call fails and gives a reason.
  TempFile broken("{\"en\": {}, \"x\": 01}");
  EXPECT_FALSE(JsonLeafReader::top_level_members(broken.path(), members, declined));
  EXPECT_FALSE(declined.empty());
}

TEST(JsonPathText, WritesTheNamesAsTheJsonEncoderDoes) {
  EXPECT_EQ(varno::json_path_text({"a", "b\"c\\", "\x01\n\t\xC3\xA9"}), "[\"a\", \"b\\\"c\\\\\", \"\\u0001\\n\\t\xC3\xA9\"]");
  // The joined form is split at every dot, so two dots in a row enclose an empty name, and an
  // empty string stands for one empty name, not for an empty path.
  EXPECT_EQ(varno::json_path_text_of_joined("a..b"), "[\"a\", \"\", \"b\"]");
  EXPECT_EQ(varno::json_path_text_of_joined(""), "[\"\"]");
}

std::vector<std::pair<std::string, varno::InterchangeUnit>> units(varno::JsonI18nPlan plan, bool* declined = nullptr) {
  varno::JsonI18nUnitReader reader(std::move(plan));
  std::vector<varno::JsonI18nUnit> made;
  varno::JsonI18nUnitReader::Step step;
  // The list is not cleared between calls, so this loop relies on each read adding to what is
  // already there.
  while ((step = reader.read(2, made)) == varno::JsonI18nUnitReader::Step::Units) {
  }
  if (declined != nullptr) *declined = step == varno::JsonI18nUnitReader::Step::Declined;
  std::vector<std::pair<std::string, varno::InterchangeUnit>> out;
  for (auto& unit : made) out.emplace_back(unit.id, std::move(unit.unit));
  return out;
}

TEST(JsonI18nUnits, IdsAreMadeUniqueAsTheKeyIndexMakesThem) {
  // The first key takes the id k#2, so the second "k" cannot use it and moves on to k#3. The
  // nested a and b join to a.b, which makes the later key "a.b" become a.b#2.
  TempFile file("{\"k#2\": \"1\", \"k\": \"2\", \"k\": \"3\", \"a\": {\"b\": \"4\"}, \"a.b\": \"5\"}");
  varno::JsonI18nPlan plan;
  plan.source_path = file.path();
  std::vector<std::string> ids;
  for (const auto& [id, unit] : units(plan)) ids.push_back(id);
  EXPECT_EQ(ids, (std::vector<std::string>{"k#2", "k", "k#3", "a.b", "a.b#2"}));
}

TEST(JsonI18nUnits, TargetsComeFromTargetFilesByUniqueKey) {
  TempFile source("{\"k\": \"one\", \"k\": \"two\", \"only\": \"src\", \"empty\": \"e\"}");
  TempFile german("{\"k\": \"eins\", \"k\": \"zwei\", \"empty\": \"\"}");
  TempFile french("{\"k\": \"un\"}");
  varno::JsonI18nPlan plan;
  plan.source_path = source.path();
  plan.locales = {"de", "fr", ""};
  // The third value of a pass is an index into the locales: German fills 0, French fills 1. The
  // empty third locale must not produce a target entry.
  plan.target_passes = {{german.path(), true, 0, {}}, {french.path(), true, 1, {}}};
  const auto made = units(plan);
  ASSERT_EQ(made.size(), 4u);
  // This is the second "k", with the id k#2. The German file also repeats the key, so its second
  // value matches. The French file has it once, which leaves this unit without a French text and
  // with the status New.
  const auto& second = made[1].second;
  ASSERT_EQ(second.targets.size(), 2u);
  EXPECT_EQ(second.targets[0].first, "de");
  EXPECT_EQ(second.targets[0].second.text, "zwei");
  EXPECT_EQ(second.targets[0].second.status, varno::NativeTranslationStatus::Translated);
  EXPECT_EQ(second.targets[1].second.text, std::nullopt);
  EXPECT_EQ(second.targets[1].second.status, varno::NativeTranslationStatus::New);
  // An empty string in a target file is kept as text, but does not count as translated.
  EXPECT_EQ(made[3].second.targets[0].second.text, "");
  EXPECT_EQ(made[3].second.targets[0].second.status, varno::NativeTranslationStatus::New);

  // With a single target the text and status go into the unit itself, and its list of targets
  // stays empty.
  plan.single_target = "de";
  const auto single = units(plan);
  EXPECT_TRUE(single[0].second.targets.empty());
  EXPECT_EQ(single[0].second.target, "eins");
  EXPECT_EQ(single[0].second.status, varno::NativeTranslationStatus::Translated);
  EXPECT_EQ(single[2].second.target, std::nullopt);
  EXPECT_EQ(single[2].second.status, varno::NativeTranslationStatus::New);

  TempFile broken("{\"k\": 01}");
  // One target file that is declined spoils the whole read: no units come out, although the source
  // and the other targets can be read.
  plan.target_passes.push_back({broken.path(), true, 2, {}});
  bool declined = false;
  EXPECT_TRUE(units(plan, &declined).empty());
  EXPECT_TRUE(declined);
  plan.target_passes.pop_back();
  // A budget too small for the target files declines as well, instead of giving units with some of
  // their targets missing.
  plan.target_budget = 10;
  EXPECT_TRUE(units(plan, &declined).empty());
  EXPECT_TRUE(declined);
}

TEST(JsonI18nUnits, AMultilingualFileGivesItsRootsAsTargets) {
  TempFile file("{\"en\": {\"a\": \"A\", \"a\": \"A2\"}, \"de\": {\"a\": \"D\", \"a\": \"D2\"}, \"fr\": {\"b\": \"F\"}}");
  varno::JsonI18nPlan plan;
  plan.source_path = file.path();
  plan.source_root = varno::JsonSelectedMember{"en", 1, 0};
  plan.locales = {"de", "fr"};
  // The same file is read again for its targets. As several roots share this pass, the last number
  // of each root is the locale index: 0 for de, 1 for fr. The French "b" matches no source key and
  // makes no unit.
  plan.target_passes = {{file.path(), false, 0, {{"de", 1, 0}, {"fr", 1, 1}}}};
  const auto made = units(plan);
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(made[1].first, "a#2");
  EXPECT_EQ(made[1].second.targets[0].second.text, "D2");
  EXPECT_EQ(made[1].second.targets[1].second.text, std::nullopt);
}

}  // namespace
