/*
 * Checks how PO text is cut into plain entries and how these become records with unique ids.
 * po_split_plain looks at one position and answers with an entry, blank lines, a wish for more
 * text, or a refusal; PoRegenPass::scan goes on from entry to entry and gives out unit ids. A pass
 * remembers the ids and definitions it has met, so claim_definition and unique_id answer according
 * to the scans before them. The end-of-file flag matters throughout, because what follows an entry
 * helps decide whether it is complete.
 */
#include "varno/po_regen_split.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

using varno::PoPlainEntry;
using varno::PoRegenPass;
using varno::PoSplitStep;

// Larger than any text passed with it, so the length limit plays no part in those tests.
constexpr std::size_t kWide = 1 << 20;

PoSplitStep split(std::u32string_view text, PoPlainEntry& entry, bool eof = true, std::size_t limit = kWide) {
  return varno::po_split_plain(text, 0, eof, limit, entry);
}

// eof stands last with a default, so only the cases of cut-off text need to name it.
struct StepCase {
  const char* name;
  std::u32string text;
  PoSplitStep step;
  bool eof = true;
};

TEST(PoRegenSplit, TellsPlainEntriesFromTheRest) {
  // Declined is no verdict on the syntax: plurals and obsolete entries are valid PO and are
  // declined too. The text after an entry counts as well: the same two fields are an Entry before
  // another msgid, but Declined before "#~" or an unknown line. With eof false they give NeedMore,
  // since a continuation line could still follow.
  const std::vector<StepCase> cases = {
      {"plain", U"msgid \"a\"\nmsgstr \"b\"\n", PoSplitStep::Entry},
      {"comments and context", U"#: f.c:1\n#. note\nmsgctxt \"m\"\nmsgid \"a\"\nmsgstr \"b\"\n\n", PoSplitStep::Entry},
      {"fuzzy", U"#, fuzzy\nmsgid \"a\"\nmsgstr \"b\"\n", PoSplitStep::Entry},
      {"previous msgid", U"#| msgid \"old\"\nmsgid \"a\"\nmsgstr \"b\"\n", PoSplitStep::Entry},
      {"crlf", U"#: x\r\nmsgid \"a\"\r\nmsgstr \"b\"\r\n\r\n", PoSplitStep::Entry},
      {"next entry follows", U"msgid \"a\"\nmsgstr \"b\"\nmsgid \"c\"\nmsgstr \"d\"\n", PoSplitStep::Entry},
      {"no line end at the end", U"msgid \"a\"\nmsgstr \"b\"", PoSplitStep::Declined},
      {"lone cr", U"msgid \"a\"\rmsgstr \"b\"\n", PoSplitStep::Declined},
      {"bom", U"\uFEFFmsgid \"a\"\nmsgstr \"b\"\n", PoSplitStep::Declined},
      {"plural", U"msgid \"a\"\nmsgid_plural \"as\"\nmsgstr[0] \"b\"\n", PoSplitStep::Declined},
      {"obsolete", U"#~ msgid \"a\"\n#~ msgstr \"b\"\n", PoSplitStep::Declined},
      {"obsolete after", U"msgid \"a\"\nmsgstr \"b\"\n\n#~ msgid \"c\"\n", PoSplitStep::Declined},
      {"indented", U"  msgid \"a\"\nmsgstr \"b\"\n", PoSplitStep::Declined},
      {"two strings on a line", U"msgid \"a\" \"b\"\nmsgstr \"c\"\n", PoSplitStep::Declined},
      {"trailing space", U"msgid \"a\" \nmsgstr \"c\"\n", PoSplitStep::Declined},
      {"octal escape", U"msgid \"a\"\nmsgstr \"\\303\\244\"\n", PoSplitStep::Declined},
      {"hex escape", U"msgid \"a\"\nmsgstr \"\\x41\"\n", PoSplitStep::Declined},
      {"empty msgid", U"msgid \"\"\nmsgstr \"h\"\n", PoSplitStep::Declined},
      {"bell in msgid", U"msgid \"a\\a\"\nmsgstr \"b\"\n", PoSplitStep::Declined},
      {"nul in msgstr", std::u32string(U"msgid \"a\"\nmsgstr \"") + U'\0' + U"\"\n", PoSplitStep::Declined},
      // A byte the charset did not decode, kept as a lone surrogate.
      {"undecodable byte", U"msgid \"a\"\nmsgstr \"\xDC80\"\n", PoSplitStep::Declined},
      {"id marker", U"#. varno-unit-id-v1:6162\nmsgid \"a\"\nmsgstr \"b\"\n", PoSplitStep::Declined},
      {"unknown line after", U"msgid \"a\"\nmsgstr \"b\"\nfoo\n", PoSplitStep::Declined},
      {"blank lines", U"\n\r\n\n", PoSplitStep::Blanks},
      {"cut in a string", U"msgid \"a\"\nmsgstr \"b", PoSplitStep::NeedMore, false},
      {"cut after the fields", U"msgid \"a\"\nmsgstr \"b\"\n", PoSplitStep::NeedMore, false},
      {"cut in a crlf", U"msgid \"a\"\nmsgstr \"b\"\r", PoSplitStep::NeedMore, false},
      {"cut in the next keyword", U"msgid \"a\"\nmsgstr \"b\"\nmsgi", PoSplitStep::NeedMore, false},
  };
  for (const StepCase& c : cases) {
    PoPlainEntry entry;
    EXPECT_EQ(split(c.text, entry, c.eof), c.step) << c.name;
  }
}

TEST(PoRegenSplit, DecodesTheFieldsAndPlacesTheEntry) {
  const std::u32string text =
      U"#: f.c:1\r\nmsgctxt \"m\u00E9\"\r\nmsgid \"\"\r\n\"Tab\\t\\\"q\\\" \\\\ \"\r\n\"two\"\r\n"
      U"msgstr \"\U0001F600\\n\"\r\n\r\n\r\nmsgid \"next\"\n";
  PoPlainEntry entry;
  ASSERT_EQ(split(text, entry), PoSplitStep::Entry);
  EXPECT_TRUE(entry.has_context);
  // Fields come out as UTF-8 whatever the width of the input, so this context has 3 bytes but 2
  // characters.
  EXPECT_EQ(entry.context, "m\xC3\xA9");
  EXPECT_EQ(entry.context_chars, 2u);
  EXPECT_EQ(entry.msgid, "Tab\t\"q\" \\ two");
  EXPECT_EQ(entry.msgstr, "\xF0\x9F\x98\x80\n");
  EXPECT_EQ(text.substr(entry.msgstr_end, 4), U"\r\n\r\n");
  // The entry's end lies past the blank lines that follow it, right where the next entry opens.
  EXPECT_EQ(text.substr(entry.end, 5), U"msgid");
  // Lines are counted from 0 at the start of the text: msgid is on the third line and msgstr on
  // the sixth.
  EXPECT_EQ(entry.msgid_line, 2u);
  EXPECT_EQ(entry.translation_line, 5u);
  // Six lines of the entry and two blank ones.
  EXPECT_EQ(entry.newlines, 8u);
  // The length in front keeps context and msgid apart: "m" with "ab" gives "1:mab", "ma" with "b"
  // gives "2:mab".
  EXPECT_EQ(varno::po_definition_key(entry), "2:m\xC3\xA9Tab\t\"q\" \\ two");
}

TEST(PoRegenSplit, ReadsEveryWidthOfText) {
  // Each unsigned char is taken as one code point, so 0xE4 becomes the two UTF-8 bytes C3 A4.
  const std::basic_string<unsigned char> latin{'m', 's', 'g', 'i', 'd', ' ', '"', 0xE4, '"', '\n',
                                               'm', 's', 'g', 's', 't', 'r', ' ', '"', 0xFC, '"', '\n'};
  PoPlainEntry entry;
  ASSERT_EQ(varno::po_split_plain(std::basic_string_view<unsigned char>(latin), 0, true, kWide, entry),
            PoSplitStep::Entry);
  EXPECT_EQ(entry.msgid, "\xC3\xA4");
  const std::u16string wide = u"msgid \"\u4E2D\"\nmsgstr \"\u6587\"\n";
  // The same entry object is filled a second time, so a split must replace what an earlier one
  // left in it.
  ASSERT_EQ(varno::po_split_plain(std::u16string_view(wide), 0, true, kWide, entry), PoSplitStep::Entry);
  EXPECT_EQ(entry.msgstr, "\xE6\x96\x87");
}

TEST(PoRegenSplit, DeclinesAnEntryLongerThanTheLimit) {
  const std::u32string text = U"msgid \"a\"\nmsgstr \"" + std::u32string(64, U'x') + U"\"\n";
  PoPlainEntry entry;
  // The text is 10 + 8 + 64 + 2 = 84 characters long; a limit of 84 still takes it, 83 does not.
  EXPECT_EQ(split(text, entry, true, text.size()), PoSplitStep::Entry);
  EXPECT_EQ(split(text, entry, true, text.size() - 1), PoSplitStep::Declined);
}


TEST(PoRegenPass, ClaimsIdsAndStopsAtARedefinition) {
  PoRegenPass pass;
  const std::u32string text = std::u32string(
      U"msgid \"a\"\nmsgstr \"1\"\n\n"
      U"msgctxt \"\"\nmsgid \"a\"\nmsgstr \"2\"\n\n"
      U"msgctxt \"c\"\nmsgid \"a\"\nmsgstr \"3\"\n\n"
      U"msgid \"a\"\nmsgstr \"4\"\n");
  auto scanned = pass.scan(std::u32string_view(text), 0, true, 10, 0, 100);
  ASSERT_TRUE(scanned.ok());
  const auto& scan = scanned.value();
  ASSERT_EQ(scan.records.size(), 3u);
  // An empty context is a definition of its own but gives the id of no context.
  EXPECT_EQ(scan.records[0].unit_id, "a");
  EXPECT_EQ(scan.records[1].unit_id, "a#2");
  // The literal is split because a hex escape runs on over hex digits: "\x04a" would be the single
  // character 0x4A.
  EXPECT_EQ(scan.records[2].unit_id, "c\x04" "a");
  EXPECT_EQ(scan.records[2].msgstr, "3");
  EXPECT_EQ(scan.records[0].line_after, 13u);
  // Three lines for the first entry and four each for the next two: 10 + 3 + 4 + 4 = 21.
  EXPECT_EQ(scan.line_number, 21u);
  EXPECT_EQ(scan.entry_index, 3u);
  EXPECT_FALSE(scan.need_more);
  // The fourth redefines the first; the caller names it with the first's msgstr line.
  EXPECT_EQ(text.substr(scan.at, 7), U"msgid \"");
  // "-a" is the key of msgid "a" without a context. As it is already claimed, the line stored
  // first comes back and the 99 is not used.
  auto first = pass.claim_definition("-a", 99);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first.value(), std::optional<std::uint64_t>(12));
  // "a" and "a#2" were given out by the scan, so the next free suffix is 3.
  auto made = pass.unique_id("a");
  ASSERT_TRUE(made.ok());
  EXPECT_EQ(made.value(), "a#3");
}

TEST(PoRegenPass, WaitsForTextWithinTheLookahead) {
  PoRegenPass::Limits limits;
  limits.lookahead = 64;
  PoRegenPass pass(limits);
  const std::u32string text = U"msgid \"a\"\nmsgstr \"1\"\n\nmsgid \"b\"\nmsgstr \"2\"\n";
  // The text has 43 characters, fewer than the lookahead of 64, so nothing is taken before the end
  // of the file is known, although the first entry looks complete.
  auto scanned = pass.scan(std::u32string_view(text), 0, false, 0, 0, 100);
  ASSERT_TRUE(scanned.ok());
  EXPECT_TRUE(scanned.value().records.empty());
  EXPECT_TRUE(scanned.value().need_more);
  // The same pass reads the same text again. Had the first call claimed "a", this one would stop
  // there as at a redefinition.
  auto whole = pass.scan(std::u32string_view(text), 0, true, 0, 0, 100);
  ASSERT_TRUE(whole.ok());
  EXPECT_EQ(whole.value().records.size(), 2u);
  EXPECT_EQ(whole.value().at, text.size());
}

TEST(PoRegenPass, KeepsIdsUniqueOnceTheStoreIsOnDisk) {
  PoRegenPass::Limits limits;
  limits.registry.max_entries = 4;
  PoRegenPass pass(limits);
  std::u32string text;
  // The contexts run from "a" to "t", twenty ids against a registry limit of 4.
  for (int n = 0; n < 20; ++n) {
    text += U"msgctxt \"" + std::u32string(1, static_cast<char32_t>(U'a' + n)) + U"\"\nmsgid \"x\"\nmsgstr \"\"\n";
  }
  auto scanned = pass.scan(std::u32string_view(text), 0, true, 0, 0, 100);
  ASSERT_TRUE(scanned.ok());
  ASSERT_EQ(scanned.value().records.size(), 20u);
  // The id of the last entry must still be known as taken, so asking for it again gives the suffix
  // 2.
  auto again = pass.unique_id("t\x04x");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.value(), "t\x04x#2");
}

}  // namespace
