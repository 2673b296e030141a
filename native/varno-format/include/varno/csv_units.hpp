#pragma once

// The units of a CSV file, made natively from its records under a column
// layout the package resolved from the first record: one unit per data
// record, its id the id cell or the format label and the record's index, its
// source, targets, status, comment and extra cells taken from the layout's
// columns. Where the record reader declines, so does this.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "varno/csv_records.hpp"
#include "varno/unit.hpp"

namespace varno {

// Columns are indexes into a record; a negative one, or one past a short
// record, reads as the empty text.
struct TabularColumns {
  std::int64_t source = -1;
  std::int64_t id = -1;
  std::int64_t status = -1;
  std::int64_t comment = -1;
  // Locale to column; the empty locale is the single target a header
  // names no locale for.
  std::vector<std::pair<std::string, std::int64_t>> targets;
  // Extension key to column.
  std::vector<std::pair<std::string, std::int64_t>> extras;
  // The single target's locale; none: every target column of a locale
  // is a target of its own.
  std::optional<std::string> target_locale;
  std::string label;
};

// The status a cell names: trimmed of the characters str.strip() removes and
// lower-cased, one of the status words; Unknown for anything else.
NativeTranslationStatus tabular_status(std::string_view cell) noexcept;
// The cell trimmed of the characters str.strip() removes.
std::string_view python_stripped(std::string_view text) noexcept;

class CsvUnitReader {
 public:
  enum class Step { Units, End, Declined };

  CsvUnitReader(std::string path, std::uint64_t field_limit) : records_(std::move(path), field_limit) {}

  // The first record, which decides the layout; End for an empty file.
  CsvRecordReader::Step first_record() { return records_.next(); }
  const std::vector<std::string>& record() const noexcept { return records_.fields(); }
  // The layout of the data records; the first record is one of them when
  // `first_is_data`.
  void start(TabularColumns columns, bool first_is_data);

  // Up to `count` more units appended to `out`, as for JsonI18nUnitReader.
  Step read(std::size_t count, std::vector<UnitEntry>& out);
  const std::string& declined() const noexcept { return records_.declined(); }

 private:
  void make_unit(const std::vector<std::string>& row, UnitEntry& out);

  CsvRecordReader records_;
  TabularColumns columns_;
  bool pending_first_ = false;
  bool ended_ = false;
  std::uint64_t row_index_ = 0;
};

}  // namespace varno
