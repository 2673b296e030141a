/*
 * Checks how paragraphs are located in raw XML text and how untouched ones keep their source
 * spelling, with a table of inputs and expected results for each.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "varno_office/kept_paragraphs.hpp"

namespace {

using namespace varno_office::kept_paragraphs;

// The table of tests/python/office/test_kept_paragraphs.py: both writers
// find the same paragraphs.
TEST(KeptParagraphs, ParagraphSpans) {
  // A nested paragraph belongs to the outer span and gets none of its own. Tags inside comments,
  // CDATA, processing instructions or quoted attributes do not count. A doctype or unbalanced tags
  // give no result at all, which differs from an empty list.
  const struct {
    std::string text;
    std::optional<std::vector<std::string>> expected;
  } cases[] = {
      {"<w:body><w:p>a</w:p><w:p/></w:body>", std::vector<std::string>{"<w:p>a</w:p>", "<w:p/>"}},
      {"<w:p><w:pPr/><w:pStyle/></w:p>", std::vector<std::string>{"<w:p><w:pPr/><w:pStyle/></w:p>"}},
      {"<w:p>a<w:txbx><w:p>b</w:p></w:txbx>c</w:p><w:p>d</w:p>",
       std::vector<std::string>{"<w:p>a<w:txbx><w:p>b</w:p></w:txbx>c</w:p>", "<w:p>d</w:p>"}},
      {"<w:p w:rsid='1' a=\"x>/y\"\n>t</w:p ><w:p a='/' />",
       std::vector<std::string>{"<w:p w:rsid='1' a=\"x>/y\"\n>t</w:p >", "<w:p a='/' />"}},
      {"<r><!-- <w:p> --><w:p><![CDATA[</w:p>]]><?pi </w:p>?></w:p></r>",
       std::vector<std::string>{"<w:p><![CDATA[</w:p>]]><?pi </w:p>?></w:p>"}},
      {"<!DOCTYPE r [<!ENTITY e 'x'>]><r><w:p/></r>", std::nullopt},
      {"<r></w:p></r>", std::nullopt},
      {"<r><w:p></r>", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto spans = ParagraphSpans(c.text, "w:p");
    ASSERT_EQ(spans.has_value(), c.expected.has_value()) << c.text;
    if (!spans) continue;
    std::vector<std::string> found;
    // Spans are half open, so end is one past the closing bracket.
    for (const auto& [start, end] : *spans) found.push_back(c.text.substr(start, end - start));
    EXPECT_EQ(found, *c.expected) << c.text;
  }
}

TEST(KeptParagraphs, KeepUntouched) {
  // A written paragraph equal to the fresh one gets its source text back, so &apos; returns while
  // the changed B stays. Text outside paragraphs comes from the written version, as a="2" shows.
  // If written equals fresh throughout, the result is nullopt; if the paragraph counts differ,
  // written comes back unchanged.
  const struct {
    std::string source, written, fresh;
    std::optional<std::string> expected;
  } cases[] = {
      {"<r><w:p>&apos;</w:p><w:p>a</w:p></r>", "<r><w:p>'</w:p><w:p>B</w:p></r>", "<r><w:p>'</w:p><w:p>a</w:p></r>",
       "<r><w:p>&apos;</w:p><w:p>B</w:p></r>"},
      {"<r><w:p>&apos;</w:p></r>", "<r><w:p>'</w:p></r>", "<r><w:p>'</w:p></r>", std::nullopt},
      {"<r a='1'><w:p>&apos;</w:p></r>", "<r a=\"2\"><w:p>'</w:p></r>", "<r a=\"1\"><w:p>'</w:p></r>",
       "<r a=\"2\"><w:p>&apos;</w:p></r>"},
      {"<r><w:p/></r>", "<r><w:p/><w:p/></r>", "<r><w:p/></r>", "<r><w:p/><w:p/></r>"},
  };
  for (const auto& c : cases) EXPECT_EQ(KeepUntouched(c.source, c.written, c.fresh, "w:p"), c.expected) << c.source;
}

}  // namespace
