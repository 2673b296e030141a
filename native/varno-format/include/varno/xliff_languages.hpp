#pragma once

// The target languages of a whole XLIFF file without reading its units: the
// 2.x root's `trgLang` and every `file` element's `target-language`, met in
// one pass over the bytes that looks at markup only (no records, no text).
// A stream learns from it at its start what the whole document says.

#include <optional>
#include <string>

#include "varno/unit.hpp"

namespace varno {

// The target locales and languages of the file at `path`, in the header
// fields the interchange reader gives them once it has read the whole file
// (`target_locale`, `target_language`, `target_locales`, `target_languages`;
// the other fields stay empty). nullopt where this pass cannot tell them as
// surely as the reader: a document type declaration (it may give attributes
// defaults), an encoding other than UTF-8 or an ASCII-based single-byte one,
// a language written with references or outside ASCII, a nesting past the
// reader's bound, markup that does not end, or a file that cannot be read.
// The caller then reads the file with the reader itself, which reports any
// fault.
std::optional<DocumentHeader> scan_xliff_target_languages(const std::string& path);

}  // namespace varno
