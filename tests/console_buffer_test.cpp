// The console's buffer, which gathers a line and writes it at the flush
// that ends every console line. It writes to standard error here, which
// the test points at a file or a pipe of its own for a moment.
#include "console.hpp"
#include "file_stream.hpp"
#include "platform.hpp"

#include <gtest/gtest.h>

#ifndef _WIN32
// Pipes and descriptors moved with dup2, as these tests use them, are POSIX's.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <ostream>
#include <string>

namespace {

// Points standard error at the descriptor while it lives.
class ErrorsRedirected {
  public:
    explicit ErrorsRedirected(int descriptor) : saved_(dup(STDERR_FILENO)) {
        std::fflush(stderr);
        dup2(descriptor, STDERR_FILENO);
    }
    ErrorsRedirected(const ErrorsRedirected &) = delete;
    ErrorsRedirected &operator=(const ErrorsRedirected &) = delete;
    ~ErrorsRedirected() {
        dup2(saved_, STDERR_FILENO);
        close(saved_);
    }

  private:
    int saved_;
};

std::string drain(int descriptor) {
    std::string text;
    char block[4096];
    for (ssize_t count; (count = read(descriptor, block, sizeof block)) > 0;)
        text.append(block, static_cast<std::size_t>(count));
    return text;
}

// Shows that a line longer than the buffer arrives whole, and what was
// never flushed still goes out when the buffer goes.
TEST(ConsoleBuffer, ALongLineArrivesWholeAndNothingIsLeftUnwritten) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const std::string longLine = "Date Anchor: " + std::string(3000, 'Q');
    {
        const ErrorsRedirected redirected(ends[1]);
        corvane::ConsoleBuffer buffer(
            corvane::platform::File::standard(corvane::platform::StandardStream::error));
        std::ostream console(&buffer);
        corvane::sayLine(console, longLine);
        console << "never flushed";
    }
    close(ends[1]);
    EXPECT_EQ(drain(ends[0]), longLine + "\n" + "never flushed");
    close(ends[0]);
}

// Shows that once a console write fails, no later line arrives, so what a
// reader sees is never out of order: here a pipe too full to take a line,
// emptied before the next.
TEST(ConsoleBuffer, NoLineArrivesAfterAFailedWrite) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    fcntl(ends[1], F_SETFL, fcntl(ends[1], F_GETFL) | O_NONBLOCK);
    fcntl(ends[0], F_SETFL, fcntl(ends[0], F_GETFL) | O_NONBLOCK);
    const std::string filler(4096, 'f');
    while (write(ends[1], filler.data(), filler.size()) > 0) {
    }
    {
        const ErrorsRedirected redirected(ends[1]);
        corvane::ConsoleBuffer buffer(
            corvane::platform::File::standard(corvane::platform::StandardStream::error));
        std::ostream console(&buffer);
        corvane::sayLine(console, "first line, refused by the full pipe");
        EXPECT_TRUE(console.bad());
        drain(ends[0]);
        corvane::sayLine(console, "second line");
    }
    close(ends[1]);
    EXPECT_EQ(drain(ends[0]), "");
    close(ends[0]);
}

} // namespace
#endif
