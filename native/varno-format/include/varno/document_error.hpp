#pragma once

// The one error record of the native document format. Every reader of a
// `.varno` file reports through it; the module turns it into the Python
// exception "VRXnnn at line L, column C: message".

#include <cstdint>
#include <optional>
#include <string>

#include "varno/io_error.hpp"

namespace varno {

// The code of a kind is its number plus one ("VRX001" for Io).
enum class ErrorKind : std::uint8_t {
  Io,
  InvalidUtf8,
  LineTooLong,
  Indentation,
  MagicLine,
  SchemaVersion,
  DocumentBlock,
  MissingField,
  Duplicate,
  UnknownMember,
  StringLiteral,
  Integer,
  InvalidValue,
  Syntax,
  UnclosedBlock,
  NestingDepth,
  ValueType,
};

// Column counts characters, not bytes: one more than the number of UTF-8
// characters before the point on its line.
struct SourcePosition {
  std::uint64_t line = 1;
  std::uint64_t column = 1;
  std::uint64_t offset = 0;
  bool operator==(const SourcePosition&) const = default;
};

struct SourceSpan {
  SourcePosition start;
  SourcePosition end;
  bool operator==(const SourceSpan&) const = default;
};

// Either a positioned diagnostic, or (when `open_failure` is set) the
// failure to open the document, with the path it concerned.
struct DocumentError {
  ErrorKind kind = ErrorKind::Io;
  std::string message;
  SourceSpan span;

  struct OpenFailure {
    IoError error;
    std::string path;
  };
  std::optional<OpenFailure> open_failure;

  static DocumentError positioned(ErrorKind kind, std::string message, SourceSpan span) {
    return DocumentError{kind, std::move(message), span, std::nullopt};
  }
  static DocumentError opening(IoError error, std::string path) {
    return DocumentError{ErrorKind::Io, {}, {}, OpenFailure{std::move(error), std::move(path)}};
  }

  // "VRX" + three-digit code.
  std::string code() const;
  // "VRXnnn at line L, column C: message" for a positioned diagnostic.
  std::string text() const;
};

}  // namespace varno
