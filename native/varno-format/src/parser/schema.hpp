#pragma once

#include "varno/parser.hpp"

namespace varno::ndoc {

// The members of a `document` block up to its closing brace.
DocumentHeader read_document_header(LineReader& reader);
// The body of a `unit` block (all but the id) up to its closing brace.
InterchangeUnit decode_unit_block(LineReader& reader);
// The same into `unit`, a default record; left partly filled on failure.
void decode_unit_block(LineReader& reader, InterchangeUnit& unit);

}  // namespace varno::ndoc
