// libFuzzer target for the block rewriter. The first three bytes give the
// lengths of the opening marker, the closing marker and the anchor, which
// are taken from the bytes that follow; the rest is the input text. Besides
// crashes and sanitizer reports, it checks properties that hold for every
// input.
#include "block_rewriter.hpp"
#include "line_map.hpp"
#include "map_reading.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

const std::string stamp = "1767225600000";

std::vector<std::string> splitLines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;) {
        const auto end = text.find('\n', start);
        lines.emplace_back(text.substr(start, end - start));
        if (end == std::string_view::npos)
            return lines;
        start = end + 1;
    }
}

void require(bool holds, const char *property) {
    if (!holds) {
        std::fprintf(stderr, "property broken: %s\n", property);
        std::abort();
    }
}

// The text without the lines that look like the directives a C line map
// writes for the template "\x01".
std::string withoutDirectives(const std::string &text) {
    std::string kept;
    for (std::size_t at = 0; at < text.size();) {
        const auto end = std::min(text.find('\n', at), text.size() - 1) + 1;
        const std::string_view line(text.data() + at, end - at);
        std::size_t digits = 6;
        while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9')
            ++digits;
        const auto rest = line.substr(std::min(digits, line.size()));
        if (!(line.rfind("#line ", 0) == 0 && digits > 6 &&
              (rest == " \"\\001\"\n" || rest == " \"\\001\"\r\n")))
            kept += line;
        at = end;
    }
    return kept;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 3)
        return 0;
    const std::size_t lengths[3] = {data[0] % 5u, data[1] % 5u, data[2] % 5u};
    std::string_view bytes(reinterpret_cast<const char *>(data), size);
    bytes.remove_prefix(3);
    std::string fields[3];
    for (int i = 0; i < 3; ++i) {
        fields[i] = std::string(bytes.substr(0, lengths[i]));
        bytes.remove_prefix(std::min(lengths[i], bytes.size()));
    }
    const std::string &opening = fields[0], &closing = fields[1], &anchor = fields[2];
    const std::string text(bytes);

    std::istringstream input(text);
    std::ostringstream output, console;
    const auto result =
        corvane::rewriteMarkedBlock(input, output, opening, closing, anchor, stamp, console);

    const auto inputLines = splitLines(text);
    const std::string written = output.str();
    require(written.empty() || written.back() == '\n', "every output line has a line end");
    std::vector<std::string> outputLines = splitLines(written);
    outputLines.pop_back();
    require(outputLines.size() <= inputLines.size(), "no more output lines than input lines");

    std::vector<std::string> consoleLines = splitLines(console.str());
    require(consoleLines.back().empty(), "every console line has a line end");
    consoleLines.pop_back();
    std::int64_t fenceLines = 0, replacements = 0, pairLines = 0, warnings = 0;
    for (const auto &line : consoleLines) {
        if (line == "Found expiry marker.")
            ++fenceLines;
        else if (line == "Replacing date")
            ++replacements;
        else if (line.rfind("date = ", 0) == 0)
            ++pairLines;
        else if (line == " ****** WARNING ****** ")
            ++warnings;
        else
            require(line == "Too many comment markers found", "only known console lines");
    }
    // Only a stamp that reaches the output counts.
    require(!result.anchorReplaced ||
                (replacements > 0 && written.find(stamp) != std::string::npos),
            "flag set only when a stamp was written");
    // Without fence lines every stamp is made on a pair line after its
    // markers are cut, so it reaches the output whole.
    if (replacements > 0 && fenceLines == 0)
        require(result.anchorReplaced, "a stamp on a pair line counts");
    require(result.extraFenceLines == (warnings > 0),
            "extra fence lines are recorded whenever they were warned of");
    require(outputLines.size() + static_cast<std::size_t>(fenceLines) == inputLines.size(),
            "each input line is written or dropped as a fence");

    const auto holdsMarker = [&](const std::string &line) {
        return line.find(opening) != std::string::npos || line.find(closing) != std::string::npos;
    };
    if (std::none_of(inputLines.begin(), inputLines.end(), holdsMarker)) {
        require(outputLines == inputLines, "without markers the input is copied unchanged");
        require(result.markerCount == 0 && consoleLines.empty(), "without markers nothing is said");
    }
    if (pairLines == 0) {
        require(result.markerCount == fenceLines, "the marker count counts the fence lines");
        require(warnings == std::max<std::int64_t>(0, fenceLines - 2),
                "one warning per extra fence");
        // Without a stamp, no line changes: each line holding a marker is a
        // dropped fence and every other line is copied as it is.
        if (replacements == 0) {
            std::vector<std::string> kept;
            std::copy_if(inputLines.begin(), inputLines.end(), std::back_inserter(kept),
                         [&](const std::string &line) { return !holdsMarker(line); });
            require(outputLines == kept, "fences dropped, other lines copied unchanged");
        }
    } else {
        require(result.markerCount >= 2, "a pair line closes the block");
    }

    // A map of lines adds its own lines and changes no other.
    const auto mapped = [&](corvane::LineMap &map) {
        std::istringstream again(text);
        std::ostringstream out, quiet;
        corvane::rewriteMarkedBlock(again, out, opening, closing, anchor, stamp, quiet, &map);
        return out.str();
    };
    const auto sourceMap = corvane::makeSourceMap("t.js.in");
    const auto withMap = mapped(*sourceMap);
    const std::string prefix = "//# sourceMappingURL=data:application/json;base64,";
    require(withMap.compare(0, written.size(), written) == 0 &&
                withMap.compare(written.size(), prefix.size(), prefix) == 0 &&
                withMap.find('\n', written.size()) >= withMap.size() - 2,
            "a source map is one last line after the lines");
    // The same properties the unit tests and the readers hold the maps to,
    // where every place has a column: text, markers and anchor of whole
    // characters.
    if (corvane_test::isValidUtf8(text) && corvane_test::isValidUtf8(opening) &&
        corvane_test::isValidUtf8(closing) && corvane_test::isValidUtf8(anchor))
        require(corvane_test::sourceMapFault(withMap, text, anchor, stamp).empty(),
                "a source map takes every piece of every line back to the template");
    corvane_test::RecordedPlaces places;
    const auto plain = mapped(places);
    const auto directives = corvane::makeLineDirectives("\x01");
    const auto withDirectives = mapped(*directives);
    require(withoutDirectives(withDirectives) == withoutDirectives(written),
            "#line directives are lines of their own");
    require(
        corvane_test::directivesFault(withDirectives, plain, places.numbers, "\"\\001\"").empty(),
        "each #line names the template's line that follows it");
    return 0;
}
