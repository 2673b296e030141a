/*
 * Pins down small text rules that work on plain strings: which characters XML allows, how
 * references resolve, how status words, locale tags and property keys are normalized, and how
 * header locales and the target for PO export are chosen. Each test calls the functions directly
 * with literal inputs, mostly at the edges where a rule changes.
 */
#include "varno/xml_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(XmlText, CharacterSetAndMessage) {
  EXPECT_EQ(varno::validate_xml_chars("a\x01", "XML text")->message,
            "XML text contains character U+0001, which is not permitted in XML 1.0");
  using namespace std::string_view_literals;
  // The sv suffix keeps embedded zero bytes: "\0"sv has length 1, while a plain C string would end
  // there and test an empty text.
  for (std::string_view bad : {"\xEF\xBF\xBE"sv, "\0"sv, "a\0b"sv, "\x1F"sv}) {
    EXPECT_FALSE(varno::is_valid_xml_text(std::string(bad))) << bad;
  }
  // The edges of the permitted ranges: U+10FFFF at the top, U+E000 and U+D7FF on either side of
  // the surrogates.
  for (const char* good : {"\xF4\x8F\xBF\xBF", "\xEE\x80\x80", "\xED\x9F\xBF", "\xF0\x9F\x98\x80", "\t\r\n"}) {
    EXPECT_TRUE(varno::is_valid_xml_text(good)) << good;
  }
}

TEST(XmlText, ReferencesForTheConversionToPo) {
  // Resolving a reference does not check that XML permits the character: #0 gives a zero byte,
  // while a surrogate such as #xD800 is an error.
  EXPECT_EQ(varno::resolve_entity_reference("#0").value(), std::string("\0", 1));
  EXPECT_EQ(varno::resolve_entity_reference("#x41").value(), "A");
  EXPECT_EQ(varno::resolve_entity_reference("apos").value(), "'");
  EXPECT_FALSE(varno::resolve_entity_reference("#xD800").ok());
  EXPECT_EQ(varno::resolve_entity_reference("nbsp").error().message, "unresolved XML entity reference: &nbsp;");
  // Entity names are case-sensitive, so LT is not lt.
  EXPECT_FALSE(varno::resolve_entity_reference("LT").ok());
}

TEST(XmlText, StatusTables) {
  EXPECT_EQ(varno::map_xliff12_state("NEEDS-REVIEW-L10N"), "reviewed");
  // Matching ignores case but does not trim, so a leading space makes a known state unknown.
  EXPECT_EQ(varno::map_xliff12_state(" final"), "unknown");
  EXPECT_EQ(varno::map_xliff12_state("needs-adaptation"), "unknown");
  EXPECT_EQ(varno::map_xliff2_state("initial"), "new");
  EXPECT_EQ(varno::map_status_word("Not-Approved"), "draft");
  EXPECT_EQ(varno::map_status_word(""), "unknown");
  EXPECT_TRUE(varno::is_status_property_type("x-review-status"));
  EXPECT_TRUE(varno::is_status_property_type("x-status"));
  EXPECT_FALSE(varno::is_status_property_type("x-"));
  // The word must come last: x-review-status passes, status-x does not.
  EXPECT_FALSE(varno::is_status_property_type("status-x"));
}

TEST(XmlText, LocaleTags) {
  // Case follows the subtag's shape: four letters become Hant, two become TW, digits stay. An
  // empty subtag, as in "en--us", is kept.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"EN_us", "en-US"}, {"zh_hant_tw", "zh-Hant-TW"}, {"es-419", "es-419"}, {"", ""},
      {"sr_latn_rs", "sr-Latn-RS"}, {"de-1901", "de-1901"}, {"EN", "en"}, {"en--us", "en--US"}, {"*ALL*", "*all*"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(varno::normalize_locale_tag(in), out) << in;
  EXPECT_EQ(varno::primary_language_subtag("-x"), "");
  EXPECT_EQ(varno::primary_language_subtag("PT_br"), "pt");
  EXPECT_TRUE(varno::locale_tags_equal("en_US", "EN-us"));
  // A trailing separator counts as a difference.
  EXPECT_FALSE(varno::locale_tags_equal("en", "en-"));
}

TEST(XmlText, HeaderLocales) {
  varno::DocumentHeader header;
  // The "*all*" wildcard is no source locale and leaves the field free; after that the first real
  // tag wins, so "fr" changes nothing.
  varno::set_source_locale(header, "*all*");
  EXPECT_EQ(header.source_locale, "");
  varno::set_source_locale(header, "EN_us");
  varno::set_source_locale(header, "fr");
  EXPECT_EQ(header.source_locale, "en-US");
  EXPECT_EQ(header.source_language, "en");
  for (const char* tag : {"en-US", "de", "en_us"}) varno::add_target_locale(header, tag);
  EXPECT_EQ(header.target_locales, (std::vector<std::string>{"en-US", "de"}));
  EXPECT_EQ(header.target_languages, (std::vector<std::string>{"en", "de"}));
  // The single locale is set only while there is one distinct target. "en_us" normalizes to the
  // "en-US" already listed, but "de" makes two.
  EXPECT_FALSE(header.target_locale.has_value());
  varno::DocumentHeader single;
  varno::add_target_locale(single, "en-US");
  varno::add_target_locale(single, "en-US");
  EXPECT_EQ(single.target_locale, "en-US");
}

TEST(XmlText, Keys) {
  EXPECT_EQ(varno::normalize_property_key("Creation Date"), "creation_date");
  EXPECT_EQ(varno::normalize_property_key("x-Client"), "x_client");
  // C2 A0 is a no-break space, which is trimmed like an ordinary one.
  EXPECT_EQ(varno::normalize_trimmed_property_key("\xC2\xA0 Type A "), "type_a");
}

TEST(XmlText, PoTargetSelection) {
  varno::InterchangeRecord record;
  record.unit_id = "u1";
  record.target_pairs = {{"de", "Hallo"}, {"fr", "Salut"}};
  varno::DocumentHeader header;
  EXPECT_EQ(varno::select_po_target_text(record, header).error().message,
            "translation unit u1 has multiple targets; select a target locale for PO export");
  // The locale is matched to the pair's "fr" without regard to case.
  header.target_locale = "FR";
  EXPECT_EQ(varno::select_po_target_text(record, header).value(), "Salut");
}

}  // namespace
