/*
 * Pins the rules for names inside an Office package: normalising, resolving relationship targets,
 * choosing and ordering parts, and spotting macros and hidden slides. Most tests are tables over
 * plain strings and need no archive. The last one checks that namespace lookups give the same
 * answers with and without a live memo, using a document with thousands of elements.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "varno_office/packaging.hpp"

namespace {

using namespace varno_office;
using namespace varno_office::packaging;

TEST(PackagePreflight, NormalizePartName) {
  // An empty result means refusal. Climbing is fine while it stays inside, as in a/../b, but
  // a/b/../../.. takes one step too many. Absolute names, backslashes and names that reduce to
  // nothing are refused too.
  const struct {
    const char* name;
    const char* normal;
  } cases[] = {
      {"word/document.xml", "word/document.xml"}, {"[Content_Types].xml", "[Content_Types].xml"},
      {"word/", "word"},                          {"a//b", "a/b"},
      {"a/./b", "a/b"},                           {"a/../b", "b"},
      {"../a", ""},                               {"/a", ""},
      {"a\\b", ""},                               {"", ""},
      {"./", ""},                                 {"a/b/../../..", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(PackagePreflight::NormalizePartName(c.name), c.normal) << c.name;
  // The length must be given: built from a plain C string, the name would end at the zero byte and
  // pass as "a".
  EXPECT_EQ(PackagePreflight::NormalizePartName(std::string("a\0b", 3)), "");
}

// The whole last segment is compared, ignoring case, so a longer file name or a folder called
// vbaProject.bin does not match.
TEST(PackagePreflight, VbaProjectNames) {
  EXPECT_TRUE(PackagePreflight::IsVbaProjectPart("vbaProject.bin"));
  EXPECT_TRUE(PackagePreflight::IsVbaProjectPart("x/VBAPROJECT.BIN"));
  EXPECT_TRUE(PackagePreflight::IsVbaProjectPart("ppt/deep/VbaProject.Bin"));
  EXPECT_FALSE(PackagePreflight::IsVbaProjectPart("x/vbaProject.bin.old"));
  EXPECT_FALSE(PackagePreflight::IsVbaProjectPart("vbaProject.bin/x"));
}

TEST(PackagePreflight, FingerprintIsStableAndBounded) {
  const std::string path = ::testing::TempDir() + "fingerprint.bin";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is read back.
  std::ofstream(path, std::ios::binary) << "abc";
  const std::string fingerprint = PackagePreflight::Fingerprint(path, 3);
  // The published SHA-256 test value for "abc". The 7 characters of the prefix and 64 hex digits
  // make the 71 checked next.
  EXPECT_EQ(fingerprint, "sha256:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(fingerprint.size(), 71u);
  EXPECT_EQ(PackagePreflight::Fingerprint(path, 3), fingerprint);
  // The limit is inclusive: three bytes pass at 3 and are refused at 2.
  EXPECT_THROW(PackagePreflight::Fingerprint(path, 2), OfficePackageException);
}

TEST(OoxmlPackage, RelationshipTargets) {
  EXPECT_EQ(OoxmlPackage::RelationshipPart("ppt/slides/slide1.xml"), "ppt/slides/_rels/slide1.xml.rels");
  EXPECT_EQ(OoxmlPackage::RelationshipPart("root.xml"), "_rels/root.xml.rels");
  // A leading slash resolves from the package root, and a doubled one changes nothing. Any other
  // target starts from the folder of the source part.
  EXPECT_EQ(OoxmlPackage::ResolveTarget("ppt/slides/slide1.xml", "/ppt/slides/slide2.xml"), "ppt/slides/slide2.xml");
  EXPECT_EQ(OoxmlPackage::ResolveTarget("ppt/slides/slide1.xml", "//x.xml"), "x.xml");
  EXPECT_EQ(OoxmlPackage::ResolveTarget("ppt/slides/slide1.xml", "../slideLayouts/./l1.xml"),
            "ppt/slideLayouts/l1.xml");
  EXPECT_EQ(OoxmlPackage::ResolveTarget("ppt/presentation.xml", "slides/slide1.xml"), "ppt/slides/slide1.xml");
  // Climbing to the package root stays inside the package; one step more escapes.
  EXPECT_EQ(OoxmlPackage::ResolveTarget("ppt/slides/slide1.xml", "../../x.xml"), "x.xml");
  EXPECT_THROW(OoxmlPackage::ResolveTarget("ppt/slides/slide1.xml", "../../../x.xml"), OfficePackageException);
  // A part at the root has no folder to leave, so the first step up already escapes.
  EXPECT_THROW(OoxmlPackage::ResolveTarget("root.xml", "../x.xml"), OfficePackageException);
}

TEST(OoxmlPackage, SlideNumbersAndNumericOrder) {
  EXPECT_EQ(OoxmlPackage::SlideNumber("ppt/slides/slide12.xml"), 12);
  EXPECT_EQ(OoxmlPackage::SlideNumber("ppt/notesSlides/notesSlide3.xml"), 3);
  EXPECT_EQ(OoxmlPackage::SlideNumber("ppt/slides/slide.xml"), 0);
  // The digits do not fit a 32-bit integer. The result is 0, as for a name without digits, and not
  // a wrapped number.
  EXPECT_EQ(OoxmlPackage::SlideNumber("ppt/slides/slide99999999999.xml"), 0);
  const NameSet names{"ppt/slides/slide10.xml", "ppt/slides/slide2.xml", "ppt/slides/slide.xml",
                      "ppt/slides/slide1.xml", "ppt/slides/_rels/slide1.xml.rels", "ppt/slides/slide3.bin",
                      "ppt/slides/slide02.xml"};
  // By number, slide.xml counts as 0 and comes first. slide02 and slide2 tie on 2, and the name
  // decides, with '0' before '2'. The relationship part and the .bin file are not slides and drop
  // out.
  EXPECT_EQ(OoxmlPackage::MatchingParts(names, "ppt/slides/slide", true),
            (PartList{"ppt/slides/slide.xml", "ppt/slides/slide1.xml", "ppt/slides/slide02.xml",
                      "ppt/slides/slide2.xml", "ppt/slides/slide10.xml"}));
  // By plain text, '.' sorts before the digits, so slide1.xml precedes slide10.xml, and both
  // precede slide2.xml.
  EXPECT_EQ(OoxmlPackage::MatchingParts(names, "ppt/slides/slide", false),
            (PartList{"ppt/slides/slide.xml", "ppt/slides/slide02.xml", "ppt/slides/slide1.xml",
                      "ppt/slides/slide10.xml", "ppt/slides/slide2.xml"}));
}

TEST(OoxmlPackage, DocxPartOrder) {
  const NameSet names{"word/document.xml", "word/header1.xml", "word/footer2.xml", "word/footer1.xml",
                      "word/footer10.xml", "word/comments.xml", "word/endnotes.xml", "word/footnotes.xml"};
  OfficeOptions options;
  // The groups have a fixed order that is not alphabetical: document, footers, headers, comments,
  // footnotes, endnotes. Inside a group plain text order applies, so footer10 comes before
  // footer2.
  EXPECT_EQ(OoxmlPackage::DocxParts(names, options),
            (PartList{"word/document.xml", "word/footer1.xml", "word/footer10.xml", "word/footer2.xml",
                      "word/header1.xml", "word/comments.xml", "word/footnotes.xml", "word/endnotes.xml"}));
  options.include_headers_footers = false;
  options.include_comments = false;
  // Footnotes and endnotes stay, as neither of the two options covers them.
  EXPECT_EQ(OoxmlPackage::DocxParts(names, options),
            (PartList{"word/document.xml", "word/footnotes.xml", "word/endnotes.xml"}));
}

TEST(OoxmlPackage, MacroContentTypes) {
  EXPECT_TRUE(OoxmlPackage::IsMacroContentType("application/vnd.ms-word.document.MACROENABLED.main+xml"));
  EXPECT_TRUE(OoxmlPackage::IsMacroContentType("application/vnd.ms-office.vbaproject"));
  EXPECT_FALSE(OoxmlPackage::IsMacroContentType("application/xml"));
}

TEST(OoxmlPackage, HiddenSlideValues) {
  // The value is trimmed and compared without regard to case. A missing attribute means visible,
  // and p:show does not count as show.
  const struct {
    const char* root;
    bool hidden;
  } cases[] = {{"<sld show=' 0 '/>", true}, {"<sld show='FALSE'/>", true}, {"<sld show='Off'/>", true},
               {"<sld show='no'/>", true},  {"<sld show='1'/>", false},     {"<sld/>", false},
               {"<sld p:show='0'/>", false}};
  for (const auto& c : cases) {
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(c.root));
    EXPECT_EQ(OoxmlPackage::IsHiddenRoot(doc), c.hidden) << c.root;
  }
}

}  // namespace

namespace {

// Calls NamespaceOf without mentioning a memo, so the same helper serves for lookups with and
// without one.
std::vector<std::string_view> BindingsOf(const std::vector<pugi::xml_node>& elements) {
  std::vector<std::string_view> found;
  found.reserve(elements.size());
  for (const pugi::xml_node element : elements) found.push_back(NamespaceOf(element));
  return found;
}

}  // namespace

// The remembered bindings are those a fresh walk finds: a prefix rebound
// below, the default namespace undone, an unbound prefix, and more elements
// than the memo holds, asked in document order and backwards.
TEST(NamespaceMemo, SameBindingsAsAWalk) {
  std::string body;
  // Each round adds eight elements, 4,800 in all, which is meant to exceed the memo's capacity so
  // that entries get replaced.
  for (int i = 0; i < 600; ++i) {
    body += "<w:p><w:r><w:t>a</w:t></w:r><x:q xmlns:w=\"urn:other\" xmlns=\"\"><w:r><w:t/></w:r><plain/></x:q>"
            "<u:k/></w:p>";
  }
  const std::string text = "<w:document xmlns:w=\"urn:word\" xmlns=\"urn:default\" xmlns:x=\"urn:x\"><w:body>" +
                           body + "<inner xmlns=\"urn:inner\"><deeper/></inner></w:body></w:document>";
  pugi::xml_document document;
  ASSERT_TRUE(document.load_string(text.c_str()));
  std::vector<pugi::xml_node> elements{document.document_element()};
  ForEachDescendant(document.document_element(), [&](pugi::xml_node element) { elements.push_back(element); });
  // Taken before any memo exists, so this list is the reference for the comparisons below.
  const std::vector<std::string_view> walked = BindingsOf(elements);
  // Guards against an empty comparison: if the walk found no bindings, matching lists would prove
  // nothing.
  ASSERT_EQ(walked[1], "urn:word");
  {
    // The memo works by being alive in this block; it is not passed to anything.
    const NamespaceMemo memo;
    EXPECT_EQ(BindingsOf(elements), walked);
    std::vector<pugi::xml_node> backwards(elements.rbegin(), elements.rend());
    std::vector<std::string_view> expected(walked.rbegin(), walked.rend());
    EXPECT_EQ(BindingsOf(backwards), expected);
    // Asked once more after the backward pass, when the memo has been filled in another order.
    EXPECT_EQ(BindingsOf(elements), walked);
  }
  // The memo is gone here, so lookups have to work without it and still agree.
  EXPECT_EQ(BindingsOf(elements), walked);
}
