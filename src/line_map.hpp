// The two forms in which a stamped copy can say where its lines came from:
// C's #line directives, which compilers and debuggers follow, and a
// JavaScript source map carried inline in the copy's last line, so that the
// copy stays one file, written whole or not at all.
#pragma once

#include "block_rewriter.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

enum class LineMapForm { c, js };

// The form the output's language knows, told by its extension (case
// aside): .c .h .cc .cpp .cxx .hh .hpp .hxx for C, .js .mjs .cjs .jsx .ts
// .tsx for JavaScript; nothing for any other name.
std::optional<LineMapForm> lineMapFormOfOutput(std::string_view outputName);
// The form a user names: "c" or "js".
std::optional<LineMapForm> lineMapFormNamed(std::string_view name);

// A "#line N NAME" before the first line and after each dropped line, the
// name written as a C string literal; an added line ends as the template's
// first line does, with a carriage return too when it has one.
std::unique_ptr<LineMap> makeLineDirectives(const std::string &templateName);
// A source map whose one source is the given URL, in a last line
// "//# sourceMappingURL=data:application/json;base64,...". Every line is
// mapped from its start, and again where a cut marker or the stamp moved
// what follows; columns count UTF-16 units, as JavaScript does. Memory
// grows by the map itself, about five bytes a line.
std::unique_ptr<LineMap> makeSourceMap(const std::string &sourceUrl);

// The text as a C string literal, quotes included: a backslash and a quote
// escaped, each control byte as three octal digits.
std::string cStringLiteral(std::string_view text);

// The first absolute name relative to the folder named by the second,
// with "/" between names, both taken as text ("." and ".." resolved, no
// link followed); nothing when they share no root (two Windows drives).
std::optional<std::string> relativeName(std::string_view absoluteName,
                                        std::string_view absoluteFolder);
// A name with "/" between its parts as a URL path: bytes outside the
// unreserved and path characters as %XX.
std::string urlPath(std::string_view name);
// An absolute name as a file: URL.
std::string fileUrl(std::string_view absoluteName);
// The folder of a name, as text; "." for a name without one.
std::string folderOf(std::string_view name);

} // namespace corvane
