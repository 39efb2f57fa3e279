// The marker-block rewriter: copies a text line by line, drops the two fence
// lines that hold the comment markers, and stamps the anchor inside the
// block. It borrows its streams and opens nothing, so tests drive it with
// string streams.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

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

RewriteResult rewriteMarkedBlock(std::istream &input, std::ostream &output,
                                 const std::string &openingCommentMarker,
                                 const std::string &closingCommentMarker,
                                 const std::string &dateAnchor, const std::string &dateStamp,
                                 std::ostream &console);

// The same over the lines of an input whose line source the caller made,
// and with it the memory that holds them.
RewriteResult rewriteMarkedBlock(LineSource &input, std::ostream &output,
                                 const std::string &openingCommentMarker,
                                 const std::string &closingCommentMarker,
                                 const std::string &dateAnchor, const std::string &dateStamp,
                                 std::ostream &console);

} // namespace corvane
