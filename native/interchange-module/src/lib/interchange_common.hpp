#pragma once

// Pieces shared by the XLIFF and TMX entry points: error mapping, argument
// conversion, and records as Python tuples.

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

namespace ixn::lib {

// ValueError for Message, "invalid XML: " + text for Xml, OSError (the base
// class) with the system's text for Io.
pyx::ErrorValue interchange_error_into_pyerr(const varno::InterchangeError& error);

// Argument conversions in signature order; a failure carries the note
// "while processing '<name>'".
std::string text_arg(PyObject* value, const char* name);
std::optional<std::string> optional_text_arg(PyObject* value, const char* name);
bool bool_arg(PyObject* value, const char* name);

varno::InterchangeKind parse_format_name(const std::string& value);
varno::ReaderMode parse_mode_name(const std::string& value);

pyx::Ref py_str(std::string_view text);

// Short texts that repeat from record to record within one batch (extension
// keys, statuses, locales, file names) made into one Python str each.
class BatchStrings {
 public:
  pyx::Ref get(std::string_view text);

 private:
  static constexpr std::size_t kMaxEntries = 64;
  static constexpr std::size_t kMaxLength = 64;
  std::vector<std::pair<std::string, pyx::Ref>> entries_;
};

pyx::Ref record_to_tuple(varno::InterchangeRecord&& record, BatchStrings& strings);

}  // namespace ixn::lib
