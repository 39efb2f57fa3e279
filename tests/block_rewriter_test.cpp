// The rewriter on string streams: output bytes, console bytes, marker count
// and anchor flag for each shape of input, grouped by behaviour.
#include "block_rewriter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

const std::string stamp = "9990000";
const std::string found = "Found expiry marker.\n";
const std::string replacing = "Replacing date\n";
const std::string tooMany = " ****** WARNING ****** \nToo many comment markers found\n";
const std::string anchorMissing = "date = 4294967295\n";

struct Case {
    const char *name;
    std::string input;
    std::string expectedOutput;
    std::string expectedConsole;
    std::int64_t expectedMarkerCount;
    bool expectedAnchorReplaced;
    std::string opening = "/*";
    std::string closing = "*/";
    std::string anchor = "ANCHOR";
};

void runCases(const std::vector<Case> &cases) {
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::istringstream input(c.input);
        std::ostringstream output;
        std::ostringstream console;
        const auto result = corvane::rewriteMarkedBlock(input, output, c.opening, c.closing,
                                                        c.anchor, stamp, console);
        EXPECT_EQ(output.str(), c.expectedOutput);
        EXPECT_EQ(console.str(), c.expectedConsole);
        EXPECT_EQ(result.markerCount, c.expectedMarkerCount);
        EXPECT_EQ(result.anchorReplaced, c.expectedAnchorReplaced);
        // The build step fails on extra fence lines by this record, which a
        // later pair line must not wipe out.
        EXPECT_EQ(result.extraFenceLines,
                  c.expectedConsole.find("Too many comment markers found") != std::string::npos);
    }
}

TEST(RewriteMarkedBlock, ReadsOneMoreLineThanTheInputHasLineFeeds) {
    runCases({
        {"empty input", "", "\n", "", 0, false},
        {"last line with a line feed", "a\nb\n", "a\nb\n\n", "", 0, false},
        {"last line without a line feed", "a\nb", "a\nb\n", "", 0, false},
        {"only line feeds", "\n\n", "\n\n\n", "", 0, false},
        {"zero bytes, carriage returns and high bytes are content", "a\0b\r\n\xff\x1a\xfe"s,
         "a\0b\r\n\xff\x1a\xfe\n"s, "", 0, false},
    });
}

TEST(RewriteMarkedBlock, DropsTheFencesAndStampsTheBlock) {
    runCases({
        {"typical block", "x\n/*\nt = ANCHOR;\n*/\ny\n", "x\nt = 9990000;\ny\n\n",
         found + replacing + found, 2, true},
        {"anchor on the opening fence is not stamped", "/* ANCHOR\nq\n*/\n", "q\n\n", found + found,
         2, false},
        // Shows that a stamp dropped with its fence line does not count: the
        // console reports the replacement, the output has no stamp.
        {"anchor on the closing fence is said but does not count", "/*\nq\nANCHOR */\n", "q\n\n",
         found + replacing + found, 2, false},
        {"an earlier stamp in the block still counts", "/*\nANCHOR\nANCHOR */\n", "9990000\n\n",
         found + replacing + replacing + found, 2, true},
        {"anchors outside the block stay", "ANCHOR\n/*\n*/\nANCHOR", "ANCHOR\nANCHOR\n",
         found + found, 2, false},
        {"only the first anchor of a line", "/*\nANCHOR ANCHOR\n*/", "9990000 ANCHOR\n",
         found + replacing + found, 2, true},
        {"every line of the block", "/*\nANCHOR1\nno\nANCHOR2\n*/", "99900001\nno\n99900002\n",
         found + replacing + replacing + found, 2, true},
        {"text around a marker", "  /* trial\nANCHOR\n  */ x", "9990000\n",
         found + replacing + found, 2, true},
        {"block without the anchor", "/*\nkeep\n*/", "keep\n", found + found, 2, false},
        {"one fence only stamps to the end", "a\n/*\nANCHOR\nb ANCHOR", "a\n9990000\nb 9990000\n",
         found + replacing + replacing, 1, true},
        {"opening marker twice is one fence", "/* /*\nANCHOR\n*/", "9990000\n",
         found + replacing + found, 2, true},
        {"a third fence warns, is dropped, and nothing after it is stamped",
         "/*\n*/\nANCHOR\n/*\nANCHOR\n*/\nz", "ANCHOR\nANCHOR\nz\n",
         found + found + found + tooMany + found + tooMany, 4, false},
    });
}

TEST(RewriteMarkedBlock, MatchesMarkersAndAnchorByteForByte) {
    runCases({
        {"other letter case and split anchors are not found", "#begin\nanchor\nANCH\nOR\n#end",
         "#begin\nanchor\nANCH\nOR\n#end\n", "", 0, false, "#BEGIN", "#END"},
        // The tool refuses empty markers and anchors before it reads a line;
        // the rewriter still gives them a defined outcome. The closing fence
        // is stamped too before it is dropped.
        {"empty anchor stamps the front of each block line", "/*\nab\n\n*/", "9990000ab\n9990000\n",
         found + replacing + replacing + replacing + found, 2, true, "/*", "*/", ""},
        // An empty opening marker stands on every line: each line without the
        // closing marker is a fence line, one with it a pair.
        {"empty opening marker", "a\nANCHOR\nc END d", "c  d\n",
         found + replacing + found + anchorMissing, 2, false, "", "END"},
        {"both markers empty make every line a pair", "ANCHOR\nb", "9990000\nb\n",
         "date = 0\n" + replacing + anchorMissing, 2, true, "", ""},
    });
}

// Shows that a stamp never cuts into a fence: an anchor that overlaps a
// marker on its line is left alone, and the line stays a fence line.
TEST(RewriteMarkedBlock, AnAnchorOverlappingAMarkerIsNotStamped) {
    runCases({
        {"anchor equal to the opening marker", "/* B\nx\n/* B\nmid\nE */\n", "x\nmid\n\n",
         found + found + found + tooMany, 3, false, "/* B", "E */", "/* B"},
        {"anchor overlapping the closing marker",
         "/* T\nx = 1;\nT-END */\nmid\n/* T\ny\nT-END */\n", "x = 1;\nmid\ny\n\n",
         found + found + found + tooMany + found + tooMany, 4, false, "/* T", "END */", "T-E"},
        // The marker begins before the anchor: its last byte is the
        // anchor's first.
        {"anchor overlapping the end of the closing marker", "/*\ny /X\nx */X\n", "y 9990000\n\n",
         found + replacing + found, 2, true, "/*", "*/", "/X"},
        {"anchor overlapping a later opening marker on its line", "/*\nAB/* x\n*/", "",
         found + found + found + tooMany, 3, false, "/*", "*/", "B/"},
        {"an anchor beside a marker is stamped before its fence is dropped", "/*\nANCHOR*/ x\n*/",
         "", found + replacing + found + found + tooMany, 3, false},
    });
}

TEST(RewriteMarkedBlock, CutsAPairOfMarkersOutOfItsLine) {
    runCases({
        {"pair before a block", "a /*ANCHOR*/ b", "a 9990000 b\n", "date = 2\n" + replacing, 2,
         true},
        {"pair without the anchor", "/**/x", "x\n", anchorMissing, 2, false},
        // Inside a block the first anchor is stamped before the pair is seen;
        // the pair then stamps a further one, here inside the stamp itself.
        {"pair inside a block searches again from the start", "/*\nx0 /**/\n",
         "x9999990000000 \n\n", found + replacing + "date = 4\n" + replacing, 2, true, "/*", "*/",
         "0"},
        // Shows that a stamp cut apart by a marker found inside it is no stamp.
        {"a marker cut out of the stamp leaves no stamp", "99\nANCHOR 99 */", "90000 99 \n",
         found + replacing + anchorMissing, 2, false, "99", "*/"},
        {"pair inside a block closes it", "/*\n/**/\nANCHOR", "\nANCHOR\n", found + anchorMissing,
         2, false},
        // Shows that a pair line stamped while the block was open counts,
        // though no further anchor is found once the markers are cut out.
        {"pair inside a block keeps the stamp made before it", "/*\n/* x = ANCHOR; */\n",
         " x = 9990000; \n\n", found + replacing + anchorMissing, 2, true},
        {"pair after too many fences brings the count back to 2", "/*\n*/\n/*\n/* */\n", " \n\n",
         found + found + found + tooMany + anchorMissing, 2, false},
        {"closing marker before the opening one", "*/ x /*", " x \n", anchorMissing, 2, false},
        {"closing marker right before the opening one", "x*//*y", "xy\n", anchorMissing, 2, false},
        {"same string for both markers", "##\nANCHOR\n##\na ## b ## c", "9990000\na  b  c\n",
         found + replacing + found + anchorMissing, 2, true, "##", "##"},
        // A closing marker found only inside the opening one cannot close it.
        {"closing marker inside the opening one", "<!-- x\nANCHOR\n<!-- y --", "9990000\n y \n",
         found + replacing + anchorMissing, 2, true, "<!--", "--"},
        {"opening marker inside the closing one", "-->\n- a -->", " a \n", found + anchorMissing, 2,
         false, "-", "-->"},
    });
}

TEST(RewriteMarkedBlock, KeepsALongLineWhole) {
    const std::string filler(4u << 20, 'x');
    std::istringstream input("/*\n" + filler + "ANCHOR" + filler + "\n*/");
    std::ostringstream output, console;
    const auto result =
        corvane::rewriteMarkedBlock(input, output, "/*", "*/", "ANCHOR", stamp, console);
    EXPECT_TRUE(output.str() == filler + stamp + filler + "\n");
    EXPECT_EQ(console.str(), found + replacing + found);
    EXPECT_EQ(result.markerCount, 2);
}

// Hands the text out a few bytes a read, as a pipe can.
class PieceBuffer : public std::streambuf {
  public:
    PieceBuffer(std::string text, std::size_t pieceSize)
        : text_(std::move(text)), pieceSize_(pieceSize) {}

  protected:
    int_type underflow() override {
        if (given_ == text_.size())
            return traits_type::eof();
        const auto size = std::min(pieceSize_, text_.size() - given_);
        setg(text_.data() + given_, text_.data() + given_, text_.data() + given_ + size);
        given_ += size;
        return traits_type::to_int_type(*gptr());
    }

  private:
    std::string text_;
    std::size_t pieceSize_;
    std::size_t given_ = 0;
};

// Shows that lines cut apart by the reads come out whole, whatever the
// pieces: a fence, the anchor or a line end may straddle two of them, and
// a line longer than the first block the lines are held in grows it.
TEST(RewriteMarkedBlock, LinesSplitAcrossReadsComeOutWhole) {
    const std::string longLine(70000, 'y');
    for (const std::size_t pieceSize : {1u, 2u, 3u, 7u, 4096u, 65535u, 65536u, 70001u}) {
        SCOPED_TRACE(pieceSize);
        PieceBuffer pieces("a\n/* x\nt = ANCHOR;\n" + longLine + "\n*/\nlast", pieceSize);
        std::istream input(&pieces);
        std::ostringstream output, console;
        const auto result =
            corvane::rewriteMarkedBlock(input, output, "/*", "*/", "ANCHOR", stamp, console);
        EXPECT_TRUE(output.str() == "a\nt = 9990000;\n" + longLine + "\nlast\n");
        EXPECT_EQ(console.str(), found + replacing + found);
        EXPECT_EQ(result.markerCount, 2);
        EXPECT_TRUE(result.anchorReplaced);
    }
}

// Keeps what the stream held at each flush.
class FlushRecorder : public std::stringbuf {
  public:
    std::vector<std::string> flushes;

  protected:
    int sync() override {
        flushes.push_back(str());
        return 0;
    }
};

// Shows that every output line and every console line is flushed as it is
// written, so that both hold everything processed so far at any moment.
TEST(RewriteMarkedBlock, FlushesEveryLineAsItIsWritten) {
    std::istringstream input("a\n/*\nANCHOR\n*/\nb");
    FlushRecorder outputBuffer, consoleBuffer;
    std::ostream output(&outputBuffer), console(&consoleBuffer);
    corvane::rewriteMarkedBlock(input, output, "/*", "*/", "ANCHOR", stamp, console);
    EXPECT_EQ(outputBuffer.flushes,
              (std::vector<std::string>{"a\n", "a\n9990000\n", "a\n9990000\nb\n"}));
    EXPECT_EQ(consoleBuffer.flushes,
              (std::vector<std::string>{found, found + replacing, found + replacing + found}));
}

// Takes no byte, as a full disk does.
class FullBuffer : public std::streambuf {
  protected:
    std::streamsize xsputn(const char *, std::streamsize) override { return 0; }
    int_type overflow(int_type) override { return traits_type::eof(); }
};

// Shows that a failed write marks the output stream, so that the caller can
// tell a cut-short output, while the rest of the input is still processed.
TEST(RewriteMarkedBlock, MarksTheOutputWhenAWriteFails) {
    std::istringstream input("/*\nANCHOR\n*/\nb");
    FullBuffer full;
    std::ostream output(&full);
    std::ostringstream console;
    const auto result =
        corvane::rewriteMarkedBlock(input, output, "/*", "*/", "ANCHOR", stamp, console);
    EXPECT_TRUE(output.bad());
    EXPECT_EQ(console.str(), found + replacing + found);
    EXPECT_EQ(result.markerCount, 2);
}

// Fails every read after the given text, as a disk error does.
class FailingBuffer : public std::streambuf {
  public:
    explicit FailingBuffer(std::string text) : text_(std::move(text)) {
        setg(text_.data(), text_.data(), text_.data() + text_.size());
    }

  protected:
    int_type underflow() override { throw std::runtime_error("read error"); }

  private:
    std::string text_;
};

// Shows that a read error ends the input: the partial line is kept and the
// rewriter stops instead of reading on for ever.
TEST(RewriteMarkedBlock, StopsAtAReadError) {
    FailingBuffer buffer("/*\nANCHOR\npart");
    std::istream input(&buffer);
    std::ostringstream output, console;
    const auto result =
        corvane::rewriteMarkedBlock(input, output, "/*", "*/", "ANCHOR", stamp, console);
    EXPECT_EQ(output.str(), "9990000\npart\n");
    EXPECT_EQ(result.markerCount, 1);
    EXPECT_TRUE(input.bad());
}

} // namespace
