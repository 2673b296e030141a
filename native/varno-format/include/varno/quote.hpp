#pragma once

#include <string>
#include <string_view>

namespace varno {

// The text between double quotes as error messages show an offending value:
// '"' and '\' get a backslash; tab, CR, LF and NUL appear as \t, \r, \n, \0;
// characters that are not printable (controls, format, surrogates, private
// use, unassigned, separators other than the blank) and grapheme-extending
// characters appear as \u{hex}; everything else, the single quote included,
// as it is. Invalid UTF-8 shows as U+FFFD.
std::string quote_text(std::string_view utf8);

// quote_text of a name a message shows among others (a unit id): one longer
// than `max_bytes` is cut at a character boundary and shown with "..." and
// its whole length, so that a message stays short whatever the id.
std::string quote_name(std::string_view utf8, std::size_t max_bytes = 80);

// A unit id between single quotes as the Python messages show it, cut as
// quote_name cuts it: '<start>...' (<length> bytes) when longer than `max_bytes`.
std::string quote_id(std::string_view utf8, std::size_t max_bytes = 80);

// "invalid " + label + ": " + the quoted value.
std::string invalid_value_message(std::string_view label, std::string_view value);

}  // namespace varno
