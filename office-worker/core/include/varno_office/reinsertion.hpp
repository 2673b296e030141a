#pragma once

// Writing translations back into a copy of a DOCX or PPTX package.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <pugixml.hpp>

#include "varno_office/core.hpp"
#include "varno_office/packaging.hpp"

namespace varno_office::reinsertion {

// Unit id to translated text, and to the inline code pairs the translation
// lays on its text when it sends any; insertion order kept for the length
// checks. A later translation of the same unit replaces both.
class TranslationMap {
 public:
  void Set(std::string unit_id, std::string target, std::vector<CodeSpan> codes = {});
  const std::string* Find(const std::string& unit_id) const;
  // The translation's code pairs; empty when it sent none.
  const std::vector<CodeSpan>& Codes(const std::string& unit_id) const;
  std::size_t size() const noexcept { return order_.size(); }
  const std::vector<std::string>& ids() const noexcept { return order_; }
  // The units whose translation holds a NUL character, which no XML text can
  // carry and the document model would silently cut short.
  const std::vector<std::string>& ids_with_nul() const noexcept { return with_nul_; }

 private:
  std::unordered_map<std::string, std::string> map_;
  std::vector<std::string> with_nul_;
  std::unordered_map<std::string, std::vector<CodeSpan>> codes_;
  std::vector<std::string> order_;
};

using MatchedSet = std::unordered_set<std::string>;

// Where serialized bytes go.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual void Append(const char* data, std::size_t size) = 0;
};

class StringSink final : public ByteSink {
 public:
  explicit StringSink(std::string& out) noexcept : out_(out) {}
  void Append(const char* data, std::size_t size) override { out_.append(data, size); }

 private:
  std::string& out_;
};

// Counts (and optionally passes on) serialized bytes, refusing to pass the limit.
class BoundedWriter final : public pugi::xml_writer {
 public:
  BoundedWriter(std::string part, std::int64_t limit, ByteSink* sink) noexcept
      : part_(std::move(part)), limit_(limit), sink_(sink) {}
  void write(const void* data, std::size_t size) override;
  std::int64_t written() const noexcept { return written_; }

 private:
  std::string part_;
  std::int64_t limit_;
  ByteSink* sink_;
  std::int64_t written_ = 0;
};

OfficeReinsertionException RewrittenPartTooLarge(const std::string& part);
void SaveBounded(const packaging::XmlPart& part, ByteSink& out, const std::string& name, std::int64_t limit);

// What a rewritten part is stored as: the part as written, with each of its
// untouched paragraphs (elements "p" of `paragraph_space`) as the source
// spelled it (varno_office/kept_paragraphs.hpp); none when it reads exactly
// as its source. Refused past `limit` as SaveBounded refuses.
std::optional<std::string> StoredPart(const packaging::ZipReader& source, std::unique_ptr<packaging::XmlPart> rewritten,
                                      const std::string& name, std::string_view paragraph_space, std::int64_t limit);

// `container`, when not empty, replaces a PPTX part's own label (the one
// extraction gave it among the package's parts).
void RewritePart(pugi::xml_document& document, const std::string& part, const std::string& format,
                 const TranslationMap& translations, MatchedSet& matched, const OfficeOptions& options,
                 std::vector<OfficeWarning>& warnings, const std::string& container = {});
// Fresh ids for the copies a rewrite makes inside one WordprocessingML part:
// tracked changes carry a w:id attribute and content controls a w:sdtPr/w:id
// element, each unique in the part. Hands out the smallest positive integers
// that no namespaced "id" attribute and no "id" element's "val" of the part
// uses (whatever space they belong to), scanning the part on first use.
class DocxIds {
 public:
  explicit DocxIds(pugi::xml_node part) noexcept : part_(part) {}
  std::string Fresh();
  // Gives `copied` and every element inside it that carries a revision id or
  // is a control's id a fresh one.
  void Renumber(pugi::xml_node copied);

 private:
  void Scan();
  pugi::xml_node part_;
  bool scanned_ = false;
  std::unordered_set<std::int64_t> used_;
  std::int64_t next_ = 1;
};

// With `codes` that fit the paragraph (see inline_codes::CodesFit), each
// stretch of the translation takes the runs (and link) its code stood for and
// the rest the paragraph's base formatting; otherwise the text alone counts.
// Copies of containers take their ids from `ids`, or from ids of the
// paragraph's own document when none is given.
void ReplaceDocxParagraph(pugi::xml_node paragraph, const std::string& text,
                          const std::vector<CodeSpan>& codes = {}, DocxIds* ids = nullptr);
// As ReplaceDocxParagraph; true when some of the paragraph's marks (objects
// and anchors, `paragraph_marks`) stood inside its text and went after it,
// for want of codes placing them.
bool WriteDocxParagraph(pugi::xml_node paragraph, const std::string& text, const std::vector<CodeSpan>& codes,
                        DocxIds* ids);
void ReplacePptxParagraph(pugi::xml_node paragraph, const std::string& text,
                          const std::vector<CodeSpan>& codes = {});

void HandleMissingTranslation(const std::string& unit_id, std::string_view source, const std::string& part,
                              const OfficeOptions& options, std::vector<OfficeWarning>& warnings,
                              bool whitespace_counts);

class OfficeReinserter {
 public:
  static ReinsertionResult Reinsert(const std::string& source_path, const std::string& output_path,
                                    const std::string& format, const TranslationMap& translations,
                                    const OfficeOptions& options);
  static ReinsertionResult ReinsertToTemporary(const std::string& source_path, const std::string& temporary_path,
                                               const std::string& format, const TranslationMap& translations,
                                               const OfficeOptions& options);
  static void ValidateTranslations(const TranslationMap& translations, const OfficeOptions& options);
  static void TryDelete(const std::string& path) noexcept;

 private:
  // The package written into the archive `open_output` makes, with the
  // rewritten parts spilled to `spill_path`; `output_name` names it in errors.
  static ReinsertionResult ReinsertInto(const std::string& source_path,
                                        const std::function<packaging::ZipHandle()>& open_output,
                                        const std::string& spill_path, const std::string& output_name,
                                        const std::string& format, const TranslationMap& translations,
                                        const OfficeOptions& options);
};

}  // namespace varno_office::reinsertion
