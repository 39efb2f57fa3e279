// Rewrites the fenced block one line at a time. Only the current line is
// held, and every output line is flushed at once, so the output file holds
// everything processed so far at any moment.
#include "block_rewriter.hpp"
#include "console.hpp"

#include <istream>
#include <ostream>
#include <string_view>

namespace corvane {
namespace {

constexpr auto notFound = std::string::npos;

bool spansOverlap(std::size_t a, std::size_t aLength, std::size_t b, std::size_t bLength) {
    return a < b + bLength && b < a + aLength;
}

struct Rewrite {
    std::ostream &output;
    const std::string &openingMarker;
    const std::string &closingMarker;
    const std::string &anchor;
    const std::string &stamp;
    std::ostream &console;
    RewriteResult result{};

    // The line and its line end go out in one piece, straight to the stream
    // buffer, and are flushed at once: everything processed so far is in the
    // output at any moment. A failure marks the stream as a failed write
    // would, and that mark is the one record of it: nothing more is written
    // after it, so the output never holds a gap, and processing goes on.
    void writeLine(std::string &line) {
        if (!output.good())
            return;
        line.push_back('\n');
        const auto size = static_cast<std::streamsize>(line.size());
        auto *sink = output.rdbuf();
        if (sink == nullptr || sink->sputn(line.data(), size) != size || sink->pubsync() == -1)
            output.setstate(std::ios::badbit);
        line.pop_back();
    }

    // The console reports each replacement as it is made, but only a stamp
    // that reaches the output counts: a stamp on a line that turns out to
    // be a fence goes with it, and one cut apart by a marker is no stamp.
    void stampAt(std::string &line, std::size_t anchorAt, bool &lineStamped) {
        sayLine(console, console_text::replacingDate);
        line.replace(anchorAt, anchor.size(), stamp);
        lineStamped = true;
    }

    void writeStampedLine(std::string &line, bool lineStamped) {
        writeLine(line);
        if (lineStamped && line.find(stamp) != notFound)
            result.anchorReplaced = true;
    }

    // Whether an occurrence of the marker on the line shares a byte with
    // the span.
    static bool markerOverlaps(const std::string &line, const std::string &marker, std::size_t at,
                               std::size_t length) {
        if (marker.empty())
            return false;
        const auto from = at + 1 > marker.size() ? at + 1 - marker.size() : 0;
        const auto markerAt = line.find(marker, from);
        return markerAt != notFound && spansOverlap(markerAt, marker.size(), at, length);
    }

    void processLine(std::string &line) {
        bool lineStamped = false;
        // A stamp never cuts into a marker: the line is then looked at for
        // markers as it was read, so a fence stays a fence.
        if (result.markerCount == 1) {
            if (const auto anchorAt = line.find(anchor);
                anchorAt != notFound &&
                !markerOverlaps(line, openingMarker, anchorAt, anchor.size()) &&
                !markerOverlaps(line, closingMarker, anchorAt, anchor.size()))
                stampAt(line, anchorAt, lineStamped);
        }

        const auto openingAt = line.find(openingMarker);
        auto closingAt = line.find(closingMarker);
        if (openingAt == notFound && closingAt == notFound) {
            writeStampedLine(line, lineStamped);
            return;
        }
        // A closing marker that shares bytes with the opening one (the same
        // string, or one inside the other) cannot close it; a later one can.
        if (openingAt != notFound && closingAt != notFound &&
            spansOverlap(openingAt, openingMarker.size(), closingAt, closingMarker.size()))
            closingAt = line.find(closingMarker, openingAt + openingMarker.size());

        if (openingAt != notFound && closingAt != notFound)
            processPairLine(line, openingAt, closingAt, lineStamped);
        else
            processFenceLine();
    }

    void processPairLine(std::string &line, std::size_t openingAt, std::size_t closingAt,
                         bool lineStamped) {
        // Cut the later span first so that the earlier position stays valid.
        if (closingAt >= openingAt) {
            line.erase(closingAt, closingMarker.size());
            line.erase(openingAt, openingMarker.size());
        } else {
            line.erase(openingAt, openingMarker.size());
            line.erase(closingAt, closingMarker.size());
        }
        const auto anchorAt = line.find(anchor);
        sayLine(console, console_text::anchorPositionPrefix,
                anchorAt == notFound ? std::size_t{anchorNotFoundPosition} : anchorAt);
        if (anchorAt != notFound)
            stampAt(line, anchorAt, lineStamped);
        writeStampedLine(line, lineStamped);
        result.markerCount = 2;
    }

    void processFenceLine() {
        sayLine(console, console_text::foundMarker);
        ++result.markerCount;
        if (result.markerCount > 2) {
            sayLine(console, console_text::warning);
            sayLine(console, console_text::tooManyMarkers);
        }
    }
};

} // namespace

RewriteResult rewriteMarkedBlock(std::istream &input, std::ostream &output,
                                 const std::string &openingCommentMarker,
                                 const std::string &closingCommentMarker,
                                 const std::string &dateAnchor, const std::string &dateStamp,
                                 std::ostream &console) {
    Rewrite rewrite{output, openingCommentMarker, closingCommentMarker, dateAnchor, dateStamp,
                    console};
    std::string line;
    // A read that meets end of file still yields a line, so an input yields
    // one more line than it has line feeds. A read error ends the input the
    // same way: the bytes read so far are the last line.
    while (input.good()) {
        std::getline(input, line);
        rewrite.processLine(line);
    }
    return rewrite.result;
}

} // namespace corvane
