// Lines out of a stream buffer's pieces.
#include "line_source.hpp"

#include <algorithm>
#include <cstring>
#include <istream>
#include <limits>
#include <new>

namespace corvane {
namespace {

constexpr std::size_t firstCapacity = 64 * 1024;

} // namespace

// Left uninitialised: every byte is copied into before it is used.
LineSource::LineSource(std::istream &input)
    : input_(input), held_(new char[firstCapacity]), capacity_(firstCapacity),
      ended_(!input.good()), lastLineGiven_(ended_) {}

std::optional<std::string_view> LineSource::next() {
    for (;;) {
        const auto waiting = end_ - start_;
        // A part line is searched once: only what came after it is new.
        if (const auto *lineEnd = static_cast<const char *>(
                std::memchr(held_.get() + start_ + searched_, '\n', waiting - searched_))) {
            const std::string_view line(held_.get() + start_,
                                        static_cast<std::size_t>(lineEnd - held_.get()) - start_);
            start_ += line.size() + 1;
            searched_ = 0;
            return line;
        }
        if (ended_) {
            if (lastLineGiven_)
                return std::nullopt;
            lastLineGiven_ = true;
            held_[end_] = '\n';
            const std::string_view line(held_.get() + start_, waiting);
            start_ = end_;
            searched_ = 0;
            return line;
        }
        searched_ = waiting;
        makeRoom();
        ended_ = !takeMore();
    }
}

// Moves the part line to the front, and doubles the room when the part line
// fills it: a line is held whole, however long. One byte stays free for the
// line feed after a last line.
void LineSource::makeRoom() {
    const auto waiting = end_ - start_;
    if (start_ > 0) {
        std::memmove(held_.get(), held_.get() + start_, waiting);
        start_ = 0;
        end_ = waiting;
    }
    if (end_ + 1 < capacity_)
        return;
    if (capacity_ > std::numeric_limits<std::size_t>::max() / 2)
        throw std::bad_alloc();
    const auto capacity = capacity_ * 2;
    std::unique_ptr<char[]> larger(new char[capacity]);
    std::memcpy(larger.get(), held_.get(), end_);
    held_ = std::move(larger);
    capacity_ = capacity;
}

// Takes what the stream buffer already holds; when it holds nothing, asks
// it for as much as there is room for, which a buffer that reads at most
// once a call, as the tool's file buffer does, answers with what one read
// brings. So lines from a pipe are processed as they arrive. False at the
// end of the input or at a read error.
bool LineSource::takeMore() {
    auto *buffer = input_.rdbuf();
    if (buffer == nullptr)
        return false;
    const auto room = static_cast<std::streamsize>(
        std::min<std::size_t>(capacity_ - 1 - end_, std::numeric_limits<std::streamsize>::max()));
    std::streamsize taken = 0;
    try {
        const auto ready = buffer->in_avail();
        taken = buffer->sgetn(held_.get() + end_, ready > 0 ? std::min(ready, room) : room);
    } catch (...) {
        if (input_.exceptions() & std::ios::badbit)
            throw;
        input_.setstate(std::ios::badbit);
        return false;
    }
    if (taken <= 0) {
        input_.setstate(std::ios::eofbit);
        return false;
    }
    end_ += static_cast<std::size_t>(taken);
    return true;
}

} // namespace corvane
