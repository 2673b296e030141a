#pragma once

// The formatting stretches of a paragraph, told as inline code pairs.
//
// A paragraph's text is cut into stretches of consecutive runs that share
// their formatting (and, in DOCX, their hyperlink or other container that
// keeps its place around its text: a tracked insertion, smart tag, custom
// XML element or content control, unless it holds all of the text). A
// translation must name every link, while another container may go with its
// text. The result of a complex
// HYPERLINK field (the runs between its separate and end characters, as
// LibreOffice writes links) counts as linked too, the field standing for its
// link: without a code of its own, a translation could not keep the link's
// text inside the field. The formatting that covers
// most of the text outside links is the paragraph's base; every other
// stretch that is not empty, and every linked one, is numbered from 1 and
// becomes one code pair. Extraction sends the pairs with the unit; a
// translation may send them back placed on its own text, and reinsertion then
// gives each stretch of the translation the runs its code stood for. The one
// analysis serves both sides, so a code number means the same stretch on both.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "varno_office/core.hpp"
#include "varno_office/paragraph_marks.hpp"

namespace varno_office::inline_codes {

struct Stretch {
  pugi::xml_node link;                // the DOCX hyperlink or other container holding it, or none
  std::optional<std::size_t> field;   // the HYPERLINK field (in RunLayout::fields) whose result it is;
                                      // its link is then the field's begin run
  pugi::xml_node run;                 // its first run: the formatting it stands for
  pugi::xml_node properties;          // that run's properties, or none
  std::string signature;              // the formatting, compared between runs
  std::size_t start = 0;              // in scalar values of the paragraph text
  std::size_t end = 0;
  std::uint32_t code = 0;             // 0: written with the base formatting
};

// A complex field of a DOCX paragraph: the runs of its begin, separate and
// end characters (none where the paragraph does not hold them).
struct FieldRuns {
  pugi::xml_node begin;
  pugi::xml_node separate;
  pugi::xml_node end;
  // Its character runs stand side by side: the field can move as a whole.
  bool Movable() const {
    return separate && end && separate.parent() == begin.parent() && end.parent() == begin.parent();
  }
};

struct RunLayout {
  bool usable = false;                // false: the paragraph's text is not all in runs the layout knows
  std::vector<Stretch> stretches;
  pugi::xml_node base_properties;     // properties of the first run of the base formatting, or none
  pugi::xml_node base_run;            // the first run of the base formatting, or none
  std::vector<pugi::xml_node> texts;  // DOCX: every w:t; PPTX: every replaced a:r and a:br
  std::vector<std::size_t> text_stretches;  // DOCX: the stretch of each w:t
  std::vector<pugi::xml_node> separators;  // DOCX w:tab, w:br and w:cr that add a character
  std::vector<std::size_t> separator_offsets;  // where each of them stands in the text
  std::vector<FieldRuns> fields;      // DOCX: every complex field begun in the paragraph
  std::size_t length = 0;             // scalar values of the text
  std::uint32_t codes = 0;            // how many stretches carry a code
};

// Whether run properties give the text no formatting of its own: none at
// all, or only what the comparison of formattings leaves out (a proofing
// language, spell-check marks).
bool IsPlain(pugi::xml_node properties);

RunLayout DocxRunLayout(pugi::xml_node paragraph);
// The same with the paragraph's marked elements already found.
RunLayout DocxRunLayoutOutsideMarks(pugi::xml_node paragraph, const paragraph_marks::Marked& marked);
RunLayout PptxRunLayout(pugi::xml_node paragraph);

// The code pairs of the paragraph's own text; empty when it has one formatting.
std::vector<CodeSpan> SourceCodes(const RunLayout& layout);

// Whether codes laid on a translation of `length` scalar values can be
// followed: in order, not overlapping, not empty, naming known stretches, and
// every hyperlink of the source named at least once (a link is never lost),
// and, where a HYPERLINK field's result is among them, in the source's order
// unless the field's character runs stand side by side (it is then moved as
// a whole).
bool CodesFit(const RunLayout& layout, const std::vector<CodeSpan>& codes, std::size_t length);

// Byte offset of each scalar value boundary of a UTF-8 text (size scalars + 1).
std::vector<std::size_t> ScalarOffsets(std::string_view utf8);

// One piece of a translation to write: its text and the stretch whose
// formatting it takes (none: the base formatting).
struct Piece {
  std::string text;
  const Stretch* stretch = nullptr;
};
// The translation cut at its codes; neighbours of one stretch are joined.
std::vector<Piece> Pieces(const RunLayout& layout, const std::vector<CodeSpan>& codes, const std::string& text);

}  // namespace varno_office::inline_codes
