// Runs in which a tool that trusted names, signals or memory would lose
// data: one file under two names, one pipe at both ends, names outside the
// code page, a console or an output that goes away, a size limit, a line
// beyond memory. Each checks the status, the console and the files.
#include "tool_run.hpp"

#include <ctime>
#include <iterator>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using namespace corvane_test;

fs::path utf8Path(const std::string &name) {
    return fs::path(std::u8string(name.begin(), name.end()));
}

// A fenced block followed by enough lines to fill any pipe or small limit.
std::string longInput() {
    std::string input = "/*\nANCHOR\n*/\n";
    for (int i = 0; i < 20000; ++i)
        input += "line " + std::to_string(i) + "\n";
    return input;
}

#ifdef _WIN32
// The same file through Wine's Z: drive, which maps the host's root, or
// nothing on a Windows without it.
std::string throughAnotherDrive(const fs::path &path) {
    using UnixName = char *(__cdecl *)(const wchar_t *);
    const auto unixName = reinterpret_cast<UnixName>(reinterpret_cast<void *>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (unixName == nullptr)
        return {};
    char *name = unixName(fs::absolute(path).wstring().c_str());
    if (name == nullptr)
        return {};
    const std::string spelled = hostPath(name);
    HeapFree(GetProcessHeap(), 0, name);
    return spelled;
}
#else
enum class WriterEnd { closes, staysOpen };

// A peer that opens the pipe for writing, writes the text, and then closes
// its end or holds it open until the test is done.
Peer pipeWriter(const fs::path &pipe, const std::string &text, WriterEnd end) {
    return Peer([&pipe, &text, end] {
        const int fd = open(pipe.c_str(), O_WRONLY);
        if (fd < 0 || write(fd, text.data(), text.size()) < 0)
            _exit(1);
        if (end == WriterEnd::closes)
            close(fd);
    });
}
#endif

// Shows that the input is never emptied by naming it as the output too. On
// Windows the input is open to readers only, so no other name of it opens
// for writing: that covers a second drive letter, which under Wine gives
// the file another identity.
TEST_F(EndToEnd, OneFileUnderTwoNamesIsNeverEmptied) {
    const std::string input = "/*\nANCHOR\n*/\n";
    writeFile(dir / "in.txt", input);
    std::error_code linkError;
    fs::create_hard_link(dir / "in.txt", dir / "hardlink.txt", linkError);
    ASSERT_FALSE(linkError) << linkError.message();
    const std::string sameFile = "Input and output must be different files\n";
    struct Names {
        std::string input, output, refusal;
    };
    std::vector<Names> names = {{"in.txt", "in.txt", sameFile},
                                {"in.txt", "./in.txt", sameFile},
                                {"in.txt", "hardlink.txt", sameFile}};
    // Creating a symbolic link may need rights a Windows user lacks.
    fs::create_symlink("in.txt", dir / "symlink.txt", linkError);
    if (!linkError)
        names.push_back({"in.txt", "symlink.txt", sameFile});
#ifdef _WIN32
    // Another drive letter for the same folder exists under Wine only.
    // A folder beside the test program is outside drive C:, so Wine gives
    // a hard link there the volume serial number of drive Z:.
    std::wstring program(MAX_PATH, L'\0');
    program.resize(GetModuleFileNameW(nullptr, program.data(), MAX_PATH));
    const fs::path zFolder = fs::path(program).parent_path() / dir.filename();
    struct Remover {
        fs::path folder;
        ~Remover() { fs::remove_all(folder); }
    } removeZFolder{zFolder};
    // A hard link reachable through drive Z: alone has that drive's volume
    // serial number, so it is not known to be the input; it is still kept
    // out.
    const std::string keptOut = "Couldn't open file for writing";
    if (const auto otherDrive = throughAnotherDrive(dir / "in.txt"); !otherDrive.empty()) {
        names.push_back({"in.txt", otherDrive, sameFile});
        fs::create_directory(zFolder);
        fs::create_hard_link(dir / "in.txt", zFolder / "link.txt", linkError);
        ASSERT_FALSE(linkError) << linkError.message();
        const std::string zLink = throughAnotherDrive(zFolder / "link.txt");
        names.push_back({"in.txt", zLink, keptOut});
        names.push_back({zLink, "in.txt", keptOut});
    }
#endif
    for (const auto &[inputName, outputName, refusal] : names) {
        SCOPED_TRACE(inputName + " " + outputName);
        const auto run = corvane({inputName, "/*", "*/", "ANCHOR", outputName});
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.console,
                  platformText(echo(inputName, "/*", "*/", "ANCHOR", outputName) + refusal));
        EXPECT_EQ(readFile(dir / "in.txt"), input);
    }
}

// Shows that names, markers and anchor outside any legacy code page are
// taken as UTF-8 and open the files they name, not look-alikes. On Windows
// this holds for a build without the UTF-8 manifest too, as on a Windows
// that ignores it.
TEST_F(EndToEnd, NamesOutsideTheCodePageOpenTheRightFiles) {
    // U+1D49C stands outside the Basic Multilingual Plane: two UTF-16 units.
    const std::string input = "\u6a21\u677f.txt", output = "\u03b1\U0001D49C.txt";
    const std::string opening = "\u00ab", closing = "\u00bb", anchor = "\u00c9CH\u00c9ANCE";
    writeFile(dir / utf8Path(input), opening + "\nt = " + anchor + ";\n" + closing);
    writeFile(dir / "a.txt", "keep\n");
    std::vector<std::string> tools = {toolUnderTest()};
#ifdef CORVANE_EXE_WITHOUT_MANIFEST
    tools.push_back(CORVANE_EXE_WITHOUT_MANIFEST);
#endif
    for (const auto &tool : tools) {
        SCOPED_TRACE(tool);
        const auto before = std::time(nullptr);
        const auto run = runTool(tool, {input, opening, closing, anchor, output});
        const auto after = std::time(nullptr);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.console,
                  platformText(echo(input, opening, closing, anchor, output) + blockProgress));
        EXPECT_TRUE(
            stampedBetween(readFile(dir / utf8Path(output)), "t = @STAMP@;\n", before, after));
        EXPECT_EQ(readFile(dir / "a.txt"), "keep\n");
        fs::remove(dir / utf8Path(output));
    }
}

#ifdef _WIN32
// Lone surrogates exist in Windows' UTF-16 names only.
// Shows that a name with no UTF-8 form is refused, not replaced by another.
TEST_F(EndToEnd, ANameWithoutAUtf8FormIsRefused) {
    writeFile(dir / "in.txt", "/*\nANCHOR\n*/\n");
    const std::string loneSurrogate = "\xed\xa0\x80.txt";
    const auto run = corvane({"in.txt", "/*", "*/", "ANCHOR", loneSurrogate});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.console, platformText(echo("in.txt", "/*", "*/", "ANCHOR", loneSurrogate) +
                                        "Couldn't open file for writing"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

// U+FFFD in a name means a conversion on the way lost a character, as the
// byte 0xFF does when it passes through a code page.
// Shows that such a name is refused, not taken for the file it now spells.
TEST_F(EndToEnd, ANameDamagedOnTheWayIsRefused) {
    const std::string damaged = "\ufffd.txt";
    writeFile(dir / "in.txt", "/*\nANCHOR\n*/\n");
    writeFile(dir / utf8Path(damaged), "/*\nkeep\n*/\n");
    const struct {
        std::string input, output;
        int status;
        std::string message;
    } cases[] = {
        {damaged, "out.txt", 1, "Invalid filename or could not read from disk."},
        {"in.txt", damaged, 2, "Couldn't open file for writing"},
        {"in.txt", "\ufffd.new", 2, "Couldn't open file for writing"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status);
        const auto run = corvane({c.input, "/*", "*/", "ANCHOR", c.output});
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.console,
                  platformText(echo(c.input, "/*", "*/", "ANCHOR", c.output)) + c.message);
    }
    EXPECT_EQ(readFile(dir / utf8Path(damaged)), "/*\nkeep\n*/\n");
    EXPECT_FALSE(fs::exists(dir / "out.txt"));
    EXPECT_FALSE(fs::exists(dir / utf8Path("\ufffd.new")));
}
#endif

// Shows that a console that cannot be written neither stops the run nor
// changes its status: the output is written whole.
TEST_F(EndToEnd, ALostConsoleNeverCutsTheOutput) {
    std::vector<Console> consoles = {Console::closedPipe};
#ifdef __linux__
    // /dev/full is Linux's.
    consoles.push_back(Console::full);
#endif
#ifndef _WIN32
    // Closing standard output is shown on POSIX only.
    consoles.push_back(Console::closed);
#endif
    const std::string input = longInput();
    std::string expected = input.substr(input.find("*/\n") + 3) + "\n";
    expected.insert(0, "@STAMP@\n");
    for (const auto console : consoles) {
        SCOPED_TRACE(static_cast<int>(console));
        const auto before = std::time(nullptr);
        const auto run = rewrite(input, ProcessSetup().withConsole(console));
        const auto after = std::time(nullptr);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.console, "");
        EXPECT_TRUE(stampedBetween(readFile(dir / "out.txt"), expected, before, after));
    }
}

#ifndef _WIN32
// FIFOs, signals and resource limits are POSIX's.

// Shows that one pipe named as input and output is refused instead of
// reading back its own output for ever.
TEST_F(EndToEnd, OnePipeAsInputAndOutputIsRefused) {
    const fs::path pipe = dir / "pipe";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const Peer writer = pipeWriter(pipe, "/*\nANCHOR\n*/\n", WriterEnd::staysOpen);
    const auto run =
        corvane({"pipe", "/*", "*/", "ANCHOR", "pipe"}, ProcessSetup().withTimeout(20));
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.console, echo("pipe", "/*", "*/", "ANCHOR", "pipe") +
                               "Input and output must be different files\n");
}

// Shows that an output pipe whose reader goes away is a write error that
// the build sees, and that the pipe itself is never removed.
TEST_F(EndToEnd, AnOutputPipeWithoutReaderGivesStatus6) {
    const fs::path pipe = dir / "out.pipe";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const Peer reader([&] {
        const int fd = open(pipe.c_str(), O_RDONLY);
        char first[16];
        if (fd < 0 || read(fd, first, sizeof first) < 0)
            _exit(1);
        close(fd);
    });
    writeFile(dir / "in.txt", longInput());
    const auto run =
        corvane({"in.txt", "/*", "*/", "ANCHOR", "out.pipe"}, ProcessSetup().withTimeout(20));
    EXPECT_EQ(run.status, 6);
    EXPECT_EQ(run.console, echo("in.txt", "/*", "*/", "ANCHOR", "out.pipe") + blockProgress +
                               "Couldn't write output file\n");
    EXPECT_TRUE(fs::is_fifo(pipe));
}

// Shows that a file size limit ends the run with status 6 and removes the
// cut-short output, instead of a kill by SIGXFSZ that leaves it behind, and
// that removal never takes a symbolic link or what it names, in the
// output's folder or in another.
TEST_F(EndToEnd, AFileSizeLimitGivesStatus6AndRemovesTheOutput) {
    writeFile(dir / "in.txt", longInput());
    writeFile(dir / "target.txt", "old\n");
    fs::create_symlink("target.txt", dir / "link.txt");
    fs::create_directory(dir / "sub");
    fs::create_symlink("../target.txt", dir / "sub" / "link.txt");
    struct Case {
        std::string output;
        fs::path removed; // the output's own name, gone after the run
        fs::path kept;    // a file of the same last name elsewhere, kept
    };
    std::vector<Case> cases = {
        {"out.txt", dir / "out.txt", {}},
        // The name is removed in its own folder, not in the working folder.
        {"sub/out.txt", dir / "sub" / "out.txt", dir / "out.txt"},
        {"link.txt", {}, {}},
        {"sub/link.txt", {}, {}},
    };
    // Only root may write directly in the root folder.
    const fs::path inRoot = fs::path("/") / (dir.filename().string() + ".txt");
    if (geteuid() == 0)
        cases.push_back({inRoot.string(), inRoot, dir / inRoot.filename()});
    for (const auto &c : cases) {
        SCOPED_TRACE(c.output);
        if (!c.kept.empty())
            writeFile(c.kept, "keep\n");
        const auto run = corvane({"in.txt", "/*", "*/", "ANCHOR", c.output},
                                 ProcessSetup().withLimit(RLIMIT_FSIZE, 64 * 1024));
        EXPECT_EQ(run.status, 6);
        EXPECT_EQ(run.console, echo("in.txt", "/*", "*/", "ANCHOR", c.output) + blockProgress +
                                   "Couldn't write output file\n");
        if (!c.removed.empty()) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(c.removed)));
        }
        if (!c.kept.empty()) {
            EXPECT_EQ(readFile(c.kept), "keep\n");
            fs::remove(c.kept);
        }
    }
    fs::remove(inRoot);
    EXPECT_TRUE(fs::is_symlink(dir / "link.txt"));
    EXPECT_TRUE(fs::is_symlink(dir / "sub" / "link.txt"));
    EXPECT_TRUE(fs::is_regular_file(dir / "target.txt"));
}

// Shows that a cut-short output is removed from a folder that may be
// written but not read, as a drop folder is. Root reads every folder, so
// as root the tool runs as nobody.
TEST_F(EndToEnd, ACutShortOutputIsRemovedFromAFolderThatCannotBeRead) {
    writeFile(dir / "in.txt", longInput());
    fs::create_directory(dir / "drop");
    auto setup = ProcessSetup().withLimit(RLIMIT_FSIZE, 64 * 1024);
    std::string tool = toolUnderTest();
    if (geteuid() == 0) {
        constexpr unsigned nobody = 65534;
        ASSERT_EQ(chown((dir / "drop").c_str(), nobody, nobody), 0);
        setup = setup.withUser(nobody);
        tool = copyRunnableBy(tool, nobody);
        if (tool.empty())
            GTEST_SKIP() << "nobody cannot enter the test folder " << dir;
    }
    fs::permissions(dir / "drop", fs::perms::owner_write | fs::perms::owner_exec |
                                      fs::perms::group_write | fs::perms::group_exec |
                                      fs::perms::others_write | fs::perms::others_exec);
    const auto run = runTool(tool, {"in.txt", "/*", "*/", "ANCHOR", "drop/out.txt"}, setup);
    fs::permissions(dir / "drop", fs::perms::owner_all);
    EXPECT_EQ(run.status, 6);
    EXPECT_EQ(run.console, echo("in.txt", "/*", "*/", "ANCHOR", "drop/out.txt") + blockProgress +
                               "Couldn't write output file\n");
    EXPECT_FALSE(fs::exists(dir / "drop" / "out.txt"));
}

// Shows that a line beyond memory ends with status 7 and its message, with
// nothing on standard error and no cut-short output left behind.
TEST_F(EndToEnd, ALineBeyondMemoryGivesStatus7) {
    SKIP_UNLESS_TOOL_TAKES(ToolTakes::addressSpaceLimit);
    // After one written line; with /dev/full that write failed too, and the
    // line beyond memory still decides the status.
    writeFile(dir / "in.txt", "a\n/*\n" + std::string(48u << 20, 'x') + "ANCHOR\n*/\n");
    std::vector<std::string> outputs = {"out.txt"};
#ifdef __linux__
    // /dev/full is Linux's.
    outputs.push_back("/dev/full");
#endif
    for (const auto &output : outputs) {
        SCOPED_TRACE(output);
        const auto run = corvane({"in.txt", "/*", "*/", "ANCHOR", output},
                                 ProcessSetup().withLimit(RLIMIT_AS, 32u << 20));
        EXPECT_EQ(run.status, 7);
        EXPECT_EQ(run.console, echo("in.txt", "/*", "*/", "ANCHOR", output) +
                                   "Found expiry marker.\nInput line too long to fit in memory\n");
    }
    EXPECT_FALSE(fs::exists(dir / "out.txt"));
}

// Shows that whatever allocation fails, under any address space limit, the
// output is left as it was, or removed with status 7, or written whole with
// status 0: never emptied and abandoned.
TEST_F(EndToEnd, MemoryRunningOutNeverLeavesAnEmptiedOutput) {
    SKIP_UNLESS_TOOL_TAKES(ToolTakes::addressSpaceLimit);
    // A line of 1 MiB makes the rewriter allocate well past start-up.
    const std::string input = "/*\nT = ANCHOR;" + std::string(1u << 20, 'x') + "\n*/\n";
    writeFile(dir / "in.txt", input);
    int stamped = 0;
    for (unsigned long long limit = 1u << 20; limit <= (24u << 20); limit += 64u << 10) {
        SCOPED_TRACE(limit);
        writeFile(dir / "out.txt", "old\n");
        const auto before = std::time(nullptr);
        const auto run = corvane({"in.txt", "/*", "*/", "ANCHOR", "out.txt"},
                                 ProcessSetup().withLimit(RLIMIT_AS, limit));
        const auto after = std::time(nullptr);
        if (!fs::exists(dir / "out.txt")) {
            EXPECT_EQ(run.status, 7);
        } else if (readFile(dir / "out.txt") == "old\n" &&
                   run.console.find("Input filename: ") != std::string::npos) {
            // Memory ran out in the tool's own work before the output was
            // opened. (Under the tightest limits the loader or the C++
            // runtime fails before the tool's entry, which it cannot help.)
            EXPECT_EQ(run.status, 7);
            EXPECT_TRUE(run.console.ends_with("\nNot enough memory to run\n")) << run.console;
        } else if (const auto output = readFile(dir / "out.txt"); output != "old\n") {
            EXPECT_EQ(run.status, 0);
            EXPECT_TRUE(stampedBetween(output, "T = @STAMP@;" + std::string(1u << 20, 'x') + "\n\n",
                                       before, after));
            ++stamped;
        }
    }
    // The largest limits leave room for a whole run.
    EXPECT_GT(stamped, 0);
}

// Shows that memory stays flat however long the input: 40 MB of short
// lines go through under an address space limit of 16 MiB, so no buffer
// grows with anything but the longest line.
TEST_F(EndToEnd, ALongInputOfShortLinesFitsInLittleMemory) {
    SKIP_UNLESS_TOOL_TAKES(ToolTakes::addressSpaceLimit);
    std::string input = "/*\nT = ANCHOR;\n*/\n";
    const std::string line = "a short line of the template\n";
    while (input.size() < (40u << 20))
        input += line;
    writeFile(dir / "in.txt", input);
    const auto run = corvane({"in.txt", "/*", "*/", "ANCHOR", "out.txt"},
                             ProcessSetup().withLimit(RLIMIT_AS, 16u << 20));
    EXPECT_EQ(run.status, 0) << run.console;
    const auto output = readFile(dir / "out.txt");
    EXPECT_EQ(output.size(), input.size() - 6 - 6 + 13 + 1);
    EXPECT_TRUE(output.ends_with(line + "\n"));
}

// Shows that a pipe as the input is read until its writer closes it: the
// tool holds no write end of its own that would keep it open.
TEST_F(EndToEnd, APipeInputEndsWhenItsWriterCloses) {
    const fs::path pipe = dir / "in.pipe";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const Peer writer = pipeWriter(pipe, "/*\nANCHOR\n*/", WriterEnd::closes);
    const auto before = std::time(nullptr);
    const auto run =
        corvane({"in.pipe", "/*", "*/", "ANCHOR", "out.txt"}, ProcessSetup().withTimeout(20));
    const auto after = std::time(nullptr);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.console, echo("in.pipe", "/*", "*/", "ANCHOR", "out.txt") + blockProgress);
    EXPECT_TRUE(stampedBetween(readFile(dir / "out.txt"), "@STAMP@\n", before, after));
}

// Shows that lines from a pipe are stamped and written as they arrive: the
// writer holds the pipe open and sends the end of the block only once the
// stamped line is in the output, or never, after a deadline.
TEST_F(EndToEnd, APipeInputIsRewrittenAsItArrives) {
    const fs::path pipe = dir / "in.pipe";
    const fs::path output = dir / "out.txt";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const unsigned patience = 10000 * timeScale();
    const Peer writer([&pipe, &output, patience] {
        const int fd = open(pipe.c_str(), O_WRONLY);
        const std::string head = "/*\nANCHOR\n", tail = "*/\n";
        if (fd < 0 || write(fd, head.data(), head.size()) < 0)
            _exit(1);
        for (unsigned waited = 0; waited < patience; ++waited) {
            struct stat status {};
            if (stat(output.c_str(), &status) == 0 && status.st_size > 0) {
                if (write(fd, tail.data(), tail.size()) < 0)
                    _exit(1);
                close(fd);
                return;
            }
            usleep(1000);
        }
    });
    const auto before = std::time(nullptr);
    const auto run =
        corvane({"in.pipe", "/*", "*/", "ANCHOR", "out.txt"}, ProcessSetup().withTimeout(30));
    const auto after = std::time(nullptr);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(stampedBetween(readFile(output), "@STAMP@\n\n", before, after));
}

// Shows that a run waiting on its input ends by SIGINT or SIGTERM as any
// program does, with its echo already on the console.
TEST_F(EndToEnd, ASignalEndsAWaitingRunAfterItsEcho) {
    const fs::path pipe = dir / "in.pipe";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const Peer writer = pipeWriter(pipe, "", WriterEnd::staysOpen);
    for (const int number : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(number);
        const std::string expectedEcho = echo("in.pipe", "/*", "*/", "ANCHOR", "out.txt");
        const auto run = corvane(
            {"in.pipe", "/*", "*/", "ANCHOR", "out.txt"},
            ProcessSetup().withSignalOnceConsoleHolds(number, expectedEcho, 5000).withTimeout(20));
        EXPECT_EQ(run.status, 128 + number);
        EXPECT_EQ(run.console, expectedEcho);
    }
}

// Shows that a cut-short run removes only the file it wrote: another file
// moved onto the output's name meanwhile stays.
TEST_F(EndToEnd, AFileMovedOntoTheOutputIsNeverRemoved) {
    const fs::path pipe = dir / "in.pipe";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    writeFile(dir / "other.txt", "other\n");
    const Peer writer([&] {
        const int fd = open(pipe.c_str(), O_WRONLY);
        while (!fs::exists(dir / "out.txt"))
            usleep(1000);
        std::error_code error;
        fs::rename(dir / "other.txt", dir / "out.txt", error);
        const std::string text = longInput();
        if (fd < 0 || error || write(fd, text.data(), text.size()) < 0)
            _exit(1);
        close(fd);
    });
    const auto run = corvane({"in.pipe", "/*", "*/", "ANCHOR", "out.txt"},
                             ProcessSetup().withLimit(RLIMIT_FSIZE, 64 * 1024).withTimeout(20));
    EXPECT_EQ(run.status, 6);
    EXPECT_EQ(run.console, echo("in.pipe", "/*", "*/", "ANCHOR", "out.txt") + blockProgress +
                               "Couldn't write output file\n");
    EXPECT_EQ(readFile(dir / "out.txt"), "other\n");
}

// Shows that a new output gets the mode any new file gets under the
// caller's umask, so the build's other steps can read it.
TEST_F(EndToEnd, ANewOutputGetsTheCallersUmask) {
    writeFile(dir / "in.txt", "/*\nANCHOR\n*/\n");
    const mode_t saved = umask(027);
    const auto run = corvane({"in.txt", "/*", "*/", "ANCHOR", "out.txt"});
    umask(saved);
    EXPECT_EQ(run.status, 0);
    struct stat status {};
    ASSERT_EQ(stat((dir / "out.txt").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0640u);
}
#endif

#ifdef __linux__
// Sealed memory files are Linux's.
// Shows that an output which cannot be emptied is refused before the run,
// not written over its old bytes.
TEST_F(EndToEnd, AnOutputThatCannotBeEmptiedGivesStatus2) {
    const int memory = memfd_create("sealed", MFD_ALLOW_SEALING);
    ASSERT_GE(memory, 0);
    ASSERT_EQ(write(memory, "old bytes\n", 10), 10);
    ASSERT_EQ(fcntl(memory, F_ADD_SEALS, F_SEAL_SHRINK), 0);
    writeFile(dir / "in.txt", "/*\nANCHOR\n*/\n");
    const std::string output = "/dev/fd/" + std::to_string(memory);
    const auto run = corvane({"in.txt", "/*", "*/", "ANCHOR", output});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.console,
              echo("in.txt", "/*", "*/", "ANCHOR", output) + "Couldn't open file for writing");
    char bytes[16] = {};
    EXPECT_EQ(pread(memory, bytes, sizeof bytes, 0), 10);
    EXPECT_STREQ(bytes, "old bytes\n");
    close(memory);
}
#endif

#ifdef FAULTY_IO_LIBRARY
ProcessSetup withFault(const std::string &fault) {
    return ProcessSetup().withEnvironment(
        {{"LD_PRELOAD", FAULTY_IO_LIBRARY}, {"CORVANE_FAULT", fault}});
}

// Shows that a write that takes only part of a line is carried on, not
// taken for a failure, and never writes a part twice: every write to the
// output takes at most three bytes.
TEST_F(EndToEnd, ShortWritesGiveTheExactOutput) {
    SKIP_UNLESS_TOOL_TAKES(ToolTakes::preloadedLibrary);
    const std::string input = "a line before\n/*\nx = ANCHOR;\n*/\nand one after\n";
    const auto before = std::time(nullptr);
    const auto run = rewrite(input, withFault("short-writes"));
    const auto after = std::time(nullptr);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.console, standardEcho + blockProgress);
    EXPECT_TRUE(matchesStamped(readFile(dir / "out.txt"),
                               "a line before\nx = @STAMP@;\nand one after\n\n", before, after))
        << readFile(dir / "out.txt");
}

// Shows that a close that reports a failed write-back, as NFS may, is a
// failed write: status 6, and the output is removed.
TEST_F(EndToEnd, AFailingCloseGivesStatus6AndRemovesTheOutput) {
    SKIP_UNLESS_TOOL_TAKES(ToolTakes::preloadedLibrary);
    const auto run = rewrite("/*\nANCHOR\n*/\n", withFault("fail-close"));
    EXPECT_EQ(run.status, 6);
    EXPECT_EQ(run.console, standardEcho + blockProgress + "Couldn't write output file\n");
    EXPECT_FALSE(fs::exists(dir / "out.txt"));
}

// Shows that once a write to a pipe output fails, nothing more is written
// to it: its reader gets the lines before the failure and no later line
// after a gap.
TEST_F(EndToEnd, AFailedWriteEndsAPipeOutputThere) {
    SKIP_UNLESS_TOOL_TAKES(ToolTakes::preloadedLibrary);
    const fs::path pipe = dir / "out.pipe";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    // Held open before the run, so the tool's writes wait in the pipe.
    const int reader = open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    writeFile(dir / "in.txt", "one\ntwo\nthree\nfour\nfive\n");
    const auto run =
        corvane({"in.txt", "/*", "*/", "ANCHOR", "out.pipe"}, withFault("fail-write=3"));
    std::string received;
    char block[4096];
    for (ssize_t count; (count = read(reader, block, sizeof block)) > 0;)
        received.append(block, static_cast<std::size_t>(count));
    close(reader);
    EXPECT_EQ(run.status, 6);
    EXPECT_EQ(received, "one\ntwo\n");
}
#endif

#ifdef FAILING_TRUNCATE_LIBRARY
// Shows that an output with nothing in it is not emptied again, which some
// file systems make a new output pay for when it is closed, while one that
// holds anything still is: with emptying made to fail, only the latter
// fails.
TEST_F(EndToEnd, OnlyAnOutputThatHoldsSomethingIsEmptied) {
    SKIP_UNLESS_TOOL_TAKES(ToolTakes::preloadedLibrary);
    const auto preloaded =
        ProcessSetup().withEnvironment({{"LD_PRELOAD", FAILING_TRUNCATE_LIBRARY}});
    const struct {
        const char *name;
        const char *existingOutput; // nullptr: there is none
        int status;
    } cases[] = {{"new output", nullptr, 0}, {"empty output", "", 0}, {"old output", "old\n", 2}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(dir / "out.txt");
        if (c.existingOutput != nullptr)
            writeFile(dir / "out.txt", c.existingOutput);
        const auto before = std::time(nullptr);
        const auto run = rewrite("/*\nANCHOR\n*/\n", preloaded);
        const auto after = std::time(nullptr);
        EXPECT_EQ(run.status, c.status);
        if (c.status == 0) {
            EXPECT_EQ(run.console, standardEcho + blockProgress);
            EXPECT_TRUE(matchesStamped(readFile(dir / "out.txt"), "@STAMP@\n\n", before, after));
        } else {
            EXPECT_EQ(run.console, standardEcho + "Couldn't open file for writing");
            EXPECT_EQ(readFile(dir / "out.txt"), c.existingOutput);
        }
    }
}
#endif

} // namespace
