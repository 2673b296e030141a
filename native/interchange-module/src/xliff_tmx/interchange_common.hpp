#pragma once

// Pieces shared by the XLIFF and TMX entry points: error mapping, argument
// conversion, and records as Python tuples.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pyx/error.hpp"
#include "pyx/ref.hpp"
#include "varno/interchange_error.hpp"
#include "varno/interchange_reader.hpp"
#include "varno/interchange_record.hpp"
#include "varno/interchange_writer.hpp"
#include "varno/unit.hpp"

namespace ixn::lib {

// ValueError for Message, "invalid XML: " + text for Xml, and for Io the
// error of os_error_into_pyerr.
pyx::ErrorValue interchange_error_into_pyerr(const varno::InterchangeError& error,
                                             std::optional<std::string> filename = std::nullopt);

// The refusal of the file at `path` as it is read: an XML fault ends with
// " in <path>", the reader's own refusal starts with "<path>: ", as every
// reader's refusal names its file; an I/O error as
// interchange_error_into_pyerr makes it.
pyx::ErrorValue reading_error_into_pyerr(const varno::InterchangeError& error, const std::string& path);

// The OSError the system would raise: errno, its strerror text and the file
// name set (the subclass of that errno, FileNotFoundError for ENOENT, ...);
// OSError with the error's text alone where it carries no errno.
pyx::ErrorValue os_error_into_pyerr(const varno::IoError& error, std::optional<std::string> filename);

// Argument conversions in signature order; a failure carries the note
// "while processing '<name>'".
std::string text_arg(PyObject* value, const char* name);
std::optional<std::string> optional_text_arg(PyObject* value, const char* name);
bool bool_arg(PyObject* value, const char* name);

varno::InterchangeKind parse_format_name(const std::string& value);
varno::ReaderMode parse_mode_name(const std::string& value);

pyx::Ref py_str(std::string_view text);

// A Python unit as the export projection makes it ready for the XLIFF and
// TMX writers: its placeholders resolved natively, and a unit whose parts
// no longer spell its text (or whose translation loses or unpairs a code)
// through the projection's own step, which notes it in the list
// `stale_units`. Needs the interpreter lock.
varno::InterchangeUnit prepared_export_unit(PyObject* data, PyObject* unit_id, PyObject* stale_units);

// Short texts that repeat from record to record within one batch (extension
// keys, statuses, locales, file names) made into one Python str each. The
// lookup is hashed, so that texts met only once (unit ids, say) cost one
// probe rather than a scan of every cached text.
class BatchStrings {
 public:
  BatchStrings() noexcept { slots_.fill(kEmpty); }
  pyx::Ref get(std::string_view text);

 private:
  static constexpr std::size_t kMaxEntries = 64;
  static constexpr std::size_t kMaxLength = 64;
  static constexpr std::size_t kSlots = 256;  // a power of two, well above kMaxEntries
  static constexpr std::uint8_t kEmpty = 0xFF;
  struct Entry {
    std::uint64_t hash;
    std::string text;
    pyx::Ref object;
  };
  std::array<std::uint8_t, kSlots> slots_;
  std::vector<Entry> entries_;
};

// The extensions dicts of the last two records whose keys differed from
// those kept: the records of one file mostly carry the same keys, in one of
// a few shapes (with a note, without), with values that mostly repeat
// (resource, index, data type) or are the unit id. A record with kept keys
// gets a copy of that dict with the values that differ put in, instead of a
// dict built entry by entry.
class ExtensionsTemplate {
 public:
  // A new dict for `map`; `unit_id` is the record's id as a str.
  pyx::Ref make(const varno::OrderedStringMap& map, std::string_view unit_id_text, PyObject* unit_id,
                BatchStrings& strings);

 private:
  static constexpr std::size_t kMaxEntries = 16;
  static constexpr std::size_t kMaxLength = 256;
  enum class Kind { Same, UnitId, Changes };
  struct Entry {
    std::string key;
    std::string value;  // the kept value, for Kind::Same
    Kind kind = Kind::Same;
    pyx::Ref key_object;
  };
  struct Kept {
    std::vector<Entry> entries;
    pyx::Ref dict;
    bool has_keys_of(const varno::OrderedStringMap& map) const noexcept;
  };
  std::array<Kept, 2> kept_;
  std::size_t next_ = 0;
};

// What the records of one batch share while they are made into tuples.
struct RecordContext {
  BatchStrings strings;
  ExtensionsTemplate extensions;
};

// The record as an 8-tuple; with `projection` given, a 9-tuple that ends
// with it (what the reader's own placeholder projection gave).
pyx::Ref record_to_tuple(varno::InterchangeRecord& record, RecordContext& context, pyx::Ref projection = pyx::Ref());

}  // namespace ixn::lib
