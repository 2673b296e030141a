#include "varno/interchange_writer.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace {

using varno::InterchangeKind;
using varno::InterchangeRecord;

struct Output {
  std::string bytes;
  std::string error;
};

// Writes the records and returns the file's bytes and the first failure.
Output write(InterchangeKind kind, const varno::DocumentHeader& header, const std::vector<InterchangeRecord>& records,
             const std::string& datatype = "plaintext", const std::string& original = "varno") {
  char name[] = "/tmp/varno-ixw-XXXXXX";
  ::close(::mkstemp(name));
  Output out;
  {
    auto file = varno::OutputFile::create(name);
    auto writer = varno::open_interchange_document(std::move(file).value(), kind, header, datatype, original);
    if (!writer.ok()) {
      out.error = writer.error().message;
    } else {
      for (const auto& record : records) {
        if (auto failure = varno::write_interchange_unit(writer.value(), record, true, header)) {
          out.error = failure->message;
          break;
        }
      }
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

varno::DocumentHeader header_for(std::optional<std::string> target = "de") {
  varno::DocumentHeader header;
  header.source_locale = "en";
  header.target_locale = std::move(target);
  return header;
}

TEST(InterchangeWriter, EmptyDocumentsAreComplete) {
  EXPECT_EQ(write(InterchangeKind::Xliff, header_for(), {}).bytes,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><xliff xmlns=\"urn:oasis:names:tc:xliff:document:1.2\" "
            "version=\"1.2\"><file original=\"varno\" datatype=\"plaintext\" source-language=\"en\" "
            "target-language=\"de\"><header/><body></body></file></xliff>\n");
  auto header = header_for();
  header.extensions = {{"property.b", "2"}, {"admin_locale", ""}, {"property.ab", "3"}, {"property.a", "1"},
                       {"property.", "e"}};
  EXPECT_EQ(write(InterchangeKind::Tmx, header, {}).bytes,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><tmx version=\"1.4\"><header creationtool=\"varno\" "
            "creationtoolversion=\"0.1\" segtype=\"sentence\" o-tmf=\"varno\" adminlang=\"\" srclang=\"en\" "
            "datatype=\"text\"><prop type=\"\">e</prop><prop type=\"a\">1</prop><prop type=\"ab\">3</prop>"
            "<prop type=\"b\">2</prop></header><body></body></tmx>\n");
}

TEST(InterchangeWriter, EachRunOfOneResourceIsAFileNamedAfterIt) {
  auto unit = [](std::string id, std::optional<std::string> resource, std::optional<std::string> datatype) {
    InterchangeRecord record;
    record.unit_id = id;
    record.source = id;
    record.extensions = {{"unit_id", id}};
    if (resource) record.extensions.emplace_back("resource", *resource);
    if (datatype) record.extensions.emplace_back("data_type", *datatype);
    return record;
  };
  const std::string file = "\" source-language=\"en\" target-language=\"de\"><header/><body>";
  EXPECT_EQ(write(InterchangeKind::Xliff, header_for(),
                  {unit("1", "a.c", "c"), unit("2", "a.c", "po"), unit("3", "b.c", std::nullopt),
                   unit("4", std::nullopt, "x"), unit("5", "a.c", "")},
                  "c", "a.c")
                .bytes,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><xliff xmlns=\"urn:oasis:names:tc:xliff:document:1.2\" "
            "version=\"1.2\"><file original=\"a.c\" datatype=\"c" + file +
                "<trans-unit id=\"1\"><source>1</source></trans-unit>"
                "<trans-unit id=\"2\"><source>2</source></trans-unit></body></file>"
                "<file original=\"b.c\" datatype=\"plaintext" + file +
                "<trans-unit id=\"3\"><source>3</source></trans-unit></body></file>"
                "<file original=\"varno\" datatype=\"x" + file +
                "<trans-unit id=\"4\"><source>4</source></trans-unit></body></file>"
                "<file original=\"a.c\" datatype=\"" + file +
                "<trans-unit id=\"5\"><source>5</source></trans-unit></body></file></xliff>\n");
}

TEST(InterchangeWriter, UnitsCarryTheirOwnUniqueIds) {
  InterchangeRecord first;
  first.unit_id = "a";
  first.source = "it's";
  first.target = "x\ty";
  first.status = "rejected";
  first.extensions = {{"unit_id", "a"}};
  InterchangeRecord second = first;
  second.unit_id = "0:a";
  second.status = "unknown";
  second.extensions.push_back({"space", "pre\nserve"});
  const auto xliff = write(InterchangeKind::Xliff, header_for(), {first, second});
  EXPECT_NE(xliff.bytes.find("<trans-unit id=\"a\"><source>it&apos;s</source><target state=\"needs-translation\">x\ty"
                             "</target></trans-unit><trans-unit id=\"0:a\" xml:space=\"pre&#10;serve\"><source>"
                             "it&apos;s</source><target>x\ty</target></trans-unit>"),
            std::string::npos)
      << xliff.bytes;
  InterchangeRecord generated;
  generated.unit_id = "auto_0";
  generated.extensions = {{"unit_id", ""}};
  const auto tmx = write(InterchangeKind::Tmx, header_for(), {second, generated});
  EXPECT_NE(tmx.bytes.find("<tu tuid=\"0:a\"><tuv xml:lang=\"en\"><seg>it&apos;s</seg></tuv><tuv xml:lang=\"de\">"
                           "<seg>x\ty</seg></tuv></tu><tu><tuv xml:lang=\"en\"><seg></seg></tuv></tu>"),
            std::string::npos)
      << tmx.bytes;
}

TEST(InterchangeWriter, Failures) {
  InterchangeRecord with_target;
  with_target.unit_id = "u";
  with_target.target = "t";
  EXPECT_EQ(write(InterchangeKind::Tmx, header_for(std::nullopt), {with_target}).error,
            "TMX export requires a locale for the selected target");
  InterchangeRecord pairs;
  pairs.unit_id = "u";
  pairs.target_pairs = {{"de_DE", "a"}, {"de-DE", "b"}};
  EXPECT_EQ(write(InterchangeKind::Xliff, header_for("de-DE"), {pairs}).error,
            "translation unit \"u\" has duplicate targets for de-DE");
  varno::DocumentHeader no_source;
  EXPECT_EQ(write(InterchangeKind::Xliff, no_source, {}).error, "XLIFF export requires a source locale");
  EXPECT_EQ(write(InterchangeKind::Tmx, no_source, {}).error, "TMX export requires a source locale");
}

}  // namespace
