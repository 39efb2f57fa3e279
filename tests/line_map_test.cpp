// The maps of lines on string streams: C's #line directives for each shape
// of block, the source map held to the template on generated templates, and
// the names a map gives its template.
#include "block_rewriter.hpp"
#include "line_map.hpp"
#include "map_names.hpp"
#include "map_reading.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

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

TEST(LineDirectives, NameTheLineEachStandsBeforeWhereTheyChangeNoProgram) {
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
        {"no trigraph in a name", "/*\nANCHOR\n*/",
         "#line 2 \"a\\?\\?-\\?\\?/\\?\\?=.c\"\n9990000\n", "a?\?-?\?/?\?=.c"},
        // Where a directive would change the program, it waits for the
        // first line that starts in plain code, and names that line.
        {"a block in a C++ raw string", "auto s = R\"JS(\n/*\nx = ANCHOR;\n*/\n)JS\";\nint b;\n",
         "#line 1 \"t.c.in\"\nauto s = R\"JS(\nx = 9990000;\n)JS\";\n#line 6 \"t.c.in\"\nint "
         "b;\n\n"},
        {"a raw string with a prefix and a quote inside",
         "auto s = u8R\"x(\")x\"/* c\nBEGIN\nANCHOR\nEND\n*/ int b;\nint c;",
         "#line 1 \"t.c.in\"\nauto s = u8R\"x(\")x\"/* c\n9990000\n*/ int b;\n#line 6 "
         "\"t.c.in\"\nint c;\n"},
        {"a byte-order mark opens the file", "\xEF\xBB\xBFint a;\n/*\nANCHOR\n*/\nint b;",
         "\xEF\xBB\xBFint a;\n#line 3 \"t.c.in\"\n9990000\n#line 5 \"t.c.in\"\nint b;\n"},
        {"a line continued by a backslash", "#define TRIAL_END \\\n/*\n  ANCHOR\n*/\nint b;\n",
         "#line 1 \"t.c.in\"\n#define TRIAL_END \\\n  9990000\n#line 5 \"t.c.in\"\nint b;\n\n"},
        {"a backslash with blanks and CR LF after it",
         "#define E \\ \r\n/*\r\nANCHOR\r\n*/\r\nint b;",
         "#line 1 \"t.c.in\"\r\n#define E \\ \r\n9990000\r\n#line 5 \"t.c.in\"\r\nint b;\n"},
        {"a line comment continued", "// c \\\n/*\nANCHOR\n*/\nint b;",
         "#line 1 \"t.c.in\"\n// c \\\n9990000\n#line 5 \"t.c.in\"\nint b;\n"},
        {"a comment open across the block",
         "int a; /* c\nBEGIN\nx = ANCHOR;\nEND\nc */ int b;\nint c;",
         "#line 1 \"t.c.in\"\nint a; /* c\nx = 9990000;\nc */ int b;\n#line 6 \"t.c.in\"\nint "
         "c;\n"},
        {"a digit separator opens no literal", "int n = 1'000; // c\nBEGIN\nANCHOR\nEND\nint b;",
         "#line 1 \"t.c.in\"\nint n = 1'000; // c\n#line 3 \"t.c.in\"\n9990000\n#line 5 "
         "\"t.c.in\"\n"
         "int b;\n"},
        {"a comment's opening in a string or a character is none",
         "char *s = \"/*\", c = '\"'; // '\nBEGIN\nANCHOR\nEND\nint b;",
         "#line 1 \"t.c.in\"\nchar *s = \"/*\", c = '\"'; // '\n#line 3 \"t.c.in\"\n9990000\n"
         "#line 5 \"t.c.in\"\nint b;\n"},
        {"a string continued by a backslash", "char *s = \"a\\\nBEGIN\nb\";ANCHOR\nEND\nint b;",
         "#line 1 \"t.c.in\"\nchar *s = \"a\\\nb\";9990000\n#line 5 \"t.c.in\"\nint b;\n"},
        // Where the copy can be read two ways, no directive follows.
        {"a trigraph that may splice", "char *s = \"?\?/\";\nBEGIN\nANCHOR\nEND\nint b;",
         "#line 1 \"t.c.in\"\nchar *s = \"?\?/\";\n9990000\nint b;\n"},
        {"a digit separator where C before C23 opens a literal",
         "int n = 1'000; /* c\nBEGIN\nANCHOR\nEND\n*/\nint b;",
         "#line 1 \"t.c.in\"\nint n = 1'000; /* c\n9990000\n*/\nint b;\n"},
        {"a number's apostrophe before a splice, a separator if a digit follows",
         "int n = 1'\\\nBEGIN\nANCHOR\nEND\nb", "#line 1 \"t.c.in\"\nint n = 1'\\\n9990000\nb\n"},
        {"a raw string's prefix where C++ reads a literal's suffix",
         "auto s = \"a\"R\"x(/*)x\";\nBEGIN\nANCHOR\nEND\nb",
         "#line 1 \"t.c.in\"\nauto s = \"a\"R\"x(/*)x\";\n9990000\nb\n"},
        {"a raw string's delimiter that is none", "auto s = R\"a b(x)a b\";\nBEGIN\nANCHOR\nEND\nb",
         "#line 1 \"t.c.in\"\nauto s = R\"a b(x)a b\";\n9990000\nb\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto map = corvane::makeLineDirectives(c.templateName);
        const bool cComments = c.input.find("BEGIN") == std::string::npos;
        EXPECT_EQ(rewritten(c.input, *map, cComments ? "/*" : "BEGIN", cComments ? "*/" : "END"),
                  c.expected);
    }
}

TEST(LineDirectives, QuoteNamesAsEveryCompilerReadsThemBack) {
    const struct {
        std::string name, literal;
    } cases[] = {
        {"src/t.c.in", "\"src/t.c.in\""},
        {"a\\\"b", "\"a\\\\\\\"b\""},
        {"a?\?=b?", "\"a\\?\\?=b\\?\""},
        {"\t\x7F", "\"\\011\\177\""},
        {"é😀", "\"é😀\""},
        // A lone lead byte, a stray continuation, an overlong form, a
        // surrogate, past U+10FFFF.
        {"\xC3.\x80", "\"\\303.\\200\""},
        {"\xC0\xAF", "\"\\300\\257\""},
        {"\xED\xA0\x80", "\"\\355\\240\\200\""},
        {"\xF4\x90\x80\x80", "\"\\364\\220\\200\\200\""},
        {"\xE2\x82", "\"\\342\\202\""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(corvane::cStringLiteral(c.name), c.literal) << c.name;
}

// Holds every segment of the map to the template: each line of the copy,
// as JavaScript counts them, is mapped from its start, and each piece of
// it, from its column to the next piece's, is the template's text at the
// place the map names, or the stamp where the template has the anchor.
TEST(SourceMap, TakesEveryPieceOfEveryLineBackToTheTemplate) {
    std::mt19937 random(20261213);
    const std::vector<std::string> pieces = {
        "/*", "*/",           "ANCHOR",       "x", " ", "ab", "*", "/", "AN", "\r",
        "é",  "\xE2\x80\xA8", "\xE2\x80\xA9", "😀"};
    for (int index = 0; index < 1000 && !HasFailure(); ++index) {
        std::string input;
        const int lineCount = static_cast<int>(random() % 14);
        for (int line = 0; line < lineCount; ++line) {
            const int length = static_cast<int>(random() % 6);
            for (int piece = 0; piece < length; ++piece)
                input += pieces[random() % pieces.size()];
            input += '\n';
        }
        const auto map = corvane::makeSourceMap("t.js.in");
        const auto copy = rewritten(input, *map);
        EXPECT_EQ(corvane_test::sourceMapFault(copy, input, "ANCHOR", stamp), "")
            << "template \"" << input << "\"";
        EXPECT_EQ(corvane_test::mappedCopy(copy).source, "\"t.js.in\"");
    }
}

TEST(SourceMap, CountsColumnsInUtf16UnitsAndLinesAsJavaScriptDoes) {
    const auto map = corvane::makeSourceMap("../src/t.js.in");
    // é is two bytes and one unit, 😀 four bytes and two units; U+2028
    // ends a line for JavaScript, not for the template.
    const auto copy = corvane_test::mappedCopy(rewritten("/*\r\né😀 ANCHOR;\r\na\xE2\x80\xA8"
                                                         "b\r\n*/\r\nc\r\n",
                                                         *map));
    EXPECT_EQ(copy.fault, "");
    EXPECT_EQ(copy.lineEnd, "\r\n") << "the map's line ends as the template's first line";
    EXPECT_EQ(copy.source, "\"../src/t.js.in\"");
    ASSERT_EQ(copy.lines.size(), 5u);
    EXPECT_EQ(copy.lines[0], "é😀 9990000;");
    ASSERT_EQ(copy.segments[0].size(), 3u);
    // The stamp stands at unit 4 of both; what follows it at 11 and 10.
    EXPECT_EQ(copy.segments[0][1].written, 4);
    EXPECT_EQ(copy.segments[0][1].column, 4);
    EXPECT_EQ(copy.segments[0][2].written, 11);
    EXPECT_EQ(copy.segments[0][2].column, 10);
    EXPECT_EQ(copy.segments[0][0].line, 1);
    // "b" is the copy's line 3 and the template's line 3, at unit 2.
    EXPECT_EQ(copy.segments[2].front().written, 0);
    EXPECT_EQ(copy.segments[2].front().line, 2);
    EXPECT_EQ(copy.segments[2].front().column, 2);
    EXPECT_EQ(copy.segments[3].front().line, 4);
    EXPECT_EQ(copy.segments[3].front().column, 0);
}

TEST(SourceMap, NamesItsSourceAsValidJson) {
    const auto map = corvane::makeSourceMap("a\x01\x7F\"\\\xFF"
                                            "é");
    const auto copy = corvane_test::mappedCopy(rewritten("/*\nANCHOR\n*/\n", *map));
    EXPECT_EQ(copy.source, "\"a\\u0001\\u007f\\\"\\\\\\ufffdé\"");
}

TEST(MapNames, FormsNamesAndUrls) {
    using corvane::LineMapForm;
    const std::map<std::string, std::optional<LineMapForm>> forms = {
        {"b/t.c", LineMapForm::c},  {"t.HPP", LineMapForm::c},  {"t.hxx", LineMapForm::c},
        {"t.mjs", LineMapForm::js}, {"t.tsx", LineMapForm::js}, {"T.JS", LineMapForm::js},
        {"t.mts", LineMapForm::js}, {"t.CTS", LineMapForm::js}, {"t.txt", std::nullopt},
        {"t", std::nullopt},        {"a.c/t", std::nullopt},    {"t.js.in", std::nullopt},
    };
    for (const auto &[name, form] : forms)
        EXPECT_EQ(corvane::lineMapFormOfOutput(name), form) << name;
    EXPECT_EQ(corvane::lineMapFormNamed("js"), LineMapForm::js);
    EXPECT_EQ(corvane::lineMapFormNamed("C"), std::nullopt);
    EXPECT_EQ(corvane::extensionsOf(LineMapForm::c), ".c .h .cc .cpp .cxx .hh .hpp .hxx");
    EXPECT_EQ(corvane::extensionsOf(LineMapForm::js), ".js .mjs .cjs .jsx .ts .tsx .mts .cts");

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

// The name each map gives the template, from the name given and the
// absolute names the system told (none where it could not).
TEST(MapNames, TheTemplatesNameInEachForm) {
    const std::optional<std::string> none;
#ifdef _WIN32
    const std::string root = "C:\\p", other = "D:\\q";
#else
    const std::string root = "/p";
#endif
    const auto in = [&](const std::string &name) { return root + "/" + name; };
    const struct {
        const char *name;
        std::string given;
        std::optional<std::string> absoluteTemplate, folder;
        std::string directive, source;
    } cases[] = {
        {"as given without a root", "src/t.in", in("src/t.in"), none, "src/t.in", ""},
        {"relative to the root", "../p/src/t.in", in("src/t.in"), root, "src/t.in", ""},
        {"from the output's folder", "src/t.in", in("src/t.in"), in("build"), "", "../src/t.in"},
        {"percent-encoded", "a b/#1 100%.in", in("a b/#1 100%.in"), root, "a b/#1 100%.in",
         "a%20b/%231%20100%25.in"},
        {"a colon in the first part", "a:b.in", in("a:b.in"), root, "", "./a:b.in"},
        {"a scheme's look", "http:x.in", in("http:x.in"), root, "", "./http:x.in"},
        {"a colon further on", "d/a:b.in", in("d/a:b.in"), root, "", "d/a:b.in"},
        {"no absolute name", "t.in", none, root, "t.in", "t.in"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.directive.empty()) {
            EXPECT_EQ(corvane::directiveName(c.given, c.absoluteTemplate, c.folder), c.directive);
        }
        if (!c.source.empty()) {
            EXPECT_EQ(corvane::sourceReference(c.given, c.absoluteTemplate, c.folder), c.source);
        }
    }
#ifdef _WIN32
    // Two drives share no root: the template becomes a file: URL.
    EXPECT_EQ(corvane::sourceReference("t", "C:\\p\\t", other), "file:///C:/p/t");
#endif
}

// Templates of the shapes that C and C++ read in more than one way around
// the places a directive goes: comments and strings that open or close
// across lines, raw strings, splices, digit separators, trigraphs, a
// byte-order mark, CR LF, and markers that are C comments themselves.
class CShapes {
  public:
    explicit CShapes(std::uint32_t seed) : random_(seed) {}

    struct Shape {
        std::string text, opening, closing;
    };
    Shape next() {
        static const std::string pieces[] = {
            "/*",       "*/",      "//",          "\"",    "'",     "\\", "R\"x(", ")x\"",
            "u8R\"(",   ")\"",     "1'0",         "a",     " ",     "\r", "?\?/",  "#define M \\",
            "x = 1;",   "/* c */", "R\"a b(",     "\"s\"", "LR\"(", "*",  "/",     "'\"'",
            "\"\\\"\"", "ANCHOR",  "\xE2\x80\xA8"};
        const bool commentMarkers = pick(2) == 0;
        Shape shape{pick(5) == 0 ? "\xEF\xBB\xBF" : "", commentMarkers ? "/*" : "BEGIN",
                    commentMarkers ? "*/" : "END"};
        const auto randomLine = [&] {
            std::string line;
            for (auto count = pick(5); count > 0; --count)
                line += pieces[pick(std::size(pieces))];
            return line;
        };
        const bool crlf = pick(4) == 0;
        const auto addLine = [&](const std::string &line) {
            shape.text += line + (crlf ? "\r\n" : "\n");
        };
        for (auto blocks = 1 + pick(2); blocks > 0; --blocks) {
            for (auto lines = pick(4); lines > 0; --lines)
                addLine(randomLine());
            addLine((pick(3) == 0 ? randomLine() : "") + shape.opening);
            for (auto lines = pick(3); lines > 0; --lines)
                addLine(randomLine());
            addLine("long e = ANCHOR;" + randomLine());
            addLine(shape.closing + (pick(3) == 0 ? randomLine() : ""));
        }
        for (auto lines = pick(4); lines > 0; --lines)
            addLine(randomLine());
        return shape;
    }

  private:
    std::size_t pick(std::size_t count) { return random_() % count; }
    std::mt19937 random_;
};

#ifndef _WIN32
// What a preprocessor makes of each of the files, blanks left out: one
// run over a file that includes them all, a word of its own before each.
std::vector<std::string> preprocessed(const std::string &command, const std::filesystem::path &dir,
                                      std::size_t files, const std::string &prefix) {
    std::ofstream all(dir / (prefix + "all.c"));
    for (std::size_t file = 0; file < files; ++file)
        all << "CORVANE_CASE_" << file << "_\n#include \"" << prefix << file << ".c\"\n";
    all.close();
    const auto run = command + " -E -P -w " + (dir / (prefix + "all.c")).string() + " 2>/dev/null";
    FILE *pipe = popen(run.c_str(), "r");
    std::string output;
    char buffer[65536];
    for (std::size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        output.append(buffer, got);
    pclose(pipe);
    std::string tokens;
    for (const char c : output)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
            tokens += c;
    std::vector<std::string> cases(files);
    auto from = tokens.find("CORVANE_CASE_0_");
    for (std::size_t file = 0; file < files && from != std::string::npos; ++file) {
        from += ("CORVANE_CASE_" + std::to_string(file) + "_").size();
        const auto next = tokens.find("CORVANE_CASE_" + std::to_string(file + 1) + "_", from);
        cases[file] =
            tokens.substr(from, next == std::string::npos ? std::string::npos : next - from);
        from = next;
        EXPECT_TRUE(next != std::string::npos || file + 1 == files)
            << "the preprocessor's run ended in file " << file;
    }
    return cases;
}
#endif

// The promise of #line, held to the compilers themselves: a copy with its
// directives and the copy without them preprocess to the same tokens, in
// C and C++, with and without trigraphs, under gcc and clang where they
// are installed; and each directive names the template line that follows.
TEST(LineDirectives, ChangeNoTokenOfTheProgramAsCompilersReadIt) {
#ifdef _WIN32
    GTEST_SKIP() << "no C compiler runs beside the suite under Wine; the directives are the "
                    "same bytes as on Linux, where this runs";
#else
    const char *seedText = std::getenv("CORVANE_PROPERTY_SEED");
    const auto seed = seedText != nullptr ? static_cast<std::uint32_t>(std::stoul(seedText))
                                          : std::random_device()();
    SCOPED_TRACE("CORVANE_PROPERTY_SEED=" + std::to_string(seed));
    std::vector<CShapes::Shape> shapes = {
        {"auto s = R\"JS(\n/*\nx = ANCHOR;\n*/\n)JS\";\nint b;\n", "/*", "*/"},
        {"\xEF\xBB\xBFint a;\n/*\nlong e = ANCHOR;\n*/\nint b;\n", "/*", "*/"},
        {"#define TRIAL_END \\\n/*\n  ANCHOR\n*/\nint b = TRIAL_END;\n", "/*", "*/"},
        {"char *s = \"/*\";\r\nBEGIN\r\nlong e = ANCHOR;\r\nEND\r\nint b;\r\n", "BEGIN", "END"},
        {"int n = 1'000; /* c\nBEGIN\nANCHOR\nEND\n*/ int b;\n", "BEGIN", "END"},
    };
    CShapes generator(seed);
    while (shapes.size() < 400)
        shapes.push_back(generator.next());

    const auto dir = std::filesystem::temp_directory_path() /
                     ("corvane-oracle-" + std::to_string(seed) + "-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    for (std::size_t index = 0; index < shapes.size(); ++index) {
        const auto &shape = shapes[index];
        SCOPED_TRACE("template \"" + shape.text + "\"");
        corvane_test::RecordedPlaces places;
        const auto plain = rewritten(shape.text, places, shape.opening, shape.closing);
        const auto directives = corvane::makeLineDirectives("t.c.in");
        const auto mapped = rewritten(shape.text, *directives, shape.opening, shape.closing);
        // A raw string or a comment left open would end the preprocessor's
        // run over all files: each is closed after the last line, alike.
        for (const auto &[prefix, text] : {std::pair{"p", &plain}, std::pair{"m", &mapped}}) {
            auto name = std::string(prefix);
            name += std::to_string(index);
            name += ".c";
            std::ofstream(dir / name, std::ios::binary) << *text << "\n)x\" )\" */\n";
        }
        EXPECT_EQ(corvane_test::directivesFault(mapped, plain, places.numbers, "\"t.c.in\""), "")
            << "template \"" << shape.text << "\"";
    }
    int readers = 0;
    for (const char *command :
         {"gcc -x c -std=gnu17", "gcc -x c -std=c11", "g++ -x c++ -std=gnu++20",
          "g++ -x c++ -std=c++11", "clang -x c -std=gnu17", "clang++ -x c++ -std=gnu++20"}) {
        const std::string compiler(command, std::string_view(command).find(' '));
        if (std::system(("command -v " + compiler + " >/dev/null").c_str()) != 0)
            continue;
        ++readers;
        SCOPED_TRACE(command);
        const auto plain = preprocessed(command, dir, shapes.size(), "p");
        const auto mapped = preprocessed(command, dir, shapes.size(), "m");
        EXPECT_NE(plain[0].find("9990000"), std::string::npos) << "the preprocessor read the files";
        for (std::size_t index = 0; index < shapes.size(); ++index)
            EXPECT_EQ(mapped[index], plain[index])
                << "case " << index << ", template \"" << shapes[index].text << "\"";
    }
    if (!HasFailure())
        std::filesystem::remove_all(dir);
    if (readers == 0)
        GTEST_SKIP() << "neither gcc nor clang is installed";
#endif
}

} // namespace
