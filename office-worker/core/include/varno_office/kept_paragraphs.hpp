#pragma once

// Untouched paragraphs of a rewritten part, written as they were read.
//
// The XML model writes a rewritten part afresh in its own spelling (a quote
// for &apos;, its own empty-element tags), so a part another program wrote
// would change in every paragraph, translated or not. Instead, each
// outermost paragraph of the rewritten part that the model writes exactly as
// it writes the part as read takes its source bytes again; when nothing
// changed at all, paragraphs or what lies between them, the part is its
// source bytes. The paragraphs are found in the three texts (the source, the
// rewritten part, the part as read written by the model) by one scan each for
// the paragraph's qualified name, past comments, processing instructions and
// CDATA sections. Where the texts cannot be matched paragraph by paragraph (a
// document type declaration, unbalanced tags, counts that differ) the
// rewritten part stands as written. The in-process writer keeps paragraphs by
// the same rule, so both roads write the same bytes.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varno_office::kept_paragraphs {

using Span = std::pair<std::size_t, std::size_t>;

// The byte span of every outermost element named `name` (a qualified name as
// written, such as "w:p") in document order; none for text with a document
// type declaration or unbalanced tags. An empty name finds no element.
std::optional<std::vector<Span>> ParagraphSpans(std::string_view text, std::string_view name);

// `written` with every outermost paragraph that reads as in `fresh` (the
// model's writing of `source`) spelled as in `source`; none when `written`
// and `fresh` are the same, so that the source bytes stand.
std::optional<std::string> KeepUntouched(std::string_view source, std::string_view written, std::string_view fresh,
                                         std::string_view name);

}  // namespace varno_office::kept_paragraphs
