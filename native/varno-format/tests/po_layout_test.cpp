/*
 * Lays out single entries as PO text and compares the whole output, so a changed break, prefix or
 * field order shows at once. The layout helper starts from an empty string, which append_po_layout
 * extends.
 */
#include "varno/po_layout.hpp"

#include <gtest/gtest.h>

namespace {

using varno::PoLayoutEntry;

std::string layout(const PoLayoutEntry& entry) {
  std::string out;
  varno::append_po_layout(out, entry, varno::ascii_po_char_classes());
  return out;
}

TEST(PoLayout, WrapsAtBlanksAndHyphensAndKeepsCommentsWhole) {
  PoLayoutEntry entry;
  entry.msgctxt = "menu";
  entry.msgid =
      "The state-of-the-art end-to-end wrapping keeps well-known words -- and em--dashes -- apart from each other";
  entry.msgstr = "Kurz";
  entry.tcomment = "one\n\ntwo";
  entry.occurrences.assign(4, {"src/some-long-path/file-name.c", "12"});
  entry.flags = {"fuzzy", "c-format"};
  // The first msgid piece has 75 characters, 77 with its quotes; "dashes" would bring it to 83.
  // Two references make a line of 70, a third would make 104.
  EXPECT_EQ(layout(entry),
            "# one\n#\n# two\n"
            "#: src/some-long-path/file-name.c:12 src/some-long-path/file-name.c:12\n"
            "#: src/some-long-path/file-name.c:12 src/some-long-path/file-name.c:12\n"
            "#, fuzzy, c-format\nmsgctxt \"menu\"\nmsgid \"\"\n"
            "\"The state-of-the-art end-to-end wrapping keeps well-known words -- and em--\"\n"
            "\"dashes -- apart from each other\"\nmsgstr \"Kurz\"\n");
}

TEST(PoLayout, ObsoleteEntriesAndPreviousStrings) {
  PoLayoutEntry entry;
  entry.msgid = "a\nb";
  entry.msgstr = "x";
  entry.obsolete = true;
  entry.previous_msgid = "old";
  EXPECT_EQ(layout(entry), "#~| msgid \"old\"\n#~ msgid \"\"\n#~ \"a\\n\"\n#~ \"b\"\n#~ msgstr \"x\"\n");
}

TEST(PoLayout, TextwrapChunks) {
  // The pieces joined give the input again: blanks that no longer fit after "ab-cd" open the next
  // line instead of being dropped.
  const auto lines = varno::wrap_po_text("ab-cd  ef-gh x--y", 6, "", false, varno::ascii_po_char_classes());
  EXPECT_EQ(lines, (std::vector<std::string>{"ab-cd", "  ef-", "gh x--", "y"}));
}

TEST(PoLayout, LongStringLinesBecomeContinuationLines) {
  PoLayoutEntry entry;
  entry.msgid = std::string(16385, 'x');
  const std::string out = layout(entry);
  // Without any break point the string is cut after 16384 characters.
  EXPECT_EQ(out, "msgid \"\"\n\"" + std::string(16384, 'x') + "\"\n\"x\"\nmsgstr \"\"\n");
}

}  // namespace
