#pragma once

// The texts of a unit as resolving (or literalizing) its placeholders makes
// them, read straight from its compact tag records: only the parts, the
// keys, the placeholder tokens and the original texts are looked at, and no
// tag record is made. The plain writers (CSV, XLSX, JSON i18n) need the
// texts only; the tags the engine would give back with them are never
// written.
//
// Only a unit whose every text is a clean round trip is taken: parts that
// spell the text, placeholders numbered in order, a translation whose
// parts are its own or that holds no token of the source. A translation
// edited after reading is taken too when the engine would take its text
// without a word: its own codes are all runtime placeholders and the text
// holds each one's token once and no other token. Anything else (another
// stale or edited translation, a refusal, a malformed record, a target
// borrowing the source's codes, a large tag map) gives nullopt, and the
// caller hands the unit to the engine, which says what it makes of it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ixn::lean_texts {

enum class Mode { Resolve, Literalize };

// A unit's texts and the bytes of its compact tag records (nullopt for a
// text or a record that is absent).
struct UnitRecords {
  std::optional<std::string_view> record;
  std::string_view source;
  std::optional<std::string_view> target;
  struct Target {
    std::optional<std::string_view> text;
    std::optional<std::string_view> record;
  };
  std::vector<Target> targets;
};

// The unit's texts once undone: nullopt for a text that stays as it is.
struct UnitTexts {
  std::optional<std::string> source;
  std::optional<std::string> target;
  std::vector<std::optional<std::string>> targets;
};

// The texts resolve_unit_placeholders (Mode::Resolve) or
// literalize_unit_placeholders (Mode::Literalize) would give the unit, or
// nullopt when the engine must take it. Needs no interpreter lock.
std::optional<UnitTexts> undone_texts(const UnitRecords& unit, Mode mode);

}  // namespace ixn::lean_texts
