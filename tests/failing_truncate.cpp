// Preloaded into the tool by a test: every call that would empty a file
// fails, so the test tells from the tool's status whether it asked to
// empty its output at all. Both of the C library's names are covered.
#include <cerrno>

extern "C" int ftruncate(int, long) {
    errno = EIO;
    return -1;
}

extern "C" int ftruncate64(int, long) {
    errno = EIO;
    return -1;
}
