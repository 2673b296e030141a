/*
 * Checks a quick scan for an XLIFF file's target languages against the full reader. Samples are
 * written to temporary files, and for each one the scan accepts, its answer must equal what
 * read_languages collects by draining the reader over the same path, so the expected languages are
 * never spelled out. Samples the scan cannot judge must give an empty result instead of a guess.
 * Many samples are built with v12 and file12, which wrap fragments into a 1.2 document.
 */
#include "varno/xliff_languages.hpp"

#include <gtest/gtest.h>

#include <string>

#include "temp_file.hpp"
#include "varno/interchange_reader.hpp"

namespace {

using varno_test::TempFile;

// The languages the reader reports once it has read the whole file.
varno::DocumentHeader read_languages(const std::string& path) {
  // EXPECT is used in this helper because ASSERT's bare return compiles only in a function
  // returning void. After a failed open there is no value to move out, so the default header is
  // returned instead.
  varno::InterchangeOpenOptions options;
  auto opened = varno::open_interchange_reader(path, options);
  EXPECT_TRUE(opened.ok());
  varno::DocumentHeader languages;
  if (!opened.ok()) return languages;
  auto reader = std::move(opened).value();
  while (true) {
    auto batch = varno::read_interchange_batch(*reader, 256);
    EXPECT_FALSE(batch.error.has_value());
    // An error ends the loop just as the finished flag does; waiting for the flag alone could loop
    // forever on a file that fails partway.
    if (batch.error || batch.finished) break;
  }
  // Fetched after the last batch, so that file elements late in the document have been read too.
  const varno::DocumentHeader& header = varno::interchange_reader_header(*reader);
  // Just the target fields are carried over. The rest of the result keeps its defaults, so a
  // source locale in the reader's header cannot make the comparison fail.
  languages.target_locale = header.target_locale;
  languages.target_language = header.target_language;
  languages.target_locales = header.target_locales;
  languages.target_languages = header.target_languages;
  return languages;
}

// The argument goes in unescaped and may hold several file elements one after another.
std::string v12(const std::string& files) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<xliff version=\"1.2\" xmlns=\"urn:oasis:names:tc:xliff:document:1.2\">" +
         files + "</xliff>";
}

// The attributes text is pasted straight after source-language="en", so it must bring its own
// leading space, as in ' target-language="de"'. The body is added after two fixed units, one with
// an inline code and a target, one with no target.
std::string file12(const std::string& attributes, const std::string& body = "") {
  return "<file original=\"a\" source-language=\"en\"" + attributes + " datatype=\"plaintext\"><body>" +
         "<trans-unit id=\"t\"><source>Hello <g id=\"1\">you</g></source><target>Hallo</target></trans-unit>" +
         "<trans-unit id=\"p\"><source>Plain</source></trans-unit>" + body + "</body></file>";
}

struct Case {
  const char* name;
  std::string xml;
};

// Files whose languages the scan tells: the same as the reader's, every field.
TEST(XliffLanguages, TellsWhatTheReaderReportsAfterTheWholeFile) {
  const std::string big_text(70'000, 'x');
  std::string seam_units;
  std::string fewer_units;
  for (int i = 0; i < 30'000; ++i) {
    // Taken before unit 10,000 is added, so this copy holds units u0 to u9999. At about 110 bytes
    // a unit that is still over a megabyte, and the full text is over three.
    if (i == 10'000) fewer_units = seam_units;
    // The note attribute holds a bare '>', which is legal in a quoted value: a scan that ended the
    // tag at the first '>' would lose its place in every unit.
    seam_units += "<trans-unit id=\"u" + std::to_string(i) + "\" note=\"a > b\"><source>Text " + std::to_string(i) +
                  " &amp; <x id=\"1\"/></source><target>T</target></trans-unit>";
  }
  const Case cases[] = {
      {"one file", v12(file12(" target-language=\"de\""))},
      {"two files, two languages", v12(file12(" target-language=\"de-de\"") + file12(" target-language=\"fr\""))},
      {"the same language twice", v12(file12(" target-language=\"de\"") + file12(" target-language=\"de\""))},
      {"no language", v12(file12(""))},
      {"an empty language", v12(file12(" target-language=\"\"") + file12(" target-language=\"fr\""))},
      {"a language after one without", v12(file12("") + file12(" target-language=\"pt_BR\""))},
      {"single quotes and spaces", v12("<file target-language = 'it' original='x'><body/></file>")},
      {"markup that hides a file element",
       v12("<!-- <file target-language=\"xx\"> -->" + file12(" target-language=\"de\"",
                                                             "<trans-unit id=\"c\"><source><![CDATA[<file "
                                                             "target-language=\"yy\">]]></source></trans-unit>"))},
      {"a file element inside a unit",
       v12(file12(" target-language=\"de\"",
                  "<trans-unit id=\"f\"><source>s</source><x:file xmlns:x=\"urn:x\" target-language=\"zz\"/>"
                  "</trans-unit>"))},
      {"a prefixed file element outside units",
       "<x:xliff version=\"1.2\" xmlns:x=\"urn:oasis:names:tc:xliff:document:1.2\"><x:file target-language=\"sv\">"
       "<x:body><x:trans-unit id=\"a\"><x:source>s</x:source></x:trans-unit></x:body></x:file></x:xliff>"},
      {"an empty unit element", v12("<file target-language=\"de\"><body><trans-unit id=\"e\"/></body></file>" +
                                    file12(" target-language=\"nl\""))},
      {"a value holding '>'", v12("<file original=\"a>b\" target-language=\"ja\"><body/></file>")},
      {"xliff 2 languages",
       "<xliff version=\"2.0\" xmlns=\"urn:oasis:names:tc:xliff:document:2.0\" srcLang=\"en\" trgLang=\"fr-CA\">"
       "<file id=\"f\"><unit id=\"u\"><segment><source>a</source><target>b</target></segment></unit></file>"
       "</xliff>"},
      {"xliff 2 without a target", "<xliff version=\"2.1\" srcLang=\"en\"><file id=\"f\"/></xliff>"},
      {"a 1.2 root's trgLang counts for nothing",
       "<xliff version=\"1.2\" trgLang=\"ko\"><file target-language=\"de\"><body/></file></xliff>"},
      {"a text past the first read", v12(file12(" target-language=\"de\"", "<trans-unit id=\"b\"><source>" +
                                                                                 big_text + "</source></trans-unit>") +
                                         file12(" target-language=\"fr\""))},
      {"files past a megabyte", v12(file12(" target-language=\"de\"", seam_units) +
                                    file12(" target-language=\"cs\"", fewer_units))},
      {"a byte order mark", "\xEF\xBB\xBF" + v12(file12(" target-language=\"el\""))},
      {"windows-1252", "<?xml version=\"1.0\" encoding=\"windows-1252\"?><xliff version=\"1.2\">"
                       "<file target-language=\"de\"><body><trans-unit id=\"a\"><source>\xE9</source></trans-unit>"
                       "</body></file></xliff>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFile file(c.xml);
    const auto scanned = varno::scan_xliff_target_languages(file.path());
    // ASSERT guards the dereference below; an empty result here ends the whole test, not just this
    // case.
    ASSERT_TRUE(scanned.has_value());
    EXPECT_EQ(*scanned, read_languages(file.path()));
  }
}

// Files the scan leaves to the reader, which knows more of XML than it does.
TEST(XliffLanguages, LeavesToTheReaderWhatItCannotTellSurely) {
  // Several of these are sound XML. "&#100;e" is simply "de" to a reader that resolves references,
  // yet the scan must decline it. The UTF-16 bytes are given with a length of 6 because the
  // literal holds zero bytes and would otherwise stop after three. The 200-byte cut falls inside
  // the first trans-unit tag, after target-language="de" has gone by, so a language already seen
  // must not be reported when the root never closes.
  const Case cases[] = {
      {"a document type declaration",
       "<!DOCTYPE xliff [<!ATTLIST file target-language CDATA \"fr\">]><xliff version=\"1.2\"><file/></xliff>"},
      {"a reference in the language", v12("<file target-language=\"&#100;e\"><body/></file>")},
      {"a language outside ASCII", v12("<file target-language=\"d\xC3\xA9\"><body/></file>")},
      {"UTF-16", std::string("\xFF\xFE<\0x\0", 6)},
      {"an encoding of several bytes a character",
       "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><xliff version=\"1.2\"><file/></xliff>"},
      {"a file that ends inside the root", v12(file12(" target-language=\"de\"")).substr(0, 200)},
      {"a tag that never ends", "<xliff version=\"1.2\"><file target-language=\"de"},
      {"another root", "<tmx version=\"1.4\"><body/></tmx>"},
      {"a declaration not at the start", " <?xml version=\"1.0\"?><xliff version=\"1.2\"/>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFile file(c.xml);
    EXPECT_FALSE(varno::scan_xliff_target_languages(file.path()).has_value());
  }
  // A path that cannot be opened gives the same empty result as an undecided file.
  EXPECT_FALSE(varno::scan_xliff_target_languages("/nonexistent/varno-test.xlf").has_value());
}

}  // namespace
