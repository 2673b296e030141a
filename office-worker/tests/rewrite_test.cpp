#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <sstream>
#include <string>

#include "varno_office/extraction.hpp"
#include "varno_office/inline_codes.hpp"
#include "varno_office/reinsertion.hpp"

namespace {

using namespace varno_office;
using namespace varno_office::reinsertion;

constexpr const char* kW = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
constexpr const char* kA = "http://schemas.openxmlformats.org/drawingml/2006/main";

std::unique_ptr<packaging::XmlPart> Load(const std::string& xml) {
  auto part = std::make_unique<packaging::XmlPart>();
  const auto result = part->document.load_string(xml.c_str(), pugi::parse_default | pugi::parse_ws_pcdata |
                                                                   pugi::parse_declaration);
  EXPECT_TRUE(result) << result.description();
  return part;
}

std::string Docx(const std::string& body) {
  return std::string("<w:document xmlns:w=\"") + kW + "\"><w:body>" + body + "</w:body></w:document>";
}

std::string Pptx(const std::string& body) {
  return std::string("<p:sld xmlns:p=\"urn:p\" xmlns:a=\"") + kA + "\"><p:txBody>" + body + "</p:txBody></p:sld>";
}

std::string Raw(const pugi::xml_node node) {
  std::ostringstream out;
  node.print(out, "", pugi::format_raw);
  return out.str();
}

TEST(BoundedWriter, AcceptsExactlyTheLimit) {
  std::string sink;
  StringSink into(sink);
  BoundedWriter writer("part.xml", 5, &into);
  writer.write("abc", 3);
  writer.write("de", 2);
  try {
    writer.write("f", 1);
    FAIL();
  } catch (const OfficeReinsertionException& error) {
    EXPECT_STREQ(error.what(), "Office rewritten XML part exceeds max_unit_bytes: part.xml");
  }
  EXPECT_EQ(sink, "abcde");
}

TEST(Serialize, RefusesCharactersXmlCannotHold) {
  const auto part = Load(Docx("<w:p><w:r><w:t>ok</w:t></w:r></w:p>"));
  part->document.select_node("//w:t").node().first_child().set_value("bad \x01");
  std::string out;
  StringSink into(out);
  try {
    SaveBounded(*part, into, "word/document.xml", 1'000'000);
    FAIL();
  } catch (const OfficeReinsertionException& error) {
    EXPECT_STREQ(error.what(), "Unable to serialize Office XML part: word/document.xml");
  }
}

TEST(Serialize, WritesThePrologueAsThePartHadIt) {
  const struct {
    const char* bytes;
    bool utf8;
  } cases[] = {
      {"<?xml version='1.0' encoding='UTF-8' standalone='yes'?>\r\n", true},
      {"\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>", true},
      {"", true},
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>", false},
  };
  for (const auto& c : cases) {
    const std::string bytes = std::string(c.bytes) + Docx("<w:p/>");
    const std::optional<std::string> prologue = packaging::Utf8Prologue(bytes);
    ASSERT_EQ(prologue.has_value(), c.utf8) << c.bytes;
    if (!c.utf8) continue;
    EXPECT_EQ(*prologue, c.bytes);
    const auto part = Load(bytes.substr(bytes.starts_with("\xEF") ? 3 : 0));
    part->prologue = prologue;
    std::string out;
    StringSink into(out);
    SaveBounded(*part, into, "p", 1'000'000);
    EXPECT_EQ(out, bytes) << c.bytes;
  }
}

// A translation without codes goes to the run without formatting of its own,
// not to the bold word the paragraph opens with.
TEST(ReplaceDocxParagraph, PlainRunTakesTheTranslation) {
  const auto part = Load(Docx("<w:p><w:r><w:rPr><w:b/></w:rPr><w:t>A</w:t></w:r><w:r><w:t>B</w:t></w:r></w:p>"));
  const pugi::xml_node p = part->document.select_node("//w:p").node();
  ReplaceDocxParagraph(p, "xy");
  EXPECT_EQ(Raw(p), "<w:p><w:r><w:rPr><w:b/></w:rPr><w:t></w:t></w:r><w:r><w:t xml:space=\"preserve\">xy</w:t></w:r></w:p>");
}

TEST(ReplaceDocxParagraph, TabsAndBreaksAreNeverDoubled) {
  const struct {
    const char* body;
    const char* translation;
    const char* expected;
  } cases[] = {
      // The translation keeps the paragraph's tab: its pieces go on either
      // side of it, into the text elements as they stand.
      {"<w:r><w:t>A</w:t><w:tab/><w:t>B</w:t></w:r>", "x\ty", "<w:r><w:t>x</w:t><w:tab/><w:t>y</w:t></w:r>"},
      // A page break keeps its kind where the translation keeps the break.
      {"<w:r><w:t>A</w:t></w:r><w:r><w:br w:type=\"page\"/></w:r><w:r><w:t>B</w:t><w:t>C</w:t></w:r>", "x\ny",
       "<w:r><w:t>x</w:t></w:r><w:r><w:br w:type=\"page\"/></w:r><w:r><w:t>y</w:t><w:t></w:t></w:r>"},
      // The translation drops the tab: the tab element goes too.
      {"<w:r><w:t>A</w:t><w:tab/><w:t>B</w:t></w:r>", "x y",
       "<w:r><w:t xml:space=\"preserve\">x y</w:t><w:t></w:t></w:r>"},
      // Text after a tab that has no text element to hold it.
      {"<w:r><w:t>A</w:t><w:tab/></w:r>", "x\ty",
       "<w:r><w:t xml:space=\"preserve\">x</w:t><w:tab/><w:t xml:space=\"preserve\">y</w:t></w:r>"},
      // Breaks and tabs the source did not have become elements, never raw characters.
      {"<w:r><w:t>A</w:t></w:r>", "x\n\ny\t",
       "<w:r><w:t xml:space=\"preserve\">x</w:t><w:br/><w:br/><w:t xml:space=\"preserve\">y</w:t><w:tab/></w:r>"},
      {"<w:pPr/>", "x\ny", "<w:pPr/><w:r><w:t xml:space=\"preserve\">x</w:t><w:br/><w:t xml:space=\"preserve\">y</w:t></w:r>"},
      // Tab-stop definitions are formatting and stay; a translation as long
      // as the text takes the text element as it stands.
      {"<w:pPr><w:tabs><w:tab w:val=\"left\" w:pos=\"720\"/></w:tabs></w:pPr><w:r><w:t>A</w:t></w:r>", "x",
       "<w:pPr><w:tabs><w:tab w:val=\"left\" w:pos=\"720\"/></w:tabs></w:pPr><w:r><w:t>x</w:t></w:r>"},
  };
  for (const auto& c : cases) {
    const auto part = Load(Docx(std::string("<w:p>") + c.body + "</w:p>"));
    const pugi::xml_node p = part->document.select_node("//w:p").node();
    ReplaceDocxParagraph(p, c.translation);
    EXPECT_EQ(Raw(p), std::string("<w:p>") + c.expected + "</w:p>") << c.body;
    EXPECT_EQ(extraction::DocxParagraphText(p), c.translation) << c.body;
  }
}

TEST(ReplaceDocxParagraph, HyperlinksKeepTheirTextOnlyWhereTheTranslationRepeatsIt) {
  const std::string link = "<w:hyperlink w:anchor=\"m\"><w:r><w:rPr><w:u/></w:rPr><w:t>Manual</w:t></w:r></w:hyperlink>";
  const struct {
    const char* body_before;
    const char* body_after;
    const char* translation;
    const char* expected;
  } cases[] = {
      // The link text stands in the translation: the link keeps it, the rest goes around it.
      {"<w:r><w:t>See the </w:t></w:r>", "<w:r><w:t> now.</w:t></w:r>", "Lies das Manual jetzt.",
       "<w:r><w:t xml:space=\"preserve\">Lies das </w:t></w:r>"
           "<w:hyperlink w:anchor=\"m\"><w:r><w:rPr><w:u/></w:rPr><w:t>Manual</w:t></w:r></w:hyperlink>"
           "<w:r><w:t xml:space=\"preserve\"> jetzt.</w:t></w:r>"},
      // No run before the link: the text before it gets a new one.
      {"", "<w:r><w:t> here</w:t></w:r>", "Siehe Manual hier",
       "<w:r><w:t xml:space=\"preserve\">Siehe </w:t></w:r>"
       "<w:hyperlink w:anchor=\"m\"><w:r><w:rPr><w:u/></w:rPr><w:t>Manual</w:t></w:r></w:hyperlink>"
       "<w:r><w:t xml:space=\"preserve\"> hier</w:t></w:r>"},
      // The link text is not in the translation: the translation goes into the first plain run, and the
      // link, holding none of it, stands after it, emptied.
      {"<w:r><w:t>See the </w:t></w:r>", "<w:r><w:t>.</w:t></w:r>", "Siehe Handbuch.",
       "<w:r><w:t xml:space=\"preserve\">Siehe Handbuch.</w:t></w:r><w:r><w:t></w:t></w:r>"
       "<w:hyperlink w:anchor=\"m\"/>"},
  };
  for (const auto& c : cases) {
    const auto part = Load(Docx(std::string("<w:p>") + c.body_before + link + c.body_after + "</w:p>"));
    const pugi::xml_node p = part->document.select_node("//w:p").node();
    ReplaceDocxParagraph(p, c.translation);
    EXPECT_EQ(Raw(p), std::string("<w:p>") + c.expected + "</w:p>") << c.translation;
    EXPECT_EQ(extraction::DocxParagraphText(p), c.translation);
  }
  // A paragraph that is one link stays one.
  const auto part = Load(Docx("<w:p>" + link + "</w:p>"));
  const pugi::xml_node p = part->document.select_node("//w:p").node();
  ReplaceDocxParagraph(p, "Handbuch");
  EXPECT_EQ(Raw(p), "<w:p><w:hyperlink w:anchor=\"m\"><w:r><w:rPr><w:u/></w:rPr><w:t xml:space=\"preserve\">Handbuch</w:t>"
                    "</w:r></w:hyperlink></w:p>");
}

TEST(ReplaceDocxParagraph, NestedParagraphsAreLeftToTheirOwnUnit) {
  const auto part = Load(Docx("<w:p><w:r><w:txbxContent><w:p><w:r><w:t>inner</w:t></w:r></w:p></w:txbxContent></w:r>"
                              "<w:r><w:t>outer</w:t></w:r></w:p>"));
  TranslationMap translations;
  translations.Set("docx:body:p/0", "OUTER");
  translations.Set("docx:body:p/1", "INNER");
  MatchedSet matched;
  std::vector<OfficeWarning> warnings;
  RewritePart(part->document, "word/document.xml", "docx", translations, matched, OfficeOptions{}, warnings);
  const auto paragraphs = extraction::DocxParagraphs(part->document);
  EXPECT_EQ(extraction::DocxParagraphText(paragraphs[0]), "OUTER");
  EXPECT_EQ(extraction::DocxParagraphText(paragraphs[1]), "INNER");
  EXPECT_EQ(matched.size(), 2u);
}

TEST(ReplacePptxParagraph, LinesBecomeRunsAroundFields) {
  const auto part = Load(Pptx("<a:p><a:pPr/><a:r><a:rPr b=\"1\"/><a:t>one</a:t></a:r><a:fld id=\"f\"><a:t>3</a:t></a:fld>"
                              "<a:r><a:t>two</a:t></a:r><a:endParaRPr/></a:p>"));
  const pugi::xml_node p = part->document.select_node("//a:p").node();
  ReplacePptxParagraph(p, "X\nY");
  EXPECT_EQ(Raw(p),
            "<a:p><a:pPr/><a:r><a:t xml:space=\"preserve\">X</a:t></a:r><a:br/>"
            "<a:r><a:t xml:space=\"preserve\">Y</a:t></a:r><a:fld id=\"f\"><a:t>3</a:t></a:fld>"
            "<a:endParaRPr/></a:p>");
  ReplacePptxParagraph(p, "");
  EXPECT_EQ(extraction::PptxParagraphText(p), "");
  ReplacePptxParagraph(p, "end\n");
  EXPECT_EQ(extraction::PptxParagraphText(p), "end\n");
}

TEST(ReplacePptxParagraph, NoRunsNoEndProperties) {
  const auto part = Load(Pptx("<a:p><a:pPr/></a:p>"));
  const pugi::xml_node p = part->document.select_node("//a:p").node();
  ReplacePptxParagraph(p, "new");
  EXPECT_EQ(Raw(p), "<a:p><a:pPr/><a:r><a:t xml:space=\"preserve\">new</a:t></a:r></a:p>");
}

TEST(Containers, DocxAndPptx) {
  EXPECT_EQ(extraction::DocxContainer("word/document.xml"), "body");
  EXPECT_EQ(extraction::DocxContainer("word/header2.xml"), "header/2");
  EXPECT_EQ(extraction::DocxContainer("word/footer10.xml"), "footer/10");
  EXPECT_EQ(extraction::DocxContainer("word/comments.xml"), "comment");
  EXPECT_EQ(extraction::DocxContainer("word/footnotes.xml"), "footnotes");
  EXPECT_EQ(extraction::PptxContainer("ppt/slides/slide3.xml"), "slide/3");
  EXPECT_EQ(extraction::PptxContainer("ppt/slides/slide03.xml"), "slide/3");
  EXPECT_EQ(extraction::PptxContainer("ppt/notesSlides/notesSlide3.xml"), "slide/3:notes");
  EXPECT_EQ(extraction::PptxContainer("ppt/slideLayouts/slideLayout2.xml"), "layout/slideLayout2");
  EXPECT_EQ(extraction::PptxContainer("ppt/notesMasters/notesMaster1.xml"), "notes-master/notesMaster1");
  EXPECT_EQ(extraction::PptxContainer("docProps/core.xml"), "metadata/core");
  EXPECT_EQ(extraction::PptxContainer("other/thing.xml"), "thing");
  EXPECT_EQ(extraction::PptxArea("ppt/comments/other.xml"), "");
  EXPECT_EQ(extraction::PptxArea("docProps/custom.xml"), "document_metadata");
}

TEST(Containers, PartsSharingALabel) {
  const packaging::PartList parts{"ppt/slides/slide01.xml", "ppt/slides/slide1.xml", "ppt/slides/slide001.xml",
                                  "ppt/notesSlides/notesSlide1.xml", "ppt/notesSlides/notesSlide01.xml",
                                  "ppt/slides/absent.xml"};
  packaging::NameSet names(parts.begin(), parts.end() - 1);
  names.insert("ppt/x/slide/slide1.xml");
  const extraction::ContainerMap containers = extraction::PptxContainers(parts, names);
  EXPECT_EQ(containers.at("ppt/slides/slide01.xml"), "slide/1");
  EXPECT_EQ(containers.at("ppt/slides/slide1.xml"), "slide/slide1");
  EXPECT_EQ(containers.at("ppt/slides/slide001.xml"), "slide/slide001");
  EXPECT_EQ(containers.at("ppt/notesSlides/notesSlide1.xml"), "slide/1:notes");
  EXPECT_EQ(containers.at("ppt/notesSlides/notesSlide01.xml"), "slide/notesSlide01:notes");
  EXPECT_FALSE(containers.contains("ppt/slides/absent.xml"));
}

TEST(MissingTranslation, Policies) {
  OfficeOptions options;
  std::vector<OfficeWarning> warnings;
  HandleMissingTranslation("id", "text", "part", options, warnings, false);
  EXPECT_TRUE(warnings.empty());
  options.missing_translation_policy = "warn";
  HandleMissingTranslation("id", " ", "part", options, warnings, false);
  HandleMissingTranslation("id", "", "part", options, warnings, true);
  EXPECT_TRUE(warnings.empty());
  HandleMissingTranslation("id", " ", "part", options, warnings, true);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], (OfficeWarning{"office.missing_translation", "Missing translation for id", "id", "part"}));
  options.missing_translation_policy = "error";
  EXPECT_THROW(HandleMissingTranslation("id", "text", "part", options, warnings, false), OfficeReinsertionException);
}

}  // namespace

namespace {

using varno_office::CodeSpan;

TEST(PptxCodes, LayoutByCodesKeepsFieldsAndTemplates) {
  // The spell-check and language marks do not split a stretch; the bold run does.
  const auto part = Load(Pptx("<a:p><a:r><a:rPr lang=\"en-US\" dirty=\"0\"/><a:t>Say </a:t></a:r>"
                              "<a:r><a:rPr lang=\"de-DE\" err=\"1\"/><a:t>it </a:t></a:r>"
                              "<a:r><a:rPr b=\"1\"/><a:t>loud</a:t></a:r><a:fld id=\"f\"><a:t>3</a:t></a:fld>"
                              "<a:endParaRPr/></a:p>"));
  const pugi::xml_node p = part->document.select_node("//a:p").node();
  const auto codes = inline_codes::SourceCodes(inline_codes::PptxRunLayout(p));
  ASSERT_EQ(codes, (std::vector<CodeSpan>{{1, 7, 11}}));
  // The source's own text and codes leave every run as it is.
  const std::string before = Raw(p);
  ReplacePptxParagraph(p, "Say it loud", codes);
  EXPECT_EQ(Raw(p), before);
  ReplacePptxParagraph(p, "LAUT\nsag", {{1, 0, 4}});
  EXPECT_EQ(Raw(p),
            "<a:p><a:r><a:rPr b=\"1\"/><a:t xml:space=\"preserve\">LAUT</a:t></a:r><a:br/>"
            "<a:r><a:rPr lang=\"en-US\" dirty=\"0\"/><a:t xml:space=\"preserve\">sag</a:t></a:r>"
            "<a:fld id=\"f\"><a:t>3</a:t></a:fld><a:endParaRPr/></a:p>");
}

TEST(DocxCodes, LinkCopiesAndEmptiedRunsGo) {
  const auto part = Load(Docx("<w:p><w:r><w:t>a </w:t></w:r><w:hyperlink w:anchor=\"x\"><w:r><w:t>link</w:t></w:r>"
                              "</w:hyperlink><w:r><w:rPr><w:i/></w:rPr><w:t>it</w:t><w:tab/></w:r>"
                              "<w:r><w:drawing/><w:t>z</w:t></w:r></w:p>"));
  const pugi::xml_node p = part->document.select_node("//w:p").node();
  ASSERT_EQ(inline_codes::SourceCodes(inline_codes::DocxRunLayout(p)), (std::vector<CodeSpan>{{1, 2, 6}, {2, 6, 8}}));
  // The link's text is split in two by an italic piece: two copies of the link.
  ReplaceDocxParagraph(p, "LI it NK\tb", {{1, 0, 2}, {2, 3, 5}, {1, 6, 8}});
  EXPECT_EQ(extraction::DocxParagraphText(p), "LI it NK\tb");
  EXPECT_EQ(Raw(p),
            "<w:p><w:hyperlink w:anchor=\"x\"><w:r><w:t xml:space=\"preserve\">LI</w:t></w:r></w:hyperlink>"
            "<w:r><w:t xml:space=\"preserve\"> </w:t></w:r>"
            "<w:r><w:rPr><w:i/></w:rPr><w:t xml:space=\"preserve\">it</w:t></w:r>"
            "<w:r><w:t xml:space=\"preserve\"> </w:t></w:r>"
            "<w:hyperlink w:anchor=\"x\"><w:r><w:t xml:space=\"preserve\">NK</w:t></w:r></w:hyperlink>"
            "<w:r><w:t xml:space=\"preserve\"></w:t><w:tab/><w:t xml:space=\"preserve\">b</w:t></w:r>"
            "<w:r><w:drawing/></w:r></w:p>");
}

}  // namespace

namespace {

using varno_office::CodeSpan;

// The text the runs under each container of a paragraph hold, in order:
// "ins:dear |sdt:John" and so on, with "-" for text outside any container.
std::string PlacedText(pugi::xml_node paragraph) {
  std::string out;
  for (const pugi::xpath_node hit : paragraph.select_nodes(".//w:t")) {
    std::string place = "-";
    for (pugi::xml_node at = hit.node().parent().parent(); at && at != paragraph; at = at.parent()) {
      const std::string name = at.name();
      if (name != "w:sdtContent") place = name.substr(2);
    }
    const std::string text = hit.node().text().get();
    if (text.empty()) continue;
    if (!out.empty()) out += '|';
    out += place + ":" + text;
  }
  return out;
}

TEST(ReplaceDocxParagraph, ContainersKeepTheTextTheyHeld) {
  const std::string ins = "<w:ins w:id=\"1\" w:author=\"a\"><w:r><w:t>dear </w:t></w:r></w:ins>";
  const std::string sdt = "<w:sdt><w:sdtPr><w:id w:val=\"5\"/></w:sdtPr><w:sdtContent><w:r><w:t>John</w:t></w:r>"
                          "</w:sdtContent></w:sdt>";
  const std::string field = "<w:fldSimple w:instr=\" PAGE \"><w:r><w:t>3</w:t></w:r></w:fldSimple>";
  const struct {
    std::string body;
    const char* translation;
    const char* placed;
  } cases[] = {
      {"<w:r><w:t>Hello </w:t></w:r>" + ins + "<w:r><w:t>world</w:t></w:r>", "Hallo dear Welt",
       "-:Hallo |ins:dear |-:Welt"},
      // The inserted text is gone from the translation: the insertion stands after it, emptied.
      {"<w:r><w:t>Hello </w:t></w:r>" + ins + "<w:r><w:t>world</w:t></w:r>", "Hallo Welt", "-:Hallo Welt"},
      // Spell-check marks and page-break hints do not hold an insertion's text.
      {"<w:r><w:t>Hello </w:t></w:r><w:ins w:id=\"1\" w:author=\"a\"><w:proofErr w:type=\"spellStart\"/><w:r>"
       "<w:lastRenderedPageBreak/><w:t>dear </w:t></w:r><w:proofErr w:type=\"spellEnd\"/></w:ins>",
       "Hallo", "-:Hallo"},
      // A paragraph that is all one insertion or one content control stays so.
      {ins, "liebe ", "ins:liebe "},
      {sdt, "Jean", "sdt:Jean"},
      {"<w:r><w:t>Name: </w:t></w:r>" + sdt, "Nom : John", "-:Nom : |sdt:John"},
      {"<w:r><w:t>Name: </w:t></w:r>" + sdt, "Nom : Jean", "-:Nom : Jean"},
      {"<w:smartTag w:element=\"City\"><w:r><w:t>Paris</w:t></w:r></w:smartTag><w:r><w:t> is big</w:t></w:r>",
       "Gross ist Paris", "-:Gross ist |smartTag:Paris"},
      {"<w:r><w:t>See </w:t></w:r><w:customXml w:element=\"x\"><w:r><w:t>this</w:t></w:r></w:customXml>",
       "Voir this ici", "-:Voir |customXml:this|-: ici"},
      // A field is a code of its own, its result kept whole: a translation
      // without codes keeps it at the start where it stood there, else after
      // the text.
      {"<w:r><w:t>Page </w:t></w:r>" + field + "<w:r><w:t> of 10</w:t></w:r>", "Seite 3 von 10",
       "-:Seite 3 von 10|fldSimple:3"},
      {"<w:r><w:t>Page </w:t></w:r>" + field, "Seite III", "-:Seite III|fldSimple:3"},
      {field + "<w:r><w:t> pages</w:t></w:r>", "Seiten: 3", "fldSimple:3|-:Seiten: 3"},
  };
  for (const auto& c : cases) {
    const auto part = Load(Docx("<w:p>" + c.body + "</w:p>"));
    const pugi::xml_node p = part->document.select_node("//w:p").node();
    ReplaceDocxParagraph(p, c.translation);
    EXPECT_EQ(PlacedText(p), c.placed) << c.body << " / " << c.translation;
    EXPECT_EQ(extraction::DocxParagraphText(p), c.translation) << c.body;
    EXPECT_EQ(Raw(p).find("<w:fldSimple") != std::string::npos, c.body.find("<w:fldSimple") != std::string::npos);
    // A container left without its text stands after the translation.
    for (const char* empty : {"//w:ins[not(.//w:t)]", "//w:sdt[not(.//w:t)]", "//w:smartTag[not(.//w:t)]",
                              "//w:customXml[not(.//w:t)]"}) {
      const std::string after = std::string(empty) + "/following::w:t[string(.)]";
      EXPECT_FALSE(p.select_node(after.c_str())) << empty << " in " << Raw(p);
    }
  }
}

TEST(ReplaceDocxParagraph, DeletionsFieldCodesAndBookmarksStay) {
  const std::string body =
      "<w:bookmarkStart w:id=\"0\" w:name=\"b\"/><w:r><w:t>One </w:t></w:r>"
      "<w:del w:id=\"2\" w:author=\"a\"><w:r><w:delText>old </w:delText></w:r></w:del>"
      "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText> DATE </w:instrText></w:r>"
      "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r><w:r><w:t>today</w:t></w:r>"
      "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r><w:r><w:t> ends</w:t></w:r><w:bookmarkEnd w:id=\"0\"/>";
  const struct {
    const char* translation;
    const char* result;  // the field's result afterwards
  } cases[] = {
      // The field and the deletion are codes of their own: without codes they
      // go after the text, the field's result whole, and the bookmark, which
      // ended after them as read, spans the whole translation.
      {"Heute today endet eins", "today"},
      {"Eins endet heute", "today"},
  };
  for (const auto& c : cases) {
    const auto part = Load(Docx("<w:p>" + body + "</w:p>"));
    const pugi::xml_node p = part->document.select_node("//w:p").node();
    ReplaceDocxParagraph(p, c.translation);
    EXPECT_EQ(extraction::DocxParagraphText(p), c.translation);
    const std::string raw = Raw(p);
    for (const char* kept : {"<w:bookmarkStart w:id=\"0\" w:name=\"b\"/>", "<w:delText>old </w:delText>",
                             "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText> DATE </w:instrText>"
                             "</w:r><w:r><w:fldChar w:fldCharType=\"separate\"/></w:r>",
                             "</w:del><w:r><w:fldChar w:fldCharType=\"begin\"/>",
                             "<w:fldChar w:fldCharType=\"end\"/></w:r><w:bookmarkEnd w:id=\"0\"/>"}) {
      EXPECT_NE(raw.find(kept), std::string::npos) << kept << " in " << raw;
    }
    const std::string result = std::string("separate\"/></w:r>") +
                               (*c.result ? std::string("<w:r><w:t>") + c.result + "</w:t></w:r>" : "") +
                               "<w:r><w:fldChar w:fldCharType=\"end\"/>";
    EXPECT_NE(raw.find(result), std::string::npos) << raw;
  }
}

TEST(DocxCodes, CodedStretchesStayInTheirContainers) {
  // A bold word inside a tracked insertion, a plain word inside a content control.
  const auto part = Load(Docx(
      "<w:p><w:r><w:t>Plain </w:t></w:r><w:ins w:id=\"1\" w:author=\"a\"><w:r><w:rPr><w:b/></w:rPr>"
      "<w:t>bold</w:t></w:r></w:ins><w:r><w:t> and </w:t></w:r><w:sdt><w:sdtPr/><w:sdtContent><w:r><w:t>boxed</w:t>"
      "</w:r></w:sdtContent></w:sdt></w:p>"));
  const pugi::xml_node p = part->document.select_node("//w:p").node();
  // The content control's word is a stretch of its own too.
  ASSERT_EQ(inline_codes::SourceCodes(inline_codes::DocxRunLayout(p)),
            (std::vector<CodeSpan>{{1, 6, 10}, {2, 15, 20}}));
  ReplaceDocxParagraph(p, "Schlicht FETT und boxed", {{1, 9, 13}, {2, 18, 23}});
  EXPECT_EQ(PlacedText(p), "-:Schlicht |ins:FETT|-: und |sdt:boxed");
  EXPECT_TRUE(p.select_node("w:ins/w:r/w:rPr/w:b"));
  // The content control left out: it goes with "boxed", the coded word
  // stays in its insertion, the rest goes to the plain runs.
  ReplaceDocxParagraph(p, "FETT schlicht", {{1, 0, 4}});
  EXPECT_EQ(PlacedText(p), "ins:FETT|-: schlicht");
  EXPECT_FALSE(p.select_node("w:sdt"));
}

TEST(DocxCodes, ReorderedCodesAreRebuiltInCopiesOfTheirContainers) {
  const auto part = Load(Docx(
      "<w:p><w:ins w:id=\"1\" w:author=\"a\"><w:r><w:t>Plain </w:t></w:r><w:r><w:rPr><w:b/></w:rPr><w:t>bold</w:t>"
      "</w:r></w:ins><w:r><w:t> and </w:t></w:r><w:r><w:rPr><w:i/></w:rPr><w:t>it</w:t></w:r></w:p>"));
  const pugi::xml_node p = part->document.select_node("//w:p").node();
  // The insertion's plain word is a stretch of its own; left out, it goes.
  ASSERT_EQ(inline_codes::SourceCodes(inline_codes::DocxRunLayout(p)),
            (std::vector<CodeSpan>{{1, 0, 6}, {2, 6, 10}, {3, 15, 17}}));
  ReplaceDocxParagraph(p, "ES und FETT", {{3, 0, 2}, {2, 7, 11}});
  EXPECT_EQ(extraction::DocxParagraphText(p), "ES und FETT");
  // The bold word goes into a copy of its insertion; the emptied original goes.
  EXPECT_EQ(PlacedText(p), "-:ES|-: und |ins:FETT");
  EXPECT_EQ(p.select_nodes("w:ins").size(), 1u);
  EXPECT_TRUE(p.select_node("w:ins[@w:id='2'][@w:author='a']/w:r[w:rPr/w:b]/w:t[.='FETT']"));
  EXPECT_TRUE(p.select_node("w:r[w:rPr/w:i]/w:t[.='ES']"));
}

// Every revision id and content-control id of a part, in document order.
std::vector<std::string> PartIds(const pugi::xml_document& document) {
  std::vector<std::string> ids;
  for (const pugi::xpath_node& found : document.select_nodes("//*[@w:id and not(self::w:bookmarkStart) and "
                                                             "not(self::w:bookmarkEnd)]/@w:id | //w:sdtPr/w:id/@w:val")) {
    ids.emplace_back(found.attribute().value());
  }
  return ids;
}

TEST(DocxCodes, CopiesOfContainersTakeFreshIds) {
  // Other ids of the part (a deletion, a bookmark, a control elsewhere) are
  // never reused, and neither is an id given to an earlier copy.
  const std::string others =
      "<w:p><w:bookmarkStart w:id=\"3\" w:name=\"m\"/><w:del w:id=\"2\" w:author=\"b\"><w:r><w:delText>x</w:delText>"
      "</w:r></w:del><w:sdt><w:sdtPr><w:id w:val=\"4\"/></w:sdtPr><w:sdtContent><w:r><w:t>y</w:t></w:r></w:sdtContent>"
      "</w:sdt><w:bookmarkEnd w:id=\"3\"/></w:p>";
  struct Case {
    const char* name;
    std::string paragraph;
    std::string translation;
    std::vector<CodeSpan> codes;
    const char* copied;  // what each copy must match
    std::size_t copies;
  };
  const std::vector<Case> cases = {
      // One code used twice: two copies of one insertion.
      {"insertion used twice",
       "<w:p><w:r><w:t>Plain </w:t></w:r><w:ins w:id=\"1\" w:author=\"a\" w:date=\"2026-01-01T00:00:00Z\"><w:r>"
       "<w:rPr><w:b/></w:rPr><w:t>bold</w:t></w:r></w:ins><w:r><w:t> end</w:t></w:r></w:p>",
       "FETT und FETT", {{1, 0, 4}, {1, 9, 13}}, "w:ins[@w:author='a'][@w:date='2026-01-01T00:00:00Z']", 2},
      // A content control moved behind the text after it.
      {"control reordered",
       "<w:p><w:sdt><w:sdtPr><w:id w:val=\"1\"/><w:alias w:val=\"Name\"/></w:sdtPr><w:sdtContent><w:r><w:rPr><w:b/>"
       "</w:rPr><w:t>John</w:t></w:r></w:sdtContent></w:sdt><w:r><w:t> and </w:t></w:r><w:r><w:rPr><w:i/></w:rPr>"
       "<w:t>it</w:t></w:r></w:p>",
       "ES und JEAN", {{2, 0, 2}, {1, 7, 11}}, "w:sdt[w:sdtPr/w:alias/@w:val='Name']", 1},
      // A tracked format change in the copied run properties.
      {"format change used twice",
       "<w:p><w:r><w:rPr><w:b/><w:rPrChange w:id=\"1\" w:author=\"a\"><w:rPr/></w:rPrChange></w:rPr><w:t>bold</w:t>"
       "</w:r><w:r><w:t> and the end</w:t></w:r></w:p>",
       "FETT und FETT", {{1, 0, 4}, {1, 9, 13}}, "w:r/w:rPr/w:rPrChange[@w:author='a']", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto part = Load(Docx(c.paragraph + others));
    const pugi::xml_node p = part->document.select_node("//w:p").node();
    ReplaceDocxParagraph(p, c.translation, c.codes);
    EXPECT_EQ(extraction::DocxParagraphText(p), c.translation);
    EXPECT_EQ(p.select_nodes(c.copied).size(), c.copies) << Raw(p);
    std::vector<std::string> ids = PartIds(part->document);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end()) << Raw(part->document);
    EXPECT_FALSE(part->document.select_node("//*[@w:id='3'][not(self::w:bookmarkStart or self::w:bookmarkEnd)]"))
        << "bookmark id reused: " << Raw(p);
  }
}

}  // namespace

namespace {

using varno_office::CodeSpan;

// A complex field as LibreOffice writes a link: begin, instruction,
// separate, result runs, end.
std::string ComplexField(const std::string& instruction, const std::string& result) {
  return "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText xml:space=\"preserve\">" + instruction +
         "</w:instrText></w:r><w:r><w:fldChar w:fldCharType=\"separate\"/></w:r><w:r><w:t>" + result +
         "</w:t></w:r><w:r><w:fldChar w:fldCharType=\"end\"/></w:r>";
}

std::string FieldResult(pugi::xml_node paragraph) {
  std::string out;
  for (const pugi::xpath_node hit : paragraph.select_nodes(
           "w:r[preceding-sibling::w:r[w:fldChar/@w:fldCharType='separate']]"
           "[following-sibling::w:r[w:fldChar/@w:fldCharType='end']]/w:t")) {
    out += hit.node().text().get();
  }
  return out;
}

TEST(DocxCodes, AHyperlinkFieldResultIsCodedAndKeepsItsText) {
  const auto part = Load(Docx("<w:p>" + ComplexField(" HYPERLINK \"https://example.org/\" ", "manual") +
                              "<w:r><w:t xml:space=\"preserve\"> is </w:t></w:r><w:r><w:rPr><w:b/></w:rPr>"
                              "<w:t>here</w:t></w:r></w:p><w:p><w:r><w:t xml:space=\"preserve\">Page </w:t></w:r>" +
                              ComplexField(" PAGE ", "3") + "</w:p>"));
  const pugi::xml_node p = part->document.select_node("//w:p").node();
  const inline_codes::RunLayout layout = inline_codes::DocxRunLayout(p);
  ASSERT_EQ(inline_codes::SourceCodes(layout), (std::vector<CodeSpan>{{1, 0, 6}, {2, 10, 14}}));
  // A field that is no link keeps its result in the base text.
  EXPECT_TRUE(inline_codes::SourceCodes(inline_codes::DocxRunLayout(p.next_sibling())).empty());
  const std::string instruction = p.select_node("w:r/w:instrText").node().text().get();
  ReplaceDocxParagraph(p, "Le manuel est ICI", {{1, 3, 9}, {2, 14, 17}});
  EXPECT_EQ(extraction::DocxParagraphText(p), "Le manuel est ICI");
  EXPECT_EQ(FieldResult(p), "manuel");
  EXPECT_EQ(p.select_nodes("w:r/w:fldChar").size(), 3u);
  EXPECT_EQ(std::string(p.select_node("w:r/w:instrText").node().text().get()), instruction);
  // The text before the field stands before its begin character.
  EXPECT_TRUE(p.select_node("w:r[1]/w:t[.='Le ']"));
  // A plain translation without the link text leaves the field empty.
  ReplaceDocxParagraph(p, "Le guide est ici");
  EXPECT_EQ(extraction::DocxParagraphText(p), "Le guide est ici");
  EXPECT_EQ(FieldResult(p), "");
  EXPECT_EQ(p.select_nodes("w:r/w:fldChar").size(), 3u);
}

TEST(DocxCodes, CodesInAnotherOrderMoveAHyperlinkFieldWhole) {
  const std::string field = ComplexField(" HYPERLINK \"https://example.org/\" ", "manual");
  const auto part = Load(Docx("<w:p>" + field + "<w:r><w:t xml:space=\"preserve\"> is </w:t></w:r>"
                              "<w:r><w:rPr><w:b/></w:rPr><w:t>here</w:t></w:r></w:p>"));
  const pugi::xml_node p = part->document.select_node("//w:p").node();
  ReplaceDocxParagraph(p, "ICI est le manuel", {{2, 0, 3}, {1, 11, 17}});
  EXPECT_EQ(Raw(p),
            "<w:p><w:r><w:rPr><w:b/></w:rPr><w:t xml:space=\"preserve\">ICI</w:t></w:r>"
            "<w:r><w:t xml:space=\"preserve\"> est le </w:t></w:r><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r>"
            "<w:r><w:instrText xml:space=\"preserve\"> HYPERLINK \"https://example.org/\" </w:instrText></w:r>"
            "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r><w:r><w:t xml:space=\"preserve\">manuel</w:t></w:r>"
            "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r></w:p>");
}

TEST(DocxCodes, AFieldSplitAcrossContainersIsNotMoved) {
  // The field ends inside a tracked insertion: its runs cannot move as one.
  const auto part = Load(Docx(
      "<w:p><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText>HYPERLINK \"u\"</w:instrText></w:r>"
      "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r><w:ins w:id=\"1\" w:author=\"a\"><w:r><w:t>manual</w:t>"
      "</w:r><w:r><w:fldChar w:fldCharType=\"end\"/></w:r></w:ins><w:r><w:t xml:space=\"preserve\"> is </w:t></w:r>"
      "<w:r><w:rPr><w:b/></w:rPr><w:t>here</w:t></w:r></w:p>"));
  const pugi::xml_node p = part->document.select_node("//w:p").node();
  const inline_codes::RunLayout layout = inline_codes::DocxRunLayout(p);
  ASSERT_EQ(inline_codes::SourceCodes(layout), (std::vector<CodeSpan>{{1, 0, 6}, {2, 10, 14}}));
  EXPECT_FALSE(inline_codes::CodesFit(layout, {{2, 0, 3}, {1, 11, 17}}, 17));
  EXPECT_TRUE(inline_codes::CodesFit(layout, {{1, 0, 6}, {2, 11, 17}}, 17));
}

}  // namespace

namespace {

// The paragraph's children: the text of each run that has any, and the
// local name of every other element but the paragraph's properties.
std::string Children(pugi::xml_node paragraph) {
  std::string out;
  for (const pugi::xml_node child : paragraph.children()) {
    const std::string name = child.name();
    std::string text;
    if (name == "w:r") {
      for (const pugi::xml_node t : child.children("w:t")) text += t.text().get();
      if (text.empty() && child.first_element_by_path("w:t")) continue;
    }
    if (!out.empty()) out += '|';
    out += text.empty() ? name.substr(name.find(':') + 1) : text;
  }
  return out;
}

}  // namespace

TEST(DocxMarks, ObjectsAndAnchorsStandWhereTheirCodesPutThem) {
  // "See [the words] and <PAGE>." : a bookmark over two words (code 1) and a
  // field (code 2), whose result is no text of the unit.
  const std::string body =
      "<w:r><w:t>See </w:t></w:r><w:bookmarkStart w:id=\"7\" w:name=\"b\"/><w:r><w:t>the words</w:t></w:r>"
      "<w:bookmarkEnd w:id=\"7\"/><w:r><w:t> and </w:t></w:r><w:fldSimple w:instr=\"PAGE\"><w:r><w:t>3</w:t></w:r>"
      "</w:fldSimple><w:r><w:t>.</w:t></w:r>";
  const struct {
    const char* translation;
    std::vector<CodeSpan> codes;
    const char* children;
    bool moved;
  } cases[] = {
      {"Voir les mots et .", {{1, 5, 13}, {2, 17, 17}}, "Voir |bookmarkStart|les mots|bookmarkEnd| et |fldSimple|.",
       false},
      // Moved: the field first, the bookmark over one word (a run split).
      {"Seite: sehen Sie dies", {{2, 0, 0}, {1, 17, 21}}, "fldSimple|Seite: sehen Sie |bookmarkStart|dies|bookmarkEnd",
       false},
      // No codes: both after the text, in source order, with a warning.
      {"Plain", {}, "Plain|bookmarkStart|bookmarkEnd|fldSimple", true},
  };
  for (const auto& c : cases) {
    const auto part = Load(Docx("<w:p>" + body + "</w:p>"));
    const pugi::xml_node p = part->document.select_node("//w:p").node();
    ASSERT_EQ(extraction::DocxParagraphText(p), "See the words and .");
    EXPECT_EQ(WriteDocxParagraph(p, c.translation, c.codes, nullptr), c.moved) << c.translation;
    EXPECT_EQ(Children(p), c.children) << Raw(p);
    EXPECT_EQ(extraction::DocxParagraphText(p), c.translation);
    EXPECT_NE(Raw(p).find("<w:fldSimple w:instr=\"PAGE\"><w:r><w:t>3</w:t></w:r></w:fldSimple>"), std::string::npos);
  }
}
