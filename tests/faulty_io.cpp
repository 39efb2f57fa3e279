// Preloaded into the tool by a test to make the system's answers about the
// output what a test needs, as a network or a failing disk may give them.
// CORVANE_FAULT chooses one:
//   short-writes  every write to a file opened for writing takes at most
//                 three bytes
//   fail-close    closing such a file reports an I/O error (it is closed)
//   fail-write=N  the Nth write to such a file fails with an I/O error
//   fail-rename   renaming fails with an I/O error and renames nothing
//   signal-in-rename=N     signal N arrives as the rename begins
//   signal-after-rename=N  signal N arrives once the rename is done
//   refuse-stat=PATH       looking PATH up, links followed, is refused as a
//                          protected link is (EACCES)
//   kill-reading=PATH      SIGKILL arrives as the file at PATH is read
//   no-tmpfile             files of no name cannot be made (EOPNOTSUPP)
// The console (descriptors 1 and 2) is never touched.
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include <csignal>
#include <cstdio>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool isOutput(int descriptor) {
    if (descriptor <= STDERR_FILENO)
        return false;
    const int flags = fcntl(descriptor, F_GETFL);
    return flags != -1 && (flags & O_ACCMODE) != O_RDONLY;
}

const char *fault() {
    const char *chosen = std::getenv("CORVANE_FAULT");
    return chosen != nullptr ? chosen : "";
}

template <typename Function> Function next(const char *name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

int writesSoFar = 0;

} // namespace

extern "C" ssize_t write(int descriptor, const void *data, size_t size) {
    static const auto realWrite = next<ssize_t (*)(int, const void *, size_t)>("write");
    if (isOutput(descriptor)) {
        if (std::strcmp(fault(), "short-writes") == 0 && size > 3)
            size = 3;
        if (std::strncmp(fault(), "fail-write=", 11) == 0 &&
            ++writesSoFar == std::atoi(fault() + 11)) {
            errno = EIO;
            return -1;
        }
    }
    return realWrite(descriptor, data, size);
}

extern "C" int close(int descriptor) {
    static const auto realClose = next<int (*)(int)>("close");
    const bool failing = std::strcmp(fault(), "fail-close") == 0 && isOutput(descriptor);
    const int result = realClose(descriptor);
    if (failing) {
        errno = EIO;
        return -1;
    }
    return result;
}

namespace {

// Renaming, by path or relative to a folder, with the chosen fault around
// the real call.
template <typename Rename> int renameWithFault(Rename realRename) {
    const char *chosen = fault();
    if (std::strcmp(chosen, "fail-rename") == 0) {
        errno = EIO;
        return -1;
    }
    if (std::strncmp(chosen, "signal-in-rename=", 17) == 0)
        raise(std::atoi(chosen + 17));
    const int result = realRename();
    if (std::strncmp(chosen, "signal-after-rename=", 20) == 0)
        raise(std::atoi(chosen + 20));
    return result;
}

} // namespace

extern "C" int rename(const char *from, const char *to) {
    static const auto realRename = next<int (*)(const char *, const char *)>("rename");
    return renameWithFault([&] { return realRename(from, to); });
}

extern "C" int renameat(int fromFolder, const char *from, int toFolder, const char *to) {
    static const auto realRename = next<int (*)(int, const char *, int, const char *)>("renameat");
    return renameWithFault([&] { return realRename(fromFolder, from, toFolder, to); });
}

namespace {

// The value after the fault's name, when the chosen fault is that one.
const char *valueOf(const char *name) {
    const std::size_t length = std::strlen(name);
    return std::strncmp(fault(), name, length) == 0 ? fault() + length : nullptr;
}

} // namespace

extern "C" int stat(const char *path, struct stat *status) {
    static const auto realStat = next<int (*)(const char *, struct stat *)>("stat");
    if (const char *refused = valueOf("refuse-stat="); refused && std::strcmp(path, refused) == 0) {
        errno = EACCES;
        return -1;
    }
    return realStat(path, status);
}

extern "C" ssize_t read(int descriptor, void *data, size_t size) {
    static const auto realRead = next<ssize_t (*)(int, void *, size_t)>("read");
    struct stat file, watched;
    if (const char *path = valueOf("kill-reading=");
        path && fstat(descriptor, &file) == 0 && lstat(path, &watched) == 0 &&
        file.st_dev == watched.st_dev && file.st_ino == watched.st_ino)
        raise(SIGKILL);
    return realRead(descriptor, data, size);
}

namespace {

// A mode is passed only with the flags that create a file.
bool needsMode(int flags) {
#ifdef O_TMPFILE
    if ((flags & O_TMPFILE) == O_TMPFILE)
        return true;
#endif
    return (flags & O_CREAT) != 0;
}

template <typename Open>
int openWithFault(Open realOpen, int folder, const char *path, int flags, mode_t mode) {
#ifdef O_TMPFILE
    if (std::strcmp(fault(), "no-tmpfile") == 0 && (flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
#endif
    return realOpen(folder, path, flags, mode);
}

} // namespace

extern "C" int openat(int folder, const char *path, int flags, ...) {
    static const auto realOpen = next<int (*)(int, const char *, int, ...)>("openat");
    va_list rest;
    va_start(rest, flags);
    const mode_t mode = needsMode(flags) ? static_cast<mode_t>(va_arg(rest, int)) : 0;
    va_end(rest);
    return openWithFault(realOpen, folder, path, flags, mode);
}

extern "C" int openat64(int folder, const char *path, int flags, ...) {
    static const auto realOpen = next<int (*)(int, const char *, int, ...)>("openat64");
    va_list rest;
    va_start(rest, flags);
    const mode_t mode = needsMode(flags) ? static_cast<mode_t>(va_arg(rest, int)) : 0;
    va_end(rest);
    return openWithFault(realOpen, folder, path, flags, mode);
}
