/*
 * Turns CSV records into translation units, using a column map that start() receives before read()
 * is called. read() pulls records in batches and make_unit() fills one entry from each, looking up
 * cells by column number. Missing columns and short rows read as empty cells, so they need no
 * handling of their own.
 */
#include "varno/csv_units.hpp"

#include <array>

#include "varno/po_text.hpp"

namespace varno {

namespace {

// The characters for which str.isspace() holds.
bool is_python_space(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The length of the character that ends `text` (valid UTF-8).
std::size_t last_character(std::string_view text) noexcept {
  // The text must not be empty, or this subtraction wraps round.
  std::size_t start = text.size() - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  return text.size() - start;
}

// A negative column stands for one that is absent. The view points into the row and holds only
// while the row is unchanged.
std::string_view cell(const std::vector<std::string>& row, std::int64_t column) noexcept {
  if (column < 0 || static_cast<std::uint64_t>(column) >= row.size()) return {};
  return row[static_cast<std::size_t>(column)];
}

std::optional<std::string> non_empty(std::string_view text) {
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

}  // namespace

std::string_view python_stripped(std::string_view text) noexcept {
  while (!text.empty()) {
    char32_t c = 0;
    const std::size_t size = decode_utf8_char(text, c);
    if (size == 0 || !is_python_space(c)) break;
    text.remove_prefix(size);
  }
  while (!text.empty()) {
    const std::size_t size = last_character(text);
    char32_t c = 0;
    // A tail that does not decode to exactly its own length is not valid UTF-8 and ends the
    // trimming.
    if (decode_utf8_char(text.substr(text.size() - size), c) != size || !is_python_space(c)) break;
    text.remove_suffix(size);
  }
  return text;
}

NativeTranslationStatus tabular_status(std::string_view cell) noexcept {
  const std::string_view key = python_stripped(cell);
  // No status word is longer than ten letters. A character beyond ASCII
  // lower-cases to ASCII only as the Kelvin sign does ("k"), and the one
  // status word holding a "k" is "unknown" itself.
  if (key.empty() || key.size() > 10 || !is_ascii(key)) return NativeTranslationStatus::Unknown;
  // The length check above keeps every index within these ten places.
  std::array<char, 10> lower{};
  for (std::size_t i = 0; i < key.size(); ++i) {
    const char c = key[i];
    lower[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return parse_translation_status(std::string_view(lower.data(), key.size())).value_or(NativeTranslationStatus::Unknown);
}

// With first_is_data set, the record that the reader already holds becomes the first unit.
void CsvUnitReader::start(TabularColumns columns, bool first_is_data) {
  columns_ = std::move(columns);
  pending_first_ = first_is_data;
}

// Appends to the entry's lists, so it expects a fresh one.
void CsvUnitReader::make_unit(const std::vector<std::string>& row, UnitEntry& out) {
  auto& [unit_id, unit] = out;
  unit_id = std::string(cell(row, columns_.id));
  if (unit_id.empty()) unit_id = columns_.label + ":" + std::to_string(row_index_);
  // Rows with an id of their own advance the number too, so a generated id reflects the row's
  // position.
  ++row_index_;
  // Set before the targets, which copy it.
  unit.status = tabular_status(cell(row, columns_.status));
  if (!columns_.target_locale) {
    for (const auto& [locale, column] : columns_.targets) {
      std::optional<std::string> text = non_empty(cell(row, column));
      if (locale.empty()) {
        unit.target = std::move(text);
        continue;
      }
      InterchangeTarget target;
      // A locale whose cell is empty still gets an entry, without text.
      target.text = std::move(text);
      target.status = unit.status;
      unit.targets.emplace_back(locale, std::move(target));
    }
  } else {
    // If no column matches the chosen locale, -1 yields an empty cell and the unit has no target.
    // If several match, the last one counts.
    std::int64_t column = -1;
    for (const auto& [locale, at] : columns_.targets) {
      if (locale == *columns_.target_locale) column = at;
    }
    unit.target = non_empty(cell(row, column));
  }
  const std::string_view comment = python_stripped(cell(row, columns_.comment));
  if (!comment.empty()) {
    InterchangeComment note;
    note.context = std::string(comment);
    unit.comments.push_back(std::move(note));
  }
  for (const auto& [key, column] : columns_.extras) {
    const std::string_view value = cell(row, column);
    if (!value.empty()) unit.extensions.emplace_back(key, std::string(value));
  }
  // The source keeps its surrounding white space, unlike the comment and status cells.
  unit.source = std::string(cell(row, columns_.source));
}

// For three records and a count of 2, successive calls give Units with two entries, Units with
// one, then End. On Declined, units made earlier in the call remain in out.
CsvUnitReader::Step CsvUnitReader::read(std::size_t count, std::vector<UnitEntry>& out) {
  if (ended_) return Step::End;
  out.reserve(out.size() + count);
  std::size_t made = 0;
  if (pending_first_) {
    pending_first_ = false;
    // Must come before records_.next(), which replaces the fields.
    make_unit(records_.fields(), out.emplace_back());
    ++made;
  }
  for (; made < count; ++made) {
    const CsvRecordReader::Step step = records_.next();
    if (step == CsvRecordReader::Step::End) {
      ended_ = true;
      return made > 0 ? Step::Units : Step::End;
    }
    if (step == CsvRecordReader::Step::Declined) return Step::Declined;
    make_unit(records_.fields(), out.emplace_back());
  }
  return Step::Units;
}

}  // namespace varno
