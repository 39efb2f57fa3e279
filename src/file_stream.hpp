// Stream buffers over the platform's open files, so that the rewriter keeps
// working on ordinary streams while the entry keeps hold of the files it
// opened and compared. A read failure is remembered here rather than
// thrown, and the entry reads it once the run is over; a write failure
// marks the output stream.
#pragma once

#include "platform.hpp"

#include <memory>
#include <streambuf>

namespace corvane {

// Reads the file in large blocks. A read error ends the input as its end
// does, and is remembered.
class FileReadBuffer : public std::streambuf {
  public:
    explicit FileReadBuffer(platform::File &file, std::size_t blockSize = 64 * 1024);
    bool readFailed() const { return readFailed_; }

  protected:
    int_type underflow() override;

  private:
    platform::File &file_;
    // Left uninitialised: every byte is read into before it is used.
    std::unique_ptr<char[]> block_;
    std::size_t blockSize_;
    bool readFailed_ = false;
};

// Writes straight to the file with no buffer of its own: each piece handed
// to it is written, so a line written in one piece costs one system call
// and is in the file when the call returns. A failed write is reported as
// a short write, which marks the stream that wrote it.
class FileWriteBuffer : public std::streambuf {
  public:
    explicit FileWriteBuffer(platform::File &file) : file_(file) {}

  protected:
    std::streamsize xsputn(const char_type *data, std::streamsize count) override;
    int_type overflow(int_type character) override;

  private:
    platform::File &file_;
};

} // namespace corvane
