/*
 * Sends PO catalogs through an exchange file, XLIFF or TMX, and back, and compares the entries
 * read at both ends. Each round trip writes a source file, calls convert_po_to_interchange and
 * then convert_interchange_to_po, and leaves the verdict to entries_of and expect_same_catalog.
 * The steps are joined by files on disk, so a conversion is asserted before the next step reads
 * its output. Two further tests look at a conversion that must fail and at scan_unit_po_data,
 * which picks the PO fields out of a unit's XML.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "varno/po_interchange.hpp"

namespace {

// The process id keeps test processes running side by side apart. Within one process both formats
// reuse the same names, one after the other.
std::string temp_path(const std::string& name) {
  return (testing::TempDir().empty() ? std::string("/tmp/") : testing::TempDir()) + "po_ix_" +
         std::to_string(::getpid()) + "_" + name;
}

// The temporary stream closes at the end of the statement, so the text is written out before a
// converter opens the path.
void write_file(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// This returns a value, so gtest's ASSERT macros, which need a void function, cannot be used here.
// A read error is recorded as a failure and ends the list early.
std::vector<varno::PoEntry> entries_of(const std::string& path) {
  auto opened = varno::PoInput::open(path);
  EXPECT_TRUE(opened.ok());
  std::vector<varno::PoEntry> out;
  while (true) {
    auto next = (*opened.value)->next_entry();
    EXPECT_TRUE(next.ok()) << (next.ok() ? "" : next.error->message);
    // An ok result whose inner value is empty marks the end of the catalog.
    if (!next.ok() || !*next.value) break;
    out.push_back(std::move(**next.value));
  }
  return out;
}

void expect_same_catalog(const std::vector<varno::PoEntry>& a, const std::vector<varno::PoEntry>& b) {
  // Equal sizes keep b[i] in range below. A failure here leaves only this helper; the calling test
  // goes on.
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].msgid, b[i].msgid);
    EXPECT_EQ(a[i].msgctxt, b[i].msgctxt);
    EXPECT_EQ(a[i].msgid_plural, b[i].msgid_plural);
    // The header's fields come back in key order.
    if (!a[i].msgid.empty()) EXPECT_EQ(a[i].msgstr, b[i].msgstr) << a[i].msgid;
    EXPECT_EQ(a[i].plural_msgstrs, b[i].plural_msgstrs) << a[i].msgid;
    EXPECT_EQ(a[i].flags, b[i].flags) << a[i].msgid;
    EXPECT_EQ(a[i].translator_comments, b[i].translator_comments) << a[i].msgid;
    EXPECT_EQ(a[i].extracted_comments, b[i].extracted_comments) << a[i].msgid;
    EXPECT_EQ(a[i].references, b[i].references) << a[i].msgid;
    EXPECT_EQ(a[i].previous, b[i].previous) << a[i].msgid;
  }
}

// Six entries counting the header. "x[1]" is a plain msgid that ends like a plural index and must
// not come back as a plural form.
constexpr const char* kPo =
    "# header note\n"
    "msgid \"\"\n"
    "msgstr \"\"\n"
    "\"Project-Id-Version: demo\\n\"\n"
    "\"Language: de\\n\"\n"
    "\"Plural-Forms: nplurals=2; plural=(n != 1);\\n\"\n"
    "\"Content-Type: text/plain; charset=UTF-8\\n\"\n"
    "\"Content-Transfer-Encoding: 8bit\\n\"\n"
    "\n"
    "# translator <one> & \"two\"\n"
    "#. extracted\n"
    "#: src/a.c:12 src/b.c\n"
    "#, fuzzy, c-format\n"
    "#| msgid \"old %d\"\n"
    "msgid \"Hello %d\"\n"
    "msgstr \"Hallo %d\"\n"
    "\n"
    "msgctxt \"menu\"\n"
    "msgid \"Open\"\n"
    "msgstr \"\\303\\226ffnen\"\n"
    "\n"
    "#. only form 1 translated\n"
    "msgid \"file\"\n"
    "msgid_plural \"files\"\n"
    "msgstr[0] \"Datei\"\n"
    "msgstr[1] \"Dateien\"\n"
    "\n"
    "msgid \"x[1]\"\n"
    "msgstr \"bracket\"\n"
    "\n"
    "msgid \"untranslated\"\n"
    "msgstr \"\"\n";

class PoThroughInterchange : public testing::TestWithParam<varno::PoInterchangeFormat> {};

TEST_P(PoThroughInterchange, GivesTheSameCatalogBack) {
  const std::string po = temp_path("in.po"), xml = temp_path("mid.xml"), back = temp_path("back.po");
  write_file(po, kPo);
  // The way back takes a flag where the way out takes the enum, so Tmx is passed as false.
  const bool xliff = GetParam() == varno::PoInterchangeFormat::Xliff;
  auto there = varno::convert_po_to_interchange(po, xml, std::nullopt, std::nullopt, varno::PoMode::Gettext, GetParam());
  ASSERT_TRUE(there.ok()) << there.error().message;
  // This counts units, not entries: the header is left out and a plural gives one unit per form,
  // so Hello, Open, file twice, x[1] and untranslated make 6.
  EXPECT_EQ(there.value(), 6u);
  auto again = varno::convert_interchange_to_po(xml, back, xliff, std::nullopt, std::nullopt, varno::ReaderMode::Full);
  ASSERT_TRUE(again.ok()) << again.error().message;
  // Both forms of "file" are one entry again, which makes 5, still without the header.
  EXPECT_EQ(again.value(), 5u);
  expect_same_catalog(entries_of(back), entries_of(po));
  // expect_same_catalog passes over the header's msgstr, so one of its fields is looked up in the
  // written text instead.
  const std::string text = read_file(back);
  EXPECT_NE(text.find("\"Project-Id-Version: demo\\n\""), std::string::npos) << text;
  EXPECT_NE(text.find("# header note\n"), std::string::npos) << text;
  for (const auto& path : {po, xml, back}) std::remove(path.c_str());
}

TEST_P(PoThroughInterchange, KeepsContextsAndEveryForm) {
  // An empty context apart from none, a context with an empty msgid, and a
  // form past the catalog's count, which the exchange file keeps and only
  // the catalog written back leaves out.
  const std::string po = temp_path("ctx.po"), xml = temp_path("ctx.xml"), back = temp_path("ctx-back.po");
  write_file(po,
             "msgid \"\"\nmsgstr \"\"\n\"Content-Type: text/plain; charset=UTF-8\\n\"\n"
             "\"Language: de\\n\"\n\"Plural-Forms: nplurals=2; plural=(n != 1);\\n\"\n\n"
             "msgctxt \"\"\nmsgid \"x\"\nmsgstr \"leer\"\n\n"
             "msgid \"x\"\nmsgstr \"keiner\"\n\n"
             "msgctxt \"c\"\nmsgid \"\"\nmsgstr \"z\"\n\n"
             "msgid \"f\"\nmsgid_plural \"fs\"\nmsgstr[0] \"F\"\nmsgstr[1] \"Fs\"\nmsgstr[2] \"DRITTE\"\n");
  const bool xliff = GetParam() == varno::PoInterchangeFormat::Xliff;
  auto there = varno::convert_po_to_interchange(po, xml, std::nullopt, std::nullopt, varno::PoMode::Gettext, GetParam());
  ASSERT_TRUE(there.ok()) << there.error().message;
  // Three single messages and three forms of "f" make 6 units; the form past nplurals is counted
  // too.
  EXPECT_EQ(there.value(), 6u);
  EXPECT_NE(read_file(xml).find(">DRITTE<"), std::string::npos);
  auto again = varno::convert_interchange_to_po(xml, back, xliff, std::nullopt, std::nullopt, varno::ReaderMode::Full);
  ASSERT_TRUE(again.ok()) << again.error().message;
  std::vector<varno::PoEntry> expected = entries_of(po);
  // Five entries with the header; "f" comes last, which is what back() relies on.
  ASSERT_EQ(expected.size(), 5u);
  // With nplurals=2 only the indexes 0 and 1 are written back, so the form with key 2 is taken out
  // of the expectation.
  expected.back().plural_msgstrs.erase(2);
  expect_same_catalog(entries_of(back), expected);
  for (const auto& path : {po, xml, back}) std::remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Formats, PoThroughInterchange,
                         testing::Values(varno::PoInterchangeFormat::Xliff, varno::PoInterchangeFormat::Tmx));

TEST(PoInterchange, HeaderCommentMustBeXmlText) {
  const std::string po = temp_path("vt.po"), xml = temp_path("vt.xlf");
  // A file left from an earlier run would make the access check below fail, so the target is
  // cleared first.
  std::remove(xml.c_str());
  write_file(po, "# a\vb\nmsgid \"\"\nmsgstr \"\"\n");
  auto result = varno::convert_po_to_interchange(po, xml, std::nullopt, std::nullopt, varno::PoMode::Gettext,
                                                 varno::PoInterchangeFormat::Xliff);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "PO header comment contains U+000B, which is not permitted in XML 1.0");
  // A non-zero result means there is no such file: the refused conversion must leave nothing at
  // the output path.
  EXPECT_NE(::access(xml.c_str(), F_OK), 0);
  std::remove(po.c_str());
}

TEST(UnitPoDataScan, ReadsTheVocabulary) {
  // Attribute values are matched after trimming and without regard to case, and "type" wins over
  // "prop-type": the first prop gives the context, not the msgid.
  auto data = varno::scan_unit_po_data(
      "<f><trans-unit id='a' restype='x-gettext-domain-header'><segment/>"
      "<prop type=' X-PO-Msgctxt ' prop-type='x-po-msgid'>menu</prop>"
      "<prop type='x-po-flags'>c-format, ,fuzzy</prop>"
      "<context context-type='x-po-references'>a.c:1, b,c.c:2</context>"
      "<context context-type='x-po-previous'>a\n\nb\n</context>"
      "<context context-type='x-po-plural-index'> 1</context>"
      "<note from='po-translator'>t</note><note from='po-translator'>t</note><note>t</note>"
      "<note>a<prop type='x-po-msgctxt'>b</prop>c</note></trans-unit></f>");
  ASSERT_TRUE(data.ok()) << data.error().message;
  const varno::UnitPoData& d = data.value();
  EXPECT_EQ(d.msgctxt, "menu");
  EXPECT_EQ(d.flags, (std::vector<std::string>{"c-format", "fuzzy"}));
  // Items are joined with ", "; a comma inside a file name stays.
  EXPECT_EQ(d.references, (std::vector<varno::PoReference>{{"a.c", "1"}, {"b,c.c", "2"}}));
  EXPECT_EQ(d.previous, (std::vector<std::string>{"a", "", "b"}));
  // The blank before the 1 makes the index unreadable, and it counts as absent.
  EXPECT_EQ(d.plural_index, std::nullopt);
  // The repeated translator note is kept once, and the plain note with the same text does not turn
  // up among the extracted comments.
  EXPECT_EQ(d.translator_comments, (std::vector<std::string>{"t"}));
  // Text of a nested element joins the note around it, while the context stays "menu".
  EXPECT_EQ(d.extracted_comments, (std::vector<std::string>{"abc"}));
  EXPECT_FALSE(d.header);  // the segment's tag decides last
  auto bad = varno::scan_unit_po_data("<f><prop type='x-po-msgid'>&#1;</prop></f>");
  EXPECT_FALSE(bad.ok());
}

}  // namespace
