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

// Where the output's name stands, taken before the output is opened so
// that removing a cut-short output later needs no memory and cannot be
// redirected: on POSIX the opened parent folder and the last name in it,
// on Windows the wide path.
class OutputPlace {
  public:
    explicit OutputPlace(const std::string &path);
    OutputPlace(const OutputPlace &) = delete;
    OutputPlace &operator=(const OutputPlace &) = delete;
    ~OutputPlace();

    // Removes the name only when it is itself the regular file with this
    // identity: a symbolic link (and what it names), a device, a pipe, a
    // folder or a file put there by someone else is left alone.
    bool removeIfStill(const FileIdentity &identity) noexcept;

  private:
    // POSIX holds the folder open and the last name in it; Windows holds
    // the whole path in its wide form, ready for the call.
    int folder_ = -1;
    std::string name_;
    std::wstring widePath_;
};

// What the name stands for, or nothing when no file there can be looked
// at. Asking never opens the file for reading or writing, so it answers
// for an input that Windows keeps from writers too.
std::optional<NameStatus> statusOfName(const std::string &path);

// The file a name finally stands for when its last name is a symbolic
// link, followed link by link as a lock file's is: a link's target may be
// missing (a file to create there), and the path is returned as it is when
// it is no link. Nothing when the links loop or cannot be read.
std::optional<std::string> resolveLinks(const std::string &path);

// The folder of an output, opened once, and the output's last name in it.
// The build step's own file is created, read, put in the output's place
// and removed relative to this folder, so that the folder renamed or
// swapped for a link meanwhile cannot send any of it elsewhere. (Windows
// refuses to rename a folder that holds an open file, and works by path.)
class OutputFolder {
  public:
    explicit OutputFolder(const std::string &outputPath);
    OutputFolder(const OutputFolder &) = delete;
    OutputFolder &operator=(const OutputFolder &) = delete;
    ~OutputFolder();

    // What the output's name stands for, links followed.
    std::optional<NameStatus> outputStatus() const;
    // Whether the output may be replaced by a file of this process's: not
    // in a sticky folder (as /tmp is) where both the output and the folder
    // belong to another user, which only the owner or root may rename over.
    bool mayReplaceOutput() const;
    // Opens the output to read its bytes as they are, with no text mode.
    File openOutputBytes() const;
    // Creates a file of this name in the folder where no name stood, a
    // link included, so nothing that stood there is written through; it
    // takes the umask's mode.
    File createNew(const std::string &name) const;
    // Creates a file of no name in the folder, which vanishes with the
    // process however it ends, SIGKILL included, until it is given a name;
    // an unopened file where the system or the file system has none.
    File createUnnamed() const;
    // Gives a file of no name made here this name, where no name stood.
    bool giveName(const File &file, const std::string &name) const;
    // Opens a file of the folder to read its bytes as they are.
    File openBytes(const std::string &name) const;
    // Puts the named file in the output's place, replacing whatever the
    // output's name stood for, in one step that readers never see half
    // done.
    bool replaceOutputWith(const std::string &name) const;
    bool remove(const std::string &name) const;
    // Whether a name of this folder stands for anything.
    bool holds(const std::string &name) const;
    // The name of this folder to remove when the process is interrupted
    // (by any signal whose default ends it and that can be caught, SIGKILL
    // being the one that cannot; Ctrl-C, Ctrl-Break or a closed console on
    // Windows) before it ends by itself; an empty name stops it. A signal
    // that the caller set to be ignored stays ignored. The folder outlives
    // the name.
    void removeWhenInterrupted(const std::string &name) const;

  private:
    // POSIX holds the folder open; Windows the folder's path as a prefix.
    int folder_ = -1;
    std::string outputName_;
    std::string folderPrefix_;
    // The names the interruption handler is given live as long as the
    // folder, so it never sees one freed.
    mutable std::string interruptionName_;
    mutable std::wstring wideInterruptionName_;
};

// From here to the end of the process no interruption ends it: the run
// ends by its own status. Called just before the step's commit point, so
// that a run either ends by the interruption with nothing changed or
// reports what it did.
void holdInterruptions();

// Whether a file can stand at this name at all: false when the name is
// longer than its file system allows, which no later step could mend.
bool nameCanStand(const std::string &path);

// The identity of the regular file that standard output (or standard
// error) writes to, or nothing when it is a terminal, a pipe or any other
// kind of file.
std::optional<FileIdentity> consoleFileIdentity(StandardStream stream = StandardStream::output);

// Lets a closed pipe or a file size limit fail a write instead of killing
// the process, and opens the standard descriptors that the caller left
// closed, so that no file of the run can take the console's place.
void prepareProcess();

// The arguments after the program's name. On Windows they come from the
// wide command line as UTF-8, whatever the code page; a name that has no
// UTF-8 form keeps bytes that no file name can have, so it fails to open.
std::vector<std::string> commandLineArguments(int argc, char *argv[]);

} // namespace corvane::platform
