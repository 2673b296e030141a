#pragma once

// Word's hyphen elements as the characters they stand for.
//
// A run's w:noBreakHyphen and w:softHyphen are characters of its text: the
// readers give them as U+2011 and U+00AD, so that a translator sees them
// between the words they join. Before a translation is laid into a
// paragraph, each of its own hyphen elements becomes a w:t holding its
// character, so that the writers see text where the reader did; once laid,
// each such character of the paragraph's own w:t elements becomes the element
// again, splitting the w:t around it. The in-process writer does the same.
// Nothing here throws.

#include <string_view>

#include <pugixml.hpp>

namespace varno_office::hyphens {

// The character (UTF-8) a run child stands for when it is a hyphen element,
// else empty.
std::string_view HyphenText(pugi::xml_node element);

void HyphensAsText(pugi::xml_node paragraph);
void HyphensAsElements(pugi::xml_node paragraph);

}  // namespace varno_office::hyphens
