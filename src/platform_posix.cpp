// The POSIX half of the platform unit, on plain file descriptors. Nothing
// here is Linux's own, so it builds on macOS and the BSDs too.
#include "interruptions.hpp"
#include "platform.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <string>
#include <utility>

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
    if (name.find('\0') != std::string::npos) {
        errno = EINVAL;
        return -1;
    }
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
// it, and that last name; -1 (errno set) when there is none. A relative
// path is taken from the given folder, AT_FDCWD for the working one. A
// folder that may be written but not read opens for its path alone
// (Linux) or for searching (POSIX 2008); that is all the calls relative to
// it need. A system with neither opens it for reading.
int openFolderOf(int from, const std::string &path, std::string &lastName) {
    if (path.find('\0') != std::string::npos) {
        errno = EINVAL;
        return -1;
    }
    const auto slash = path.rfind('/');
    lastName = slash == std::string::npos ? path : path.substr(slash + 1);
    // A name that ends in a folder ("", ".", "..") names no file to write.
    if (lastName.empty() || lastName == "." || lastName == "..") {
        errno = EISDIR;
        return -1;
    }
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : path.substr(0, slash);
#if defined(O_PATH)
    return openAtRetrying(from, folder, O_PATH | O_DIRECTORY);
#elif defined(O_SEARCH)
    return openAtRetrying(from, folder, O_SEARCH | O_DIRECTORY);
#else
    return openAtRetrying(from, folder, O_RDONLY | O_DIRECTORY);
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

NameProblem problemOf(int error) {
    switch (error) {
    case ENOENT:
        return NameProblem::missing;
    case EACCES:
    case EPERM:
        return NameProblem::refused;
    case ELOOP:
        return NameProblem::loop;
    case ENOTDIR:
        return NameProblem::notAFolder;
    case ENAMETOOLONG:
        return NameProblem::tooLong;
    case EMFILE:
    case ENFILE:
        return NameProblem::noDescriptors;
    default:
        return NameProblem::other;
    }
}

NameProblem problemOfLastCall() {
    return problemOf(errno);
}

NameLookup lookUpName(const std::string &path) {
    struct stat status;
    if (path.empty() || path.find('\0') != std::string::npos)
        return {std::nullopt, path.empty() ? NameProblem::missing : NameProblem::other};
    if (::stat(path.c_str(), &status) != 0)
        return {std::nullopt, problemOf(errno)};
    return {nameStatusOf(status), NameProblem::none};
}

std::optional<NameStatus> statusOfName(const std::string &path) {
    return lookUpName(path).status;
}

// The folder is held open from before the output is opened, so a folder
// renamed or swapped for a link meanwhile cannot redirect the removal.
OutputFolder::OutputFolder(const std::string &outputPath) {
    folder_ = openFolderOf(AT_FDCWD, outputPath, outputName_);
    if (folder_ < 0)
        problem_ = problemOf(errno);
    else
        folderPrefix_ = outputPath.substr(0, outputPath.size() - outputName_.size());
}

// Followed by hand, one link at a time and each relative to the folder it
// stands in, since the last link's target may not exist yet. The kernel
// still judges every step: opening each folder follows the links on the
// way under its own protections, and the name as given is then looked up
// whole and must lead to the very file the walk ended on.
OutputFolder OutputFolder::ofLinkTarget(const std::string &outputPath) {
    OutputFolder walked(outputPath);
    // As many links as Linux follows in one name before it calls it a loop.
    for (int links = 0; walked.isOpen(); ++links) {
        struct stat status;
        if (::fstatat(walked.folder_, walked.outputName_.c_str(), &status, AT_SYMLINK_NOFOLLOW) !=
            0) {
            // A name that can stand nowhere is refused here, before any work.
            if (errno != ENOENT)
                walked.problem_ = problemOf(errno);
            break;
        }
        if (!S_ISLNK(status.st_mode))
            break;
        if (links == 40) {
            walked.problem_ = NameProblem::loop;
            break;
        }
        std::string target(static_cast<std::size_t>(status.st_size > 0 ? status.st_size : 255) + 1,
                           '\0');
        ssize_t length;
        while ((length = ::readlinkat(walked.folder_, walked.outputName_.c_str(), target.data(),
                                      target.size())) >= 0 &&
               static_cast<std::size_t>(length) == target.size())
            target.resize(target.size() * 2);
        if (length <= 0) {
            walked.problem_ = length < 0 ? problemOf(errno) : NameProblem::other;
            break;
        }
        target.resize(static_cast<std::size_t>(length));
        std::string lastName;
        const int next = openFolderOf(walked.folder_, target, lastName);
        if (next < 0) {
            walked.problem_ = problemOf(errno);
            break;
        }
        ::close(walked.folder_);
        walked.folder_ = next;
        const auto targetFolder = target.substr(0, target.size() - lastName.size());
        walked.folderPrefix_ =
            target.starts_with('/') ? targetFolder : walked.folderPrefix_ + targetFolder;
        walked.outputName_ = std::move(lastName);
    }
    if (walked.problem_ != NameProblem::none && walked.folder_ >= 0) {
        ::close(walked.folder_);
        walked.folder_ = -1;
    }
    return walked;
}

OutputFolder::OutputFolder(OutputFolder &&other) noexcept
    : folder_(std::exchange(other.folder_, -1)), outputName_(std::move(other.outputName_)),
      folderPrefix_(std::move(other.folderPrefix_)), problem_(other.problem_) {}

OutputFolder::~OutputFolder() {
    if (folder_ >= 0)
        ::close(folder_);
}

bool OutputFolder::isOpen() const {
    return folder_ >= 0;
}

std::optional<FileIdentity> OutputFolder::identity() const {
    struct stat status;
    if (folder_ < 0 || ::fstat(folder_, &status) != 0)
        return std::nullopt;
    return identityOfStatus(status);
}

NameLookup OutputFolder::outputStatus() const {
    struct stat status;
    if (folder_ < 0)
        return {std::nullopt, problem_};
    if (::fstatat(folder_, outputName_.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return {std::nullopt, problemOf(errno)};
    auto named = nameStatusOf(status);
    if (S_ISLNK(status.st_mode))
        named.kind = FileKind::other;
    return {named, NameProblem::none};
}

// What remains is the moment between the check and the removal: POSIX has
// no call that removes a name only if it still names a given file.
bool OutputFolder::removeIfStill(const FileIdentity &identity) noexcept {
    struct stat status;
    if (folder_ < 0 || fstatat(folder_, outputName_.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(status.st_mode) || identityOfStatus(status) != identity)
        return false;
    return unlinkat(folder_, outputName_.c_str(), 0) == 0;
}

File OutputFolder::openOutputBytes() const {
    return File(openAtRetrying(folder_, outputName_, O_RDONLY | O_NOFOLLOW));
}

File OutputFolder::createNew(const std::string &name) const {
    return File(openAtRetrying(folder_, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW));
}

#if defined(O_TMPFILE)
namespace {

// The name under which the system shows one of this process's open files;
// naming the file again through it needs it to be the system's own, not a
// folder that someone mounted or planted there.
std::string ownNameOf(int descriptor) {
    return "/proc/self/fd/" + std::to_string(descriptor);
}

bool sameFileAs(int descriptor, const struct stat &other) {
    struct stat status;
    return ::fstat(descriptor, &status) == 0 && status.st_dev == other.st_dev &&
           status.st_ino == other.st_ino;
}

} // namespace
#endif

// Linux's O_TMPFILE, named again through /proc, which a system without it
// mounted cannot do: there the file is made with a name from the start. A
// /proc whose name for the file leads elsewhere is not the kernel's.
File OutputFolder::createUnnamed() const {
#if defined(O_TMPFILE)
    File unnamed(openAtRetrying(folder_, ".", O_RDWR | O_TMPFILE));
    struct stat shown;
    if (unnamed.isOpen() && (::stat(ownNameOf(unnamed.descriptor_).c_str(), &shown) != 0 ||
                             !sameFileAs(unnamed.descriptor_, shown)))
        unnamed.close();
    return unnamed;
#else
    return File(-1);
#endif
}

bool OutputFolder::giveName(const File &file, const std::string &name) const {
#if defined(O_TMPFILE)
    if (folder_ < 0 || file.descriptor_ < 0 || name.find('\0') != std::string::npos)
        return false;
    if (::linkat(AT_FDCWD, ownNameOf(file.descriptor_).c_str(), folder_, name.c_str(),
                 AT_SYMLINK_FOLLOW) != 0)
        return false;
    // Whatever /proc gave, the name is kept only for this very file.
    struct stat named;
    if (::fstatat(folder_, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        sameFileAs(file.descriptor_, named))
        return true;
    ::unlinkat(folder_, name.c_str(), 0);
    return false;
#else
    (void)file;
    (void)name;
    return false;
#endif
}

// The step's file is open for reading and writing: it is read back through
// a second descriptor of its own, from the start.
File OutputFolder::readBack(const File &file, const std::string &) const {
    if (file.descriptor_ < 0)
        return File(-1);
    const int copy = ::fcntl(file.descriptor_, F_DUPFD_CLOEXEC, 0);
    if (copy < 0 || ::lseek(copy, 0, SEEK_SET) != 0) {
        if (copy >= 0)
            ::close(copy);
        return File(-1);
    }
    return File(copy);
}

// The sticky bit is an X/Open extension: a profile without it has no
// sticky folders to tell.
RenameOutcome OutputFolder::replaceOutputWith(const std::string &name) const {
    if (folder_ >= 0 && ::renameat(folder_, name.c_str(), folder_, outputName_.c_str()) == 0)
        return RenameOutcome::done;
    if (errno == ENAMETOOLONG)
        return RenameOutcome::nameTooLong;
#if defined(S_ISVTX)
    struct stat folder;
    if ((errno == EPERM || errno == EACCES) && folder_ >= 0 && ::fstat(folder_, &folder) == 0 &&
        (folder.st_mode & S_ISVTX))
        return RenameOutcome::refusedBySticky;
#endif
    return RenameOutcome::failed;
}

bool OutputFolder::remove(const std::string &name) const {
    return folder_ >= 0 && ::unlinkat(folder_, name.c_str(), 0) == 0;
}

bool OutputFolder::holds(const std::string &name) const {
    struct stat status;
    return folder_ >= 0 && ::fstatat(folder_, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
}

void OutputFolder::removeWhenInterrupted(const std::string &name) const {
    interruptions::removeOnInterruption(folder_, name);
}

void holdInterruptions() {
    interruptions::holdForGood();
}

bool namesADevice(const std::string &) {
    return false;
}

std::optional<std::string> absoluteName(const std::string &path) {
    if (path.starts_with('/'))
        return path;
    // getcwd() fails with ERANGE for a buffer too small: grow it until the
    // folder's name fits.
    std::string folder(256, '\0');
    while (getcwd(folder.data(), folder.size()) == nullptr) {
        if (errno != ERANGE)
            return std::nullopt;
        folder.resize(folder.size() * 2);
    }
    folder.resize(folder.find('\0'));
    return folder + (folder.ends_with('/') ? "" : "/") + path;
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
