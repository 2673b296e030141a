#pragma once

// A DrawingML paragraph's translation written into the runs it was read
// from, where the translation keeps them.
//
// Alternative-text ids count the elements of a part, so a paragraph whose
// runs a translation merges or splits renames every picture after it. A
// translation keeps its runs when it has no codes and the paragraph has one
// formatting, or when its codes name the paragraph's stretches in their own
// order, and each of its pieces has as many lines as the runs it goes to:
// each line is then written into that line's runs, cut where the source was
// cut when it is as long as the source line, else whole into the line's
// first run that held text (the others left empty). Anything else is left to
// the writer that builds the runs anew. The in-process writer follows the
// same rule, so both roads write the same runs.

#include <string>
#include <vector>

#include <pugixml.hpp>

#include "varno_office/core.hpp"

namespace varno_office::kept_runs {

// Writes `text` into the paragraph's own runs; false (the paragraph
// untouched) when the translation does not keep them.
bool WritePptxKeptRuns(pugi::xml_node paragraph, const std::string& text, const std::vector<CodeSpan>& codes);

}  // namespace varno_office::kept_runs
