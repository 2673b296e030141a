/*
 * Exercises a streaming check that vouches for an XML document only when it is sure of it. Bytes
 * go in through feed, which returns false once the check has failed, and finish gives the verdict
 * at the end; a failure means "leave it to the parser", not that the document is broken. Sound and
 * faulty documents are fed whole and in small pieces, since the cuts must not change the verdict.
 * The last tests look at the root version and at the check running inside XmlSplicer, where it
 * must not disturb the splicer's own handling of UTF-8.
 */
#include "varno/xml_wellformed.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "varno/xml_splice.hpp"

namespace {

using varno::XmlWellFormedCheck;

// Whether the check holds for `input` fed in pieces of `piece` bytes, to its end.
bool holds(const std::string& input, std::size_t piece) {
  XmlWellFormedCheck check;
  // The results of feed can be ignored because a failed check stays failed and finish reports it.
  for (std::size_t at = 0; at < input.size(); at += piece) check.feed(std::string_view(input).substr(at, piece));
  return check.finish();
}

// Documents a strict parser reads, each beside the markup it holds.
const std::vector<std::string> kSound = {
    "<a/>",
    "\xEF\xBB\xBF<a/>\n",
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone='yes' ?>\n<a/>",
    "<?xml version='1.0' encoding='utf-8'?><a x='1' y=\"&lt;&#65;&#x42;&quot;\"/>",
    // Inline codes paired, isolated and nested, beside plain text.
    "<a><t>plain</t><t>x<g id=\"1\">y<g id=\"2\">z</g></g><x id=\"3\"/></t></a>",
    "<a>t&amp;<![CDATA[<x>&foo;]]><!-- c - d --><?pi data?><!----><b/></a>\n<!-- after --><?after?>\n",
    "<p:a xmlns:p=\"u\"><q:b/></p:a>",  // namespaces are left to the parser's own report
    "<a>]] ]> &gt; > \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80</a>",
    "<a\n x = \"1\"\r\n\tz='>'\n/>",
    "<a></a >",
    "<a><?xml-stylesheet href=\"x\"?></a>",
    "<?xml version=\"1.0\"?>\n<!DOCTYPE tmx SYSTEM \"tmx14.dtd\">\n<tmx/>",
    "<!DOCTYPE a PUBLIC '-//A//DTD B 1.0//EN' 'a.dtd' ><a/>",
    "<!DOCTYPE a><a/>",
    "<a>" + std::string(13, 'x') + "\xC3\xA9\t\n" + std::string(13, '~') + "\x7F</a>",
};

TEST(XmlWellFormedCheck, HoldsForSoundDocumentsInAnyPieces) {
  for (const std::string& input : kSound) {
    // input.size() as the piece feeds the document whole. One byte at a time, each state must
    // survive a pause, even between the bytes of a character or inside "]]>".
    for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, input.size()}) {
      EXPECT_TRUE(holds(input, piece)) << input << " in pieces of " << piece;
    }
  }
}

TEST(XmlWellFormedCheck, HoldsAfterEveryPrefixOfASoundDocument) {
  // A prefix is never judged a fault: a parser fed it raises nothing yet.
  for (const std::string& input : kSound) {
    // finish is never called here: most prefixes leave elements open, which would be a fault only
    // at the end.
    XmlWellFormedCheck check;
    for (std::size_t at = 0; at < input.size(); ++at) {
      EXPECT_TRUE(check.feed(input.substr(at, 1))) << input << " at byte " << at;
    }
  }
}

struct Broken {
  // Printed with the piece size on failure, as many inputs look alike.
  const char* name;
  std::string input;
  // Whether the fault shows before the end (the piece holding it fails).
  bool before_end;
};

TEST(XmlWellFormedCheck, FailsOnFaultsAndOnWhatItLeavesToTheParser) {
  // Some of these are well-formed XML that the check declines to judge, such as a name beyond
  // ASCII, an internal subset or version 1.1. The flag depends on what more input could still
  // mend: "<a>&amp</a>" fails at once, because "<" cannot continue the reference, while "<a>&amp"
  // could still get its semicolon and fails only in finish.
  const std::vector<Broken> cases = {
      {"mismatched end tag", "<a><b></a>", true},
      {"end tag of nothing", "</a>", true},
      {"end tag with attribute", "<a></a x>", true},
      {"unclosed element", "<a><b></b>", false},
      {"empty input", "", false},
      {"only a byte-order mark", "\xEF\xBB\xBF", false},
      {"undefined entity", "<a>&foo;</a>", true},
      {"reference to no character", "<a>&#0;</a>", true},
      {"reference to a surrogate", "<a>&#xD800;</a>", true},
      {"reference without end", "<a>&amp</a>", true},
      {"reference cut by the end", "<a>&amp", false},
      {"text after the root", "<a/>x", true},
      {"second root", "<a/><b/>", true},
      {"text before the root", "x<a/>", true},
      {"CDATA outside the root", "<![CDATA[x]]><a/>", true},
      {"duplicate attribute", "<a x=\"1\" x=\"2\"/>", true},
      {"attribute without space", "<a x=\"1\"y=\"2\"/>", true},
      {"attribute without value", "<a x/>", true},
      {"less-than in attribute", "<a x=\"<\"/>", true},
      {"bad entity in attribute", "<a x=\"&b;\"/>", true},
      {"byte not UTF-8", "<a>\xFF</a>", true},
      {"overlong UTF-8", "<a>\xC0\x80</a>", true},
      {"character cut by the end", "<a>\xC3", false},
      {"control character", "<a>\x01</a>", true},
      {"control character in a long run", "<a>" + std::string(13, 'x') + "\x1F" + std::string(13, 'x') + "</a>", true},
      {"byte not UTF-8 in a long run", "<a>" + std::string(13, 'x') + "\x80" + std::string(13, 'x') + "</a>", true},
      {"noncharacter", "<a>\xEF\xBF\xBE</a>", true},
      {"CDATA end in text", "<a>]]></a>", true},
      {"double hyphen in comment", "<a><!-- a -- b --></a>", true},
      {"hyphen before comment end", "<a><!-- a ---></a>", true},
      {"declaration after white space", " <?xml version=\"1.0\"?><a/>", true},
      {"declaration inside", "<a><?xml x?></a>", true},
      {"reserved instruction name", "<a><?XmL x?></a>", true},
      {"declared UTF-16", "<?xml version=\"1.0\" encoding=\"UTF-16\"?><a/>", true},
      {"version 1.1", "<?xml version=\"1.1\"?><a/>", true},
      {"declaration without version", "<?xml encoding=\"UTF-8\"?><a/>", true},
      {"internal subset", "<!DOCTYPE a [<!ENTITY e \"E\">]><a>&e;</a>", true},
      {"second document type", "<!DOCTYPE a><!DOCTYPE a><a/>", true},
      {"document type inside", "<a><!DOCTYPE a></a>", true},
      {"bad public identifier", "<!DOCTYPE a PUBLIC \"{x}\" \"a.dtd\"><a/>", true},
      {"system identifier without literal", "<!DOCTYPE a SYSTEM><a/>", true},
      {"unknown declaration", "<a><!ELEMENT a ANY></a>", true},
      {"name beyond ASCII", "<\xC3\xA9/>", true},
      {"space after less-than", "< a/>", true},
      {"name ending in a colon", "<a:/>", true},
      {"name with two colons", "<a><b:c:d/></a>", true},
      {"attribute name starting with a colon", "<a :x='1'/>", true},
      {"slash inside start tag", "<a / >", true},
  };
  for (const Broken& broken : cases) {
    for (const std::size_t piece : {std::size_t{1}, std::size_t{1} << 20}) {
      XmlWellFormedCheck check;
      bool fed = true;
      for (std::size_t at = 0; at < broken.input.size(); at += piece) {
        // feed stands on the left of && so that it still runs after a failure; the other order
        // would stop feeding at the first bad piece. For the empty input the loop never runs and
        // fed stays true.
        fed = check.feed(std::string_view(broken.input).substr(at, piece)) && fed;
      }
      EXPECT_EQ(fed, !broken.before_end) << broken.name << " in pieces of " << piece;
      EXPECT_FALSE(check.finish()) << broken.name << " in pieces of " << piece;
      // Even a sound document is refused once the check has failed.
      EXPECT_FALSE(check.feed("<a/>")) << broken.name << ": a failed check stays failed";
    }
  }
}

TEST(XmlWellFormedCheck, LeavesDepthsAndLengthsNearTheParsersLimits) {
  varno::WellFormedLimits limits;
  // Each limit is inclusive. Three nested elements pass and a fourth fails; 16 bytes of text pass
  // and 17 fail; the name "abcd" passes and "abcde" fails. The five-letter attribute name shows
  // that the name limit holds for attributes as well, in a tag of 14 bytes that stays under the
  // token limit.
  limits.max_depth = 3;
  limits.max_token_bytes = 16;
  limits.max_name_bytes = 4;
  const struct {
    std::string input;
    bool holds;
  } cases[] = {
      {"<a><b><c/></b></a>", true},
      {"<a><b><c><d/></c></b></a>", false},
      {"<a>0123456789abcdef</a>", true},
      {"<a>0123456789abcdefg</a>", false},
      {"<abcd/>", true},
      {"<abcde/>", false},
      {"<a wxyzq='1'/>", false},
  };
  for (const auto& c : cases) {
    XmlWellFormedCheck check(limits);
    check.feed(c.input);
    EXPECT_EQ(check.finish(), c.holds) << c.input;
  }
}

TEST(XmlWellFormedCheck, ReadsTheRootVersion) {
  const struct {
    std::string input;
    bool read;
    // Empty after a successful read means that the root has no version of its own; one on a child
    // element such as file does not count.
    std::optional<std::string> version;
  } cases[] = {
      {"<?xml version=\"1.0\"?><xliff version=\"2.0\" xmlns=\"u\">", true, "2.0"},
      {"<xliff xmlns='u' version=' 1&#x2E;2\t'>", true, " 1.2 "},
      {"<xliff xmlns=\"u\"><file version=\"2.0\"/>", true, std::nullopt},
      {"<!-- c --><tmx version=\"1.4\"/>", true, "1.4"},
      {"<xliff version=\"2.0\"", false, std::nullopt},
      {"<xliff version=\"2.0\" version=\"1.2\">", false, std::nullopt},
  };
  for (const auto& c : cases) {
    XmlWellFormedCheck check;
    check.feed(c.input);
    // finish would fail on these inputs, since several stop right after the root's start tag;
    // holds asks only whether a fault has shown so far.
    EXPECT_EQ(check.holds() && check.root_read(), c.read) << c.input;
    if (c.read) {
      // Compared only after a successful read, where the answer has a meaning.
      EXPECT_EQ(check.root_version(), c.version) << c.input;
    }
  }
}

TEST(XmlWellFormedCheck, RunsInsideTheSplicerUntilStopped) {
  const struct {
    std::string input;
    bool stopped;
    bool holds;
  } cases[] = {
      {"<tmx><body><tu><tuv><seg>a</seg></tuv></tu></body></tmx>", false, true},
      {"<tmx><body><tu><tuv><seg>a</sag></tuv></tu></body></tmx>", false, false},
      // A stopped check leaves the judgment to the caller.
      {"<tmx><body><tu><tuv><seg>a</seg></tuv></tu></body></tmx>", true, false},
  };
  for (const auto& c : cases) {
    varno::XmlSplicer splicer(varno::SpliceFormat::Tmx, {});
    // Must come before feed, because the check runs on the bytes as they are fed.
    if (c.stopped) splicer.stop_check();
    // feed accepts the mismatched "</sag>" as well: its answer is about UTF-8, and the verdict on
    // the markup waits for finish_check.
    ASSERT_TRUE(splicer.feed(c.input));
    EXPECT_EQ(splicer.finish_check(), c.holds) << c.input;
  }
}

}  // namespace

namespace {

TEST(XmlWellFormedCheck, LeavesTheSplicerTheCharacterCutByThePiece) {
  // The check reads the bytes as UTF-8 for the splicer, which then keeps
  // the same incomplete character as without the check.
  const std::vector<std::vector<std::string>> inputs = {
      {"<a>\xE2\x82", "\xAC</a>"},
      {"<a>\xF0", "\x9F", "\x98", "\x80</a>"},
      {"<a>x\xC3", "\xA9", "</a>"},
      {"<a><b></c>\xE2\x82", "\xAC</a>"},  // the check fails; the splicer still reads UTF-8
  };
  for (const auto& pieces : inputs) {
    varno::XmlSplicer checked(varno::SpliceFormat::Tmx, {});
    varno::XmlSplicer unchecked(varno::SpliceFormat::Tmx, {});
    unchecked.stop_check();
    for (const std::string& piece : pieces) {
      // Compared after each piece, not just at the end, so a carry that differs for a single feed
      // is caught.
      ASSERT_EQ(checked.feed(piece), unchecked.feed(piece)) << piece;
      EXPECT_EQ(checked.carry(), unchecked.carry()) << piece;
    }
  }
  varno::XmlSplicer checked(varno::SpliceFormat::Tmx, {});
  EXPECT_TRUE(checked.feed("<a>\xE2\x82"));
  // E2 82 still needs one byte from 80 to BF; 41 is the letter A, so the piece is refused.
  EXPECT_FALSE(checked.feed("\x41</a>")) << "a character broken across pieces is not UTF-8";
}

}  // namespace
