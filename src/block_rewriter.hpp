// The marker-block rewriter: copies a text line by line, drops the two fence
// lines that hold the comment markers, and stamps the anchor inside the
// block. It borrows its streams and opens nothing, so tests drive it with
// string streams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>

namespace corvane {

class LineSource;

struct RewriteResult {
    // 0 before the block, 1 inside it, 2 once it is closed, above 2 when
    // there were more fence lines than one block has.
    std::int64_t markerCount = 0;
    bool anchorReplaced = false;
    // Whether a fence line beyond the block's two was met at any point: a
    // later line holding both markers sets the count back to 2, but the
    // extra fence lines were dropped all the same.
    bool extraFenceLines = false;
};

// What "date = " reports for an anchor that is missing from a pair line:
// the 32-bit "not found" value, whatever the width of size_t.
inline constexpr std::uint32_t anchorNotFoundPosition = 0xFFFFFFFFu;

// Where a written line's bytes came from: from byte `written` of the line
// as written on, up to the next piece, they are the line as read from byte
// `read` on. A line that was not changed is one piece, {0, 0}; each cut
// marker and each stamp starts a new one.
struct ColumnPiece {
    std::size_t written;
    std::size_t read;
};

// A line the rewriter is about to write, and where it came from: the
// template's line `number` (counted from 1); whether that is the
// template's line after the one the output's last line came from (false
// for the first line, and after a dropped line); the line as written and
// as read, both without their line feed; and where each piece of the
// written line came from in the line as read.
struct WrittenLine {
    std::uint64_t number = 0;
    bool followsLast = false;
    std::string_view written;
    std::string_view read;
    std::span<const ColumnPiece> pieces;
};

// Makes the output say where its lines came from, in a form its language
// knows. The rewriter writes every line of the copy itself and tells the
// map, before each, where it came from; the map writes only what it adds,
// and decides alone what that is and where it goes.
class LineMap {
  public:
    virtual ~LineMap() = default;
    virtual void beforeLine(std::ostream &output, const WrittenLine &line) = 0;
    // After the last line.
    virtual void afterLastLine(std::ostream &output) = 0;
    // Whether memory ran out for the map itself rather than for a line.
    virtual bool ranOutOfMemory() const { return false; }
};

// Writes the bytes straight to the stream buffer and flushes them. A
// failure marks the stream as a failed write would, and that mark is the
// one record of it: nothing more is written after it, so the output never
// holds a gap.
void writeBytes(std::ostream &output, std::string_view bytes);

RewriteResult rewriteMarkedBlock(std::istream &input, std::ostream &output,
                                 const std::string &openingCommentMarker,
                                 const std::string &closingCommentMarker,
                                 const std::string &dateAnchor, const std::string &dateStamp,
                                 std::ostream &console, LineMap *lineMap = nullptr);

// The same over the lines of an input whose line source the caller made,
// and with it the memory that holds them.
RewriteResult rewriteMarkedBlock(LineSource &input, std::ostream &output,
                                 const std::string &openingCommentMarker,
                                 const std::string &closingCommentMarker,
                                 const std::string &dateAnchor, const std::string &dateStamp,
                                 std::ostream &console, LineMap *lineMap = nullptr);

} // namespace corvane
