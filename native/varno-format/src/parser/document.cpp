// The skeleton of a `.varno` document: magic line, `document` block, then
// `unit` blocks whose ids must be unique.

#include <charconv>
#include <limits>
#include <tuple>
#include <utility>

#include "internal.hpp"
#include "schema.hpp"
#include "varno/quote.hpp"

namespace varno::ndoc {

using detail::fail;

namespace {

constexpr std::string_view kMagicLine = "@varno 1";
constexpr std::string_view kMagicPrefix = "@varno ";
// The initial suffix counter every registry user passes.
constexpr std::uint64_t kInitialSuffix = 2;

void check_indentation(const LogicalLine& line, std::size_t depth) {
  if (line.depth != depth) {
    fail(ErrorKind::Indentation,
         "expected " + std::to_string(2 * depth) + " spaces of indentation, found " + std::to_string(line.indent),
         line.content_span());
  }
}

[[noreturn]] void fail_at_end(const LineReader& reader, ErrorKind kind, std::string message) {
  const SourcePosition at{reader.lines_read() + 1, 1, reader.bytes_read()};
  fail(kind, std::move(message), SourceSpan{at, at});
}

// "1" spelled otherwise: a leading "+" or leading zeros, within 32 bits.
bool other_spelling_of_one(std::string_view rest) {
  if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
  if (rest.empty()) return false;
  for (char c : rest) {
    if (c < '0' || c > '9') return false;
  }
  std::uint32_t value = 0;
  const auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  return ec == std::errc() && ptr == rest.data() + rest.size() && value == 1;
}

void check_magic_line(const LogicalLine& line) {
  check_indentation(line, 0);
  const std::string_view content = line.content();
  if (content == kMagicLine) return;
  if (content.starts_with(kMagicPrefix)) {
    const std::string_view rest = content.substr(kMagicPrefix.size());
    if (!other_spelling_of_one(rest)) {
      fail(ErrorKind::SchemaVersion, "unsupported Varno schema version " + quote_text(rest), line.content_span());
    }
  }
  fail(ErrorKind::MagicLine, "expected magic line " + quote_text(kMagicLine), line.content_span());
}

template <class Body>
std::optional<DocumentError> catching(Body&& body) {
  try {
    body();
    return std::nullopt;
  } catch (DocumentFailure& failure) {
    return std::move(failure.error);
  }
}

}  // namespace

DocumentParser::DocumentParser(std::unique_ptr<ByteSource> source, ParserLimits limits)
    : reader_(std::move(source), limits), unit_ids_(UnitIdRegistry::Limits{}) {}

std::optional<DocumentError> DocumentParser::read_preamble(DocumentHeader& header) {
  return catching([&] {
    LogicalLine line;
    if (!reader_.read_logical_line(line)) fail_at_end(reader_, ErrorKind::MagicLine, "missing Varno magic line");
    check_magic_line(line);
    if (!reader_.read_logical_line(line)) fail_at_end(reader_, ErrorKind::DocumentBlock, "missing document block");
    check_indentation(line, 0);
    const Statement statement = parse_statement(line);
    if (statement.name != "document" || statement.kind != StatementKind::Block) {
      fail(ErrorKind::DocumentBlock, "expected `document {` after the magic line", statement.span);
    }
    header = read_document_header(reader_);
  });
}

std::optional<DocumentError> DocumentParser::read_next_unit(std::optional<UnitEntry>& out) {
  out.reset();
  if (ended_) return std::nullopt;
  auto error = catching([&] {
    LogicalLine line;
    if (!reader_.read_logical_line(line)) {
      ended_ = true;
      return;
    }
    check_indentation(line, 0);
    Statement statement;
    parse_statement(line, statement);
    if (statement.name != "unit") {
      fail(ErrorKind::Syntax, "expected a top-level `unit \"id\" {` block", statement.span);
    }
    detail::expect_kind(statement, StatementKind::NamedBlock);
    auto registered = unit_id_registry_register(unit_ids_, statement.key, kInitialSuffix);
    if (!registered.ok()) fail(ErrorKind::Io, registered.error().message, statement.span);
    if (!registered.value().inserted) {
      fail(ErrorKind::Duplicate, "duplicate unit id " + quote_text(statement.key), statement.span);
    }
    // The body is decoded straight into the entry handed out.
    out.emplace(std::piecewise_construct, std::forward_as_tuple(std::move(statement.key)), std::forward_as_tuple());
    decode_unit_block(reader_, out->second);
  });
  if (error) out.reset();
  return error;
}

std::optional<DocumentError> open_document(std::unique_ptr<ByteSource> source, OpenedDocument& out) {
  auto parser = std::make_unique<DocumentParser>(std::move(source));
  DocumentHeader header;
  if (auto error = parser->read_preamble(header)) return error;
  out.parser = std::move(parser);
  out.header = std::move(header);
  return std::nullopt;
}

std::optional<DocumentError> open_document(const std::string& path, OpenedDocument& out) {
  IoError error;
  auto source = open_file_source(path, error);
  if (!source) return DocumentError::opening(std::move(error), path);
  return open_document(std::move(source), out);
}

}  // namespace varno::ndoc
