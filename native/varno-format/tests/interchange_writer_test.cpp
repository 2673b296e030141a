/*
 * Runs whole documents through the interchange writer and compares the XLIFF or TMX that reaches
 * the disk. A document is opened, given its records one call at a time, and then closed; `write`
 * wraps these steps around a temporary file and returns the bytes with the first failure message.
 * The writer carries state from record to record, such as the ids used and the current file
 * element, so the order of records matters to the expected output. One test makes the calls itself
 * because it changes the header between records.
 */
#include "varno/interchange_writer.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace {

using varno::InterchangeKind;
using varno::InterchangeRecord;

// The bytes are read back even after a failure, so they may hold an incomplete document. An empty
// error means that the document was opened, written and closed.
struct Output {
  std::string bytes;
  std::string error;
};

// Writes the records and returns the file's bytes and the first failure.
Output write(InterchangeKind kind, const varno::DocumentHeader& header, const std::vector<InterchangeRecord>& records,
             const std::string& datatype = "plaintext", const std::string& original = "varno") {
  // mkstemp replaces the X characters in place, so the name has to be a writable array. It also
  // creates the file; its descriptor is closed at once because the output is opened again by name.
  char name[] = "/tmp/varno-ixw-XXXXXX";
  ::close(::mkstemp(name));
  Output out;
  {
    // File and writer live in an inner block so that they are destroyed before the file is read
    // back, also when a record fails and the document is never closed.
    auto file = varno::OutputFile::create(name);
    auto writer = varno::open_interchange_document(std::move(file).value(), kind, header, datatype, original);
    if (!writer.ok()) {
      out.error = writer.error().message;
    } else {
      for (const auto& record : records) {
        // A returned value means failure. The loop stops there, so the message belongs to the
        // first record that was refused.
        if (auto failure = varno::write_interchange_unit(writer.value(), record, true, header)) {
          out.error = failure->message;
          break;
        }
      }
      // After a refused record the document is not closed, which keeps a second failure from
      // replacing the first message.
      if (out.error.empty()) {
        if (auto failure = varno::close_interchange_document(std::move(writer).value())) out.error = failure->message;
      }
    }
  }
  std::ostringstream content;
  content << std::ifstream(name, std::ios::binary).rdbuf();
  out.bytes = content.str();
  ::unlink(name);
  return out;
}

// Pass std::nullopt for a document that names no target locale; leaving the argument out gives
// "de".
varno::DocumentHeader header_for(std::optional<std::string> target = "de") {
  varno::DocumentHeader header;
  header.source_locale = "en";
  header.target_locale = std::move(target);
  return header;
}

TEST(InterchangeWriter, EmptyDocumentsAreComplete) {
  EXPECT_EQ(write(InterchangeKind::Xliff, header_for(), {}).bytes,
            "<?xml version='1.0' encoding='UTF-8'?>\n<xliff xmlns=\"urn:oasis:names:tc:xliff:document:1.2\" "
            "version=\"1.2\">\n  <file original=\"varno\" datatype=\"plaintext\" source-language=\"en\" "
            "target-language=\"de\">\n    <header/>\n    <body>\n    </body>\n  </file>\n</xliff>\n");
  auto header = header_for();
  // The keys are deliberately unsorted: b, ab and a must come out in this order. The prefix
  // property. is cut off, and admin_locale fills adminlang even when empty. The PO metadata is
  // given twice; the property's {} is written and the later value is not. The header flags follow
  // the properties although they stand before one of them here.
  header.extensions = {{"property.b", "2"}, {"admin_locale", ""}, {"property.ab", ""}, {"property.a", "1"},
                       {"po_header_flags", "fuzzy"}, {"property.x_po_metadata_json", "{}"},
                       {"po_metadata_json", "{\"a\": 1}"}};
  // Properties in the document's order, each PO header fact once.
  EXPECT_EQ(write(InterchangeKind::Tmx, header, {}).bytes,
            "<?xml version='1.0' encoding='UTF-8'?>\n<tmx version=\"1.4\">\n  <header creationtool=\"varno\" "
            "creationtoolversion=\"0.1\" segtype=\"sentence\" o-tmf=\"varno\" adminlang=\"\" srclang=\"en\" "
            "datatype=\"text\">\n    <prop type=\"b\">2</prop>\n    <prop type=\"ab\"></prop>\n"
            "    <prop type=\"a\">1</prop>\n    <prop type=\"x-po-metadata-json\">{}</prop>\n"
            "    <prop type=\"x-po-header-flags\">fuzzy</prop>\n  </header>\n  <body>\n  </body>\n</tmx>\n");
}

TEST(InterchangeWriter, EachRunOfOneResourceIsAFileNamedAfterIt) {
  // A nullopt leaves the extension out, while an empty string adds it with an empty value. For the
  // datatype this matters: the first gives plaintext, the second an empty attribute.
  auto unit = [](std::string id, std::optional<std::string> resource, std::optional<std::string> datatype) {
    InterchangeRecord record;
    record.unit_id = id;
    record.source = id;
    record.extensions = {{"unit_id", id}};
    if (resource) record.extensions.emplace_back("resource", *resource);
    if (datatype) record.extensions.emplace_back("data_type", *datatype);
    return record;
  };
  // Begins with the quote that closes the datatype value, so each expected file element puts its
  // own datatype directly in front.
  const std::string file = "\" source-language=\"en\" target-language=\"de\">\n    <header/>\n    <body>";
  const auto trans_unit = [](std::string id) {
    return "\n      <trans-unit id=\"" + id + "\">\n        <source>" + id + "</source>\n      </trans-unit>";
  };
  const std::string end = "\n    </body>\n  </file>";
  // An id is unique within its file: a later file may use it again.
  EXPECT_EQ(write(InterchangeKind::Xliff, header_for(),
                  {unit("1", "a.c", "c"), unit("2", "a.c", "po"), unit("3", "b.c", std::nullopt),
                   unit("4", std::nullopt, "x"), unit("1", "a.c", "")},
                  "c", "a.c")
                .bytes,
            "<?xml version='1.0' encoding='UTF-8'?>\n<xliff xmlns=\"urn:oasis:names:tc:xliff:document:1.2\" "
            "version=\"1.2\">\n  <file original=\"a.c\" datatype=\"c" + file + trans_unit("1") + trans_unit("2") + end +
                "\n  <file original=\"b.c\" datatype=\"plaintext" + file + trans_unit("3") + end +
                "\n  <file original=\"varno\" datatype=\"x" + file + trans_unit("4") + end +
                "\n  <file original=\"a.c\" datatype=\"" + file + trans_unit("1") + end + "\n</xliff>\n");
}

TEST(InterchangeWriter, UnitsCarryTheirOwnUniqueIds) {
  InterchangeRecord first;
  first.unit_id = "a";
  first.source = "it's \"q\"\r";
  first.target = "x\ty";
  first.status = "rejected";
  first.extensions = {{"unit_id", "a"}};
  // The copy keeps the unit_id extension "a" while the field becomes "0:a". XLIFF ids follow the
  // field, the TMX tuid follows the extension.
  InterchangeRecord second = first;
  second.unit_id = "0:a";
  second.status = "unknown";
  second.target = "";
  second.extensions.push_back({"space", "pre\nserve"});
  InterchangeRecord third = second;
  third.unit_id = "0:a";
  third.target.reset();
  const auto xliff = write(InterchangeKind::Xliff, header_for(), {first, second, third});
  // The status rejected becomes needs-translation, and unknown gives no state. A carriage return
  // in text and a line feed in an attribute are written as character references, because an XML
  // parser would otherwise normalize them. The second "0:a" gets the suffix :1 to stay unique.
  EXPECT_NE(xliff.bytes.find("      <trans-unit id=\"a\">\n        <source>it's \"q\"&#13;</source>\n"
                             "        <target state=\"needs-translation\">x\ty</target>\n      </trans-unit>\n"
                             "      <trans-unit id=\"0:a\" xml:space=\"pre&#10;serve\">\n        <source>it's \"q\"&#13;"
                             "</source>\n        <target/>\n      </trans-unit>\n      <trans-unit id=\"0:a:1\""),
            std::string::npos)
      << xliff.bytes;
  InterchangeRecord generated;
  generated.unit_id = "auto_0";
  // The empty unit_id extension marks a unit without an id of its own, so auto_0 must not appear
  // as a tuid. An empty po_msgctxt is still written, whereas empty references are left out.
  generated.extensions = {{"unit_id", ""}, {"po_msgctxt", ""}, {"flags", "c-format"}, {"references", ""}};
  // The target was emptied for the XLIFF check; with text again, the unit shows both language
  // variants.
  second.target = "x\ty";
  // A TMX keeps the id each unit had in its file, repeated or not.
  const auto tmx = write(InterchangeKind::Tmx, header_for(), {second, generated});
  EXPECT_NE(tmx.bytes.find("    <tu tuid=\"a\">\n      <tuv xml:lang=\"en\">\n        <seg>it's \"q\"&#13;</seg>\n"
                           "      </tuv>\n      <tuv xml:lang=\"de\">\n        <seg>x\ty</seg>\n      </tuv>\n"
                           "    </tu>\n    <tu>\n      <prop type=\"x-po-msgctxt\"></prop>\n"
                           "      <prop type=\"x-po-flags\">c-format</prop>\n      <tuv xml:lang=\"en\">\n"
                           "        <seg/>\n      </tuv>\n    </tu>\n  </body>"),
            std::string::npos)
      << tmx.bytes;
}

TEST(InterchangeWriter, EachTargetLocaleStartsItsOwnFile) {
  char name[] = "/tmp/varno-ixw-XXXXXX";
  ::close(::mkstemp(name));
  InterchangeRecord unit;
  unit.unit_id = "a";
  unit.source = "x";
  unit.extensions = {{"unit_id", "a"}};
  {
    // The calls are made directly because `write` uses one header for all its records, and here
    // the target locale changes halfway.
    auto writer = varno::open_interchange_document(std::move(varno::OutputFile::create(name)).value(),
                                                   InterchangeKind::Xliff, header_for("de"), "plaintext", "varno");
    ASSERT_TRUE(writer.ok());
    ASSERT_FALSE(varno::write_interchange_unit(writer.value(), unit, true, header_for("de")));
    // The ids start afresh in the next file.
    varno::start_interchange_file(writer.value(), header_for("fr"), "po", "varno");
    ASSERT_FALSE(varno::write_interchange_unit(writer.value(), unit, true, header_for("fr")));
    ASSERT_FALSE(varno::close_interchange_document(std::move(writer).value()));
  }
  std::ostringstream content;
  content << std::ifstream(name, std::ios::binary).rdbuf();
  ::unlink(name);
  const std::string unit_xml = "\n      <trans-unit id=\"a\">\n        <source>x</source>\n      </trans-unit>";
  // One search string runs from the first body to the end of the document. It thus also proves
  // that starting the second file closes the first, with nothing in between.
  EXPECT_NE(content.str().find("target-language=\"de\">\n    <header/>\n    <body>" + unit_xml +
                               "\n    </body>\n  </file>\n  <file original=\"varno\" datatype=\"po\" "
                               "source-language=\"en\" target-language=\"fr\">\n    <header/>\n    <body>" +
                               unit_xml + "\n    </body>\n  </file>\n</xliff>\n"),
            std::string::npos)
      << content.str();
}

TEST(InterchangeWriter, ATargetEntryOfTheLocaleInAnyCaseReplacesTheUnitsOwnTarget) {
  InterchangeRecord unit;
  unit.unit_id = "a";
  unit.source = "Yes";
  unit.target = "Ja (alt)";
  // The entry equals the header's de-DE once case is ignored, so "Ja" wins over the unit's own
  // target. The entry's spelling de-de is the one written, and de-DE must not appear at all.
  unit.target_pairs = {{"de-de", "Ja"}};
  const auto tmx = write(InterchangeKind::Tmx, header_for("de-DE"), {unit});
  EXPECT_EQ(tmx.bytes.find("de-DE"), std::string::npos) << tmx.bytes;
  EXPECT_NE(tmx.bytes.find("<tuv xml:lang=\"de-de\">\n        <seg>Ja</seg>"), std::string::npos) << tmx.bytes;
}

TEST(InterchangeWriter, IdsSpellOutWhatXmlCannotHold) {
  // XML 1.0 excludes U+0004, U+001F and U+FFFF (the bytes EF BF BF), so these are spelled out in
  // hex. The tab and U+FFFD are allowed and pass unchanged.
  EXPECT_EQ(varno::xml_safe_id("ctx\x04msg\t\xef\xbf\xbf\xef\xbf\xbd\x1f"), "ctx\\x04msg\t\\xffff\xef\xbf\xbd\\x1f");
  EXPECT_EQ(varno::xml_safe_id("plain"), "plain");
}

TEST(InterchangeWriter, Failures) {
  InterchangeRecord with_target;
  with_target.unit_id = "u";
  with_target.target = "t";
  // A missing target locale does not prevent opening the document; the failure names the unit
  // because it arises only when a target has to be written.
  EXPECT_EQ(write(InterchangeKind::Tmx, header_for(std::nullopt), {with_target}).error,
            "TMX target of unit 'u' has no language: the document names no target locale; name it first, for"
            " example document.target_locale = \"fr\"");
  InterchangeRecord pairs;
  pairs.unit_id = "u";
  // Underscore and hyphen count as the same here, so both entries mean de-DE and the second is a
  // duplicate.
  pairs.target_pairs = {{"de_DE", "a"}, {"de-DE", "b"}};
  EXPECT_EQ(write(InterchangeKind::Xliff, header_for("de-DE"), {pairs}).error,
            "translation unit \"u\" has duplicate targets for de-DE");
  // A default header has no source locale, which fails in both formats even when there are no
  // records.
  varno::DocumentHeader no_source;
  EXPECT_EQ(write(InterchangeKind::Xliff, no_source, {}).error, "XLIFF export requires a source locale");
  EXPECT_EQ(write(InterchangeKind::Tmx, no_source, {}).error, "TMX export requires a source locale");
}

}  // namespace
