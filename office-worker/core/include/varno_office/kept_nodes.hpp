#pragma once

// A WordprocessingML paragraph's translation written into the text elements
// it was read from, where the translation keeps every code.
//
// Alternative-text ids count the paragraph units and the node positions of a
// part, so a paragraph whose runs a translation merges, splits or moves
// around a mark (a bookmark, a comment range) renames every picture after it.
// A translation keeps the paragraph's nodes when it holds every code of the
// paragraph (its formatting stretches and its marks) in the source's order
// and the paragraph's tabs and breaks in theirs: the source and the
// translation then cut into the same slots between codes, tabs and breaks,
// and each slot of the translation is written into the w:t elements of the
// same slot of the source, cut where the source was cut when it is as long,
// else whole into the slot's first w:t that held text (the others left
// empty); a slot's hyphens take the translation's in order, the ones left
// over emptied. Marks, tabs and breaks stay where they stand. Anything else is left
// to the writers that lay the runs anew. The in-process writer follows the
// same rule, so both roads write the same nodes.

#include <string>
#include <vector>

#include <pugixml.hpp>

#include "varno_office/core.hpp"
#include "varno_office/paragraph_marks.hpp"

namespace varno_office::kept_nodes {

// Writes `text` into the paragraph's own w:t elements; false (the paragraph
// untouched) when the translation does not keep its nodes. `source` is the
// paragraph's text, `marks` and `places` its marks as read.
bool WriteDocxKeptNodes(pugi::xml_node paragraph, const std::string& text, const std::vector<CodeSpan>& codes,
                        const std::string& source, const std::vector<paragraph_marks::Mark>& marks,
                        const paragraph_marks::Places& places);

}  // namespace varno_office::kept_nodes
