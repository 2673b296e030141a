/*
 * Gives a document error its short code and its one-line text with line and column.
 */
#include "varno/document_error.hpp"

#include <cstdio>

namespace varno {

std::string DocumentError::code() const {
  char buffer[8];
  // Codes count from one: kind 0 gives VRX001.
  std::snprintf(buffer, sizeof buffer, "VRX%03u", static_cast<unsigned>(kind) + 1);
  return buffer;
}

std::string DocumentError::text() const {
  return code() + " at line " + std::to_string(span.start.line) + ", column " + std::to_string(span.start.column) +
         ": " + message;
}

}  // namespace varno
