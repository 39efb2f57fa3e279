// Stream buffers over the platform's open files.
#include "file_stream.hpp"
#include "console.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace corvane {

FileReadBuffer::FileReadBuffer(platform::File &file, std::size_t blockSize)
    : file_(file), blockSize_(blockSize) {}

// Once a read has failed this returns 0 without calling the file again, so the error stays the
// input's end and is not retried.
std::streamsize FileReadBuffer::readInto(char *data, std::size_t count) {
    if (readFailed_)
        return 0;
    const auto got = file_.read(data, count);
    // A negative count from the file marks the failure; the clamp below turns it into 0, which
    // callers read as the end of the input.
    readFailed_ = got < 0;
    return std::max<std::streamsize>(got, 0);
}

FileReadBuffer::int_type FileReadBuffer::underflow() {
    // Bytes still held are served first; the file is read only when the get area is empty.
    if (gptr() < egptr())
        return traits_type::to_int_type(*gptr());
    // The block is made only here, so a caller that reads only in large requests through xsgetn
    // never allocates it.
    if (!block_)
        block_.reset(new char[blockSize_]);
    const auto count = readInto(block_.get(), blockSize_);
    if (count == 0)
        return traits_type::eof();
    // The get area covers only the bytes this read brought; for example, 100 bytes read into a 64
    // KiB block put egptr at block + 100.
    setg(block_.get(), block_.get(), block_.get() + count);
    return traits_type::to_int_type(*gptr());
}

std::streamsize FileReadBuffer::xsgetn(char_type *data, std::streamsize count) {
    if (count <= 0)
        return 0;
    // Only the held bytes are given, even when more were asked for: with 10 held and 100 asked, 10
    // are returned, and the caller's next request finds none held and reads straight into its
    // memory.
    if (const auto held = egptr() - gptr(); held > 0) {
        const auto taken = std::min<std::streamsize>(held, count);
        std::memcpy(data, gptr(), static_cast<std::size_t>(taken));
        gbump(static_cast<int>(taken));
        return taken;
    }
    return readInto(data, static_cast<std::size_t>(count));
}

// With a block size of 0 no block exists, and in xsputn no piece fits while every piece is at
// least the block size, so each is written at once.
FileWriteBuffer::FileWriteBuffer(platform::File &file, std::size_t blockSize)
    : file_(file), block_(blockSize > 0 ? new char[blockSize] : nullptr), blockSize_(blockSize) {}

bool FileWriteBuffer::write(const char *data, std::size_t size) {
    // The short-circuit means that once a write has failed, writeAll is never called again.
    failed_ = failed_ || !file_.writeAll(data, size);
    return !failed_;
}

bool FileWriteBuffer::writeHeld() {
    // The count is cleared before writing, so a failed write drops the held bytes rather than
    // keeping them for another try.
    const auto size = std::exchange(held_, 0);
    return size == 0 ? !failed_ : write(block_.get(), size);
}

std::streamsize FileWriteBuffer::xsputn(const char_type *data, std::streamsize count) {
    if (count <= 0 || failed_)
        return 0;
    const auto size = static_cast<std::size_t>(count);
    if (held_ + size <= blockSize_) {
        std::memcpy(block_.get() + held_, data, size);
        held_ += size;
        return count;
    }
    // A piece that does not fit goes out after what is held, straight from
    // the caller's memory when it would fill a block by itself.
    if (!writeHeld())
        return 0;
    // For example, with an 8-byte block holding 5, a 10-byte piece is written directly after those
    // 5, while a 4-byte piece starts the emptied block.
    if (size >= blockSize_)
        return write(data, size) ? count : 0;
    std::memcpy(block_.get(), data, size);
    held_ = size;
    return count;
}

// No put area is ever set, so each single character arrives here and joins the block through
// xsputn; an EOF is only a flush request and succeeds.
FileWriteBuffer::int_type FileWriteBuffer::overflow(int_type character) {
    if (traits_type::eq_int_type(character, traits_type::eof()))
        return traits_type::not_eof(character);
    const char byte = traits_type::to_char_type(character);
    return xsputn(&byte, 1) == 1 ? character : traits_type::eof();
}

ConsoleBuffer::ConsoleBuffer(platform::File file) : file_(std::move(file)) {
    // The put area spans the whole array, so the stream fills it directly and overflow runs only
    // when all 1024 bytes are taken.
    setp(held_.data(), held_.data() + held_.size());
}

ConsoleBuffer::~ConsoleBuffer() {
    writeHeld();
}

bool ConsoleBuffer::writeHeld() {
    const auto size = static_cast<std::size_t>(pptr() - pbase());
    // The put area is reset before the write, so a failed write drops those bytes.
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
    // A -1 from sync makes the stream's flush fail and marks it.
    return writeHeld() ? 0 : -1;
}

std::streamsize HeldReport::xsputn(const char_type *data, std::streamsize count) {
    auto left = static_cast<std::size_t>(count);
    // The first headSize bytes fill the head; the rest go into the ring at tailWritten_ mod
    // tailSize. For example, with 65,530 bytes in the head, a 10-byte piece puts 6 in the head and
    // 4 at ring slots 0 to 3.
    const auto toHead = std::min(left, headSize - head_.size());
    head_.append(data, toHead);
    data += toHead;
    left -= toHead;
    if (left > 0 && !tail_)
        tail_.reset(new char[tailSize]);
    for (; left > 0; --left, ++data, ++tailWritten_)
        tail_[tailWritten_ % tailSize] = *data;
    return count;
}

HeldReport::int_type HeldReport::overflow(int_type character) {
    if (traits_type::eq_int_type(character, traits_type::eof()))
        return traits_type::not_eof(character);
    const char byte = traits_type::to_char_type(character);
    xsputn(&byte, 1);
    return character;
}

void HeldReport::writeTo(std::ostream &console) const {
    if (tailWritten_ <= tailSize) {
        console.write(head_.data(), static_cast<std::streamsize>(head_.size()));
        console.write(tail_.get(), static_cast<std::streamsize>(tailWritten_));
        return;
    }
    // The head up to its last whole line, and the ring from its oldest
    // byte less the line that was cut into.
    const auto lastLineEnd = head_.rfind('\n');
    const auto headShown = lastLineEnd == std::string::npos ? head_.size() : lastLineEnd + 1;
    console.write(head_.data(), static_cast<std::streamsize>(headShown));
    // Once the ring has wrapped, the slot to be overwritten next holds its oldest byte.
    const auto oldest = static_cast<std::size_t>(tailWritten_ % tailSize);
    std::size_t from = 0;
    while (from < tailSize && tail_[(oldest + from) % tailSize] != '\n')
        ++from;
    // The oldest line, up to and including its line feed, is dropped; with no line feed in the
    // ring, from reaches tailSize and the whole ring is dropped.
    from = std::min(from + 1, tailSize);
    // For example, a head ending in a line feed, 100 ring bytes overwritten and a first line feed
    // at ring offset 9 give from = 10, reporting 0 + 100 + 10 = 110 bytes left out.
    sayLine(console, console_text::step::reportLeftOutPrefix,
            head_.size() - headShown + tailWritten_ - tailSize + from,
            console_text::step::reportLeftOutSuffix);
    const auto start = (oldest + from) % tailSize;
    const auto count = tailSize - from;
    // The kept bytes may wrap past the ring's end, so they go out in two writes, the second from
    // slot 0.
    const auto firstPart = std::min(count, tailSize - start);
    console.write(tail_.get() + start, static_cast<std::streamsize>(firstPart));
    console.write(tail_.get(), static_cast<std::streamsize>(count - firstPart));
}

} // namespace corvane
