/*
 * Turns the XML parts of a DOCX or PPTX package into translation units and hands each to the
 * caller's sink as soon as it is built. ExtractStreaming inspects the package, checks its format
 * and chooses the parts; ForEachUnit then loads one part at a time and passes it to the extractor
 * for that format. Unit ids are built from a container label and a position in document order, and
 * positions are also used up by paragraphs and elements that yield no unit, so a change to a walk
 * or a skip rule changes ids. A paragraph's text, formatting codes and mark codes must be taken
 * with the same marks left out, because the codes are offsets into that text.
 */
#include "varno_office/extraction.hpp"

#include <algorithm>
#include <array>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "varno_office/hyphens.hpp"
#include "varno_office/inline_codes.hpp"
#include "varno_office/paragraph_marks.hpp"

namespace varno_office::extraction {

using packaging::Is;
using packaging::LocalName;
using packaging::StartsWith;
namespace ns = packaging::ns;

namespace {

// The paragraph's marks as codes after its formatting codes, each with the
// ranks of its start and end among the marks' starts and ends as read.
void AddMarkCodes(std::vector<CodeSpan>& codes, const std::vector<paragraph_marks::Mark>& marks,
                  const paragraph_marks::Marked& marked, pugi::xml_node paragraph, bool docx) {
  if (marks.empty()) return;
  const paragraph_marks::Places places = paragraph_marks::MarkPlaces(paragraph, marked, docx);
  // Taken before the marks are appended, so that mark k is found at codes[first + k]. With two
  // formatting codes, mark 0 is codes[2].
  const std::size_t first = codes.size();
  for (const CodeSpan& code :
       paragraph_marks::MarkCodes(marks, places, static_cast<std::uint32_t>(codes.size()))) {
    codes.push_back(code);
  }
  // (where it stood, mark, whether it is the mark's end)
  std::vector<std::tuple<std::size_t, std::size_t, bool>> events;
  events.reserve(2 * marks.size());
  for (std::size_t k = 0; k < marks.size(); ++k) events.emplace_back(marks[k].start_order, k, false);
  // A mark without end elements is a single object and gets no end event, so its end_order is left
  // as it was.
  for (std::size_t k = 0; k < marks.size(); ++k) {
    if (!marks[k].ends.empty()) events.emplace_back(marks[k].end_order, k, true);
  }
  // Events at one place are ordered by mark number, and a mark's start comes before its own end
  // because false sorts before true.
  std::sort(events.begin(), events.end());
  // Ranks start at 1, which leaves 0 to mean none. A range from place 1 to place 5 with a drawing
  // at place 3 gives the range order 1 and end_order 3, and the drawing order 2.
  for (std::size_t rank = 0; rank < events.size(); ++rank) {
    const auto& [at, k, end] = events[rank];
    CodeSpan& code = codes[first + k];
    (end ? code.end_order : code.order) = rank + 1;
  }
}

// Compared with an element's local name, case included. An element of the core properties part
// with any other name, such as a creation date, yields no unit.
constexpr std::array<std::string_view, 15> kCoreProperties{
    "category", "contentStatus", "coverage", "creator", "description", "identifier", "keywords", "language",
    "publisher", "relation", "rights", "source", "subject", "title", "type"};

bool IsCoreProperty(std::string_view name) {
  for (const auto core : kCoreProperties) {
    if (core == name) return true;
  }
  return false;
}

bool IsWord(pugi::xml_node element, std::string_view local) {
  return LocalName(element) == local && packaging::NamespaceOf(element) == ns::kWord;
}

bool IsDrawing(pugi::xml_node element, std::string_view local) {
  return LocalName(element) == local && packaging::NamespaceOf(element) == ns::kDrawing;
}

// Too long a text ends the extraction with an exception rather than being cut or skipped. Units
// handed to the sink before that point have already left.
void ValidatePptxText(std::string_view text, const OfficeOptions& options) {
  if (text_limits::ExceedsUnicodeScalarLimit(text, options.max_text_unit_chars)) {
    throw OfficePackageException("PPTX text unit exceeds max_text_unit_chars");
  }
}

ExtensionMap PptxExtensions(std::string_view part, std::string_view container, std::string_view fingerprint) {
  return CommonExtensions("pptx", part, container, fingerprint);
}

void ExtractPptxParagraphs(const pugi::xml_document& document, const std::string& part,
                           const std::string& container, const std::string& fingerprint,
                           const OfficeOptions& options, const UnitSink& sink) {
  const std::string_view area = PptxArea(part);
  // In diagram data a text of white space alone still becomes a unit; in the other areas it is
  // skipped. Empty text is skipped everywhere.
  const bool whitespace_counts = area == "diagrams";
  std::string slide_number;
  if (StartsWith(part, "ppt/slides/slide") || StartsWith(part, "ppt/notesSlides/notesSlide")) {
    if (const auto number = packaging::OoxmlPackage::SlideNumber(part); number > 0) {
      slide_number = std::to_string(number);
    }
  }
  const std::vector<pugi::xml_node> paragraphs = PptxParagraphs(document);
  const std::vector<std::size_t> twins = AlternateTwins(paragraphs, PptxParagraphText);
  // Advances for skipped paragraphs too, so a paragraph's id does not depend on whether those
  // before it had text. If the first of three paragraphs is blank, the units are p/1 and p/2.
  std::size_t index = 0;
  for (const pugi::xml_node paragraph : paragraphs) {
    // A paragraph that repeats its twin is given empty text, which the test below skips.
    std::string text = twins[index] == kNoTwin ? PptxParagraphText(paragraph) : std::string();
    if (!text.empty() && (whitespace_counts || !text_limits::IsBlank(text))) {
      // Must come before the unit is built, which moves the text away.
      ValidatePptxText(text, options);
      OfficeUnit unit{"pptx:" + container + ":p/" + std::to_string(index), std::move(text), part,
                      PptxExtensions(part, container, fingerprint), {}};
      // Formatting codes go in first: AddMarkCodes numbers the marks from the count of codes
      // already present.
      unit.codes = inline_codes::SourceCodes(inline_codes::PptxRunLayout(paragraph));
      const std::vector<paragraph_marks::Mark> marks = paragraph_marks::PptxMarks(paragraph);
      AddMarkCodes(unit.codes, marks, paragraph_marks::MarkedElements(marks), paragraph, false);
      unit.extensions.emplace_back("office.area", std::string(area));
      if (!slide_number.empty()) unit.extensions.emplace_back("office.slide_number", slide_number);
      sink(unit);
    }
    ++index;
  }
}

void ExtractComments(const pugi::xml_document& document, const std::string& part, const std::string& container,
                     const std::string& fingerprint, const OfficeOptions& options, const UnitSink& sink) {
  // Matches on the local name alone, whatever the namespace. The index counts all elements of the
  // part and not just the text ones, so it is a position in the document rather than a comment
  // number.
  ForEachIndexedElement(document, [&](pugi::xml_node element, std::size_t index) {
    if (LocalName(element) != "text") return;
    std::string text = packaging::TextContent(element);
    if (text_limits::IsBlank(text)) return;
    ValidatePptxText(text, options);
    OfficeUnit unit{"pptx:" + container + ":comment/" + std::to_string(index), std::move(text), part,
                    PptxExtensions(part, container, fingerprint), {}};
    unit.extensions.emplace_back("office.area", "comments");
    unit.extensions.emplace_back("office.node_kind", "comment");
    sink(unit);
  });
}

void ExtractAltText(const pugi::xml_document& document, const std::string& part, const std::string& container,
                    const std::string& fingerprint, const OfficeOptions& options, const UnitSink& sink) {
  ForEachIndexedElement(document, [&](pugi::xml_node element, std::size_t index) {
    // Both attributes of one element can become units, title first, and the attribute name at the
    // end of the id keeps them apart: alt/12/title and alt/12/descr. DOCX differs, taking one
    // attribute per element (see AltCandidate).
    for (const char* attribute : {"title", "descr"}) {
      const pugi::xml_attribute value = packaging::PlainAttribute(element, attribute);
      if (!value || text_limits::IsBlank(value.value())) continue;
      std::string text = value.value();
      ValidatePptxText(text, options);
      OfficeUnit unit{"pptx:" + container + ":alt/" + std::to_string(index) + "/" + attribute, std::move(text), part,
                      PptxExtensions(part, container, fingerprint), {}};
      unit.extensions.emplace_back("office.area", "alt_text");
      unit.extensions.emplace_back("office.alt_text", "true");
      unit.extensions.emplace_back("office.attribute", attribute);
      sink(unit);
    }
  });
}

void ExtractMetadata(const pugi::xml_document& document, const std::string& part, const std::string& container,
                     const std::string& fingerprint, const OfficeOptions& options, const UnitSink& sink) {
  ForEachIndexedElement(document, [&](pugi::xml_node element, std::size_t index) {
    const std::string property = MetadataProperty(element, part);
    if (property.empty()) return;
    std::string text = packaging::TextContent(element);
    if (text_limits::IsBlank(text)) return;
    ValidatePptxText(text, options);
    // The element's position follows the property name, so two properties of the same name still
    // get different ids.
    OfficeUnit unit{"pptx:" + container + ":property/" + property + "/" + std::to_string(index), std::move(text),
                    part, PptxExtensions(part, container, fingerprint), {}};
    unit.extensions.emplace_back("office.area", "document_metadata");
    unit.extensions.emplace_back("office.node_kind", "metadata");
    unit.extensions.emplace_back("office.property", property);
    sink(unit);
  });
}

}  // namespace

// Changes the letters a to z only. Other bytes, those of multi-byte UTF-8 characters among them,
// pass unchanged, and the locale has no say.
std::string UpperAscii(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return upper;
}

// A preorder walk below root, which is not visited itself. It uses parent and sibling links
// instead of recursion, so deep nesting costs no stack. The visitor returns false to skip an
// element's whole subtree. It must not remove the element it is given, since the walk goes on from
// that node.
void WalkElements(pugi::xml_node root, const std::function<bool(pugi::xml_node)>& visit) {
  pugi::xml_node node = root.first_child();
  while (node && node != root) {
    bool descend = true;
    if (node.type() == pugi::node_element) descend = visit(node);
    if (descend && node.first_child()) {
      node = node.first_child();
      continue;
    }
    while (node != root && !node.next_sibling()) node = node.parent();
    // Climbing back to root means the subtree is finished. Without this test the walk would go on
    // to root's next sibling and visit elements outside the subtree.
    if (node == root) break;
    node = node.next_sibling();
  }
}

void ForEachIndexedElement(const pugi::xml_document& document,
                           const std::function<void(pugi::xml_node, std::size_t)>& visit) {
  const pugi::xml_node root = document.document_element();
  if (!root) return;
  std::size_t index = 0;
  // The root element takes index 0 and its descendants follow in document order from 1. Comment,
  // alternative text and metadata ids rest on this numbering.
  visit(root, index++);
  packaging::ForEachDescendant(root, [&](pugi::xml_node element) { visit(element, index++); });
}

std::string DocxContainer(std::string_view part) {
  // Searches again from the beginning after each removal, so an occurrence formed by joining the
  // remains is removed as well.
  const auto remove_all = [](std::string text, std::string_view word) {
    for (auto at = text.find(word); at != std::string::npos; at = text.find(word)) text.erase(at, word.size());
    return text;
  };
  if (part == "word/document.xml") return "body";
  if (part.size() >= 11 && StartsWith(part, "word/header")) {
    // For word/header2.xml the stem is header2, and what is left after removing the word gives
    // header/2.
    return "header/" + remove_all(packaging::FileStem(part), "header");
  }
  if (part.size() >= 11 && StartsWith(part, "word/footer")) {
    return "footer/" + remove_all(packaging::FileStem(part), "footer");
  }
  if (part == "word/comments.xml") return "comment";
  return packaging::FileStem(part);
}

// Labels a part by its path alone, so two parts can get the same label; PptxContainers settles
// such clashes. A slide and its notes are told apart by the suffix, as in slide/4 and
// slide/4:notes, and ppt/charts/chart2.xml becomes chart/chart2.
std::string PptxContainer(std::string_view part) {
  using packaging::FileStem;
  using packaging::OoxmlPackage;
  if (StartsWith(part, "ppt/slides/slide")) return "slide/" + std::to_string(OoxmlPackage::SlideNumber(part));
  if (StartsWith(part, "ppt/notesSlides/notesSlide")) {
    return "slide/" + std::to_string(OoxmlPackage::SlideNumber(part)) + ":notes";
  }
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kFolders{{
      {"ppt/slideLayouts/", "layout/"},
      {"ppt/slideMasters/", "master/"},
      {"ppt/notesMasters/", "notes-master/"},
      {"ppt/handoutMasters/", "handout-master/"},
      {"ppt/comments/", "comment/"},
      {"ppt/charts/", "chart/"},
      {"ppt/diagrams/", "diagram/"},
      {"docProps/", "metadata/"},
  }};
  for (const auto& [folder, container] : kFolders) {
    if (StartsWith(part, folder)) return std::string(container) + FileStem(part);
  }
  return FileStem(part);
}

namespace {

// The label of a slide or notes part whose numbered label another part took.
std::string NamedContainer(std::string_view part) {
  if (StartsWith(part, "ppt/notesSlides/notesSlide")) return "slide/" + packaging::FileStem(part) + ":notes";
  return "slide/" + packaging::FileStem(part);
}

}  // namespace

// The order of parts matters: the first part to claim a label keeps it. If two slide parts both
// give the number 1, the first is slide/1 and the second is labelled by its file name.
ContainerMap PptxContainers(const packaging::PartList& parts, const packaging::NameSet& names) {
  ContainerMap containers;
  std::unordered_set<std::string> taken;
  for (const std::string& part : parts) {
    // Parts the package does not hold get no label, and a part listed twice is labelled once, so
    // it cannot clash with itself.
    if (!names.contains(part) || containers.contains(part)) continue;
    std::string label = PptxContainer(part);
    if (taken.contains(label)) label = NamedContainer(part);
    // Last resort, the whole part path, which differs for each part that gets here.
    if (taken.contains(label)) label = "part/" + part;
    taken.insert(label);
    containers.emplace(part, std::move(label));
  }
  return containers;
}

// The prefixes reach into the file name, so ppt/diagrams/data1.xml belongs to an area while
// ppt/diagrams/layout1.xml does not, though PptxContainer labels both as diagrams. The returned
// view points at a string literal and stays valid after the call.
std::string_view PptxArea(std::string_view part) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kAreas{{
      {"ppt/slides/slide", "slides"},
      {"ppt/notesSlides/notesSlide", "speaker_notes"},
      {"ppt/slideMasters/slideMaster", "slide_masters"},
      {"ppt/slideLayouts/slideLayout", "slide_layouts"},
      {"ppt/notesMasters/notesMaster", "notes_masters"},
      {"ppt/handoutMasters/handoutMaster", "handout_masters"},
      {"ppt/comments/comment", "comments"},
      {"ppt/charts/chart", "charts"},
      {"ppt/diagrams/data", "diagrams"},
  }};
  for (const auto& [prefix, area] : kAreas) {
    if (StartsWith(part, prefix)) return area;
  }
  if (IsMetadataPart(part)) return "document_metadata";
  return "";
}

// Speaker notes, slide masters and slide layouts each need two options on at once. A part outside
// all areas counts as disabled, which stops its text but not its alternative texts, as
// ExtractPptxPart handles those separately.
bool PptxAreaEnabled(std::string_view part, const OfficeOptions& o) {
  const std::string_view area = PptxArea(part);
  if (area == "slides") return o.include_slides;
  if (area == "speaker_notes") return o.include_speaker_notes && o.include_notes;
  if (area == "slide_masters") return o.include_slide_masters && o.include_master_layout_content;
  if (area == "slide_layouts") return o.include_slide_layouts && o.include_master_layout_content;
  if (area == "notes_masters") return o.include_notes_masters;
  if (area == "handout_masters") return o.include_handout_masters;
  if (area == "comments") return o.include_comments;
  if (area == "charts") return o.include_charts;
  if (area == "diagrams") return o.include_diagrams;
  if (area == "document_metadata") return o.include_document_metadata;
  return false;
}

// Looks at slide parts only. A notes part is never hidden by this test, whatever its slide says.
bool IsHiddenSlide(const pugi::xml_document& document, std::string_view part) {
  return StartsWith(part, "ppt/slides/slide") && packaging::OoxmlPackage::IsHiddenRoot(document);
}

bool IsMetadataPart(std::string_view part) {
  return StartsWith(part, "docProps/core") || StartsWith(part, "docProps/custom");
}

bool IsCommentPart(std::string_view part) { return StartsWith(part, "ppt/comments/comment"); }

// Empty means the element is no property. In the core part the element's own name is the property.
// In the custom part the value is a leaf element directly inside a property element, and the name
// comes from that parent: a property named Client holding an lpwstr gives Client.
std::string MetadataProperty(pugi::xml_node element, std::string_view part) {
  if (StartsWith(part, "docProps/core")) {
    const std::string_view local = LocalName(element);
    return IsCoreProperty(local) ? std::string(local) : std::string();
  }
  for (const pugi::xml_node child : element.children()) {
    if (child.type() == pugi::node_element) return {};
  }
  const pugi::xml_node parent = element.parent();
  if (!parent || parent.type() != pugi::node_element || LocalName(parent) != "property") return {};
  // A name attribute that is present but empty also returns empty, so ExtractMetadata skips the
  // value; the value type's name is used only when the attribute is absent.
  if (const pugi::xml_attribute name = packaging::PlainAttribute(parent, "name")) return name.value();
  return std::string(LocalName(element));
}

// Tells values that are codes, numbers, flags or dates from free text, by element name.
// ExtractMetadata does not ask this and makes units of both.
bool IsValueProperty(pugi::xml_node element, std::string_view part) {
  const std::string_view local = LocalName(element);
  if (StartsWith(part, "docProps/core")) return local == "language";
  static constexpr std::string_view kValueTypes[] = {"i1", "i2", "i4", "i8", "int", "ui1", "ui2", "ui4", "ui8", "uint",
                                                     "r4", "r8", "decimal", "bool", "date", "filetime", "cy", "error",
                                                     "clsid"};
  return std::find(std::begin(kValueTypes), std::end(kValueTypes), local) != std::end(kValueTypes);
}

// Finds the marks anew on each call. A caller that already has them should use
// DocxTextOutsideMarks, as ExtractDocxPart does.
std::string DocxParagraphText(pugi::xml_node paragraph) {
  // What a mark holds (a field's result) is no text of the paragraph.
  return DocxTextOutsideMarks(paragraph, paragraph_marks::MarkedElements(paragraph_marks::DocxMarks(paragraph)));
}

std::string DocxTextOutsideMarks(pugi::xml_node paragraph, const paragraph_marks::Marked& marked) {
  std::string text;
  WalkElements(paragraph, [&](pugi::xml_node element) {
    // Comes first, so that nothing inside a marked element can add text, not even a hyphen.
    if (paragraph_marks::IsMarked(marked, element)) return false;
    if (const std::string_view hyphen = hyphens::HyphenText(element); !hyphen.empty()) {
      // A hyphen is a character of its run's text.
      if (IsWord(element.parent(), "r")) text += hyphen;
      return false;
    }
    const std::string_view local = LocalName(element);
    // The name is tested before the namespace because finding a namespace may mean climbing the
    // ancestors. Returning true keeps descending, which is how text inside links, insertions and
    // other containers is reached.
    if (local != "p" && local != "t" && local != "tab" && local != "br" && local != "cr") return true;
    if (packaging::NamespaceOf(element) != ns::kWord) return true;
    // A paragraph nested inside this one (a text box) is a unit of its own;
    // counting its text here too would translate it twice.
    if (local == "p") return false;
    if (local == "t") {
      text += packaging::TextContent(element);
    } else if (local == "tab") {
      // Tab-stop definitions of the paragraph properties are no text.
      if (!IsWord(element.parent(), "tabs")) text += '\t';
    } else {
      // Both br and cr end up here. A run holding "a", a tab, "b" and a break reads as a, tab, b,
      // line feed.
      text += '\n';
    }
    return false;
  });
  return text;
}

std::string PptxParagraphText(pugi::xml_node paragraph) {
  // The text of the paragraph's runs and breaks; what else it holds (a text
  // field, math, an element of another vocabulary) is a mark, not text.
  std::string text;
  for (const pugi::xml_node child : paragraph.children()) {
    if (IsDrawing(child, "br")) {
      text += '\n';
    } else if (IsDrawing(child, "r")) {
      WalkElements(child, [&](pugi::xml_node element) {
        // Inside a run, the walk descends through other elements until it meets a text element,
        // but does not enter a field.
        if (!IsDrawing(element, "t")) return !IsDrawing(element, "fld");
        text += packaging::TextContent(element);
        return false;
      });
    }
  }
  return text;
}

// Lists nested paragraphs as well, such as those of a text box, each after the paragraph around
// it. A paragraph's position in this list is the number in its unit id, so the list must not be
// filtered here.
std::vector<pugi::xml_node> DocxParagraphs(const pugi::xml_document& document) {
  std::vector<pugi::xml_node> paragraphs;
  packaging::ForEachDescendant(document, [&](pugi::xml_node element) {
    if (IsWord(element, "p")) paragraphs.push_back(element);
  });
  return paragraphs;
}

std::vector<pugi::xml_node> PptxParagraphs(const pugi::xml_document& document) {
  std::vector<pugi::xml_node> paragraphs;
  packaging::ForEachDescendant(document, [&](pugi::xml_node element) {
    if (IsDrawing(element, "p")) paragraphs.push_back(element);
  });
  return paragraphs;
}

namespace {

bool IsCompatibility(pugi::xml_node element, std::string_view local) {
  return element.type() == pugi::node_element && LocalName(element) == local &&
         packaging::NamespaceOf(element) == ns::kMarkupCompatibility;
}

// The nearest ancestor that is an mc:Choice or mc:Fallback, or none.
pugi::xml_node AlternateBranch(pugi::xml_node paragraph) {
  // Starts at the parent and takes the first match, so with nested alternates a paragraph belongs
  // to the innermost branch.
  for (pugi::xml_node node = paragraph.parent(); node && node.type() == pugi::node_element; node = node.parent()) {
    if (IsCompatibility(node, "Choice") || IsCompatibility(node, "Fallback")) return node;
  }
  return {};
}

}  // namespace

// Alternate content can hold the same paragraphs twice, once in a Choice and again in the
// Fallback. The result gives, for a fallback paragraph that repeats one in the Choice, the index
// of that one, and kNoTwin for the rest. With paragraphs 4 and 5 in the Choice and the same texts
// at 6 and 7 in the Fallback, twins[6] is 4 and twins[7] is 5, so each text is translated once.
std::vector<std::size_t> AlternateTwins(const std::vector<pugi::xml_node>& paragraphs,
                                        const std::function<std::string(pugi::xml_node)>& text) {
  std::vector<std::size_t> twins(paragraphs.size(), kNoTwin);
  // Paragraph indexes of each branch, in document order.
  std::unordered_map<pugi::xml_node_struct*, std::vector<std::size_t>> branches;
  std::vector<pugi::xml_node> fallbacks;
  for (std::size_t i = 0; i < paragraphs.size(); ++i) {
    const pugi::xml_node branch = AlternateBranch(paragraphs[i]);
    if (!branch) continue;
    auto& members = branches[branch.internal_object()];
    // Noted at the branch's first paragraph, so a Fallback is listed once however many paragraphs
    // it has.
    if (members.empty() && LocalName(branch) == "Fallback") fallbacks.push_back(branch);
    members.push_back(i);
  }
  for (const pugi::xml_node fallback : fallbacks) {
    const pugi::xml_node alternate = fallback.parent();
    if (!IsCompatibility(alternate, "AlternateContent")) continue;
    const std::vector<std::size_t>* choice = nullptr;
    for (const pugi::xml_node child : alternate.children()) {
      if (!IsCompatibility(child, "Choice")) continue;
      // A Choice without paragraphs is passed over; the first one that has some is compared.
      if (const auto it = branches.find(child.internal_object()); it != branches.end()) {
        choice = &it->second;
        break;
      }
    }
    // The entry exists already, since a Fallback is listed only when it has a paragraph. The
    // lookup therefore adds nothing to the map.
    const std::vector<std::size_t>& repeats = branches[fallback.internal_object()];
    // With different counts there is no sure pairing by position, so the fallback paragraphs all
    // remain units of their own.
    if (choice == nullptr || choice->size() != repeats.size()) continue;
    for (std::size_t k = 0; k < repeats.size(); ++k) {
      // Pairs are judged one by one: where a single text differs, that fallback paragraph keeps
      // its own unit while its neighbours may still be twins.
      if (text(paragraphs[repeats[k]]) == text(paragraphs[(*choice)[k]])) twins[repeats[k]] = (*choice)[k];
    }
  }
  return twins;
}

// Applies the same two tests as ExtractDocxPart, no twin and not blank, so the count equals the
// number of paragraph units made there. That number is where alternative text ids start, so the
// tests must change together.
std::size_t DocxParagraphUnitCount(const std::vector<pugi::xml_node>& paragraphs,
                                   const std::vector<std::size_t>& twins) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < paragraphs.size(); ++i) {
    if (twins[i] == kNoTwin && !text_limits::IsBlank(DocxParagraphText(paragraphs[i]))) ++count;
  }
  return count;
}

namespace {

// The attribute whose text an element gives as alternative text: descr when
// it is not empty (a descr of white space hides the title), else title.
pugi::xml_attribute AltCandidate(pugi::xml_node element) {
  const pugi::xml_attribute descr = packaging::PlainAttribute(element, "descr");
  if (descr && *descr.value() != '\0') return descr;
  return packaging::PlainAttribute(element, "title");
}

bool GivesAltText(pugi::xml_node element) {
  const pugi::xml_attribute candidate = AltCandidate(element);
  return candidate && !text_limits::IsBlank(candidate.value());
}

// For a picture's own properties (cNvPr) inside a drawing frame (inline or
// anchor), the frame's properties (docPr) when they give the shown text.
pugi::xml_node ShowingFrame(pugi::xml_node element) {
  // Climbs to the nearest inline or anchor and lets its first docPr decide. A frame without docPr,
  // or whose text is blank, gives none, and outer frames are not tried.
  if (LocalName(element) != "cNvPr") return {};
  for (pugi::xml_node node = element.parent(); node && node.type() == pugi::node_element; node = node.parent()) {
    const std::string_view local = LocalName(node);
    if (local != "inline" && local != "anchor") continue;
    for (const pugi::xml_node child : node.children()) {
      if (child.type() == pugi::node_element && LocalName(child) == "docPr") {
        return GivesAltText(child) ? child : pugi::xml_node();
      }
    }
    return {};
  }
  return {};
}

}  // namespace

// The number is the offset plus the element's position among all elements of the part, not a
// running count of alternative texts. With 12 paragraph units before it, the element at position
// 40 gets 52. Pictures whose frame shows the text are listed too, with that frame set, and it is
// left to the caller to skip them.
std::vector<DocxAltText> DocxAltTexts(const pugi::xml_document& document, std::size_t offset) {
  std::vector<DocxAltText> texts;
  ForEachIndexedElement(document, [&](pugi::xml_node element, std::size_t position) {
    if (!GivesAltText(element)) return;
    texts.push_back(DocxAltText{element, AltCandidate(element).name(), offset + position, ShowingFrame(element)});
  });
  return texts;
}

ExtensionMap CommonExtensions(std::string_view format, std::string_view part, std::string_view container,
                              std::string_view fingerprint) {
  ExtensionMap map;
  // Room for the five entries below and the three that alternative text and metadata units add.
  map.reserve(8);
  // These five have the same values for the units of one part and come first, in this order.
  // UnitBatchWriter shares leading entries between units, so entries that differ per unit belong
  // after them.
  map.emplace_back("input_format", std::string(format));
  map.emplace_back("office.format", std::string(format));
  map.emplace_back("office.part", std::string(part));
  map.emplace_back("office.container", std::string(container));
  map.emplace_back("office.source_fingerprint", std::string(fingerprint));
  return map;
}

// The container labels are built from the members, not from the parameters, which have been moved
// from. Members are initialised in the order the class declares them, so format_, info_ and parts_
// must be declared before containers_.
StreamingExtraction::StreamingExtraction(std::string path, std::string format, packaging::PackageInfo info,
                                         packaging::PartList parts, OfficeOptions options)
    : path_(std::move(path)),
      format_(std::move(format)),
      info_(std::move(info)),
      parts_(std::move(parts)),
      containers_(format_ == "pptx" ? PptxContainers(parts_, *info_.names) : ContainerMap()),
      options_(std::move(options)) {}

// Opens the archive afresh on each call, so the units can be walked more than once. An exception
// from the sink or from a part ends the walk.
void StreamingExtraction::ForEachUnit(const UnitSink& sink) const {
  const packaging::ZipReader archive(path_);
  for (const std::string& part : parts_) {
    // PptxContainers leaves out the same absent parts, so the label lookup with at() below finds
    // an entry for any part that passes here.
    if (!info_.names->contains(part)) continue;
    // Declared before the memo, so the document is destroyed after it; the memo must not outlive
    // the nodes it remembers. One part's document is in memory at a time.
    const auto loaded = packaging::OoxmlPackage::ReadXml(archive, part, options_.max_unit_bytes);
    // Extraction only reads the part: what a prefix is bound to holds for
    // the part's whole walk.
    const packaging::NamespaceMemo memo;
    if (format_ == "docx") {
      OfficeExtractor::ExtractDocxPart(loaded->document, part, info_.fingerprint, options_, sink);
    } else {
      OfficeExtractor::ExtractPptxPart(loaded->document, part, info_.fingerprint, options_, sink,
                                       containers_.at(part));
    }
  }
}

StreamingExtraction OfficeExtractor::ExtractStreaming(const std::string& path, const std::string& format,
                                                      const OfficeOptions& options) {
  packaging::PackageInfo info = packaging::PackagePreflight::Inspect(path, options);
  packaging::PartList parts;
  {
    // Needed for detecting the format and choosing parts, then closed at the end of this block;
    // ForEachUnit opens its own reader.
    const packaging::ZipReader archive(path);
    const std::string detected = packaging::OoxmlPackage::DetectFormat(archive, *info.names, options);
    // A mismatch is refused here, before any unit has reached a sink.
    if (detected != format) {
      throw OfficeUnsupportedPackageException("Expected " + UpperAscii(format) + " package, detected " +
                                              UpperAscii(detected));
    }
    parts = format == "docx" ? packaging::OoxmlPackage::DocxParts(*info.names, options)
                             : packaging::OoxmlPackage::PptxParts(archive, *info.names, options);
  }
  return StreamingExtraction(path, format, std::move(info), std::move(parts), options);
}

void OfficeExtractor::ExtractDocxPart(const pugi::xml_document& document, const std::string& part,
                                      const std::string& fingerprint, const OfficeOptions& options,
                                      const UnitSink& sink) {
  const std::string container = DocxContainer(part);
  const std::vector<pugi::xml_node> paragraphs = DocxParagraphs(document);
  const std::vector<std::size_t> twins = AlternateTwins(paragraphs, DocxParagraphText);
  std::size_t index = 0;
  // Counts units, whereas index counts paragraphs. With five paragraphs of which one is blank and
  // one a twin, index ends at 5 and made at 3, and alternative texts are numbered from 3.
  std::size_t made = 0;
  for (const pugi::xml_node paragraph : paragraphs) {
    if (twins[index] != kNoTwin) {
      ++index;
      continue;
    }
    // The marks are found once for the text, the formatting and the marks'
    // own codes.
    const std::vector<paragraph_marks::Mark> marks = paragraph_marks::DocxMarks(paragraph);
    const paragraph_marks::Marked marked = paragraph_marks::MarkedElements(marks);
    std::string text = DocxTextOutsideMarks(paragraph, marked);
    if (!text_limits::IsBlank(text)) {
      if (text_limits::ExceedsUnicodeScalarLimit(text, options.max_text_unit_chars)) {
        throw OfficePackageException("DOCX text unit exceeds max_text_unit_chars");
      }
      OfficeUnit unit{"docx:" + container + ":p/" + std::to_string(index), std::move(text), part,
                      CommonExtensions("docx", part, container, fingerprint), {}};
      unit.codes = inline_codes::SourceCodes(inline_codes::DocxRunLayoutOutsideMarks(paragraph, marked));
      AddMarkCodes(unit.codes, marks, marked, paragraph, true);
      sink(unit);
      ++made;
    }
    ++index;
  }
  if (!options.include_alt_text) return;
  // Alternative texts have no length limit: they are attribute values.
  for (const DocxAltText& alt : DocxAltTexts(document, made)) {
    // The frame already gives the text shown for this picture, so a unit for the picture's own
    // copy would not change what is shown. Skipping it leaves the other numbers as they are.
    if (alt.frame) continue;
    OfficeUnit unit{"docx:" + container + ":alt/" + std::to_string(alt.number),
                    alt.element.attribute(alt.attribute).value(), part,
                    CommonExtensions("docx", part, container, fingerprint), {}};
    unit.extensions.emplace_back("office.alt_text", "true");
    sink(unit);
  }
}

void OfficeExtractor::ExtractPptxPart(const pugi::xml_document& document, const std::string& part,
                                      const std::string& fingerprint, const OfficeOptions& options,
                                      const UnitSink& sink, const std::string& own_container) {
  // Leaves out everything on a hidden slide, its alternative texts included.
  if (!options.include_hidden_slides && IsHiddenSlide(document, part)) return;
  const std::string container = own_container.empty() ? PptxContainer(part) : own_container;
  // The area options govern the part's text alone; alternative texts follow their own option
  // below, even in a part whose area is switched off.
  if (PptxAreaEnabled(part, options)) {
    if (IsMetadataPart(part)) {
      ExtractMetadata(document, part, container, fingerprint, options, sink);
    } else if (IsCommentPart(part)) {
      ExtractComments(document, part, container, fingerprint, options, sink);
    } else {
      ExtractPptxParagraphs(document, part, container, fingerprint, options, sink);
    }
  }
  if (options.include_alt_text) ExtractAltText(document, part, container, fingerprint, options, sink);
}

}  // namespace varno_office::extraction
