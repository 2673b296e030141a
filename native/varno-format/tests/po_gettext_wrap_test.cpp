#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "varno/po_gettext_wrap.hpp"

namespace {

using Lines = std::vector<std::string>;

Lines lines(const std::string& keyword, const Lines& pieces, int width) {
  return varno::po_gettext_string_lines(keyword, pieces, width, "UTF-8");
}

TEST(PoGettextWrap, LaysOutAsMsgcat) {
  // Fits on the keyword's line; an empty string stays there too.
  EXPECT_EQ(lines("msgstr", {"Offen"}, 79), (Lines{"msgstr \"Offen\""}));
  EXPECT_EQ(lines("msgstr", {""}, 20), (Lines{"msgstr \"\""}));
  // Too wide for the keyword's line but not for one of its own.
  EXPECT_EQ(lines("msgstr", {"Algerisches Arabisch"}, 20), (Lines{"msgstr \"\"", "\"Algerisches \"", "\"Arabisch\""}));
  EXPECT_EQ(lines("msgid", {"Algerian Arabic"}, 20), (Lines{"msgid \"\"", "\"Algerian Arabic\""}));
  // A word without a break in it stays on the keyword's line, however wide.
  EXPECT_EQ(lines("msgstr", {"Cerkiewnosłowiański"}, 20), (Lines{"msgstr \"Cerkiewnosłowiański\""}));
  // Several pieces: an empty first line, then each piece on its own lines.
  EXPECT_EQ(lines("msgstr[1]", {"eins\n", "zwei"}, 79), (Lines{"msgstr[1] \"\"", "\"eins\\n\"", "\"zwei\""}));
  // A break after a blank may come before an escaped quote, never inside an escape.
  EXPECT_EQ(lines("msgid", {"effect if the \"no-position\" option"}, 20),
            (Lines{"msgid \"\"", "\"effect if the \"", "\"\\\"no-position\\\" \"", "\"option\""}));
  EXPECT_EQ(lines("msgid", {"a\tb\x01"}, 79), (Lines{"msgid \"a\\tb\\001\""}));
}

TEST(PoGettextWrap, BreakOpportunitiesSkipEscapes) {
  const std::vector<bool> breaks = varno::po_gettext_break_opportunities("by \\\"x\\\" \\n", "UTF-8");
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < breaks.size(); ++i) {
    if (breaks[i]) at.push_back(i);
  }
  EXPECT_EQ(at, (std::vector<std::size_t>{3, 9}));
}

}  // namespace
