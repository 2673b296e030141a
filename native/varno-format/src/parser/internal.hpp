#pragma once

// Helpers shared by the parts of the `.varno` reader.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "varno/parser.hpp"

namespace varno::ndoc::detail {

// Length of the longest valid UTF-8 prefix of `bytes`; `continuation` gets
// the number of continuation bytes in that prefix.
std::size_t utf8_valid_prefix(std::string_view bytes, std::size_t& continuation) noexcept;
inline std::size_t utf8_valid_prefix(std::string_view bytes) noexcept {
  std::size_t continuation = 0;
  return utf8_valid_prefix(bytes, continuation);
}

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
// The checks are inline, the failures (message building) out of line.
[[noreturn, gnu::cold, gnu::noinline]] void wrong_statement_kind(const Statement& statement, StatementKind kind);
[[noreturn, gnu::cold, gnu::noinline]] void wrong_value_kind(const Statement& statement, ValueKind kind);

inline void expect_kind(const Statement& statement, StatementKind kind) {
  if (statement.kind != kind) [[unlikely]] wrong_statement_kind(statement, kind);
}
inline void require_value(const Statement& statement, ValueKind kind) {
  if (statement.value.kind != kind) [[unlikely]] wrong_value_kind(statement, kind);
}
inline std::string& require_quoted_string(Statement& statement) {
  require_value(statement, ValueKind::QuotedString);
  return statement.value.text;
}
inline std::int64_t require_decimal_integer(const Statement& statement) {
  require_value(statement, ValueKind::DecimalInteger);
  return statement.value.integer;
}
inline const std::string& require_enum_identifier(const Statement& statement) {
  require_value(statement, ValueKind::EnumIdentifier);
  return statement.value.text;
}
inline std::vector<std::string>& require_string_array(Statement& statement) {
  require_value(statement, ValueKind::StringArray);
  return statement.value.array;
}

}  // namespace varno::ndoc::detail
