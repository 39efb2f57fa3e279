// What the POSIX and the Windows halves of the platform unit share: moving
// and closing an open file, the standard streams, and the loop that writes
// a whole piece through short writes.
#include "platform.hpp"

#include <utility>

namespace corvane::platform {

File::File(File &&other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)), owned_(other.owned_) {}

File::~File() {
    close();
}

// Both platforms number standard output 1 and standard error 2.
File File::standard(StandardStream stream) {
    return File(stream == StandardStream::output ? 1 : 2, false);
}

bool File::close() {
    if (descriptor_ < 0)
        return true;
    const int descriptor = std::exchange(descriptor_, -1);
    return !owned_ || closeDescriptor(descriptor);
}

bool File::writeAll(const char *data, std::size_t size) {
    while (size > 0) {
        const auto written = writeSome(data, size);
        if (written <= 0)
            return false;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

} // namespace corvane::platform
