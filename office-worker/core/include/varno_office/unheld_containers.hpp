#pragma once

// The containers of a DOCX paragraph's text that a translation without codes
// cannot hold, kept rather than dropped.
//
// A translation without inline codes (or with codes that do not fit) says
// nothing of where a hyperlink, tracked insertion or move, smart tag, custom
// XML element, content control, HYPERLINK simple field or HYPERLINK complex
// field goes. The writer keeps each one whose text the translation repeats
// (in order) on that text; any other is emptied of its text and becomes one
// more mark of the paragraph (paragraph_marks.hpp), so that it stands after
// the translation, in source order, and the caller warns naming the unit. A
// container around all of the paragraph's text is its frame and always holds
// the translation. The in-process writer keeps them by the same rule.
// Nothing here throws.

#include <string>
#include <vector>

#include <pugixml.hpp>

#include "varno_office/paragraph_marks.hpp"

namespace varno_office::unheld_containers {

// The containers (each as the elements it is made of) whose text `text` does
// not repeat in order; `source` is the paragraph's text past `marked`.
std::vector<std::vector<pugi::xml_node>> Unheld(pugi::xml_node paragraph, const std::string& source,
                                                const std::string& text, const paragraph_marks::Marked& marked);

// Takes the text out of a container's runs; a run left with nothing but its
// properties goes too. What a mark inside holds (a field's result) stays.
void Empty(const std::vector<pugi::xml_node>& group, const paragraph_marks::Marked& marked);

}  // namespace varno_office::unheld_containers
