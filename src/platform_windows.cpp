// The Windows half of the platform unit. Files are the C runtime's file
// descriptors, so text mode comes from the runtime exactly as it does for
// the standard streams; names arrive as UTF-16 and are kept as UTF-8.
#include "interruptions.hpp"
#include "platform.hpp"

#include <algorithm>
#include <climits>
#include <utility>

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>
// windows.h must come first.
#include <shellapi.h>

namespace corvane::platform {
namespace {

// Encodes UTF-16 as UTF-8. A lone surrogate is encoded as the three bytes
// it would have as a character; UTF-8 forbids them, so a name holding one
// is refused when it is opened, instead of opening a look-alike.
std::string toUtf8(const wchar_t *text) {
    std::string bytes;
    for (; *text != L'\0'; ++text) {
        std::uint32_t code = static_cast<std::uint16_t>(*text);
        const auto next = static_cast<std::uint16_t>(text[1]);
        if (code >= 0xD800 && code <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
            code = 0x10000 + ((code - 0xD800) << 10) + (next - 0xDC00);
            ++text;
        }
        if (code < 0x80) {
            bytes += static_cast<char>(code);
        } else if (code < 0x800) {
            bytes += static_cast<char>(0xC0 | (code >> 6));
            bytes += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            bytes += static_cast<char>(0xE0 | (code >> 12));
            bytes += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            bytes += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            bytes += static_cast<char>(0xF0 | (code >> 18));
            bytes += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            bytes += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            bytes += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return bytes;
}

constexpr wchar_t replacementCharacter = 0xFFFD;

// The wide form of a UTF-8 file name, or nothing when the name cannot be
// trusted: bytes that are not UTF-8, a zero byte that would cut it short,
// or U+FFFD, which a lossy conversion on the way to the tool put in place
// of a character it could not carry, so that the name may not be the one
// the caller meant.
std::optional<std::wstring> toWide(const std::string &text) {
    if (text.empty() || text.size() > INT_MAX)
        return std::nullopt;
    const int size = static_cast<int>(text.size());
    const int length =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
    if (length <= 0)
        return std::nullopt;
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(), length);
    if (wide.find_first_of(std::wstring{L'\0', replacementCharacter}) != std::wstring::npos)
        return std::nullopt;
    return wide;
}

int openWide(const std::string &path, int flags, int sharing) {
    const auto wide = toWide(path);
    if (!wide)
        return -1;
    return _wsopen(wide->c_str(), flags | _O_TEXT | _O_NOINHERIT, sharing, _S_IREAD | _S_IWRITE);
}

std::optional<FileIdentity> identityOfHandle(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION information;
    if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &information))
        return std::nullopt;
    return FileIdentity{information.dwVolumeSerialNumber,
                        (std::uint64_t{information.nFileIndexHigh} << 32) |
                            information.nFileIndexLow};
}

} // namespace

// Denying writers matters beyond a busy template: Wine reports each drive
// letter's own volume serial number, so a second name of the input on
// another drive has another identity, but it still cannot be opened for
// writing.
File File::openForReading(const std::string &path) {
    return File(openWide(path, _O_RDONLY, _SH_DENYWR));
}

File File::openForWriting(const std::string &path) {
    return File(openWide(path, _O_WRONLY | _O_CREAT, _SH_DENYNO));
}

FileKind File::kind() const {
    struct _stat64 status;
    if (_fstat64(descriptor_, &status) != 0)
        return FileKind::other;
    if ((status.st_mode & _S_IFMT) == _S_IFREG)
        return FileKind::regular;
    if ((status.st_mode & _S_IFMT) == _S_IFDIR)
        return FileKind::directory;
    return FileKind::other;
}

std::optional<std::uint64_t> File::size() const {
    struct _stat64 status;
    if (_fstat64(descriptor_, &status) != 0 || (status.st_mode & _S_IFMT) != _S_IFREG)
        return std::nullopt;
    return static_cast<std::uint64_t>(status.st_size);
}

std::optional<FileIdentity> File::identity() const {
    return identityOfHandle(reinterpret_cast<HANDLE>(_get_osfhandle(descriptor_)));
}

// An output that is already empty is left as it is, as on POSIX.
bool File::truncate() {
    struct _stat64 status;
    if (_fstat64(descriptor_, &status) != 0)
        return false;
    return (status.st_mode & _S_IFMT) != _S_IFREG || status.st_size == 0 ||
           _chsize_s(descriptor_, 0) == 0;
}

std::ptrdiff_t File::read(char *buffer, std::size_t size) {
    return _read(descriptor_, buffer, static_cast<unsigned>(std::min<std::size_t>(size, INT_MAX)));
}

std::ptrdiff_t File::writeSome(const char *data, std::size_t size) {
    return _write(descriptor_, data, static_cast<unsigned>(std::min<std::size_t>(size, INT_MAX)));
}

bool File::setPermissions(unsigned) {
    return true;
}

bool File::closeDescriptor(int descriptor) {
    return _close(descriptor) == 0;
}

namespace {

NameProblem problemOf(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return NameProblem::missing;
    case ERROR_ACCESS_DENIED:
        return NameProblem::refused;
    case ERROR_CANT_RESOLVE_FILENAME:
        return NameProblem::loop;
    case ERROR_DIRECTORY:
        return NameProblem::notAFolder;
    case ERROR_FILENAME_EXCED_RANGE:
        return NameProblem::tooLong;
    case ERROR_TOO_MANY_OPEN_FILES:
        return NameProblem::noDescriptors;
    default:
        return NameProblem::other;
    }
}

// Asking for the attributes alone is never refused for sharing, so the
// name of an input that keeps writers out can be told too.
NameLookup lookUpWide(const std::wstring &wide, DWORD flags) {
    const HANDLE handle = CreateFileW(
        wide.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return {std::nullopt, problemOf(GetLastError())};
    // A device such as NUL has no identity of its own; it is simply not a
    // regular file.
    NameLookup lookup{std::nullopt, NameProblem::other};
    BY_HANDLE_FILE_INFORMATION information;
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        lookup = {NameStatus{FileKind::other, FileIdentity{}, 0}, NameProblem::none};
    } else if (const auto identity = identityOfHandle(handle);
               identity && GetFileInformationByHandle(handle, &information)) {
        const FileKind kind =
            (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)       ? FileKind::directory
            : (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? FileKind::other
                                                                            : FileKind::regular;
        lookup = {NameStatus{kind, *identity, 0}, NameProblem::none};
    }
    CloseHandle(handle);
    return lookup;
}

std::string lastNameOf(const std::string &path) {
    const auto separator = path.find_last_of("/\\:");
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

// Only a name that is a reparse point is looked into; the final path of
// the file it leads to comes from the file itself. A link whose target is
// missing cannot be opened, so Windows cannot tell where it would lead.
std::optional<std::string> resolveLinks(const std::string &path) {
    const auto wide = toWide(path);
    if (!wide)
        return path;
    const DWORD attributes = GetFileAttributesW(wide->c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return path;
    const HANDLE handle = CreateFileW(wide->c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return std::nullopt;
    std::wstring final(MAX_PATH, L'\0');
    DWORD length = GetFinalPathNameByHandleW(handle, final.data(), static_cast<DWORD>(final.size()),
                                             FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length >= final.size()) {
        final.resize(length + 1);
        length = GetFinalPathNameByHandleW(handle, final.data(), static_cast<DWORD>(final.size()),
                                           FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    }
    CloseHandle(handle);
    if (length == 0 || length >= final.size())
        return std::nullopt;
    final.resize(length);
    return toUtf8(final.c_str());
}

} // namespace

NameProblem problemOfLastCall() {
    return problemOf(GetLastError());
}

NameLookup lookUpName(const std::string &path) {
    const auto wide = toWide(path);
    if (!wide)
        return {std::nullopt, NameProblem::other};
    return lookUpWide(*wide, 0);
}

std::optional<NameStatus> statusOfName(const std::string &path) {
    return lookUpName(path).status;
}

OutputFolder::OutputFolder(const std::string &outputPath)
    : outputName_(lastNameOf(outputPath)),
      folderPrefix_(outputPath.substr(0, outputPath.size() - outputName_.size())) {
    if (auto wide = toWide(outputPath))
        widePath_ = std::move(*wide);
    else
        problem_ = NameProblem::other;
}

// A last name longer than 255 UTF-16 units fits no file system Windows
// writes to (NTFS, ReFS, FAT and exFAT alike); a path too long as a whole,
// or a name Windows cannot take at all, is refused when asked about.
OutputFolder OutputFolder::ofLinkTarget(const std::string &outputPath) {
    const auto target = resolveLinks(outputPath);
    OutputFolder folder(target ? *target : outputPath);
    if (!target) {
        folder.problem_ = NameProblem::loop;
        return folder;
    }
    if (folder.problem_ != NameProblem::none)
        return folder;
    const auto lastName = toWide(folder.outputName_);
    if (!lastName || lastName->size() > 255) {
        folder.problem_ = lastName ? NameProblem::tooLong : NameProblem::other;
        return folder;
    }
    if (GetFileAttributesW(folder.widePath_.c_str()) == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILENAME_EXCED_RANGE || error == ERROR_INVALID_NAME)
            folder.problem_ =
                error == ERROR_INVALID_NAME ? NameProblem::other : NameProblem::tooLong;
        else if (error == ERROR_PATH_NOT_FOUND)
            folder.problem_ = NameProblem::missing;
    }
    return folder;
}

OutputFolder::OutputFolder(OutputFolder &&other) noexcept
    : outputName_(std::move(other.outputName_)), folderPrefix_(std::move(other.folderPrefix_)),
      widePath_(std::move(other.widePath_)), problem_(other.problem_) {}

OutputFolder::~OutputFolder() = default;

bool OutputFolder::isOpen() const {
    return problem_ == NameProblem::none;
}

std::optional<FileIdentity> OutputFolder::identity() const {
    const auto wide = toWide(folderPrefix_.empty() ? "." : folderPrefix_);
    if (!wide)
        return std::nullopt;
    const auto lookup = lookUpWide(*wide, 0);
    return lookup.status ? std::optional(lookup.status->identity) : std::nullopt;
}

NameLookup OutputFolder::outputStatus() const {
    if (widePath_.empty())
        return {std::nullopt, problem_};
    return lookUpWide(widePath_, FILE_FLAG_OPEN_REPARSE_POINT);
}

// The name is opened as itself, not followed if it is a reparse point, and
// the file is removed through that same handle once it is known to be the
// output: nothing can take its place in between.
bool OutputFolder::removeIfStill(const FileIdentity &identity) noexcept {
    if (widePath_.empty())
        return false;
    const HANDLE handle =
        CreateFileW(widePath_.c_str(), DELETE | FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION information;
    const bool regular =
        GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &information) &&
        !(information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    const bool removed =
        regular && identityOfHandle(handle) == identity &&
        SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition);
    CloseHandle(handle);
    return removed;
}

File OutputFolder::openOutputBytes() const {
    const auto wide = toWide(folderPrefix_ + outputName_);
    if (!wide)
        return File(-1);
    return File(_wsopen(wide->c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT, _SH_DENYWR));
}

// Opened with the handle's own sharing, so that the name can be removed
// while the file is open: an interruption removes it from another thread.
File OutputFolder::createNew(const std::string &name) const {
    const auto wide = toWide(folderPrefix_ + name);
    if (!wide)
        return File(-1);
    const HANDLE handle =
        CreateFileW(wide->c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return File(-1);
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_TEXT);
    if (descriptor < 0)
        CloseHandle(handle);
    return File(descriptor);
}

// Windows has no file without a name that can be given one later: the
// step's file is named from the start.
File OutputFolder::createUnnamed() const {
    return File(-1);
}

bool OutputFolder::giveName(const File &, const std::string &) const {
    return false;
}

// The step's file is written in text mode; its bytes on disk are read by
// its name, which it has from the start.
File OutputFolder::readBack(const File &, const std::string &name) const {
    const auto wide = toWide(folderPrefix_ + name);
    if (!wide)
        return File(-1);
    return File(_wsopen(wide->c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT, _SH_DENYNO));
}

RenameOutcome OutputFolder::replaceOutputWith(const std::string &name) const {
    const auto wideFrom = toWide(folderPrefix_ + name);
    if (wideFrom && !widePath_.empty() &&
        MoveFileExW(wideFrom->c_str(), widePath_.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return RenameOutcome::done;
    const DWORD error = GetLastError();
    if (error == ERROR_FILENAME_EXCED_RANGE || error == ERROR_INVALID_NAME)
        return RenameOutcome::nameTooLong;
    // A file system beneath Windows' own limits (Wine's, over a POSIX one)
    // says only "not found" of a name it cannot hold: with the step's file
    // and its folder still standing, the name is what it refused.
    if ((error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) && wideFrom &&
        GetFileAttributesW(wideFrom->c_str()) != INVALID_FILE_ATTRIBUTES)
        return RenameOutcome::nameTooLong;
    return RenameOutcome::failed;
}

bool OutputFolder::remove(const std::string &name) const {
    const auto wide = toWide(folderPrefix_ + name);
    return wide && DeleteFileW(wide->c_str());
}

bool OutputFolder::holds(const std::string &name) const {
    const auto wide = toWide(folderPrefix_ + name);
    return wide && GetFileAttributesW(wide->c_str()) != INVALID_FILE_ATTRIBUTES;
}

void OutputFolder::removeWhenInterrupted(const std::string &name) const {
    if (name.empty()) {
        interruptions::removeOnInterruption({});
    } else if (const auto wide = toWide(folderPrefix_ + name)) {
        interruptions::removeOnInterruption(*wide);
    }
}

void holdInterruptions() {
    interruptions::holdForGood();
}

// Windows itself says which names are its devices: their full path is the
// device's own, beginning \\.\ (CON, con.txt and c:\work\lpt1 alike).
bool namesADevice(const std::string &path) {
    const auto wide = toWide(path);
    if (!wide)
        return false;
    const DWORD length = GetFullPathNameW(wide->c_str(), 0, nullptr, nullptr);
    if (length == 0)
        return false;
    std::wstring full(length, L'\0');
    const DWORD written = GetFullPathNameW(wide->c_str(), length, full.data(), nullptr);
    return written > 0 && written < length && full.rfind(L"\\\\.\\", 0) == 0;
}

std::optional<std::string> absoluteName(const std::string &path) {
    const auto wide = toWide(path);
    if (!wide)
        return std::nullopt;
    const DWORD length = GetFullPathNameW(wide->c_str(), 0, nullptr, nullptr);
    if (length == 0)
        return std::nullopt;
    std::wstring full(length, L'\0');
    const DWORD written = GetFullPathNameW(wide->c_str(), length, full.data(), nullptr);
    if (written == 0 || written >= length)
        return std::nullopt;
    return toUtf8(full.c_str());
}

std::optional<FileIdentity> consoleFileIdentity(StandardStream stream) {
    // The C runtime's descriptors 1 and 2 are where the console text goes.
    const auto console =
        reinterpret_cast<HANDLE>(_get_osfhandle(stream == StandardStream::output ? 1 : 2));
    if (console == INVALID_HANDLE_VALUE || GetFileType(console) != FILE_TYPE_DISK)
        return std::nullopt;
    return identityOfHandle(console);
}

// Windows raises no signal for a closed pipe or a size limit: the write
// fails. The standard descriptors are left as the C runtime sets them up;
// a run with a standard stream missing is tested on POSIX only.
void prepareProcess() {}

std::vector<std::string> commandLineArguments(int argc, char *argv[]) {
    int count = 0;
    wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr)
        return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc)
                        : std::vector<std::string>{};
    std::vector<std::string> arguments;
    for (int i = 1; i < count; ++i)
        arguments.push_back(toUtf8(wide[i]));
    LocalFree(wide);
    return arguments;
}

} // namespace corvane::platform
