// The POSIX half of the platform unit, on plain file descriptors. Nothing
// here is Linux's own, so it builds on macOS and the BSDs too.
#include "platform.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane::platform {
namespace {

FileIdentity identityOfStatus(const struct stat &status) {
    return FileIdentity{static_cast<std::uint64_t>(status.st_dev),
                        static_cast<std::uint64_t>(status.st_ino)};
}

// Opens a name relative to the folder, AT_FDCWD for the working folder's.
int openAtRetrying(int folder, const std::string &name, int flags) {
    // A zero byte would cut the name short and open another file.
    if (name.find('\0') != std::string::npos)
        return -1;
    int descriptor;
    do
        descriptor = ::openat(folder, name.c_str(), flags | O_CLOEXEC | O_NOCTTY, 0666);
    while (descriptor < 0 && errno == EINTR);
    return descriptor;
}

int openRetrying(const std::string &path, int flags) {
    return openAtRetrying(AT_FDCWD, path, flags);
}

// The folder that holds the path's last name, opened for naming files in
// it, and that last name; -1 when there is none. A folder that may be
// written but not read opens for its path alone (Linux) or for searching
// (POSIX 2008); that is all the calls relative to it need. A system with
// neither opens it for reading.
int openFolderOf(const std::string &path, std::string &lastName) {
    if (path.find('\0') != std::string::npos)
        return -1;
    const auto slash = path.rfind('/');
    lastName = slash == std::string::npos ? path : path.substr(slash + 1);
    if (lastName.empty() || lastName == "." || lastName == "..")
        return -1;
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : path.substr(0, slash);
#if defined(O_PATH)
    return openRetrying(folder, O_PATH | O_DIRECTORY);
#elif defined(O_SEARCH)
    return openRetrying(folder, O_SEARCH | O_DIRECTORY);
#else
    return openRetrying(folder, O_RDONLY | O_DIRECTORY);
#endif
}

NameStatus nameStatusOf(const struct stat &status) {
    const FileKind kind = S_ISREG(status.st_mode)   ? FileKind::regular
                          : S_ISDIR(status.st_mode) ? FileKind::directory
                                                    : FileKind::other;
    return NameStatus{kind, identityOfStatus(status),
                      static_cast<unsigned>(status.st_mode & 07777)};
}

} // namespace

File File::openForReading(const std::string &path) {
    return File(openRetrying(path, O_RDONLY));
}

File File::openForWriting(const std::string &path) {
    return File(openRetrying(path, O_WRONLY | O_CREAT));
}

FileKind File::kind() const {
    struct stat status;
    if (fstat(descriptor_, &status) != 0)
        return FileKind::other;
    if (S_ISREG(status.st_mode))
        return FileKind::regular;
    if (S_ISDIR(status.st_mode))
        return FileKind::directory;
    return FileKind::other;
}

std::optional<std::uint64_t> File::size() const {
    struct stat status;
    if (fstat(descriptor_, &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    return static_cast<std::uint64_t>(status.st_size);
}

std::optional<FileIdentity> File::identity() const {
    struct stat status;
    if (fstat(descriptor_, &status) != 0)
        return std::nullopt;
    return identityOfStatus(status);
}

// An output that is already empty is left as it is: some file systems
// (ext4 among them) write a file that was truncated to nothing back to the
// disk when it is closed, which costs a new output dearly.
bool File::truncate() {
    struct stat status;
    if (fstat(descriptor_, &status) != 0)
        return false;
    return !S_ISREG(status.st_mode) || status.st_size == 0 || ftruncate(descriptor_, 0) == 0;
}

// One call reads at most INT_MAX bytes, which macOS requires.
std::ptrdiff_t File::read(char *buffer, std::size_t size) {
    ssize_t count;
    do
        count = ::read(descriptor_, buffer, std::min<std::size_t>(size, INT_MAX));
    while (count < 0 && errno == EINTR);
    return count;
}

// One call writes at most INT_MAX bytes, which macOS requires.
std::ptrdiff_t File::writeSome(const char *data, std::size_t size) {
    ssize_t written;
    do
        written = ::write(descriptor_, data, std::min<std::size_t>(size, INT_MAX));
    while (written < 0 && errno == EINTR);
    return written;
}

bool File::setPermissions(unsigned permissions) {
    return fchmod(descriptor_, static_cast<mode_t>(permissions)) == 0;
}

bool File::closeDescriptor(int descriptor) {
    return ::close(descriptor) == 0;
}

// The folder is held open from before the output is opened, so a folder
// renamed or swapped for a link meanwhile cannot redirect the removal.
// What remains is the moment between the check and the removal: POSIX has
// no call that removes a name only if it still names a given file.
OutputPlace::OutputPlace(const std::string &path) {
    folder_ = openFolderOf(path, name_);
}

OutputPlace::~OutputPlace() {
    if (folder_ >= 0)
        ::close(folder_);
}

bool OutputPlace::removeIfStill(const FileIdentity &identity) noexcept {
    struct stat status;
    if (folder_ < 0 || fstatat(folder_, name_.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(status.st_mode) || identityOfStatus(status) != identity)
        return false;
    return unlinkat(folder_, name_.c_str(), 0) == 0;
}

std::optional<NameStatus> statusOfName(const std::string &path) {
    struct stat status;
    if (path.find('\0') != std::string::npos || ::stat(path.c_str(), &status) != 0)
        return std::nullopt;
    return nameStatusOf(status);
}

// Followed by hand, one link at a time, since the last link's target may
// not exist yet. A relative target is read from the link's own folder.
std::optional<std::string> resolveLinks(const std::string &path) {
    if (path.find('\0') != std::string::npos)
        return path;
    std::string current = path;
    // As many links as Linux follows in one name before it calls it a loop.
    for (int links = 0; links <= 40; ++links) {
        struct stat status;
        // Anything else that keeps the name from being looked at is left
        // to the calls that use it, which say so themselves.
        if (::lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
            return current;
        std::string target(static_cast<std::size_t>(status.st_size > 0 ? status.st_size : 255) + 1,
                           '\0');
        ssize_t length;
        while ((length = ::readlink(current.c_str(), target.data(), target.size())) >= 0 &&
               static_cast<std::size_t>(length) == target.size())
            target.resize(target.size() * 2);
        if (length <= 0)
            return std::nullopt;
        target.resize(static_cast<std::size_t>(length));
        const auto slash = current.rfind('/');
        current = target[0] == '/' || slash == std::string::npos
                      ? target
                      : current.substr(0, slash + 1) + target;
    }
    return std::nullopt;
}

OutputFolder::OutputFolder(const std::string &outputPath) {
    folder_ = openFolderOf(outputPath, outputName_);
}

OutputFolder::~OutputFolder() {
    removeWhenInterrupted({});
    if (folder_ >= 0)
        ::close(folder_);
}

std::optional<NameStatus> OutputFolder::outputStatus() const {
    struct stat status;
    if (folder_ < 0 || ::fstatat(folder_, outputName_.c_str(), &status, 0) != 0)
        return std::nullopt;
    return nameStatusOf(status);
}

// The sticky bit is an X/Open extension: a profile without it has no
// sticky folders to tell.
bool OutputFolder::mayReplaceOutput() const {
#if !defined(S_ISVTX)
    return true;
#else
    struct stat folder, output;
    if (folder_ < 0 || ::fstat(folder_, &folder) != 0 || !(folder.st_mode & S_ISVTX) ||
        ::fstatat(folder_, outputName_.c_str(), &output, AT_SYMLINK_NOFOLLOW) != 0)
        return true;
    const auto user = ::geteuid();
    return user == 0 || output.st_uid == user || folder.st_uid == user;
#endif
}

File OutputFolder::openOutputBytes() const {
    return File(openAtRetrying(folder_, outputName_, O_RDONLY));
}

File OutputFolder::createNew(const std::string &name) const {
    return File(openAtRetrying(folder_, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW));
}

// Linux's O_TMPFILE, named again through /proc, which a system without it
// mounted cannot do: there the file is made with a name from the start.
File OutputFolder::createUnnamed() const {
#if defined(O_TMPFILE)
    if (::access("/proc/self/fd", X_OK) == 0)
        return File(openAtRetrying(folder_, ".", O_WRONLY | O_TMPFILE));
#endif
    return File(-1);
}

bool OutputFolder::giveName(const File &file, const std::string &name) const {
#if defined(O_TMPFILE)
    if (folder_ < 0 || file.descriptor_ < 0 || name.find('\0') != std::string::npos)
        return false;
    const std::string self = "/proc/self/fd/" + std::to_string(file.descriptor_);
    return ::linkat(AT_FDCWD, self.c_str(), folder_, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
#else
    (void)file;
    (void)name;
    return false;
#endif
}

File OutputFolder::openBytes(const std::string &name) const {
    return File(openAtRetrying(folder_, name, O_RDONLY | O_NOFOLLOW));
}

bool OutputFolder::replaceOutputWith(const std::string &name) const {
    return folder_ >= 0 && ::renameat(folder_, name.c_str(), folder_, outputName_.c_str()) == 0;
}

bool OutputFolder::remove(const std::string &name) const {
    return folder_ >= 0 && ::unlinkat(folder_, name.c_str(), 0) == 0;
}

bool OutputFolder::holds(const std::string &name) const {
    struct stat status;
    return folder_ >= 0 && ::fstatat(folder_, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
}

namespace {

// The name a signal handler removes, in the folder it names. It points
// into a string that the caller keeps until it clears the name again.
std::atomic<const char *> nameToRemove{nullptr};
std::atomic<int> folderToRemoveIn{-1};
static_assert(std::atomic<const char *>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);

// Every signal whose default ends the process and that a handler can
// catch: the asked-for endings, the timers and limits, and the faults, so
// that no ending but SIGKILL leaves the name behind. Those that POSIX
// leaves to a system's extensions are taken where the system has them.
constexpr int interruptions[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGABRT, SIGFPE, SIGSEGV,
    SIGPIPE,   SIGALRM, SIGTERM, SIGUSR1, SIGUSR2, SIGBUS,
#ifdef SIGTRAP
    SIGTRAP,
#endif
#ifdef SIGSYS
    SIGSYS,
#endif
#ifdef SIGXCPU
    SIGXCPU,
#endif
#ifdef SIGXFSZ
    SIGXFSZ,
#endif
#ifdef SIGVTALRM
    SIGVTALRM,
#endif
#ifdef SIGPROF
    SIGPROF,
#endif
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGEMT
    SIGEMT,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGLOST
    SIGLOST,
#endif
};

// Calls the function with each interruption and, where the system has
// them, each real-time signal, which ends the process by default too.
template <typename Function> void forEachInterruption(Function function) {
    for (const int number : interruptions)
        function(number);
#if defined(SIGRTMIN) && defined(SIGRTMAX)
    for (int number = SIGRTMIN; number <= SIGRTMAX; ++number)
        function(number);
#endif
}

sigset_t interruptionSet() {
    sigset_t set;
    sigemptyset(&set);
    forEachInterruption([&set](int number) { sigaddset(&set, number); });
    return set;
}

extern "C" void removeNameAndEnd(int number) {
    if (const char *name = nameToRemove.load())
        ::unlinkat(folderToRemoveIn.load(), name, 0);
    ::signal(number, SIG_DFL);
    ::raise(number);
}

} // namespace

// The handlers are set before the name is, and the signals are held back
// meanwhile, so no interruption finds a name half set.
void OutputFolder::removeWhenInterrupted(const std::string &name) const {
    // The handler sees no name while it changes; making it may fail for
    // memory before anything is held back.
    nameToRemove.store(nullptr);
    interruptionName_ = name;
    const sigset_t held = interruptionSet();
    sigset_t previous;
    sigprocmask(SIG_BLOCK, &held, &previous);
    if (!name.empty()) {
        forEachInterruption([](int number) {
            struct sigaction current {};
            if (sigaction(number, nullptr, &current) != 0 || current.sa_handler == SIG_IGN ||
                current.sa_handler == removeNameAndEnd)
                return;
            struct sigaction removing {};
            removing.sa_handler = removeNameAndEnd;
            sigemptyset(&removing.sa_mask);
            // A signal the system keeps for itself refuses a handler; it
            // is simply not caught.
            sigaction(number, &removing, nullptr);
        });
    }
    folderToRemoveIn.store(folder_);
    nameToRemove.store(name.empty() || folder_ < 0 ? nullptr : interruptionName_.c_str());
    sigprocmask(SIG_SETMASK, &previous, nullptr);
}

// Held, not ignored: the run ends by its own status, and a signal that came
// meanwhile dies with the process.
void holdInterruptions() {
    const sigset_t held = interruptionSet();
    sigprocmask(SIG_BLOCK, &held, nullptr);
}

bool nameCanStand(const std::string &path) {
    struct stat status;
    if (path.find('\0') != std::string::npos)
        return false;
    return ::lstat(path.c_str(), &status) == 0 || errno != ENAMETOOLONG;
}

std::optional<FileIdentity> consoleFileIdentity(StandardStream stream) {
    struct stat status;
    if (fstat(stream == StandardStream::output ? STDOUT_FILENO : STDERR_FILENO, &status) != 0 ||
        !S_ISREG(status.st_mode))
        return std::nullopt;
    return identityOfStatus(status);
}

void prepareProcess() {
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    for (int standard = STDIN_FILENO; standard <= STDERR_FILENO; ++standard) {
        if (fcntl(standard, F_GETFD) == -1 && errno == EBADF) {
            // The lowest free descriptor is the one missing.
            const int placeholder = ::open("/dev/null", O_RDWR);
            if (placeholder >= 0 && placeholder != standard)
                ::close(placeholder);
        }
    }
}

std::vector<std::string> commandLineArguments(int argc, char *argv[]) {
    if (argc < 2)
        return {};
    return std::vector<std::string>(argv + 1, argv + argc);
}

} // namespace corvane::platform
