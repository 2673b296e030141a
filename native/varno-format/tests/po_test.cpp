#include <gtest/gtest.h>

#include <string>

#include "varno/po_parser.hpp"
#include "varno/po_reader.hpp"
#include "varno/po_writer.hpp"

namespace {

using varno::PoReference;

TEST(PoMarker, DecodesOnlyValidMarkers) {
  for (const char* text : {"varno-unit-id-v1:", "varno-unit-id-v1:4", "varno-unit-id-v1:4g", "varno-unit-id-v1:00",
                           "varno-unit-id-v1:c328", " varno-unit-id-v1:4a", "varno-unit-id-v1:04"}) {
    EXPECT_EQ(varno::decode_unit_id_marker(text), std::nullopt) << text;
  }
  EXPECT_EQ(varno::decode_unit_id_marker("varno-unit-id-v1:4A6b"), "Jk");
  EXPECT_EQ(varno::encode_unit_id_marker("Jk\xc3\xa9"), "varno-unit-id-v1:4a6bc3a9");
}

TEST(PoReferences, SplitAtTheLastColon) {
  const auto refs = varno::parse_po_references("  src/a.c:12 a:b:7\ta.c: a:b C:dir  ");
  const std::vector<PoReference> expected = {
      {"src/a.c", "12"}, {"a:b", "7"}, {"a.c", ""}, {"a:b", ""}, {"C:dir", ""}};
  EXPECT_EQ(refs, expected);
}

TEST(PoHeader, FieldsAndPluralCount) {
  const auto fields = varno::parse_po_header_fields("A: 1\r\nno colon\n: empty\n  B  :  two  ");
  const std::vector<varno::StringPair> expected = {{"A", "1"}, {"", "empty"}, {"B", "two"}};
  EXPECT_EQ(fields, expected);
  struct Case {
    const char* value;
    std::optional<std::uint32_t> count;
  };
  for (const Case& c : {Case{"nplurals=3; plural=n;", 3}, Case{" plural=n ; nplurals = +2 ;", 2},
                        Case{"nplurals=x; nplurals=4", 4}, Case{"", std::nullopt}, Case{"nplurals", std::nullopt}}) {
    EXPECT_EQ(varno::po_header_nplurals({{"Plural-Forms", c.value}}), c.count) << c.value;
  }
  EXPECT_EQ(varno::po_header_nplurals({{"plural-forms", "nplurals=2"}}), std::nullopt);
}

TEST(PoWriter, EscapesAndIdSuffixes) {
  EXPECT_EQ(varno::escape_po_string("\"\\\x01\a\t"), "\\\"\\\\\x01\\a\\t");
  struct Case {
    const char* id;
    std::optional<std::uint32_t> index;
  };
  for (const Case& c : {Case{"x[1]", 1}, Case{"x[+2]", 2}, Case{"[1]", std::nullopt}, Case{"x[]", std::nullopt},
                        Case{"x[-1]", std::nullopt}, Case{"x[ 1]", std::nullopt}, Case{"x[1] ", std::nullopt}}) {
    EXPECT_EQ(varno::parse_plural_id_suffix(c.id), c.index) << c.id;
  }
  EXPECT_EQ(varno::normalize_po_locale("ZH_hant_tw"), "zh-Hant-TW");
}

TEST(PoWriter, MetadataJson) {
  EXPECT_EQ(varno::encode_po_metadata_json({{"b", "x\n\x01/é"}, {"a", "1"}, {"b", "2"}}), R"({"a":"1","b":"2"})");
  EXPECT_EQ(varno::encode_po_metadata_json({{"k", "x\n\x01/é\""}}), "{\"k\":\"x\\n\\u0001/é\\\"\"}");
  auto parsed = varno::parse_po_metadata_json(R"({"b":"2","a":"1"})");
  ASSERT_TRUE(parsed.ok());
  const std::vector<varno::StringPair> expected = {{"a", "1"}, {"b", "2"}};
  EXPECT_EQ(*parsed.value, expected);
  for (const char* bad : {"[]", R"({"a":1})", "{"}) EXPECT_FALSE(varno::parse_po_metadata_json(bad).ok()) << bad;
}

TEST(PoIds, NaturalIdFollowsContextRule) {
  EXPECT_EQ(varno::po_entry_natural_id(std::nullopt, "a", 3), "a");
  EXPECT_EQ(varno::po_entry_natural_id(std::string(), "a", 3), "a");
  EXPECT_EQ(varno::po_entry_natural_id(std::string("ctx"), "a", 3), "ctx\x04" "a");
  EXPECT_EQ(varno::po_entry_natural_id(std::nullopt, "a\x01", 3), "po-3");
  EXPECT_EQ(varno::po_entry_natural_id(std::string("c\x01"), "a", 4), "po-4");
  EXPECT_EQ(varno::resolve_po_mode(varno::PoMode::Auto, "dir.pot/x.Pot"), varno::PoMode::Source);
  EXPECT_EQ(varno::resolve_po_mode(varno::PoMode::Auto, "dir/.pot"), varno::PoMode::Gettext);
}

}  // namespace
