#pragma once

// The content of an element spelled as lxml writes it once parsed: the same
// markup whatever quotes, attribute spacing, references, line ends and
// empty-element forms the file used. Regeneration compares a unit's
// written content with it, so that a translation left as read is copied
// however the file spelled its inline codes.

#include <optional>
#include <string>
#include <string_view>

namespace varno {

// `markup` (the well-formed content of one element, UTF-8) as lxml
// serialises it: attributes in their order with double quotes and one space
// before each, attribute values normalised as a parser does (literal white
// space as spaces) and escaped with `&amp;`, `&lt;`, `&gt;`, `&quot;`,
// `&#9;`, `&#10;` and `&#13;`; text with its line ends normalised, its
// references resolved and `&`, `<`, `>` and a carriage return escaped; an
// element without content as `<name/>`. Nothing when the markup holds what
// that spelling does not settle alone: comments, processing instructions,
// CDATA sections, references other than character references and the five
// predefined entities, names with a prefix or namespace declarations (whose
// serialisation depends on the scope), or markup that is not well formed.
std::optional<std::string> lxml_content_spelling(std::string_view markup);

// Text and an attribute value escaped onto `out` as lxml escapes them.
void append_lxml_text(std::string& out, std::string_view text);
void append_lxml_attribute_value(std::string& out, std::string_view value);

}  // namespace varno
