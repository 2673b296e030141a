#pragma once

// The shared vocabulary of the worker: per-request options, the records the
// drivers hand back to the command loop, and the exception tree whose class
// name is what the client sees on standard error.

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varno_office {

struct OfficeOptions {
  std::int32_t max_frame_bytes = 16'777'216;
  std::int64_t max_unit_bytes = 8'388'608;
  std::int32_t max_zip_entries = 10'000;
  std::int64_t max_compressed_bytes = 1'073'741'824;
  std::int64_t max_uncompressed_bytes = 4'294'967'296;
  double max_compression_ratio = 100.0;
  std::int32_t max_text_unit_chars = 1'000'000;
  bool include_headers_footers = true;
  bool include_comments = true;
  bool include_slides = true;
  bool include_speaker_notes = true;
  bool include_notes = true;
  bool include_slide_masters = true;
  bool include_slide_layouts = true;
  bool include_notes_masters = true;
  bool include_handout_masters = true;
  bool include_master_layout_content = true;
  bool include_alt_text = true;
  bool include_charts = true;
  bool include_diagrams = true;
  bool include_document_metadata = true;
  bool include_hidden_slides = true;
  std::string missing_translation_policy = "preserve";
  std::string extra_translation_policy = "warn";

  bool operator==(const OfficeOptions&) const = default;
};

// Extension values may be absent; the wire form writes those as null.
using ExtensionMap = std::vector<std::pair<std::string, std::optional<std::string>>>;

// One stretch of a paragraph's text set apart by its formatting or its link,
// as an inline code pair: `id` names the stretch of the source paragraph,
// `start` and `end` count Unicode scalar values of the text (end exclusive).
struct CodeSpan {
  std::uint32_t id = 0;
  std::size_t start = 0;
  std::size_t end = 0;
  // For a paragraph mark's code as read: the ranks (from 1; 0 for none) of
  // its start and its end among the paragraph's marks, so that the client
  // lists codes meeting at one place as the paragraph holds them.
  std::size_t order = 0;
  std::size_t end_order = 0;

  bool operator==(const CodeSpan&) const = default;
};

struct OfficeUnit {
  std::string unit_id;
  std::string source;
  std::string part;
  ExtensionMap extensions;
  std::vector<CodeSpan> codes;  // empty for text of one formatting
};

struct OfficeWarning {
  std::string code;
  std::string message;
  std::optional<std::string> unit_id;
  std::optional<std::string> part;

  bool operator==(const OfficeWarning&) const = default;
};

struct ReinsertionResult {
  std::int32_t units_written = 0;
  std::vector<OfficeWarning> warnings;
  std::string source_fingerprint;
  std::int64_t output_bytes = 0;
};

namespace text_limits {

// Counts Unicode scalar values of UTF-8 text, stopping at the first value past
// the limit so that a huge text costs no more than the limit.
bool ExceedsUnicodeScalarLimit(std::string_view utf8, std::int64_t limit) noexcept;

// Number of scalar values (bytes that do not continue a sequence).
std::size_t ScalarCount(std::string_view utf8) noexcept;

bool IsBlank(std::string_view text) noexcept;  // empty or XML/Unicode white space only

}  // namespace text_limits

class OfficeException : public std::runtime_error {
 public:
  explicit OfficeException(const std::string& message, std::string inner = {})
      : std::runtime_error(message), inner_(std::move(inner)) {}
  virtual std::string_view class_name() const noexcept { return "Varno.Office.Core.OfficeException"; }
  const std::string& inner() const noexcept { return inner_; }

 private:
  std::string inner_;
};

class OfficePackageException : public OfficeException {
 public:
  using OfficeException::OfficeException;
  std::string_view class_name() const noexcept override { return "Varno.Office.Core.OfficePackageException"; }
};

class OfficeUnsupportedPackageException : public OfficeException {
 public:
  explicit OfficeUnsupportedPackageException(const std::string& message) : OfficeException(message) {}
  std::string_view class_name() const noexcept override {
    return "Varno.Office.Core.OfficeUnsupportedPackageException";
  }
};

class OfficeReinsertionException : public OfficeException {
 public:
  using OfficeException::OfficeException;
  std::string_view class_name() const noexcept override {
    return "Varno.Office.Core.OfficeReinsertionException";
  }
};

// Failures of the file system and of the ZIP library: not the worker's own
// refusals, but they end a request the same way.
class PlatformError : public std::runtime_error {
 public:
  // `system_error`: the error number of the failed system call, 0 for none.
  PlatformError(std::string_view kind, const std::string& message, int system_error = 0)
      : std::runtime_error(message), kind_(kind), system_error_(system_error) {}
  std::string_view kind() const noexcept { return kind_; }
  int system_error() const noexcept { return system_error_; }

 private:
  std::string kind_;
  int system_error_;
};

// The text a failure leaves on standard error: qualified class name, ": ",
// message, then the inner failure when there is one. A failed system call
// ends its line with " [errno N]", so that the caller can raise the
// system's own error.
std::string FailureText(const std::exception& error);

}  // namespace varno_office
