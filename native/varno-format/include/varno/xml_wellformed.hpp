#pragma once

// A well-formedness check of an XML document in UTF-8, fed piece by piece.
//
// The check is one-sided: while it holds, the input fed so far is the start
// of a well-formed document that a strict XML parser (no DTD loaded, no
// entities resolved, no huge-tree allowance) reads without an error, and at
// the end the whole document is. Once it fails it stays failed; the input
// then holds a fault, or markup the check does not judge (a document type
// declaration with an internal subset, names beyond ASCII, a declaration other than version 1.0 in
// UTF-8, depths and lengths near a parser's limits), and the caller asks the
// full parser, which gives its own messages. Namespaces are not judged: a
// parser reports their faults as recoverable.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varno {

struct WellFormedLimits {
  // Open elements; a parser without the huge-tree allowance stops at 256.
  std::size_t max_depth = 256;
  // Bytes of one text run, tag, comment, processing instruction or CDATA section.
  std::size_t max_token_bytes = std::size_t{4} << 20;
  // Bytes of one name.
  std::size_t max_name_bytes = 1000;
};

class XmlWellFormedCheck {
 public:
  XmlWellFormedCheck() = default;
  explicit XmlWellFormedCheck(WellFormedLimits limits) : limits_(limits) {}

  // Checks the next bytes of the input; false once the check fails.
  bool feed(std::string_view bytes);
  // Checks the end of the input: whether the whole document holds.
  bool finish();
  bool holds() const noexcept { return holds_; }
  // While the check holds: the bytes of a character the input so far ends
  // inside (the input is UTF-8 up to them).
  std::size_t open_character_bytes() const noexcept {
    return continuation_ > 0 ? static_cast<std::size_t>(lead_length_ - continuation_) : 0;
  }

  // Whether the root element's start tag was read (and the check held up
  // to its end), and the value of its `version` attribute, decoded.
  bool root_read() const noexcept { return root_read_; }
  const std::optional<std::string>& root_version() const noexcept { return root_version_; }

 private:
  enum class Place : std::uint8_t { Prolog, Content, Epilog };
  static constexpr std::size_t kWait = static_cast<std::size_t>(-1);
  static constexpr std::size_t kFault = static_cast<std::size_t>(-2);

  bool fail() noexcept {
    holds_ = false;
    return false;
  }
  // Every character of the new bytes an XML character, the bytes UTF-8.
  bool check_characters(std::string_view bytes);
  bool scan(bool eof);
  // The text from `from` to `to` (the end of the input so far when `open`).
  bool check_text(std::size_t from, std::size_t to, bool open);
  // The end of the markup at `lt`, kWait when it may still complete, kFault.
  std::size_t markup(std::size_t lt);
  std::size_t declaration(std::size_t lt);
  std::size_t doctype(std::size_t at);
  std::size_t instruction(std::size_t lt);
  std::size_t start_tag(std::size_t lt);
  std::size_t end_tag(std::size_t lt);

  WellFormedLimits limits_;
  bool holds_ = true;
  bool started_ = false;  // past a byte-order mark, if any
  // Nothing but a byte-order mark read yet: the place of the XML declaration.
  bool declaration_allowed_ = true;
  std::string pending_;   // the input from the first byte not yet judged
  std::size_t search_ = 0;  // where the next '<' is looked for in pending_
  std::uint32_t code_point_ = 0;  // a character split by the end of the bytes fed
  int continuation_ = 0;
  int lead_length_ = 0;
  std::uint32_t lowest_ = 0;
  Place place_ = Place::Prolog;
  bool doctype_seen_ = false;
  std::vector<std::string> open_;
  std::vector<std::string_view> attribute_names_;
  bool root_read_ = false;
  std::optional<std::string> root_version_;
};

}  // namespace varno
