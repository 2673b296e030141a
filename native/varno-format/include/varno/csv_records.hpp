#pragma once

// The records of a CSV file, read natively as the interpreter's csv module
// reads a file opened with newline="" in its default dialect: fields split
// at commas, a field that starts with a quote runs to the next lone quote
// ("" inside it is one quote) and may hold commas, quotes and line ends, a
// quote later in a field is kept as it is, lines end at LF, CR LF or a lone
// CR, and an empty line is a record without fields. A leading byte order
// mark is dropped.
//
// Where that reader would fail (a field over its size limit, bytes that are
// not UTF-8) this one declines: it stops, tells why, and leaves the file to
// that reader for the exact error. The file is read forward in chunks.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "varno/forward_bytes.hpp"

namespace varno {

class CsvRecordReader {
 public:
  enum class Step { Record, End, Declined };

  // `field_limit` is the csv module's field size limit, in characters.
  CsvRecordReader(std::string path, std::uint64_t field_limit);
  CsvRecordReader(const CsvRecordReader&) = delete;
  CsvRecordReader& operator=(const CsvRecordReader&) = delete;

  // The next record: its fields stay valid until the next call.
  Step next();
  const std::vector<std::string>& fields() const noexcept { return fields_; }
  std::vector<std::string>& fields() noexcept { return fields_; }
  const std::string& declined() const noexcept { return declined_; }

 private:
  enum class State : std::uint8_t { StartRecord, StartField, InField, InQuotedField, QuoteInQuotedField, EatCrNl };

  Step decline(std::string reason);
  bool add(char c);
  void save_field();
  // One character, or the end of a line.
  bool process(int c);
  bool open();

  static constexpr int kEndOfLine = -2;

  std::string path_;
  std::uint64_t field_limit_;
  ForwardBytes input_;
  bool started_ = false;
  bool done_ = false;
  State state_ = State::StartRecord;
  std::vector<std::string> fields_;
  std::size_t count_ = 0;  // fields of the record at hand
  std::string field_;
  std::uint64_t field_characters_ = 0;
  std::string declined_;
};

}  // namespace varno
