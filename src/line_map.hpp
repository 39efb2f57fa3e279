// The two forms in which a stamped copy can say where its lines came from:
// C's #line directives, which compilers and debuggers follow, and a
// JavaScript source map carried inline in the copy's last line, so that the
// copy stays one file, written whole or not at all.
#pragma once

#include "block_rewriter.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace corvane {

// A "#line N NAME" wherever the copy's line numbers part from the
// template's (before the first line, after each dropped fence line), the
// name written as a C string literal; a line the map adds ends as the
// template's first line does, with a carriage return too when it has one.
// A directive is never written where it would change the program: it waits
// for the first line that starts outside a comment, a string or character
// literal, a raw string and a line continued with a backslash, and for the
// line after a byte-order mark that starts the file. Where the copy can be
// read two ways (a trigraph "??/", a raw string's delimiter that is not
// one), no directive follows at all.
std::unique_ptr<LineMap> makeLineDirectives(const std::string &templateName);
// A source map whose one source is the given URL, in a last line
// "//# sourceMappingURL=data:application/json;base64,...". Every line is
// mapped from its start, and again where a cut marker or the stamp moved
// what follows; lines and columns of the copy are counted as JavaScript
// counts them (U+2028, U+2029 and a lone carriage return end a line;
// columns are UTF-16 units), the template's lines as the rewriter reads
// them. Memory grows with the lines that were changed or moved, about
// eight bytes each, not with the lines copied whole.
std::unique_ptr<LineMap> makeSourceMap(const std::string &sourceUrl);

// The text as a C string literal, quotes included, that every C and C++
// compiler reads back as these bytes: a backslash and a quote escaped,
// a question mark as \? (no trigraph can form), and each control byte and
// each byte that is not part of valid UTF-8 as three octal digits.
std::string cStringLiteral(std::string_view text);

} // namespace corvane
