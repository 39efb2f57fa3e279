// The step's held report: whole when it fits, else its head and its tail
// around one line that says how much was left out.
#include "file_stream.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>

namespace {

std::string shownAfterWriting(const std::string &text) {
    corvane::HeldReport held;
    std::ostream report(&held);
    // In pieces of several sizes, as the console's lines come.
    for (std::size_t at = 0, piece = 1; at < text.size(); at += piece, piece = piece % 97 + 1)
        report.write(text.data() + at,
                     static_cast<std::streamsize>(std::min(piece, text.size() - at)));
    std::ostringstream console;
    held.writeTo(console);
    return console.str();
}

std::string numberedLines(int count) {
    std::string text;
    for (int line = 0; line < count; ++line)
        text += "date = " + std::to_string(line) + "\n";
    return text;
}

TEST(HeldReport, AReportThatFitsIsShownWhole) {
    constexpr auto whole = corvane::HeldReport::headSize + corvane::HeldReport::tailSize;
    for (const auto &text : {std::string(), std::string("Found expiry marker.\n"),
                             std::string(whole - 1, 'x') + "\n"}) {
        SCOPED_TRACE(text.size());
        EXPECT_EQ(shownAfterWriting(text), text);
    }
}

// Shows that a long report keeps its first and last bytes, each cut at a
// line, and counts exactly what it left out.
TEST(HeldReport, ALongReportKeepsItsHeadAndTail) {
    const std::string text = numberedLines(100000);
    const std::string shown = shownAfterWriting(text);
    const auto head = text.substr(0, text.rfind('\n', corvane::HeldReport::headSize - 1) + 1);
    EXPECT_GT(head.size(), corvane::HeldReport::headSize - 32);
    ASSERT_TRUE(shown.starts_with(head));
    const auto noteAt = head.size();
    const auto noteEnd = shown.find('\n', noteAt);
    ASSERT_NE(noteEnd, std::string::npos);
    const std::string note = shown.substr(noteAt, noteEnd + 1 - noteAt);
    const std::string tail = shown.substr(noteEnd + 1);
    EXPECT_LE(tail.size(), corvane::HeldReport::tailSize);
    EXPECT_GT(tail.size(), corvane::HeldReport::tailSize - 32);
    EXPECT_TRUE(text.ends_with(tail));
    EXPECT_EQ(text[text.size() - tail.size() - 1], '\n') << "the tail begins a line";
    const auto leftOut = text.size() - head.size() - tail.size();
    EXPECT_EQ(note, "[... " + std::to_string(leftOut) + " bytes of the report left out ...]\n");
}

} // namespace
