#pragma once

// The content of an XLIFF 1.2 `source`/`target` and of a TMX `seg`: a text
// with its segment parts and inline codes, written as the exporters write it.

#include <optional>
#include <string_view>
#include <vector>

#include "varno/interchange_record.hpp"
#include "varno/unit.hpp"
#include "varno/xml_writer.hpp"

namespace varno {

// Whether the parts spell the text: markup codes take no room in it, a
// placeholder code takes exactly its token.
bool segment_parts_spell_text(std::string_view text, const InterchangeSegment& segment) noexcept;

// Whether every attribute a code may write has a plain XML name, and every
// value and code content is text XML can hold.
bool segment_is_xml_clean(const InterchangeSegment& segment) noexcept;

// Whether every code's content can be written in the format (TMX with
// `tmx`, else XLIFF 1.2): each element in it is one the format allows there,
// and the segment nests no deeper than the readers read.
bool segment_content_writable(const InterchangeSegment& segment, bool tmx);

// Whether the TMX `hi`/`sub` pairs of the segment nest: the exporter refuses
// a segment whose pairs cross or stay open.
bool tmx_segment_nests(std::string_view text, const InterchangeSegment& segment) noexcept;

// The content of the element open in `xml`: the text, or its parts and codes
// when they spell it. Writes nothing for an empty text without parts.
void write_xliff_segment_content(XmlWriter& xml, std::string_view text, const InterchangeSegment* segment);
// `as_read`: the segment goes back into the TMX file its codes were read
// from, each code written as read (a new file gets TMX's own spelling).
void write_tmx_segment_content(XmlWriter& xml, std::string_view text, const InterchangeSegment* segment,
                               bool as_read = false);

}  // namespace varno
