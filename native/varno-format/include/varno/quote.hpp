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

// "invalid " + label + ": " + the quoted value.
std::string invalid_value_message(std::string_view label, std::string_view value);

}  // namespace varno
