// What the POSIX and the Windows halves of the platform unit share: moving
// an open file and the loop that writes a whole piece through short writes.
#include "platform.hpp"

#include <utility>

namespace corvane::platform {

File::File(File &&other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}

File::~File() {
    close();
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
