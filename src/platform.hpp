// What Corvane asks of the operating system beyond the standard library:
// files opened by name and told apart by what they are, a cut-short output
// removed by its own name only, the process set up so that a lost console
// or a size limit cannot kill a run, and the command line as UTF-8; for
// the build step also a file created beside the output and renamed onto
// it, and removed when the step is interrupted. The
// build compiles platform_posix.cpp or platform_windows.cpp; the rest of
// the tool sees only this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvane::platform {

// Which file an open file is: device and inode on POSIX, volume serial
// number and file index on Windows. Every name of one file, through a link
// or "./", gives the same identity.
struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t file = 0;
    friend bool operator==(const FileIdentity &, const FileIdentity &) = default;
};

enum class FileKind { regular, directory, other };

enum class StandardStream { output, error };

// What a name stands for once links are followed. The permissions are the
// POSIX mode bits, and 0 on Windows.
struct NameStatus {
    FileKind kind = FileKind::other;
    FileIdentity identity;
    unsigned permissions = 0;
};

// An open file, closed when it goes out of scope. On Windows it is in text
// mode: CR LF reads as LF, 0x1A ends the input, and LF is written as CR LF.
// Names are UTF-8 on Windows and bytes elsewhere.
class File {
  public:
    File(File &&other) noexcept;
    File(const File &) = delete;
    File &operator=(const File &) = delete;
    ~File();

    // On Windows nobody may write the file while it is read, so no other
    // name of it can be opened as the output.
    static File openForReading(const std::string &path);
    // Opens or creates the file without emptying it, so that it can be told
    // apart from the input before anything in it is lost. A new file gets
    // the mode any new file gets under the caller's umask.
    static File openForWriting(const std::string &path);
    // Standard output or standard error, borrowed: closing it leaves the
    // process's own descriptor open.
    static File standard(StandardStream stream);

    bool isOpen() const { return descriptor_ >= 0; }
    FileKind kind() const;
    std::optional<FileIdentity> identity() const;
    // The size of a regular file; nothing for any other kind.
    std::optional<std::uint64_t> size() const;
    // Empties a regular file that holds anything; any other kind of file,
    // and an empty one, has nothing to empty.
    bool truncate();
    // The number of bytes read, 0 at the end of the input, -1 on an error.
    std::ptrdiff_t read(char *buffer, std::size_t size);
    bool writeAll(const char *data, std::size_t size);
    // Gives the file these POSIX mode bits; Windows has none to give.
    bool setPermissions(unsigned permissions);
    bool close();

  private:
    friend class OutputFolder;
    explicit File(int descriptor, bool owned = true) : descriptor_(descriptor), owned_(owned) {}
    // One write call: the number of bytes written, or -1 on an error.
    std::ptrdiff_t writeSome(const char *data, std::size_t size);
    static bool closeDescriptor(int descriptor);
    int descriptor_ = -1;
    bool owned_ = true;
};

// Why a name could not be looked at or followed, as the system answered.
enum class NameProblem {
    none,
    missing,       // nothing stands at the name (ENOENT)
    refused,       // the system refused (EACCES, EPERM): a protected link or a closed folder
    loop,          // too many links (ELOOP)
    notAFolder,    // a part of the path is no folder (ENOTDIR)
    tooLong,       // the name, or one part of it, is too long (ENAMETOOLONG)
    noDescriptors, // the process or the system has no file descriptor left
    other,
};

// Why the last system call of this thread that failed did, as a name's
// problem.
NameProblem problemOfLastCall();

// What a name stands for, links followed as the system follows them when
// it opens the name, or why it cannot be told. Asking never opens the file
// for reading or writing, so it answers for an input that Windows keeps
// from writers too.
struct NameLookup {
    std::optional<NameStatus> status;
    NameProblem problem = NameProblem::none;
};
NameLookup lookUpName(const std::string &path);

// What the name stands for, or nothing when no file there can be looked
// at.
std::optional<NameStatus> statusOfName(const std::string &path);

// What renaming the step's file onto the output gave: done, refused by a
// sticky folder's rule, refused for a name its file system cannot hold
// (which only the rename may tell, as Windows over another file system
// does), or failed.
enum class RenameOutcome { done, refusedBySticky, nameTooLong, failed };

// The folder that holds an output's last name, opened once, and that name.
//
// Corvane's output: the folder of the name as written, taken before the
// output is opened, so that removing a cut-short output later needs no
// memory and cannot be redirected.
//
// The build step's output: the folder of the file the name finally leads
// to, links followed one at a time, each relative to the folder it stands
// in (so no joined path grows past the system's limit), and the last name
// there, which may not exist yet. The step's own file is created, read,
// put in the output's place and removed relative to this folder. (Windows
// refuses to rename a folder that holds an open file, and works by path.)
class OutputFolder {
  public:
    explicit OutputFolder(const std::string &outputPath);
    // The folder of the file the name leads to, links followed; problem()
    // says why there is none.
    static OutputFolder ofLinkTarget(const std::string &outputPath);
    OutputFolder(OutputFolder &&other) noexcept;
    OutputFolder(const OutputFolder &) = delete;
    OutputFolder &operator=(const OutputFolder &) = delete;
    ~OutputFolder();

    bool isOpen() const;
    NameProblem problem() const { return problem_; }
    // The folder's own identity, to tell whether a name still leads here.
    std::optional<FileIdentity> identity() const;
    const std::string &lastName() const { return outputName_; }
    // The folder as a name, with a "/" at its end, empty for the current
    // folder: the name as given and the texts of the links on the way
    // joined, which nothing has checked; compare identity() with the
    // identity of what it names before saying where the output is.
    const std::string &folderName() const { return folderPrefix_; }
    // What the last name stands for itself, a link not followed, or why it
    // cannot be told (NameProblem::missing when nothing stands there).
    NameLookup outputStatus() const;

    // Removes the name only when it is itself the regular file with this
    // identity: a symbolic link (and what it names), a device, a pipe, a
    // folder or a file put there by someone else is left alone. Allocates
    // nothing.
    bool removeIfStill(const FileIdentity &identity) noexcept;

    // Opens the output to read its bytes as they are, with no text mode,
    // never through a link.
    File openOutputBytes() const;
    // Creates a file of this name in the folder where no name stood, a
    // link included, so nothing that stood there is written through; it
    // takes the umask's mode. It can be read back (readBack()).
    File createNew(const std::string &name) const;
    // Creates a file of no name in the folder, which vanishes with the
    // process however it ends, SIGKILL included, until it is given a name;
    // an unopened file where the system or the file system has none, or
    // where the system's names of open files cannot be trusted.
    File createUnnamed() const;
    // Gives a file of no name made here this name, where no name stood; the
    // name is kept only when it is found to stand for that very file.
    bool giveName(const File &file, const std::string &name) const;
    // A file to read the step's file from its first byte, as it is on disk
    // (no text mode), whether or not it has a name yet.
    File readBack(const File &file, const std::string &name) const;
    // Puts the named file in the output's place, replacing whatever the
    // output's name stood for, in one step that readers never see half
    // done; the rename alone decides whether it is allowed.
    RenameOutcome replaceOutputWith(const std::string &name) const;
    bool remove(const std::string &name) const;
    // Whether a name of this folder stands for anything.
    bool holds(const std::string &name) const;
    // The name of this folder to remove when the process is interrupted
    // before it ends by itself; an empty name stops it. The folder
    // outlives the name.
    void removeWhenInterrupted(const std::string &name) const;

  private:
    OutputFolder() = default;
    // POSIX holds the folder open; Windows works by the folder's path as a
    // prefix, and the whole wide path for the removal; both keep the prefix.
    int folder_ = -1;
    std::string outputName_;
    std::string folderPrefix_;
    std::wstring widePath_;
    NameProblem problem_ = NameProblem::none;
};

// From here to the end of the process no interruption ends it: the run
// ends by its own status. Called just before the step's commit point, so
// that a run either ends by the interruption with nothing changed or
// reports what it did.
void holdInterruptions();

// Whether the name is one of the system's devices rather than a file's
// (Windows' CON, NUL, LPT1 and their kind, with any extension, in any
// folder); no name is on POSIX, where a device is a file like any other.
bool namesADevice(const std::string &path);

// The identity of the regular file that standard output (or standard
// error) writes to, or nothing when it is a terminal, a pipe or any other
// kind of file.
std::optional<FileIdentity> consoleFileIdentity(StandardStream stream = StandardStream::output);

// Lets a closed pipe or a file size limit fail a write instead of killing
// the process, and opens the standard descriptors that the caller left
// closed, so that no file of the run can take the console's place.
void prepareProcess();

// The name as an absolute one, made from the current folder without
// following any link (a map of lines names its files as text); nothing
// when the current folder cannot be told.
std::optional<std::string> absoluteName(const std::string &path);

// The arguments after the program's name. On Windows they come from the
// wide command line as UTF-8, whatever the code page; a name that has no
// UTF-8 form keeps bytes that no file name can have, so it fails to open.
std::vector<std::string> commandLineArguments(int argc, char *argv[]);

} // namespace corvane::platform
