// Rewrites the fenced block one line at a time. Only the current line and
// the piece of input it came in are held, and every output line is flushed
// at once, so the output file holds everything processed so far at any
// moment.
#include "block_rewriter.hpp"
#include "console.hpp"
#include "line_source.hpp"

#include <cstring>
#include <istream>
#include <ostream>
#include <string_view>
#include <vector>

namespace corvane {
namespace {

constexpr auto notFound = std::string::npos;

bool spansOverlap(std::size_t a, std::size_t aLength, std::size_t b, std::size_t bLength) {
    return a < b + bLength && b < a + aLength;
}

// Where the text first stands in the line, as std::string_view::find says.
// Most lines hold a marker's first byte somewhere (a slash, a star) without
// the marker: a candidate's second byte is looked at before the rest is
// compared, which spares a call for each of them on every line.
std::size_t findIn(std::string_view line, std::string_view text) {
    if (text.size() < 2)
        return line.find(text);
    const char first = text[0], second = text[1];
    const char *from = line.data();
    const char *const end = line.data() + line.size();
    while (static_cast<std::size_t>(end - from) >= text.size()) {
        const auto *candidate = static_cast<const char *>(
            std::memchr(from, first, static_cast<std::size_t>(end - from) - text.size() + 1));
        if (candidate == nullptr)
            return notFound;
        if (candidate[1] == second &&
            std::memcmp(candidate + 2, text.data() + 2, text.size() - 2) == 0)
            return static_cast<std::size_t>(candidate - line.data());
        from = candidate + 1;
    }
    return notFound;
}

// writeBytes() itself, which the rewriter's own writes take inline.
inline void putBytes(std::ostream &output, std::string_view bytes) {
    if (!output.good())
        return;
    const auto count = static_cast<std::streamsize>(bytes.size());
    auto *sink = output.rdbuf();
    if (sink == nullptr || sink->sputn(bytes.data(), count) != count || sink->pubsync() == -1)
        output.setstate(std::ios::badbit);
}

// Where each byte of the line being changed came from, kept only for a
// map of lines: the pieces follow each cut and each stamp.
class ColumnPieces {
  public:
    // A new line, one piece until it is changed.
    void reset() { changed_ = false; }
    bool changed() const { return changed_; }
    std::span<const ColumnPiece> pieces() const {
        return changed_ ? std::span<const ColumnPiece>(pieces_) : std::span(&wholeLine, 1);
    }

    // The line's bytes from `at` on, `removed` of them, were replaced by
    // `inserted` bytes.
    void replaced(std::size_t at, std::size_t removed, std::size_t inserted) {
        if (!changed_) {
            pieces_.assign(1, wholeLine);
            stamped_.assign(1, false);
            changed_ = true;
        }
        const auto before = originOf(at);
        const auto after = originOf(at + removed);
        std::vector<ColumnPiece>::size_type kept = 0;
        while (kept < pieces_.size() && pieces_[kept].written < at)
            ++kept;
        std::vector<ColumnPiece> later;
        std::vector<bool> laterStamped;
        for (auto piece = kept; piece < pieces_.size(); ++piece) {
            if (pieces_[piece].written > at + removed) {
                later.push_back({pieces_[piece].written + inserted - removed, pieces_[piece].read});
                laterStamped.push_back(stamped_[piece]);
            }
        }
        pieces_.resize(kept);
        stamped_.resize(kept);
        if (inserted > 0) {
            pieces_.push_back({at, before.read});
            stamped_.push_back(true);
        }
        pieces_.push_back({at + inserted, after.read});
        stamped_.push_back(after.stamped);
        pieces_.insert(pieces_.end(), later.begin(), later.end());
        stamped_.insert(stamped_.end(), laterStamped.begin(), laterStamped.end());
    }

  private:
    // Where a written byte came from: a byte of a stamp came from the
    // anchor it replaced, all of it from the anchor's place, so a cut or a
    // stamp within a stamp (an anchor or a marker among its digits) still
    // leads there.
    struct Origin {
        std::size_t read;
        bool stamped;
    };
    Origin originOf(std::size_t written) const {
        std::size_t piece = 0;
        while (piece + 1 < pieces_.size() && pieces_[piece + 1].written <= written)
            ++piece;
        if (stamped_[piece])
            return {pieces_[piece].read, true};
        return {pieces_[piece].read + (written - pieces_[piece].written), false};
    }

    static constexpr ColumnPiece wholeLine{0, 0};
    std::vector<ColumnPiece> pieces_{wholeLine};
    // Whether each piece is a stamp's.
    std::vector<bool> stamped_{false};
    bool changed_ = false;
};

// Mapped when a line map takes the lines: a rewrite without one is
// compiled without a trace of it, as fast as before maps were.
template <bool Mapped> struct Rewrite {
    std::ostream &output;
    const std::string &openingMarker;
    const std::string &closingMarker;
    const std::string &anchor;
    const std::string &stamp;
    std::ostream &console;
    LineMap *lineMap;
    RewriteResult result{};
    // The line being changed, when it has to be.
    std::string edited{};
    // The template's line being looked at, as the map is told of it, and
    // the template's line the output's last line came from.
    WrittenLine place{};
    std::uint64_t lastWrittenNumber = 0;
    ColumnPieces pieces{};

    // The line and its line end go out in one piece and are flushed at
    // once: everything processed so far is in the output at any moment, and
    // processing goes on after a failed write, which writes nothing more.
    void writeLineAndEnd(const char *bytes, std::size_t size) {
        if constexpr (Mapped) {
            place.followsLast = lastWrittenNumber != 0 && place.number == lastWrittenNumber + 1;
            place.written = {bytes, size - 1};
            place.pieces = pieces.pieces();
            lineMap->beforeLine(output, place);
            lastWrittenNumber = place.number;
        }
        putBytes(output, {bytes, size});
    }

    void replace(std::string &line, std::size_t at, std::size_t removed, std::string_view with) {
        line.replace(at, removed, with);
        if constexpr (Mapped)
            pieces.replaced(at, removed, with.size());
    }

    void writeLine(std::string &line) {
        line.push_back('\n');
        writeLineAndEnd(line.data(), line.size());
        line.pop_back();
    }

    // The console reports each replacement as it is made, but only a stamp
    // that reaches the output counts: a stamp on a line that turns out to
    // be a fence goes with it, and one cut apart by a marker is no stamp.
    void stampAt(std::string &line, std::size_t anchorAt, bool &lineStamped) {
        sayLine(console, console_text::replacingDate);
        replace(line, anchorAt, anchor.size(), stamp);
        lineStamped = true;
    }

    void writeStampedLine(std::string &line, bool lineStamped) {
        writeLine(line);
        if (lineStamped && line.find(stamp) != notFound)
            result.anchorReplaced = true;
    }

    // Whether an occurrence of the marker on the line shares a byte with
    // the span.
    static bool markerOverlaps(std::string_view line, const std::string &marker, std::size_t at,
                               std::size_t length) {
        if (marker.empty())
            return false;
        const auto from = at + 1 > marker.size() ? at + 1 - marker.size() : 0;
        const auto markerAt = line.find(marker, from);
        return markerAt != notFound && spansOverlap(markerAt, marker.size(), at, length);
    }

    // Most lines hold neither a marker nor, inside the block, the anchor:
    // they go out as they were read, with no copy.
    void processLine(std::string_view line) {
        if constexpr (Mapped) {
            ++place.number;
            place.read = line;
            pieces.reset();
        }
        bool lineStamped = false;
        // A stamp never cuts into a marker: the line is then looked at for
        // markers as it was read, so a fence stays a fence.
        if (result.markerCount == 1) {
            if (const auto anchorAt = findIn(line, anchor);
                anchorAt != notFound &&
                !markerOverlaps(line, openingMarker, anchorAt, anchor.size()) &&
                !markerOverlaps(line, closingMarker, anchorAt, anchor.size())) {
                edited.assign(line);
                stampAt(edited, anchorAt, lineStamped);
                processMarkers(edited, lineStamped);
                return;
            }
        }
        if (findIn(line, openingMarker) == notFound && findIn(line, closingMarker) == notFound) {
            // The source keeps a line feed after every line it gives.
            writeLineAndEnd(line.data(), line.size() + 1);
            return;
        }
        edited.assign(line);
        processMarkers(edited, lineStamped);
    }

    void processMarkers(std::string &line, bool lineStamped) {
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
            replace(line, closingAt, closingMarker.size(), {});
            replace(line, openingAt, openingMarker.size(), {});
        } else {
            replace(line, openingAt, openingMarker.size(), {});
            replace(line, closingAt, closingMarker.size(), {});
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
            result.extraFenceLines = true;
            sayLine(console, console_text::warning);
            sayLine(console, console_text::tooManyMarkers);
        }
    }
};

template <bool Mapped> RewriteResult rewriteLines(LineSource &input, Rewrite<Mapped> rewrite) {
    while (const auto line = input.next())
        rewrite.processLine(*line);
    if constexpr (Mapped)
        rewrite.lineMap->afterLastLine(rewrite.output);
    return rewrite.result;
}

} // namespace

void writeBytes(std::ostream &output, std::string_view bytes) {
    putBytes(output, bytes);
}

RewriteResult rewriteMarkedBlock(LineSource &input, std::ostream &output,
                                 const std::string &openingCommentMarker,
                                 const std::string &closingCommentMarker,
                                 const std::string &dateAnchor, const std::string &dateStamp,
                                 std::ostream &console, LineMap *lineMap) {
    if (lineMap == nullptr)
        return rewriteLines(input,
                            Rewrite<false>{output, openingCommentMarker, closingCommentMarker,
                                           dateAnchor, dateStamp, console, nullptr});
    return rewriteLines(input, Rewrite<true>{output, openingCommentMarker, closingCommentMarker,
                                             dateAnchor, dateStamp, console, lineMap});
}

RewriteResult rewriteMarkedBlock(std::istream &input, std::ostream &output,
                                 const std::string &openingCommentMarker,
                                 const std::string &closingCommentMarker,
                                 const std::string &dateAnchor, const std::string &dateStamp,
                                 std::ostream &console, LineMap *lineMap) {
    LineSource lines(input);
    return rewriteMarkedBlock(lines, output, openingCommentMarker, closingCommentMarker, dateAnchor,
                              dateStamp, console, lineMap);
}

} // namespace corvane
