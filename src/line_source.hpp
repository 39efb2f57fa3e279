// Cuts an input stream into lines, taking them straight out of the pieces
// its stream buffer delivers: a line costs one search for its end and is
// not copied again unless it changes.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string_view>

namespace corvane {

class LineSource {
  public:
    // Makes the first block the lines are held in, so that memory running
    // out there is told apart from a line too long to hold.
    explicit LineSource(std::istream &input);

    // The next line without its line feed, or nothing once the input is
    // used up: an input has one more line than it has line feeds, so its
    // end ends a last line, which may be empty. A read error ends the input
    // the same way, and marks the stream as a failed read would; with bad
    // reads set to throw on the stream, the error itself goes on to the
    // caller. A line feed follows every line in memory, so that a line and
    // its end can be written in one piece. The view lasts until the next
    // call.
    std::optional<std::string_view> next();

  private:
    void makeRoom();
    bool takeMore();

    std::istream &input_;
    std::unique_ptr<char[]> held_;
    std::size_t capacity_;
    // The part line and anything after it lie between start_ and end_; the
    // first searched_ bytes of them hold no line feed.
    std::size_t start_ = 0;
    std::size_t end_ = 0;
    std::size_t searched_ = 0;
    bool ended_;
    // A stream that has failed before the first read gives no line at all.
    bool lastLineGiven_;
};

} // namespace corvane
