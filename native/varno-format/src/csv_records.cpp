/*
 * Splits a CSV file into records with a state machine that takes one character at a time. next()
 * drives it line by line: it hands characters to process(), feeds kEndOfLine after each line, and
 * takes the record as complete once the state is back at StartRecord. Field text gathers in field_
 * and moves to fields_ when a separator or line end closes the field. The first refusal is kept,
 * and next() goes on returning Declined after it.
 */
#include "varno/csv_records.hpp"

#include <utility>

#include "varno/po_text.hpp"

namespace varno {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

bool starts_character(unsigned char byte) noexcept { return (byte & 0xC0) != 0x80; }

}  // namespace

CsvRecordReader::CsvRecordReader(std::string path, std::uint64_t field_limit)
    : path_(std::move(path)), field_limit_(field_limit) {}

// A read failure outranks the given reason, so callers may pass an empty one when the input has
// failed. Setting done_ stops later calls from reading on.
CsvRecordReader::Step CsvRecordReader::decline(std::string reason) {
  if (declined_.empty()) declined_ = input_.failed() ? std::string("the file could not be read") : std::move(reason);
  done_ = true;
  return Step::Declined;
}

bool CsvRecordReader::open() {
  started_ = true;
  std::string failure;
  if (!input_.open(path_, failure)) {
    decline("the file cannot be opened: " + failure);
    return false;
  }
  // A mark left in place would start the first field, and an opening quote after it would then
  // count as plain text.
  input_.skip_prefix(kBom);
  return true;
}

// The limit counts characters, not bytes: a continuation byte is appended without being counted,
// so a two-byte letter uses up one. A field of exactly field_limit_ characters passes.
bool CsvRecordReader::add(char c) {
  if (starts_character(static_cast<unsigned char>(c))) {
    if (field_characters_ >= field_limit_) {
      decline("a field over the field size limit");
      return false;
    }
    ++field_characters_;
  }
  field_.push_back(c);
  return true;
}

void CsvRecordReader::save_field() {
  if (count_ == fields_.size()) fields_.emplace_back();
  // The field's buffer goes to the record; the record's old one, emptied,
  // serves the next field.
  fields_[count_].swap(field_);
  field_.clear();
  field_characters_ = 0;
  ++count_;
}

// The csv module's reader, in its default dialect and without strict mode.
bool CsvRecordReader::process(int c) {
  const bool line_end = c == '\n' || c == '\r' || c == kEndOfLine;
  switch (state_) {
    case State::StartRecord:
      if (c == kEndOfLine) return true;  // an empty line: a record without fields
      if (c == '\n' || c == '\r') {
        state_ = State::EatCrNl;
        return true;
      }
      state_ = State::StartField;
      [[fallthrough]];
    case State::StartField:
      // A line end here still closes a field, so "a," gives two fields, the second empty.
      if (line_end) {
        save_field();
        state_ = c == kEndOfLine ? State::StartRecord : State::EatCrNl;
      } else if (c == '"') {
        state_ = State::InQuotedField;
      } else if (c == ',') {
        save_field();
      } else {
        if (!add(static_cast<char>(c))) return false;
        state_ = State::InField;
      }
      return true;
    case State::InField:
      if (line_end) {
        save_field();
        state_ = c == kEndOfLine ? State::StartRecord : State::EatCrNl;
      } else if (c == ',') {
        save_field();
        state_ = State::StartField;
      } else if (!add(static_cast<char>(c))) {
        return false;
      }
      return true;
    case State::InQuotedField:
      // The state stays as it is, which makes next() read another line into the same field.
      if (c == kEndOfLine) return true;
      if (c == '"') {
        state_ = State::QuoteInQuotedField;
        return true;
      }
      return add(static_cast<char>(c));
    case State::QuoteInQuotedField:
      if (c == '"') {
        if (!add('"')) return false;
        state_ = State::InQuotedField;
      } else if (c == ',') {
        save_field();
        state_ = State::StartField;
      } else if (line_end) {
        save_field();
        state_ = c == kEndOfLine ? State::StartRecord : State::EatCrNl;
      } else {
        // Text after a closing quote joins the field unquoted: "ab"c gives abc.
        if (!add(static_cast<char>(c))) return false;
        state_ = State::InField;
      }
      return true;
    case State::EatCrNl:
      if (c == '\n' || c == '\r') return true;
      if (c == kEndOfLine) {
        state_ = State::StartRecord;
        return true;
      }
      decline("a line end inside an unquoted field");
      return false;
  }
  return true;
}

CsvRecordReader::Step CsvRecordReader::next() {
  if (done_) return declined_.empty() ? Step::End : Step::Declined;
  if (!started_ && !open()) return Step::Declined;
  state_ = State::StartRecord;
  count_ = 0;
  field_.clear();
  field_characters_ = 0;
  while (true) {
    // One line, its end included: LF, CR LF or a lone CR.
    bool any = false;
    bool ended = false;
    while (!ended) {
      // Runs of plain characters inside a field are taken whole.
      if (state_ == State::InField || state_ == State::InQuotedField) {
        // The run stops at the bytes process() must judge. A quote does not stop an unquoted run,
        // since it is literal there.
        const std::string_view window = input_.window();
        const bool quoted = state_ == State::InQuotedField;
        std::size_t i = 0;
        std::uint64_t characters = 0;
        while (i < window.size()) {
          const char b = window[i];
          if (quoted ? (b == '"' || b == '\r' || b == '\n') : (b == ',' || b == '\r' || b == '\n')) break;
          characters += starts_character(static_cast<unsigned char>(b)) ? 1 : 0;
          ++i;
        }
        if (i > 0) {
          if (field_characters_ + characters > field_limit_) return decline("a field over the field size limit");
          field_characters_ += characters;
          field_.append(window.data(), i);
          input_.skip(i);
          any = true;
          if (i < window.size()) continue;
        }
      }
      const int b = input_.peek();
      if (b == -1) break;
      any = true;
      input_.skip(1);
      if (!process(b)) return Step::Declined;
      if (b == '\n') {
        ended = true;
      } else if (b == '\r') {
        if (input_.peek() == '\n') {
          input_.skip(1);
          // Inside quotes both characters of a CR LF are kept in the field; elsewhere EatCrNl
          // swallows the second.
          if (!process('\n')) return Step::Declined;
        }
        ended = true;
      }
    }
    // peek() gives -1 here for a failure as well, so this comes before the end-of-file handling;
    // otherwise a cut-off file would pass as a whole one.
    if (input_.failed()) return decline("");
    if (!any) {
      // The end of the file: a quoted field left open is the record's last.
      if (!field_.empty() || state_ == State::InQuotedField) {
        // done_ stays unset, so this record is returned first and the next call finds the end.
        save_field();
        break;
      }
      done_ = true;
      return Step::End;
    }
    if (!process(kEndOfLine)) return Step::Declined;
    if (state_ == State::StartRecord) break;
  }
  // Drops fields left over from a longer previous record.
  fields_.resize(count_);
  for (const std::string& field : fields_) {
    if (!is_ascii(field) && !utf8_error(field).empty()) return decline("bytes that are not UTF-8");
  }
  return Step::Record;
}

}  // namespace varno
