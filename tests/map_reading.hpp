// Reading back what a map of lines says, as its readers do, for the unit
// tests and the fuzzer alike: a source map's mappings decoded and each
// piece of the copy held to the template, and each #line held to the
// template's line that follows it.
#pragma once

#include "block_rewriter.hpp"

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane_test {

// A map that adds nothing and keeps the template's line each written line
// came from.
class RecordedPlaces final : public corvane::LineMap {
  public:
    void beforeLine(std::ostream &, const corvane::WrittenLine &line) override {
        numbers.push_back(line.number);
    }
    void afterLastLine(std::ostream &) override {}
    std::vector<std::uint64_t> numbers;
};

inline const std::string base64Digits =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

inline std::string base64Decoded(std::string_view text) {
    std::string bytes;
    unsigned group = 0;
    int bits = 0;
    for (const char c : text) {
        if (c == '=')
            break;
        group = (group << 6) | static_cast<unsigned>(base64Digits.find(c));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes += static_cast<char>((group >> bits) & 0xFF);
        }
    }
    return bytes;
}

// A source map's mappings, decoded: for each line of the copy, its
// segments as {written column, template line, template column}, counted
// from 0. Empty when a segment names a source other than the one.
struct Segment {
    long written, line, column;
};
inline std::vector<std::vector<Segment>> decodedMappings(std::string_view mappings) {
    std::vector<std::vector<Segment>> lines(1);
    long line = 0, column = 0, written = 0;
    std::size_t at = 0;
    const auto number = [&] {
        long value = 0;
        int shift = 0;
        while (at < mappings.size()) {
            const auto digit = static_cast<long>(base64Digits.find(mappings[at++]));
            value |= (digit & 0x1F) << shift;
            shift += 5;
            if ((digit & 0x20) == 0)
                break;
        }
        return (value & 1) != 0 ? -(value >> 1) : value >> 1;
    };
    while (at < mappings.size()) {
        if (mappings[at] == ';') {
            lines.emplace_back();
            written = 0;
            ++at;
            continue;
        }
        if (mappings[at] == ',')
            ++at;
        written += number();
        if (number() != 0)
            return {};
        line += number();
        column += number();
        lines.back().push_back({written, line, column});
    }
    return lines;
}

// The lines of a text at its line feeds.
inline std::vector<std::string> linesOf(std::string_view text) {
    std::vector<std::string> lines(1);
    for (const char c : text) {
        if (c == '\n')
            lines.emplace_back();
        else
            lines.back() += c;
    }
    return lines;
}

// The lines of a text as JavaScript counts them: a line feed, a carriage
// return with or without one, U+2028 and U+2029 each end a line.
inline std::vector<std::string> javaScriptLinesOf(std::string_view text) {
    std::vector<std::string> lines(1);
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '\r' || text[at] == '\n') {
            if (text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n')
                ++at;
            lines.emplace_back();
        } else if (text.substr(at, 3) == "\xE2\x80\xA8" || text.substr(at, 3) == "\xE2\x80\xA9") {
            at += 2;
            lines.emplace_back();
        } else {
            lines.back() += text[at];
        }
    }
    return lines;
}

// The bytes a UTF-8 decoder (the WHATWG one that JavaScript's hosts use)
// reads as one character, and how many UTF-16 units it makes: a valid
// sequence, or the longest start of one, or a single byte, as U+FFFD.
struct Decoded {
    std::size_t length;
    long units;
    bool valid;
};
inline Decoded decodedCharacter(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) {
        return static_cast<unsigned>(static_cast<unsigned char>(text[i]));
    };
    const unsigned lead = byte(at);
    const std::size_t length = lead < 0x80                    ? 1
                               : lead >= 0xC2 && lead <= 0xDF ? 2
                               : lead >= 0xE0 && lead <= 0xEF ? 3
                               : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                              : 0;
    if (length <= 1)
        return {1, 1, length == 1};
    std::size_t taken = 1;
    while (taken < length && at + taken < text.size()) {
        const unsigned next = byte(at + taken);
        unsigned low = 0x80, high = 0xBF;
        if (taken == 1) {
            low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
        }
        if (next < low || next > high)
            break;
        ++taken;
    }
    return {taken, taken == 4 ? 2 : 1, taken == length};
}

// Whether the text is valid UTF-8 throughout. Where it is not, or where a
// marker or the anchor is not, a cut or a stamp may split a character, and
// a column of UTF-16 units cannot name a place inside one.
inline bool isValidUtf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const auto character = decodedCharacter(text, at);
        if (!character.valid)
            return false;
        at += character.length;
    }
    return true;
}

// The byte where a column of UTF-16 units stands in a line.
inline std::size_t byteOfColumn(std::string_view line, long column) {
    long units = 0;
    std::size_t at = 0;
    while (at < line.size() && units < column) {
        const auto character = decodedCharacter(line, at);
        at += character.length;
        units += character.units;
    }
    return at;
}

// A copy with a source map in its last line: the lines before it, as
// JavaScript counts them, the map's source and its mappings; `fault` says
// what is wrong with the map's own frame.
struct MappedCopy {
    std::vector<std::string> lines;
    std::string source;
    std::vector<std::vector<Segment>> segments;
    std::string lineEnd;
    std::string fault;
};
inline MappedCopy mappedCopy(std::string_view copy) {
    MappedCopy mapped;
    const std::string_view prefix = "//# sourceMappingURL=data:application/json;base64,";
    const auto at = copy.rfind(prefix);
    if (at == std::string_view::npos || (at > 0 && copy[at - 1] != '\n') || !copy.ends_with('\n')) {
        mapped.fault = "the map is not a last line of its own";
        return mapped;
    }
    auto mapLine = copy.substr(at + prefix.size());
    mapped.lineEnd = mapLine.ends_with("\r\n") ? "\r\n" : "\n";
    mapLine.remove_suffix(mapped.lineEnd.size());
    if (mapLine.find('\n') != std::string_view::npos) {
        mapped.fault = "the map's line is not the last";
        return mapped;
    }
    mapped.lines = javaScriptLinesOf(copy.substr(0, at));
    mapped.lines.pop_back(); // after the last line end
    const auto json = base64Decoded(mapLine);
    const std::string head = R"({"version":3,"sources":[)";
    const std::string middle = R"(],"names":[],"mappings":")";
    const auto sourceEnd = json.find(middle);
    if (!json.starts_with(head) || sourceEnd == std::string::npos || !json.ends_with("\"}")) {
        mapped.fault = "the map's JSON is not the frame it should be: " + json;
        return mapped;
    }
    mapped.source = json.substr(head.size(), sourceEnd - head.size());
    const auto from = sourceEnd + middle.size();
    mapped.segments = decodedMappings(std::string_view(json).substr(from, json.size() - from - 2));
    return mapped;
}

// What is wrong with a copy's source map, held to its template: each line
// of the copy must be mapped from its start, and each piece of it, from its
// column to the next segment's, must be the template's text where the map
// says, or (a part of) the stamp where the template has the anchor. Empty
// when right.
inline std::string sourceMapFault(std::string_view copy, std::string_view templateText,
                                  std::string_view anchor, std::string_view stamp) {
    const auto mapped = mappedCopy(copy);
    if (!mapped.fault.empty())
        return mapped.fault;
    // No line at all is mapped by no mapping.
    if (mapped.lines.empty() && mapped.segments.size() == 1 && mapped.segments[0].empty())
        return {};
    if (mapped.segments.size() != mapped.lines.size())
        return "the map has " + std::to_string(mapped.segments.size()) + " lines, the copy " +
               std::to_string(mapped.lines.size());
    const auto read = linesOf(templateText);
    for (std::size_t line = 0; line < mapped.lines.size(); ++line) {
        const auto &written = mapped.lines[line];
        const auto &segments = mapped.segments[line];
        const auto where = "line " + std::to_string(line) + " of the copy";
        if (segments.empty() || segments.front().written != 0)
            return where + " is not mapped from its start";
        for (std::size_t s = 0; s < segments.size(); ++s) {
            const auto from = byteOfColumn(written, segments[s].written);
            const auto to = s + 1 < segments.size() ? byteOfColumn(written, segments[s + 1].written)
                                                    : written.size();
            if (from > to || segments[s].line < 0 ||
                static_cast<std::size_t>(segments[s].line) >= read.size())
                return where + ": segment " + std::to_string(s) +
                       " out of order or of the template";
            const std::string_view piece = std::string_view(written).substr(from, to - from);
            const std::string_view original = read[static_cast<std::size_t>(segments[s].line)];
            const auto column = byteOfColumn(original, segments[s].column);
            // A stamp, or a part of one that a cut or a stamp within it
            // left, comes from the anchor's place (where the anchor starts:
            // on a pair line a cut may have joined it).
            const bool stamped = !piece.empty() && stamp.find(piece) != std::string_view::npos &&
                                 original.substr(column).starts_with(anchor.substr(0, 1));
            if (original.substr(column, piece.size()) != piece && !stamped)
                return where + ", segment " + std::to_string(s) + ": \"" + std::string(piece) +
                       "\" is not the template's line " + std::to_string(segments[s].line) +
                       " at " + std::to_string(segments[s].column);
        }
    }
    return {};
}

// What is wrong with a copy's #line directives: the copy must be the copy
// without them (`plain`, whose lines came from the template's lines
// `numbers`) with lines added, each a directive naming the template's line
// of the written line that follows it. Empty when right.
inline std::string directivesFault(std::string_view copy, std::string_view plain,
                                   const std::vector<std::uint64_t> &numbers,
                                   std::string_view quotedName) {
    const auto plainLines = linesOf(plain), copyLines = linesOf(copy);
    const auto isDirectiveBefore = [&](const std::string &line, std::size_t at) {
        if (at >= numbers.size() || at >= plainLines.size())
            return false;
        const auto expected =
            "#line " + std::to_string(numbers[at]) + " " + std::string(quotedName);
        return line == expected || line == expected + "\r";
    };
    // Whether copy lines from `line` on are plain lines from `at` on with
    // directives among them (a template's own line may read as one, so
    // both readings are tried, each once).
    std::set<std::pair<std::size_t, std::size_t>> failed;
    const auto aligned = [&](const auto &self, std::size_t line, std::size_t at) -> bool {
        if (line == copyLines.size())
            return at == plainLines.size();
        if (failed.contains({line, at}))
            return false;
        const bool holds = (at < plainLines.size() && copyLines[line] == plainLines[at] &&
                            self(self, line + 1, at + 1)) ||
                           (isDirectiveBefore(copyLines[line], at) && self(self, line + 1, at));
        if (!holds)
            failed.insert({line, at});
        return holds;
    };
    if (aligned(aligned, 0, 0))
        return {};
    return "the copy is not the copy without directives with a directive naming the template's "
           "line before each line that follows one:\n" +
           std::string(copy);
}

} // namespace corvane_test
