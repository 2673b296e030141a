#pragma once

// Text units of DOCX and PPTX parts. The rules here (containers, areas,
// paragraph text) are shared with reinsertion, which must recompute exactly
// the ids that extraction gave.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <pugixml.hpp>

#include "varno_office/core.hpp"
#include "varno_office/packaging.hpp"
#include "varno_office/paragraph_marks.hpp"

namespace varno_office::extraction {

using UnitSink = std::function<void(const OfficeUnit&)>;

// Descends in document order; `visit` returns false to skip an element's subtree.
void WalkElements(pugi::xml_node root, const std::function<bool(pugi::xml_node)>& visit);
// The root element and every element below it, numbered from 0 in document order.
void ForEachIndexedElement(const pugi::xml_document& document,
                           const std::function<void(pugi::xml_node, std::size_t)>& visit);

std::string DocxContainer(std::string_view part);
std::string PptxContainer(std::string_view part);
// The container of every listed part present in `names`, each used by one
// part only: the first part keeps its own label, a later part whose label is
// taken (slide01 beside slide1) gets one built from its file name
// ("slide/slide1"), and failing that one built from its whole name.
using ContainerMap = std::unordered_map<std::string, std::string>;
ContainerMap PptxContainers(const packaging::PartList& parts, const packaging::NameSet& names);
std::string_view PptxArea(std::string_view part);
bool PptxAreaEnabled(std::string_view part, const OfficeOptions& options);
bool IsHiddenSlide(const pugi::xml_document& document, std::string_view part);
bool IsMetadataPart(std::string_view part);
bool IsCommentPart(std::string_view part);
// The property name an element stands for, or empty when it is none.
std::string MetadataProperty(pugi::xml_node element, std::string_view part);
// Whether a property element holds a value that is not text (the document's
// language tag, a number, date or flag of a custom property): offered as a
// unit, but a translation never changes it.
bool IsValueProperty(pugi::xml_node element, std::string_view part);

std::string DocxParagraphText(pugi::xml_node paragraph);
// The same with the paragraph's marked elements already found.
std::string DocxTextOutsideMarks(pugi::xml_node paragraph, const paragraph_marks::Marked& marked);
std::string PptxParagraphText(pugi::xml_node paragraph);
// Paragraph elements of a part in document order, the index every id uses.
std::vector<pugi::xml_node> DocxParagraphs(const pugi::xml_document& document);
std::vector<pugi::xml_node> PptxParagraphs(const pugi::xml_document& document);

// Content written twice, as an mc:Choice and its mc:Fallback (a text box in
// both a modern and a legacy form), is one text. For each paragraph, the
// index of the mc:Choice paragraph that a paragraph of the mc:Fallback
// repeats (same place among its branch's paragraphs, same text), else npos.
// A repeating paragraph gives no unit; reinsertion writes its twin's
// translation into it.
inline constexpr std::size_t kNoTwin = static_cast<std::size_t>(-1);
std::vector<std::size_t> AlternateTwins(const std::vector<pugi::xml_node>& paragraphs,
                                        const std::function<std::string(pugi::xml_node)>& text);

// The paragraph units a DOCX part gives: paragraphs that are neither blank
// nor the twin of another. Alternative-text ids are numbered after them.
std::size_t DocxParagraphUnitCount(const std::vector<pugi::xml_node>& paragraphs,
                                   const std::vector<std::size_t>& twins);

// One alternative text of a DOCX part: the element and the attribute read
// (descr when it is not empty, else title), numbered as its unit id is
// ("docx:" container ":alt/" number). A picture's own properties inside a
// drawing frame whose properties give a text are no unit of their own:
// `frame` then names the frame's properties, and `number` is meaningless.
struct DocxAltText {
  pugi::xml_node element;
  const char* attribute;
  std::size_t number;
  pugi::xml_node frame;
};
// In document order; `offset` is the part's paragraph unit count.
std::vector<DocxAltText> DocxAltTexts(const pugi::xml_document& document, std::size_t offset);

// The entries CommonExtensions gives, which every unit's map begins with.
inline constexpr std::size_t kCommonExtensionCount = 5;
ExtensionMap CommonExtensions(std::string_view format, std::string_view part, std::string_view container,
                              std::string_view fingerprint);

class StreamingExtraction {
 public:
  StreamingExtraction(std::string path, std::string format, packaging::PackageInfo info,
                      packaging::PartList parts, OfficeOptions options);
  const std::string& format() const noexcept { return format_; }
  const std::string& source_fingerprint() const noexcept { return info_.fingerprint; }
  const std::vector<OfficeWarning>& warnings() const noexcept { return warnings_; }
  // One pass over the parts: each part is parsed when reached and dropped
  // after its units have gone to the sink.
  void ForEachUnit(const UnitSink& sink) const;

 private:
  std::string path_;
  std::string format_;
  packaging::PackageInfo info_;
  packaging::PartList parts_;
  ContainerMap containers_;
  OfficeOptions options_;
  std::vector<OfficeWarning> warnings_;
};

class OfficeExtractor {
 public:
  static StreamingExtraction ExtractStreaming(const std::string& path, const std::string& format,
                                              const OfficeOptions& options);
  static void ExtractDocxPart(const pugi::xml_document& document, const std::string& part,
                              const std::string& fingerprint, const OfficeOptions& options, const UnitSink& sink);
  // `container` replaces the part's own label when not empty (see PptxContainers).
  static void ExtractPptxPart(const pugi::xml_document& document, const std::string& part,
                              const std::string& fingerprint, const OfficeOptions& options, const UnitSink& sink,
                              const std::string& container = {});
};

std::string UpperAscii(std::string_view text);

}  // namespace varno_office::extraction
