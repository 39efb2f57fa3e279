// The maps of lines on string streams: C's #line directives for each shape
// of block, the source map held to the template on generated templates, and
// the names a map gives its template.
#include "block_rewriter.hpp"
#include "line_map.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string stamp = "9990000";

std::string rewritten(const std::string &input, corvane::LineMap &map,
                      const std::string &opening = "/*", const std::string &closing = "*/",
                      const std::string &anchor = "ANCHOR") {
    std::istringstream in(input);
    std::ostringstream out;
    std::ostringstream console;
    corvane::rewriteMarkedBlock(in, out, opening, closing, anchor, stamp, console, &map);
    return out.str();
}

TEST(LineDirectives, NameEachLineThatFollowsADroppedOne) {
    const struct {
        const char *name;
        std::string input;
        std::string expected;
        std::string templateName = "t.c.in";
    } cases[] = {
        {"fences on lines 2 and 4", "int a;\n/*\nlong e = ANCHOR;\n*/\nint b;\n",
         "#line 1 \"t.c.in\"\nint a;\n#line 3 \"t.c.in\"\nlong e = 9990000;\n"
         "#line 5 \"t.c.in\"\nint b;\n\n"},
        {"a fence on the first line", "/*\nANCHOR\n*/", "#line 2 \"t.c.in\"\n9990000\n"},
        {"a pair line drops no line", "a\n/* ANCHOR */\nb",
         "#line 1 \"t.c.in\"\na\n 9990000 \nb\n"},
        {"the added lines end as the first line does", "a\r\n/*\r\nANCHOR\r\n*/\r\nb\r\n",
         "#line 1 \"t.c.in\"\r\na\r\n#line 3 \"t.c.in\"\r\n9990000\r\n#line 5 \"t.c.in\"\r\n"
         "b\r\n\n"},
        {"extra fence lines are followed too", "/*\nANCHOR\n*/\n/*\nx\n*/\ny",
         "#line 2 \"t.c.in\"\n9990000\n#line 5 \"t.c.in\"\nx\n#line 7 \"t.c.in\"\ny\n"},
        {"a Windows name, quotes and a line feed escaped", "/*\nANCHOR\n*/",
         "#line 2 \"C:\\\\src\\\\\\\"q\\\".c\\012\"\n9990000\n", "C:\\src\\\"q\".c\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto map = corvane::makeLineDirectives(c.templateName);
        EXPECT_EQ(rewritten(c.input, *map), c.expected);
    }
}

// A source map's mappings, decoded: for each written line, its segments as
// {written column, template line, template column}, counted from 0.
struct Segment {
    long written, line, column;
};
std::vector<std::vector<Segment>> decodedMappings(const std::string &mappings) {
    const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<std::vector<Segment>> lines(1);
    long line = 0, column = 0;
    std::size_t at = 0;
    auto number = [&] {
        long value = 0;
        int shift = 0;
        for (;;) {
            const auto digit = static_cast<long>(digits.find(mappings.at(at++)));
            value |= (digit & 0x1F) << shift;
            shift += 5;
            if ((digit & 0x20) == 0)
                break;
        }
        return (value & 1) != 0 ? -(value >> 1) : value >> 1;
    };
    long written = 0;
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
        EXPECT_EQ(number(), 0) << "one source";
        line += number();
        column += number();
        lines.back().push_back({written, line, column});
    }
    return lines;
}

std::string base64Decoded(const std::string &text) {
    const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string bytes;
    unsigned group = 0;
    int bits = 0;
    for (const char c : text) {
        if (c == '=')
            break;
        group = (group << 6) | static_cast<unsigned>(digits.find(c));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes += static_cast<char>((group >> bits) & 0xFF);
        }
    }
    return bytes;
}

std::vector<std::string> linesOf(const std::string &text) {
    std::vector<std::string> lines(1);
    for (const char c : text) {
        if (c == '\n')
            lines.emplace_back();
        else
            lines.back() += c;
    }
    return lines;
}

// Splits a stamped copy into its lines and its decoded map, checking the
// map's own frame on the way.
struct MappedCopy {
    std::vector<std::string> lines;
    std::vector<std::vector<Segment>> segments;
};
MappedCopy mappedCopy(const std::string &copy, const std::string &source) {
    const std::string prefix = "//# sourceMappingURL=data:application/json;base64,";
    auto lines = linesOf(copy);
    EXPECT_EQ(lines.back(), "") << "the map's line ends with a line feed";
    lines.pop_back();
    const auto mapLine = lines.back();
    lines.pop_back();
    EXPECT_EQ(mapLine.substr(0, prefix.size()), prefix);
    const auto json = base64Decoded(mapLine.substr(prefix.size()));
    const std::string head =
        R"({"version":3,"sources":[)" + source + R"(],"names":[],"mappings":")";
    EXPECT_EQ(json.substr(0, head.size()), head);
    EXPECT_EQ(json.substr(json.size() - 2), "\"}");
    return {lines, decodedMappings(json.substr(head.size(), json.size() - head.size() - 2))};
}

// Holds every segment of the map to the template: each piece of a written
// line, from its column to the next piece's, is the template's text at the
// place the map names, or the stamp where the template has the anchor.
// Only ASCII is generated, so columns are bytes.
TEST(SourceMap, TakesEveryPieceOfEveryLineBackToTheTemplate) {
    std::mt19937 random(20261213);
    const std::vector<std::string> pieces = {"/*", "*/", "ANCHOR", "x",  " ",
                                             "ab", "*",  "/",      "AN", "\r"};
    for (int index = 0; index < 500 && !HasFailure(); ++index) {
        std::string input;
        const int lineCount = static_cast<int>(random() % 14);
        for (int line = 0; line < lineCount; ++line) {
            const int length = static_cast<int>(random() % 6);
            for (int piece = 0; piece < length; ++piece)
                input += pieces[random() % pieces.size()];
            input += '\n';
        }
        SCOPED_TRACE("template \"" + input + "\"");
        const auto map = corvane::makeSourceMap("t.js.in");
        const auto copy = mappedCopy(rewritten(input, *map), "\"t.js.in\"");
        const auto readLines = linesOf(input);
        ASSERT_EQ(copy.segments.size(), copy.lines.size());
        for (std::size_t line = 0; line < copy.lines.size(); ++line) {
            const auto &written = copy.lines[line];
            const auto &segments = copy.segments[line];
            ASSERT_FALSE(segments.empty());
            EXPECT_EQ(segments.front().written, 0);
            for (std::size_t s = 0; s < segments.size(); ++s) {
                const auto from = static_cast<std::size_t>(segments[s].written);
                const auto to = s + 1 < segments.size()
                                    ? static_cast<std::size_t>(segments[s + 1].written)
                                    : written.size();
                ASSERT_LE(from, to);
                const auto piece = written.substr(from, to - from);
                const auto &read = readLines.at(static_cast<std::size_t>(segments[s].line));
                const auto column = static_cast<std::size_t>(segments[s].column);
                const bool isStamp = piece == stamp && read.compare(column, 6, "ANCHOR") == 0;
                if (!isStamp) {
                    EXPECT_EQ(read.substr(column, piece.size()), piece)
                        << "written line " << line << ", segment " << s;
                }
            }
        }
    }
}

TEST(SourceMap, CountsColumnsInUtf16UnitsAndMapsFromTheFirstWrittenLine) {
    const auto map = corvane::makeSourceMap("../src/t.js.in");
    // é is two bytes and one unit, 😀 four bytes and two units.
    const auto copy =
        mappedCopy(rewritten("/*\r\né😀 ANCHOR;\r\n*/\r\n", *map), "\"../src/t.js.in\"");
    ASSERT_EQ(copy.lines.size(), 2u);
    EXPECT_EQ(copy.lines[0], "é😀 9990000;\r");
    ASSERT_EQ(copy.segments[0].size(), 3u);
    // The stamp stands at unit 4 of both; what follows it at 11 and 10.
    EXPECT_EQ(copy.segments[0][1].written, 4);
    EXPECT_EQ(copy.segments[0][1].column, 4);
    EXPECT_EQ(copy.segments[0][2].written, 11);
    EXPECT_EQ(copy.segments[0][2].column, 10);
    EXPECT_EQ(copy.segments[0][0].line, 1);
    EXPECT_EQ(copy.segments[1][0].line, 3);
}

TEST(LineMapNames, FormsNamesAndUrls) {
    using corvane::LineMapForm;
    const std::map<std::string, std::optional<LineMapForm>> forms = {
        {"b/t.c", LineMapForm::c},  {"t.HPP", LineMapForm::c},  {"t.hxx", LineMapForm::c},
        {"t.mjs", LineMapForm::js}, {"t.tsx", LineMapForm::js}, {"T.JS", LineMapForm::js},
        {"t.txt", std::nullopt},    {"t", std::nullopt},        {"a.c/t", std::nullopt},
        {"t.js.in", std::nullopt},
    };
    for (const auto &[name, form] : forms)
        EXPECT_EQ(corvane::lineMapFormOfOutput(name), form) << name;
    EXPECT_EQ(corvane::lineMapFormNamed("js"), LineMapForm::js);
    EXPECT_EQ(corvane::lineMapFormNamed("C"), std::nullopt);

    EXPECT_EQ(corvane::relativeName("/p/src/t.c.in", "/p/build"), "../src/t.c.in");
    EXPECT_EQ(corvane::relativeName("/p/./x/../src/t.c.in", "/p/"), "src/t.c.in");
    EXPECT_EQ(corvane::relativeName("/t.c.in", "/a/b"), "../../t.c.in");
    EXPECT_EQ(corvane::urlPath("../my src/100%#é.js"), "../my%20src/100%25%23%C3%A9.js");
    EXPECT_EQ(corvane::fileUrl("/p/a b.js"), "file:///p/a%20b.js");
    EXPECT_EQ(corvane::folderOf("build/out.js"), "build/");
    EXPECT_EQ(corvane::folderOf("out.js"), ".");
#ifdef _WIN32
    EXPECT_EQ(corvane::relativeName("C:\\p\\src\\t.c.in", "c:\\P\\build"), "../src/t.c.in");
    EXPECT_EQ(corvane::relativeName("D:\\t.c.in", "C:\\p"), std::nullopt);
    EXPECT_EQ(corvane::fileUrl("D:\\a\\t.js"), "file:///D:/a/t.js");
    EXPECT_EQ(corvane::fileUrl("\\\\server\\share\\t.js"), "file://server/share/t.js");
#else
    // A backslash is a byte of a POSIX name.
    EXPECT_EQ(corvane::relativeName("/p/a\\b", "/p"), "a\\b");
#endif
}

} // namespace
