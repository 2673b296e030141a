#pragma once

// Objects and anchors that stand between the runs of a paragraph, as inline
// codes at their places.
//
// A paragraph's marks are, in document order, whatever it holds that is not
// its text, its formatting or a container of its text, whatever the
// element's name: the ends of a comment, bookmark, permission or move range,
// a tracked deletion or move away (w:del, w:moveFrom), a simple field other
// than a HYPERLINK one, a complex field other than a HYPERLINK one whose
// begin and end characters both stand in runs side by side (its instruction
// and result stay whole inside it), math, an element of another vocabulary;
// and, inside a run, what is not its text (a drawing, picture, object,
// symbol, hyphen, position tab, note or comment reference,
// markup-compatibility choice): the run itself when it holds no text, else
// each such element, which the writers put in a run of its own with the
// run's properties. Spell-check marks and where a page last broke are hints
// and stay where they are. In PresentationML, every child of an a:p other
// than its properties, runs and breaks. Marks are found among the
// paragraph's children and inside the containers that hold runs (links,
// tracked insertions and moves, smart tags, custom XML, content controls). A
// range whose start and end both stand in the paragraph is one mark over the
// text it spans; any other mark stands at one place. A mark's text is no
// text of the unit.
//
// The unit's codes carry the marks after the formatting stretches: mark k of
// a paragraph with n coded stretches is the code n + k, from where it starts
// to where it ends (the same place for an object). The writers take the
// marks out, lay the text as for a paragraph without any, and put each mark
// back where the translation's codes place it, splitting a run where a place
// falls inside one; a mark the translation does not place keeps the
// text's start where it stood there and otherwise goes after the text, in
// source order. Marks that meet at one place are written in the order they
// were read. A mark that stood in a link or another container goes back
// inside it where its place falls within that container's text or at either
// of its edges, and before a spell-check range's start that stands right
// before the words it is put before; in a paragraph left without text it
// goes before the runs left. The in-process reader and writers follow the
// same rules.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include "varno_office/core.hpp"

namespace varno_office::paragraph_marks {

struct Mark {
  std::vector<pugi::xml_node> starts;  // the whole object, or a range's start
  std::vector<pugi::xml_node> ends;    // a range's end in the paragraph
  // Where its start and its end stood among the paragraph's elements: marks
  // that meet at one place are written in the order they were read.
  std::size_t start_order = 0;
  std::size_t end_order = 0;
  // The container (a link, an insertion...) its start and its end stood in,
  // none for the paragraph itself: put back at that container's edge, a mark
  // goes inside it again.
  pugi::xml_node start_holder;
  pugi::xml_node end_holder;
};

using Marked = std::unordered_set<const void*>;
using Places = std::unordered_map<const void*, std::size_t>;
using MarkPlacesByNumber = std::unordered_map<std::uint32_t, std::pair<std::size_t, std::size_t>>;

// Whether a field instruction's first word is HYPERLINK, in any case.
bool IsHyperlinkInstruction(std::string_view instruction);

std::vector<Mark> DocxMarks(pugi::xml_node paragraph);
std::vector<Mark> PptxMarks(pugi::xml_node paragraph);
// Notes where each mark's start and end stand among the paragraph's elements.
void NumberInOrder(pugi::xml_node paragraph, std::vector<Mark>& marks);
Marked MarkedElements(const std::vector<Mark>& marks);
inline bool IsMarked(const Marked& marked, pugi::xml_node node) {
  return !marked.empty() && marked.count(node.internal_object()) != 0;
}

// The text (in scalar values) an element adds to its paragraph, past the marked ones.
std::size_t TextLength(pugi::xml_node element, const Marked& marked, bool docx);
// The text offset of each marked element of the paragraph.
Places MarkPlaces(pugi::xml_node paragraph, const Marked& marked, bool docx);
// The marks' codes after `count` formatting codes.
std::vector<CodeSpan> MarkCodes(const std::vector<Mark>& marks, const Places& places, std::uint32_t count);
// A translation's codes as the formatting codes (empty ones left out) and
// the place of each mark by its number.
std::vector<CodeSpan> FormattingCodes(const std::vector<CodeSpan>& codes, std::uint32_t count);
MarkPlacesByNumber PlacesByNumber(const std::vector<CodeSpan>& codes, std::uint32_t count);
// Whether `codes` are the same set as `source`.
bool SameCodes(std::vector<CodeSpan> codes, std::vector<CodeSpan> source);

// Holds the marks' elements outside the paragraph while its text is written.
class Detached {
 public:
  // A mark inside a run beside its text is held in a run of its own, which
  // takes its place in `marks`.
  Detached(pugi::xml_node paragraph, std::vector<Mark>& marks);
  ~Detached();
  Detached(const Detached&) = delete;
  Detached& operator=(const Detached&) = delete;

 private:
  pugi::xml_node holder_;
};

// Each mark's place in a translation of `length` scalar values: where the
// translation's codes put it, else kept at the text's start where it stood
// there, and after the text otherwise (a range from the start then spans the
// whole translation). `source_codes` are the marks' codes as read; `moved`
// tells whether a mark left without a code stood inside the source's text.
MarkPlacesByNumber SettlePlaces(const std::vector<CodeSpan>& source_codes, std::uint32_t count,
                                const MarkPlacesByNumber& placed, std::size_t source_length, std::size_t length,
                                bool& moved);

// Puts the detached marks back into the paragraph, each where `places` puts
// it (one without a place goes after the text), before `tail` when it is
// given and a mark goes to the end. Marks that meet at one place stand in
// the order they were read.
void PlaceMarks(pugi::xml_node paragraph, const std::vector<Mark>& marks, const MarkPlacesByNumber& places,
                std::size_t length, const Marked& marked, bool docx, pugi::xml_node tail);

OfficeWarning ObjectsAfterText(const std::string& unit_id, const std::string& part);

}  // namespace varno_office::paragraph_marks
