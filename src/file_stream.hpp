// Stream buffers over the platform's open files, so that the rewriter keeps
// working on ordinary streams while the entry keeps hold of the files it
// opened and compared. A read failure is remembered here rather than
// thrown, and the entry reads it once the run is over; a write failure
// marks the output stream.
#pragma once

#include "platform.hpp"

#include <array>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <streambuf>
#include <string>

namespace corvane {

// Reads the file in large blocks. A read error ends the input as its end
// does, and is remembered. A request for many bytes at once, when none are
// held, is answered by one read straight into the caller's memory: the
// caller gets what one read brings, as from a pipe, and no copy is made.
class FileReadBuffer : public std::streambuf {
  public:
    explicit FileReadBuffer(platform::File &file, std::size_t blockSize = 64 * 1024);
    bool readFailed() const { return readFailed_; }

  protected:
    int_type underflow() override;
    std::streamsize xsgetn(char_type *data, std::streamsize count) override;

  private:
    // 0 at the end of the file or at a read error, which is remembered.
    std::streamsize readInto(char *data, std::size_t count);

    platform::File &file_;
    // Made on the first byte-wise read, and left uninitialised: every byte
    // is read into before it is used.
    std::unique_ptr<char[]> block_;
    std::size_t blockSize_;
    bool readFailed_ = false;
};

// Writes to the file in one of two ways. With no block, each piece handed
// to it is written at once, so a line written in one piece costs one
// system call and is in the file when the call returns. With a block,
// pieces gather in it and go out when it is full, and a sync writes
// nothing: the caller writes the rest with writeHeld(). A failed write is
// reported as a short write, which marks the stream that wrote it, and
// nothing is written after it.
class FileWriteBuffer : public std::streambuf {
  public:
    explicit FileWriteBuffer(platform::File &file, std::size_t blockSize = 0);
    // Writes what the block holds; false once any write has failed.
    bool writeHeld();

  protected:
    std::streamsize xsputn(const char_type *data, std::streamsize count) override;
    int_type overflow(int_type character) override;

  private:
    bool write(const char *data, std::size_t size);

    platform::File &file_;
    // Left uninitialised: every byte is put in before it is written.
    std::unique_ptr<char[]> block_;
    std::size_t blockSize_;
    std::size_t held_ = 0;
    bool failed_ = false;
};

// The console: a line is gathered here and written in one piece when the
// stream is flushed, which every console line ends with, so the report
// keeps pace with the work. A write that fails marks the stream, and the
// rest of the report is dropped while the run goes on.
class ConsoleBuffer : public std::streambuf {
  public:
    explicit ConsoleBuffer(platform::File file);
    // What was never flushed still goes out.
    ~ConsoleBuffer() override;
    ConsoleBuffer(const ConsoleBuffer &) = delete;
    ConsoleBuffer &operator=(const ConsoleBuffer &) = delete;

  protected:
    int_type overflow(int_type character) override;
    int sync() override;

  private:
    bool writeHeld();

    platform::File file_;
    // Left uninitialised: every byte is put in before it is written.
    std::array<char, 1024> held_;
};

// The build step's report, held until the step knows whether to show it:
// its head and its tail, with what lay between counted, so that the step's
// memory does not grow with the template. A report that fits is kept
// whole.
class HeldReport : public std::streambuf {
  public:
    static constexpr std::size_t headSize = 64 * 1024;
    static constexpr std::size_t tailSize = 64 * 1024;

    // Writes the head; then, when something was left out, a line saying
    // how much, and the tail from its first whole line; then the tail.
    void writeTo(std::ostream &console) const;

  protected:
    std::streamsize xsputn(const char_type *data, std::streamsize count) override;
    int_type overflow(int_type character) override;

  private:
    std::string head_;
    // A ring of the latest bytes once the head is full.
    std::unique_ptr<char[]> tail_;
    std::uint64_t tailWritten_ = 0;
};

} // namespace corvane
