// Stream buffers over the platform's open files.
#include "file_stream.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace corvane {

FileReadBuffer::FileReadBuffer(platform::File &file, std::size_t blockSize)
    : file_(file), blockSize_(blockSize) {}

std::streamsize FileReadBuffer::readInto(char *data, std::size_t count) {
    if (readFailed_)
        return 0;
    const auto got = file_.read(data, count);
    readFailed_ = got < 0;
    return std::max<std::streamsize>(got, 0);
}

FileReadBuffer::int_type FileReadBuffer::underflow() {
    if (gptr() < egptr())
        return traits_type::to_int_type(*gptr());
    if (!block_)
        block_.reset(new char[blockSize_]);
    const auto count = readInto(block_.get(), blockSize_);
    if (count == 0)
        return traits_type::eof();
    setg(block_.get(), block_.get(), block_.get() + count);
    return traits_type::to_int_type(*gptr());
}

std::streamsize FileReadBuffer::xsgetn(char_type *data, std::streamsize count) {
    if (count <= 0)
        return 0;
    if (const auto held = egptr() - gptr(); held > 0) {
        const auto taken = std::min<std::streamsize>(held, count);
        std::memcpy(data, gptr(), static_cast<std::size_t>(taken));
        gbump(static_cast<int>(taken));
        return taken;
    }
    return readInto(data, static_cast<std::size_t>(count));
}

std::streamsize FileWriteBuffer::xsputn(const char_type *data, std::streamsize count) {
    if (count <= 0 || !file_.writeAll(data, static_cast<std::size_t>(count)))
        return 0;
    return count;
}

FileWriteBuffer::int_type FileWriteBuffer::overflow(int_type character) {
    if (traits_type::eq_int_type(character, traits_type::eof()))
        return traits_type::not_eof(character);
    const char byte = traits_type::to_char_type(character);
    return xsputn(&byte, 1) == 1 ? character : traits_type::eof();
}

ConsoleBuffer::ConsoleBuffer(platform::File file) : file_(std::move(file)) {
    setp(held_.data(), held_.data() + held_.size());
}

ConsoleBuffer::~ConsoleBuffer() {
    writeHeld();
}

bool ConsoleBuffer::writeHeld() {
    const auto size = static_cast<std::size_t>(pptr() - pbase());
    setp(held_.data(), held_.data() + held_.size());
    return size == 0 || file_.writeAll(held_.data(), size);
}

// A line longer than the buffer goes out in pieces.
ConsoleBuffer::int_type ConsoleBuffer::overflow(int_type character) {
    if (!writeHeld())
        return traits_type::eof();
    if (traits_type::eq_int_type(character, traits_type::eof()))
        return traits_type::not_eof(character);
    *pptr() = traits_type::to_char_type(character);
    pbump(1);
    return character;
}

int ConsoleBuffer::sync() {
    return writeHeld() ? 0 : -1;
}

} // namespace corvane
