#pragma once

// Helpers shared by the parts of the `.varno` reader.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "varno/parser.hpp"

namespace varno::ndoc::detail {

// Length of the longest valid UTF-8 prefix of `bytes`.
std::size_t utf8_valid_prefix(std::string_view bytes) noexcept;

// Number of characters in a valid UTF-8 text.
inline std::uint64_t utf8_count(std::string_view text) noexcept {
  std::uint64_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

void append_utf8(std::string& out, std::uint32_t code_point);

[[noreturn]] inline void fail(ErrorKind kind, std::string message, SourceSpan span) {
  throw DocumentFailure{DocumentError::positioned(kind, std::move(message), span)};
}

[[noreturn]] inline void fail_at(const LogicalLine& line, std::size_t index, ErrorKind kind, std::string message) {
  fail(kind, std::move(message), line.span(index, index));
}

// Typed access for the schema decoders; each fails at the statement's span.
void expect_kind(const Statement& statement, StatementKind kind);
std::string& require_quoted_string(Statement& statement);
std::int64_t require_decimal_integer(const Statement& statement);
const std::string& require_enum_identifier(const Statement& statement);
std::vector<std::string>& require_string_array(Statement& statement);

}  // namespace varno::ndoc::detail
