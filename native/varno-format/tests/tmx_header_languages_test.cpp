// A TMX file read for a source language its header does not name: the
// header's languages stay known, and a unit without a variant in the asked
// language takes its variant in the header's source language as its source.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "temp_file.hpp"
#include "varno/interchange_reader.hpp"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

struct Read {
  std::vector<varno::InterchangeRecord> records;
  varno::DocumentHeader header;
  varno::InterchangeHeaderLanguages languages;
};

Read read_tmx(const std::string& body, std::optional<std::string> source, std::optional<std::string> target,
              const std::string& header = R"(<header srclang="en" tgtlang="de"/>)") {
  varno_test::TempFile file("<tmx version=\"1.4\">" + header + "<body>" + body + "</body></tmx>");
  varno::InterchangeOpenOptions options;
  options.is_xliff = false;
  options.source_language = std::move(source);
  options.target_language = std::move(target);
  auto opened = varno::open_interchange_reader(file.path(), options);
  EXPECT_TRUE(opened.ok());
  Read out;
  if (!opened.ok()) return out;
  auto reader = std::move(opened).value();
  out.languages = varno::interchange_reader_header_languages(*reader);
  while (true) {
    auto batch = varno::read_interchange_batch(*reader, 256);
    EXPECT_FALSE(batch.error.has_value());
    for (auto& record : batch.records) out.records.push_back(std::move(record));
    if (batch.error || batch.finished) break;
  }
  out.header = varno::interchange_reader_header(*reader);
  return out;
}

constexpr const char* kEnDe =
    R"(<tu tuid="a"><tuv xml:lang="en"><seg>Hello</seg></tuv><tuv xml:lang="de"><seg>Hallo</seg></tuv></tu>)";

TEST(TmxHeaderLanguages, AreKeptAsWrittenWhateverTheCallerAsked) {
  const auto read = read_tmx(kEnDe, "fr", "it", R"(<header srclang="EN_us" tgtlang="de"/>)");
  EXPECT_EQ(read.languages.source, "EN_us");
  EXPECT_EQ(read.languages.target, "de");
  const auto bare = read_tmx(kEnDe, std::nullopt, std::nullopt, "<header/>");
  EXPECT_FALSE(bare.languages.source.has_value());
  EXPECT_FALSE(bare.languages.target.has_value());
}

TEST(TmxHeaderLanguages, AUnitWithoutTheAskedSourceTakesTheHeadersSource) {
  // Multi-target reading: the held variant is the source, and no target.
  const auto read = read_tmx(kEnDe, "fr", std::nullopt);
  ASSERT_EQ(read.records.size(), 1u);
  EXPECT_EQ(read.records[0].source, "Hello");
  EXPECT_EQ(read.records[0].target_pairs, (Pairs{{"de", "Hallo"}}));
  // Every source read is in the header's language, and the document says so.
  EXPECT_EQ(read.header.source_locale, "en");
  EXPECT_EQ(read.header.source_language, "en");
  EXPECT_EQ(read.header.target_locales, (std::vector<std::string>{"de"}));
  EXPECT_EQ(read.header.target_locale, "de");
  // A requested target: the same source.
  const auto targeted = read_tmx(kEnDe, "fr", "de");
  EXPECT_EQ(targeted.records[0].source, "Hello");
  EXPECT_EQ(targeted.records[0].target, "Hallo");
  // Another region of the header's language is another locale too.
  EXPECT_EQ(read_tmx(kEnDe, "en-GB", std::nullopt).records[0].source, "Hello");
}

TEST(TmxHeaderLanguages, AUnitWithTheAskedSourceKeepsTheHeldVariantAsATranslation) {
  const auto read = read_tmx(
      R"(<tu tuid="a"><tuv xml:lang="de"><seg>Hallo</seg></tuv><tuv xml:lang="en"><seg>Hello</seg></tuv>)"
      R"(<tuv xml:lang="fr"><seg>Bonjour</seg></tuv><tuv xml:lang="it"><seg>Ciao</seg></tuv></tu>)",
      "fr", std::nullopt);
  ASSERT_EQ(read.records.size(), 1u);
  EXPECT_EQ(read.records[0].source, "Bonjour");
  EXPECT_EQ(read.header.source_locale, "fr");
  EXPECT_EQ(read.records[0].target_pairs, (Pairs{{"de", "Hallo"}, {"en", "Hello"}, {"it", "Ciao"}}));
  // Registered in file order, though the held variant's place is settled last.
  EXPECT_EQ(read.header.target_locales, (std::vector<std::string>{"de", "en", "it"}));
  const auto targeted = read_tmx(
      R"(<tu tuid="a"><tuv xml:lang="en"><seg>Hello</seg></tuv><tuv xml:lang="fr"><seg>Bonjour</seg></tuv>)"
      R"(<tuv xml:lang="de"><seg>Hallo</seg></tuv></tu>)",
      "fr", "de");
  EXPECT_EQ(targeted.records[0].source, "Bonjour");
  EXPECT_EQ(targeted.records[0].target, "Hallo");
  EXPECT_TRUE(targeted.records[0].target_pairs.empty());
}

TEST(TmxHeaderLanguages, OnlyTheFirstVariantOfTheHeadersSourceIsHeld) {
  // An en to en unit read for fr: the first en is the source, the second a
  // translation into en.
  const auto read = read_tmx(
      R"(<tu tuid="a"><tuv xml:lang="en"><seg>Colour</seg></tuv><tuv xml:lang="en"><seg>Color</seg></tuv></tu>)",
      "fr", std::nullopt);
  EXPECT_EQ(read.records[0].source, "Colour");
  EXPECT_EQ(read.records[0].target_pairs, (Pairs{{"en", "Color"}}));
}

TEST(TmxHeaderLanguages, NothingIsHeldWhereTheHeaderNamesNoOtherSource) {
  struct Case {
    std::string header;
    std::optional<std::string> source;
    std::optional<std::string> target;
  };
  const std::vector<Case> cases = {
      {R"(<header srclang="*all*"/>)", "fr", std::nullopt},  // any variant may be the source
      {"<header/>", "fr", std::nullopt},
      {R"(<header srclang="EN"/>)", "en", std::nullopt},      // the same locale, written otherwise
      {R"(<header srclang="en"/>)", "fr", "en"},              // the header's source is the asked target
  };
  for (const auto& c : cases) {
    const auto read = read_tmx(kEnDe, c.source, c.target, c.header);
    ASSERT_EQ(read.records.size(), 1u) << c.header;
    const bool english_source = c.source == "en";
    EXPECT_EQ(read.records[0].source, english_source ? "Hello" : "") << c.header;
  }
}

TEST(TmxHeaderLanguages, AnEmptyLanguageNamesNone) {
  const auto read = read_tmx(kEnDe, "", "");
  ASSERT_EQ(read.records.size(), 1u);
  EXPECT_EQ(read.records[0].source, "Hello");
  EXPECT_EQ(read.records[0].target_pairs, (Pairs{{"de", "Hallo"}}));
  EXPECT_EQ(read.header.source_locale, "en");
}

TEST(TmxHeaderLanguages, OfTwoVariantsInTheAskedTargetTheLaterIsTheTarget) {
  const auto read = read_tmx(
      R"(<tu tuid="a"><tuv xml:lang="en"><seg>Hello</seg></tuv><tuv xml:lang="de"><seg>Hallo</seg></tuv>)"
      R"(<tuv xml:lang="de"><seg>Servus</seg></tuv></tu>)",
      std::nullopt, "de");
  ASSERT_EQ(read.records.size(), 1u);
  EXPECT_EQ(read.records[0].target, "Servus");
}

}  // namespace
