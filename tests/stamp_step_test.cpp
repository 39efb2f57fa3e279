// Runs the build step corvane-stamp as a build would and checks, for each
// outcome, its status, what it printed, the output's bytes afterwards, and
// that nothing of its own was left in the folder.
#include "exit_status.hpp"
#include "map_names.hpp"
#include "platform.hpp"
#include "tool_run.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using namespace corvane_test;

const std::string templateText = "a\n/*\nx = ANCHOR;\n*/\nz\n";
const std::string stampedText = "a\nx = @STAMP@;\nz\n\n";
const std::string previousText = "previous output\n";

class StampStep : public EndToEnd {
  protected:
    ToolRun step(const std::vector<std::string> &arguments, const ProcessSetup &setup = {}) {
        return runTool(stepUnderTest(), arguments, setup);
    }
    // The usual options, stamping in.txt into the given output.
    static std::vector<std::string> options(const std::string &output = "out.txt") {
        return {"--template", "in.txt",    "--output", output,     "--opening",
                "/*",         "--closing", "*/",       "--anchor", "ANCHOR"};
    }
#ifndef _WIN32
    // Whether the running step has made its own file: one that stands in
    // the folder, or on Linux one of no name that it holds open in a folder
    // under it (which /proc shows as "#" and a number). Once it was seen,
    // stagedFileSeen_ says so.
    std::function<bool()> stagedFileExists() {
        stagedFileSeen_ = false;
        return [this] {
            for (const auto &entry : fs::directory_iterator(dir))
                if (entry.path().filename().string().starts_with(".corvane-stamp-"))
                    stagedFileSeen_ = true;
#ifdef __linux__
            // The step may end while its files are looked at.
            std::error_code gone;
            const fs::path open = "/proc/" + std::to_string(runningToolPid()) + "/fd";
            for (fs::directory_iterator entry(open, gone), end; !gone && entry != end;
                 entry.increment(gone)) {
                const auto target = fs::read_symlink(entry->path(), gone);
                if (target.string().starts_with(dir.string()) &&
                    target.filename().string().starts_with("#"))
                    stagedFileSeen_ = true;
                gone.clear();
            }
#endif
            return stagedFileSeen_;
        };
    }
    bool stagedFileSeen_ = false;
#endif
    // The names in the test folder: a staged file left behind shows here.
    std::vector<std::string> folderNames() const {
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator(dir))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

std::string failureLine(int status, const std::string &meaning, const std::string &output,
                        bool existed) {
    return "corvane-stamp: status " + std::to_string(status) + ", " + meaning +
           "; template in.txt, output " + output + ": " +
           (existed ? "the previous output was kept" : "no output was written") + "\n";
}

// Shows that the output is replaced only by a stamped block, and that every
// failure keeps the previous output byte for byte (or writes none), shows
// the tool's report and one line saying what failed, and leaves nothing of
// the step's own behind.
TEST_F(StampStep, ReplacesTheOutputOnlyWhenTheBlockWasStamped) {
    const std::string found = "Found expiry marker.\n";
    const std::string tooMany = " ****** WARNING ****** \nToo many comment markers found\n";
    const std::string extraFences = "/*\nANCHOR\n*/\n/*\nb\n*/\n";
    const struct {
        const char *name;
        std::string input;
        std::vector<std::string> extraOptions;
        int status;
        std::string report; // after the echo
        std::string meaning;
    } cases[] = {
        {"stamped", templateText, {}, 0, "", ""},
        {"no anchor",
         "/*\nx\n*/\n",
         {},
         3,
         found + found + "No matching date anchor was found.\n",
         "the block holds no date anchor"},
        {"no markers",
         "x = ANCHOR;\n",
         {},
         4,
         "Comment markers not found.\n",
         "the comment markers were not found: fewer than two fence lines"},
        {"one fence only",
         "/*\nANCHOR\n",
         {},
         4,
         found + "Replacing date\nComment markers not found.\n",
         "the comment markers were not found: fewer than two fence lines"},
        {"extra fence lines",
         extraFences,
         {},
         8,
         found + "Replacing date\n" + found + found + tooMany + found + tooMany,
         "the template has more fence lines than one block, whose blocks would stay unstamped "
         "(--allow-extra-markers accepts them)"},
        {"one fence line too many",
         "/*\nANCHOR\n*/\n*/\n",
         {},
         8,
         found + "Replacing date\n" + found + found + tooMany,
         "the template has more fence lines than one block, whose blocks would stay unstamped "
         "(--allow-extra-markers accepts them)"},
        {"extra fence lines allowed", extraFences, {"--allow-extra-markers"}, 0, "", ""},
    };
    for (const bool outputExists : {false, true}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (outputExists ? ", output exists" : ", new output"));
            fs::remove(dir / "out.txt");
            if (outputExists)
                writeFile(dir / "out.txt", previousText);
            writeFile(dir / "in.txt", c.input);
            auto arguments = options();
            arguments.insert(arguments.end(), c.extraOptions.begin(), c.extraOptions.end());
            const auto before = std::time(nullptr);
            const auto run = step(arguments);
            const auto after = std::time(nullptr);
            EXPECT_EQ(run.status, c.status);
            if (c.status == 0) {
                EXPECT_EQ(run.console, "");
                const std::string expected =
                    c.input == templateText ? stampedText : "@STAMP@\nb\n\n";
                EXPECT_TRUE(stampedBetween(readFile(dir / "out.txt"), expected, before, after))
                    << readFile(dir / "out.txt");
            } else {
                EXPECT_EQ(run.console,
                          platformText(echo("in.txt", "/*", "*/", "ANCHOR", "out.txt") + c.report +
                                       failureLine(c.status, c.meaning, "out.txt", outputExists)));
                if (outputExists)
                    EXPECT_EQ(readFile(dir / "out.txt"), previousText);
                else
                    EXPECT_FALSE(fs::exists(dir / "out.txt"));
            }
            const auto expectedNames = c.status == 0 || outputExists
                                           ? std::vector<std::string>{"in.txt", "out.txt"}
                                           : std::vector<std::string>{"in.txt"};
            EXPECT_EQ(folderNames(), expectedNames) << "nothing of the step's own is left";
        }
    }
}

// Shows that both programs refuse the outputs that neither may write, with
// status 2 and before anything is written: the template under another
// name, a folder, a missing folder, a name too long for any file system,
// the console's file; the step also anything else that is not a regular
// file, which its rename would replace. And that the step refuses a
// template that cannot be read.
TEST_F(StampStep, BothProgramsRefuseOutputsThatCannotBeWritten) {
    writeFile(dir / "in.txt", templateText);
    fs::create_directory(dir / "folder");
    const std::string sameFile = "Input and output must be different files\n";
    const std::string unopenable = "Couldn't open file for writing";
    const std::string notRegular = "Output must be a regular file\n";
    std::vector<std::string> names = {"folder", "in.txt"};
    struct Case {
        std::string output;
        std::string toolMessage; // empty: the tool would write it
        std::string stepMessage;
        std::string why; // what the step's line says of it
    };
    const std::string folderRefuses = "its folder is missing or refuses a new file";
    std::vector<Case> cases = {
        {"in.txt", sameFile, sameFile, "it is the template"},
        {"./in.txt", sameFile, sameFile, "it is the template"},
        {"folder", unopenable, notRegular, "it is not a regular file"},
        {"missing/out.txt", unopenable, unopenable + "\n", folderRefuses},
#ifdef _WIN32
        {"in.txt/out.txt", unopenable, unopenable + "\n", folderRefuses},
#else
        {"in.txt/out.txt", unopenable, unopenable + "\n", "a part of its path is not a folder"},
#endif
        // The rename would refuse it only after the whole run.
        {std::string(300, 'n'), unopenable, unopenable + "\n",
         "its name is too long for its file system"},
        // The harness sends the console to this file.
        {".console", "Output and console must be different files\n",
         "Output and console must be different files\n", "it is the file the console writes to"},
    };
#ifdef _WIN32
    // Windows' devices, whatever the extension or folder: Windows itself
    // says which names are its devices.
    for (const char *device : {"NUL", "CON", "con.txt", "folder\\lpt1"})
        cases.push_back({device, "", notRegular, "it is not a regular file"});
    cases.push_back({std::string(256, 'n'), unopenable, unopenable + "\n",
                     "its name is too long for its file system"});
#else
    // A pipe in the scratch folder, never a device of the machine's: the
    // step's rename would replace it.
    ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
    names.push_back("pipe");
    cases.push_back({"pipe", "", notRegular, "it is not a regular file"});
#endif
    for (const auto &c : cases) {
        SCOPED_TRACE(c.output);
        const auto echoed = echo("in.txt", "/*", "*/", "ANCHOR", c.output);
        if (!c.toolMessage.empty()) {
            const auto tool = corvane({"in.txt", "/*", "*/", "ANCHOR", c.output});
            EXPECT_EQ(tool.status, 2);
            EXPECT_EQ(tool.console, platformText(echoed + c.toolMessage));
        }
        const auto run = step(options(c.output));
        EXPECT_EQ(run.status, 2);
        std::error_code unknown;
        // The console's file is gone once the harness has read it. Of
        // Windows' devices only NUL can be looked at (the others are no
        // previous output to keep).
        const bool existed = fs::exists(dir / c.output, unknown) || c.output == ".console" ||
                             c.output == nullDeviceName;
        EXPECT_EQ(run.console,
                  platformText(
                      echoed + c.stepMessage +
                      failureLine(2, "the output could not be opened for writing (" + c.why + ")",
                                  c.output, existed)));
        EXPECT_EQ(readFile(dir / "in.txt"), templateText);
        EXPECT_EQ(folderNames(), names);
    }

    const auto missing = step({"--template", "none.txt", "--output", "out.txt", "--opening", "/*",
                               "--closing", "*/", "--anchor", "ANCHOR"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.console,
              platformText(echo("none.txt", "/*", "*/", "ANCHOR", "out.txt") +
                           "Invalid filename or could not read from disk.\n" +
                           "corvane-stamp: status 1, the template could not be read; template "
                           "none.txt, output out.txt: no output was written\n"));
    EXPECT_FALSE(fs::exists(dir / "out.txt"));
}

#ifdef _WIN32
// Shows that a name within Windows' limits that the file system beneath
// cannot hold (200 two-byte letters, over Wine's POSIX file system) is
// refused with its reason once the rename meets it, and nothing is left.
TEST_F(StampStep, ANameTheFileSystemCannotHoldIsRefusedAtTheRename) {
    std::string name;
    for (int letter = 0; letter < 200; ++letter)
        name += "\xC3\xA9";
    const fs::path probe = dir / "probe";
    fs::create_directory(probe);
    if (std::ofstream(probe / fs::path(std::u8string(name.begin(), name.end()))).is_open())
        GTEST_SKIP() << "this file system holds a name of 200 letters";
    fs::remove_all(probe);
    writeFile(dir / "in.txt", templateText);
    const auto run = step(options(name));
    EXPECT_EQ(run.status, 2);
    const std::string line = failureLine(
        2, "the output could not be opened for writing (its name is too long for its file system)",
        name, false);
    EXPECT_TRUE(run.console.ends_with(platformText(line))) << run.console;
    EXPECT_EQ(folderNames(), std::vector<std::string>{"in.txt"});
}
#endif

#ifndef _WIN32
// Symbolic and hard links, descriptors and faults as a test makes them need
// POSIX calls here.

// Every file, folder, link and pipe under the folder, links not followed,
// with what each holds: the step may change nothing but its output. The
// harness's console file is left out.
std::map<std::string, std::string> snapshotOf(const fs::path &root) {
    std::map<std::string, std::string> found;
    for (auto entry = fs::recursive_directory_iterator(root); entry != fs::end(entry); ++entry) {
        const auto name = entry->path().lexically_relative(root).string();
        // The harness's own file for the console comes and goes.
        if (name == ".console")
            continue;
        const auto status = entry->symlink_status();
        if (fs::is_symlink(status))
            found[name] = "link to " + fs::read_symlink(entry->path()).string();
        else if (fs::is_regular_file(status))
            found[name] = "file: " + readFile(entry->path());
        else if (fs::is_directory(status))
            found[name] = "folder";
        else
            found[name] = "other";
    }
    return found;
}

// What a file opened here and then deleted, or made with no name, holds.
std::string bytesOf(int descriptor) {
    std::string bytes;
    char buffer[4096];
    for (off_t at = 0;;) {
        const auto count = pread(descriptor, buffer, sizeof buffer, at);
        if (count <= 0)
            return bytes;
        bytes.append(buffer, static_cast<std::size_t>(count));
        at += count;
    }
}

const std::string fixedEpoch = "1765411200";
const std::string fixedStamped = "a\nx = 1768003200000;\nz\n\n";

// Shows that the output's name is followed as the system follows it when it
// opens the name: the file it finally leads to is replaced, beside itself,
// and links stay links; a dangling link creates its target. Whatever the
// name leads to that the tool would refuse, or that the system refuses to
// follow, or that no name of a folder leads to (a file without a name,
// seen through /dev/fd), is refused with 2, and then nothing anywhere
// changes: not the file the name shows, not a link's target, and no new
// file appears in any folder.
TEST_F(StampStep, TheOutputsNameIsFollowedAsTheSystemFollowsIt) {
    writeFile(dir / "in.txt", templateText);
    fs::create_directory(dir / "other");
    const auto link = [this](const std::string &from, const std::string &to) {
        fs::create_symlink(to, dir / from);
    };
    std::vector<int> descriptors;
    // A file of the folder, open in the test process and so in the step,
    // that the setup may delete: the step sees it as /dev/fd/N.
    const auto openedHere = [&](const std::string &name, bool keepName) {
        const int fd = open((dir / name).c_str(), O_RDWR | O_CREAT, 0600);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(pwrite(fd, previousText.data(), previousText.size(), 0),
                  static_cast<ssize_t>(previousText.size()));
        if (!keepName)
            fs::remove(dir / name);
        descriptors.push_back(fd);
        return fd;
    };
    struct Case {
        const char *name;
        // Makes what the row needs and gives the output's name to pass.
        std::function<std::string()> setUp;
        // The file, under the test folder, that ends up stamped; empty when
        // the step must refuse, with this reason.
        std::string stamped;
        std::string reason = {};
        ProcessSetup::Environment fault = {};
    };
    const std::string refusedLookup =
        "the system refuses to follow its name: a protected link or a folder closed to the user";
    std::vector<Case> cases = {
        {"a link in the output's folder",
         [&] {
             link("out.txt", "real.txt");
             writeFile(dir / "real.txt", previousText);
             return "out.txt";
         },
         "real.txt"},
        {"a link to another folder",
         [&] {
             link("out.txt", "other/real.txt");
             writeFile(dir / "other/real.txt", previousText);
             return "out.txt";
         },
         "other/real.txt"},
        {"a chain of ten links through two folders",
         [&] {
             link("out.txt", "other/hop0");
             for (int hop = 0; hop < 9; ++hop)
                 link("other/hop" + std::to_string(hop), "hop" + std::to_string(hop + 1));
             link("other/hop9", "../real.txt");
             writeFile(dir / "real.txt", previousText);
             return "out.txt";
         },
         "real.txt"},
        {"a dangling link",
         [&] {
             link("out.txt", "other/new.txt");
             return "out.txt";
         },
         "other/new.txt"},
        {"a dangling link into no folder",
         [&] {
             link("out.txt", "missing/new.txt");
             return "out.txt";
         },
         "", "its folder is missing or refuses a new file"},
        {"links that loop",
         [&] {
             link("out.txt", "other/loop");
             link("other/loop", "../out.txt");
             return "out.txt";
         },
         "", "its links loop or cannot be read"},
        {"a link to the console's file",
         [&] {
             link("out.txt", ".console");
             return "out.txt";
         },
         "", "it is the file the console writes to"},
        {"a link to the template",
         [&] {
             link("out.txt", "in.txt");
             return "out.txt";
         },
         "", "it is the template"},
        {"a hard link to the template",
         [&] {
             fs::create_hard_link(dir / "in.txt", dir / "hard.txt");
             return "hard.txt";
         },
         "", "it is the template"},
        {"/dev/fd/N of a named file, replaced by its name",
         [&] { return "/dev/fd/" + std::to_string(openedHere("named.txt", true)); }, "named.txt"},
        {"/dev/fd/N of a deleted file",
         [&] { return "/dev/fd/" + std::to_string(openedHere("deleted.txt", false)); }, "",
         "it is not the file its name leads to"},
    };
#ifdef O_TMPFILE
    cases.push_back({"/proc/self/fd/N of a file made with no name",
                     [&] {
                         const int fd = open(dir.c_str(), O_RDWR | O_TMPFILE, 0600);
                         EXPECT_GE(fd, 0);
                         EXPECT_EQ(pwrite(fd, previousText.data(), previousText.size(), 0),
                                   static_cast<ssize_t>(previousText.size()));
                         descriptors.push_back(fd);
                         return "/proc/self/fd/" + std::to_string(fd);
                     },
                     "", "it is not the file its name leads to"});
#endif
#ifdef FAULTY_IO_LIBRARY
    // The protection of links in sticky folders that others may write, made
    // here by a fault: only the call that follows the name is refused, as
    // the protection refuses it, and reading the link itself still works.
    if (whyToolCannotTake(ToolTakes::preloadedLibrary).empty())
        cases.push_back(
            {"a link the system refuses to follow",
             [&] {
                 link("out.txt", "victim.txt");
                 writeFile(dir / "victim.txt", previousText);
                 return "out.txt";
             },
             "",
             refusedLookup,
             {{"LD_PRELOAD", FAULTY_IO_LIBRARY}, {"CORVANE_FAULT", "refuse-stat=out.txt"}}});
#endif
    // The protection itself, where the system has it on: another user's
    // link in a sticky folder that anyone may write, followed by root.
    if (geteuid() == 0 && readFile("/proc/sys/fs/protected_symlinks") == "1\n")
        cases.push_back({"a protected link in a sticky folder",
                         [&] {
                             fs::create_directory(dir / "other" / "shared");
                             chmod((dir / "other" / "shared").c_str(), 01777);
                             link("other/shared/out.txt", "../victim.txt");
                             EXPECT_EQ(lchown((dir / "other/shared/out.txt").c_str(), 65534, 65534),
                                       0);
                             writeFile(dir / "other" / "victim.txt", previousText);
                             return "other/shared/out.txt";
                         },
                         "", refusedLookup});
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string output = c.setUp();
        const auto before = snapshotOf(dir);
        auto environment = c.fault;
        environment.emplace_back("SOURCE_DATE_EPOCH", fixedEpoch);
        const auto run = step(options(output), ProcessSetup().withEnvironment(environment));
        auto expected = before;
        if (c.stamped.empty()) {
            EXPECT_EQ(run.status, 2) << run.console;
            EXPECT_NE(run.console.find("(" + c.reason + ")"), std::string::npos) << run.console;
        } else {
            EXPECT_EQ(run.status, 0) << run.console;
            expected[c.stamped] = "file: " + fixedStamped;
        }
        EXPECT_EQ(snapshotOf(dir), expected);
        for (const int fd : descriptors)
            EXPECT_EQ(bytesOf(fd), previousText) << "the caller's descriptor reads the old text";
        for (const int fd : descriptors)
            close(fd);
        descriptors.clear();
        for (const auto &entry : fs::directory_iterator(dir))
            if (entry.path().filename() != "in.txt" && entry.path().filename() != "other")
                fs::remove(entry.path());
        fs::remove_all(dir / "other");
        fs::create_directory(dir / "other");
    }
}

// Shows that a link whose target, joined to the folder it stands in, would
// be longer than the system's longest path is followed as the system
// follows it, one folder at a time.
TEST_F(StampStep, ALinkIsFollowedPastTheLongestJoinedPath) {
    writeFile(dir / "in.txt", templateText);
    // Twenty folders of 203 bytes each: 4,088 bytes of relative path, just
    // short of a link's longest target, which the link's own folder makes
    // longer than PATH_MAX.
    const std::string part(203, 'd');
    std::string target;
    int folder = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(folder, 0);
    for (int depth = 0; depth < 20; ++depth) {
        ASSERT_EQ(mkdirat(folder, part.c_str(), 0700), 0);
        const int inner = openat(folder, part.c_str(), O_RDONLY | O_DIRECTORY);
        close(folder);
        ASSERT_GE(inner, 0);
        folder = inner;
        target += part + "/";
    }
    target += "real.txt";
    ASSERT_GT((dir / target).string().size(), static_cast<std::size_t>(PATH_MAX));
    fs::create_symlink(target, dir / "out.txt");
    // Named with its folder, so that the link's target joins a path.
    const auto run = step(options((dir / "out.txt").string()),
                          ProcessSetup().withEnvironment({{"SOURCE_DATE_EPOCH", fixedEpoch}}));
    EXPECT_EQ(run.status, 0) << run.console;
    const int real = openat(folder, "real.txt", O_RDONLY);
    ASSERT_GE(real, 0);
    EXPECT_EQ(bytesOf(real), fixedStamped);
    close(real);
    EXPECT_TRUE(fs::is_symlink(dir / "out.txt"));
    // Left shallow again, so that the folder can be removed by its path.
    ASSERT_EQ(fs::remove(dir / "out.txt"), true);
    close(folder);
    const auto deep = dir / part;
    std::string removeAll = "rm -rf '" + deep.string() + "'";
    ASSERT_EQ(std::system(removeAll.c_str()), 0);
}
#endif

// Shows that every option is required once, takes its value byte for byte
// even when it begins with "-", and that anything else is refused with
// status 5, one line saying why and the usage, and no output.
TEST_F(StampStep, OptionsAreRequiredOnceAndTakenAsGiven) {
    writeFile(dir / "in.txt", templateText);
    const std::string usage =
        "Usage: corvane-stamp --template FILE --output FILE --opening MARKER --closing MARKER\n"
        "                     --anchor TEXT [--allow-extra-markers]\n"
        "                     [--map-lines[=c|js] [--map-name NAME | --map-root FOLDER]]\n"
        "Stamps the template into the output as Corvane does, whole or not at all: the output\n"
        "is replaced only when the block was found and stamped, and is kept as it was otherwise.\n"
        "Quiet on success; a failure shows Corvane's report and one line that says what failed.\n"
        "--map-lines makes the output say where each of its lines came from in the template:\n"
        "#line directives for C and C++, an inline source map for JavaScript and TypeScript.\n";
    auto without = [](const std::string &option) {
        auto arguments = options();
        const auto at = std::find(arguments.begin(), arguments.end(), option);
        arguments.erase(at, at + 2);
        return arguments;
    };
    auto with = [](std::vector<std::string> more) {
        auto arguments = options();
        arguments.insert(arguments.end(), more.begin(), more.end());
        return arguments;
    };
    auto replaced = [](const std::string &option, const std::string &value) {
        auto arguments = options();
        *(std::find(arguments.begin(), arguments.end(), option) + 1) = value;
        return arguments;
    };
    const struct {
        std::vector<std::string> arguments;
        std::string reason;
    } cases[] = {
        {{}, "--template is missing"},
        {without("--anchor"), "--anchor is missing"},
        {without("--output"), "--output is missing"},
        {with({"--opening", "/*"}), "--opening is given twice"},
        {with({"--allow-extra-markers", "--allow-extra-markers"}),
         "--allow-extra-markers is given twice"},
        {with({"--bogus"}), "unknown option: --bogus"},
        {with({"-h"}), "unknown option: -h"},
        // What the shell leaves of an unquoted --closing 'TRIAL-END */'.
        {with({"build/"}), "unexpected argument: build/ (a marker or name holding a blank must be "
                           "one argument, quoted)"},
        {with({"--version"}), "--version must be given alone"},
        {{"--help", "--template", "in.txt"}, "--help must be given alone"},
        {{"--version", "--version"}, "--version must be given alone"},
        {with({"--anchor"}), "--anchor needs a value"},
        {replaced("--opening", ""), "--opening must not be empty"},
        {replaced("--anchor", ""), "--anchor must not be empty"},
        {replaced("--closing", "*/\n"), "--closing must not hold a line feed"},
        {replaced("--output", "a\nb"), "--output must not hold a line feed"},
        // A map of lines needs a form the output's extension tells, or a
        // form named; its name and root come with it, one of the two.
        {with({"--map-lines"}),
         "--map-lines cannot tell the form from the output's extension: name it, --map-lines=c (" +
             corvane::extensionsOf(corvane::LineMapForm::c) + ") or --map-lines=js (" +
             corvane::extensionsOf(corvane::LineMapForm::js) + ")"},
        {with({"--map-lines=rust"}),
         "--map-lines=rust names no form of line map it knows: c or js"},
        {with({"--map-lines=", "--map-name", "x"}),
         "--map-lines= names no form of line map it knows: c or js"},
        {with({"--map-lines=c", "--map-lines=js"}), "--map-lines is given twice"},
        {with({"--map-name", "x.c"}), "--map-name is given without --map-lines"},
        {with({"--map-lines=c", "--map-root"}), "--map-root needs a value"},
        {with({"--map-lines=c", "--map-name", ""}), "--map-name must not be empty"},
        {with({"--map-lines=c", "--map-name", "a", "--map-root", "."}),
         "--map-name and --map-root exclude each other"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.reason);
        const auto run = step(c.arguments);
        EXPECT_EQ(run.status, 5);
        EXPECT_EQ(run.console,
                  platformText("corvane-stamp: status 5, the arguments were refused: " + c.reason +
                               "\n" + usage));
        EXPECT_EQ(folderNames(), (std::vector<std::string>{"in.txt"}));
    }

    // The same refusal as the tool's for an anchor within the closing marker.
    const auto inClosing = step(replaced("--anchor", "*"));
    EXPECT_EQ(inClosing.status, 5);
    EXPECT_EQ(inClosing.console,
              platformText(echo("in.txt", "/*", "*/", "*", "out.txt") +
                           "Date anchor must not be part of the closing comment marker.\n" +
                           failureLine(5, "the arguments were refused", "out.txt", false)));

    // Values that look like options are values.
    writeFile(dir / "in.txt", "--open\n--anchor\n--close\n");
    const auto before = std::time(nullptr);
    const auto dashes = step({"--anchor", "--anchor", "--closing", "--close", "--opening", "--open",
                              "--output", "out.txt", "--template", "in.txt"});
    const auto after = std::time(nullptr);
    EXPECT_EQ(dashes.status, 0);
    EXPECT_EQ(dashes.console, "");
    EXPECT_TRUE(stampedBetween(readFile(dir / "out.txt"), "@STAMP@\n\n", before, after));

    const auto help = step({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.console,
              platformText(usage + "Exit status:\n"
                                   "  0  the block was stamped\n"
                                   "  1  the template could not be read\n"
                                   "  2  the output could not be opened for writing\n"
                                   "  3  the block holds no date anchor\n"
                                   "  4  the comment markers were not found: fewer than two "
                                   "fence lines\n"
                                   "  5  the arguments were refused\n"
                                   "  6  writing the output failed\n"
                                   "  7  memory ran out\n"
                                   "  8  the template has more fence lines than one block, whose "
                                   "blocks would stay unstamped (--allow-extra-markers accepts "
                                   "them)\n"
                                   "The manual: man corvane-stamp; after npm install -D corvane:\n"
                                   "man -l node_modules/corvane/man/corvane-stamp.1\n"));
    const auto version = step({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.console, platformText("corvane-stamp " CORVANE_VERSION "\n"));
}

// Shows that with --map-lines the stamped copy says where its lines came
// from in the form its extension tells or the user names: C's #line after
// each dropped fence line, naming the template as given, relative to a
// root, or by the name asked for; a source map in a last line, its source
// the template's URL relative to the output's folder. The bytes are the
// same on every platform, but for Windows' line ends; a failure still keeps
// the previous output.
TEST_F(StampStep, AMapOfLinesPointsTheCopyBackAtItsTemplate) {
    fs::create_directories(dir / "src");
    fs::create_directories(dir / "build");
    writeFile(dir / "src" / "trial.c.in", "int main(void) {\n/* TRIAL-BEGIN\n  long long e = "
                                          "EXPIRY;\nTRIAL-END */\n  return 0;\n}\n");
    writeFile(
        dir / "src" / "trial.js.in",
        "const a = 1;\n/* TRIAL-BEGIN\nconst e = EXPIRY;\nTRIAL-END */\nconsole.log(a, e);\n");
    const auto fixed = ProcessSetup().withEnvironment({{"SOURCE_DATE_EPOCH", "4102444800"}});
    auto cCopy = [](const std::string &literal) {
        return "#line 1 " + literal + "\nint main(void) {\n#line 3 " + literal +
               "\n  long long e = 4105036800000;\n#line 5 " + literal + "\n  return 0;\n}\n\n";
    };
    const std::string inSource = "\"src/trial.c.in\"";
    // Its source is "../src/trial.js.in".
    const std::string sourceMapped =
        "const a = 1;\nconst e = 4105036800000;\nconsole.log(a, e);\n\n"
        "//# sourceMappingURL=data:application/json;base64,eyJ2ZXJzaW9uIjozLCJzb3VyY2VzIjpbIi4uL3"
        "NyYy90cmlhbC5qcy5pbiJdLCJuYW1lcyI6W10sIm1hcHBpbmdzIjoiQUFBQTtBQUVBLFVBQVUsYUFBTTtBQUVo"
        "QjtBQUNBIn0=\n";
    const struct {
        const char *name;
        std::string templateName;
        std::string output;
        std::vector<std::string> mapOptions;
        std::string expected;
    } cases[] = {
        {"the name as given", "src/trial.c.in", "build/trial.c", {"--map-lines"}, cCopy(inSource)},
        {"relative to a root",
         (dir / "src" / "trial.c.in").string(),
         "build/trial.c",
         {"--map-lines", "--map-root", dir.string()},
         cCopy(inSource)},
        {"a name asked for",
         "src/trial.c.in",
         "build/trial.c",
         {"--map-lines", "--map-name", "C:\\s\\\"t\".c.in"},
         cCopy("\"C:\\\\s\\\\\\\"t\\\".c.in\"")},
        {"a form named", "src/trial.c.in", "build/trial.c.txt", {"--map-lines=c"}, cCopy(inSource)},
        {"a source map", "src/trial.js.in", "build/trial.js", {"--map-lines"}, sourceMapped},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments = {
            "--template",     c.templateName, "--output",     c.output,   "--opening",
            "/* TRIAL-BEGIN", "--closing",    "TRIAL-END */", "--anchor", "EXPIRY"};
        arguments.insert(arguments.end(), c.mapOptions.begin(), c.mapOptions.end());
        const auto run = step(arguments, fixed);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.console, "");
        EXPECT_EQ(readFile(dir / c.output), platformText(c.expected));
        fs::remove(dir / c.output);
        EXPECT_TRUE(fs::is_empty(dir / "build")) << "nothing of the step's own is left";
    }

    // The JavaScript template stamped with a map into the output named.
    const auto mappedJs = [&](const std::string &output) {
        return step({"--template", "src/trial.js.in", "--output", output, "--opening",
                     "/* TRIAL-BEGIN", "--closing", "TRIAL-END */", "--anchor", "EXPIRY",
                     "--map-lines"},
                    fixed);
    };
#ifndef _WIN32
    // An output reached through a link is written beside the link's target,
    // and its source is relative to that folder, not to the link's. (Wine
    // gives Windows programs no symbolic links to follow.)
    fs::create_symlink("build/trial.js", dir / "trial-link.js");
    EXPECT_EQ(mappedJs("trial-link.js").status, 0);
    EXPECT_EQ(readFile(dir / "build" / "trial.js"), sourceMapped);
    fs::remove(dir / "trial-link.js");
#endif

    // Whole or nothing holds as before.
    writeFile(dir / "build" / "trial.js", previousText);
    writeFile(dir / "src" / "trial.js.in", "/* TRIAL-BEGIN\nconst e = 0;\nTRIAL-END */\n");
    EXPECT_EQ(mappedJs("build/trial.js").status, 3);
    EXPECT_EQ(readFile(dir / "build" / "trial.js"), previousText);
}

// Shows that SOURCE_DATE_EPOCH, set and not empty, is the step's moment:
// the stamp is exactly its value plus thirty days, in milliseconds; a
// stamp that has already passed is written and said on standard error.
TEST_F(StampStep, SourceDateEpochIsTheMomentStamped) {
    writeFile(dir / "in.txt", templateText);
    const struct {
        const char *epoch;
        const char *stamp;
        std::string warning;
    } cases[] = {
        {"0", "2592000000",
         "corvane-stamp: warning: the stamp from SOURCE_DATE_EPOCH expires at 1970-01-31 "
         "00:00:00 UTC, which has already passed\n"},
        {"1700000000", "1702592000000",
         "corvane-stamp: warning: the stamp from SOURCE_DATE_EPOCH expires at 2023-12-14 "
         "22:13:20 UTC, which has already passed\n"},
        // Past 2038, and the latest moment whose stamp fits 64 bits.
        {"4102444800", "4105036800000", ""},
        {"9223372034262775", "9223372036854775000", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.epoch);
        writeFile(dir / "out.txt", previousText);
        const auto run =
            step(options(), ProcessSetup().withEnvironment({{"SOURCE_DATE_EPOCH", c.epoch}}));
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.console, platformText(c.warning));
        EXPECT_EQ(readFile(dir / "out.txt"),
                  platformText("a\nx = " + std::string(c.stamp) + ";\nz\n\n"));
        EXPECT_EQ(folderNames(), (std::vector<std::string>{"in.txt", "out.txt"}));
    }

    // Empty is unset: the clock.
    const auto before = std::time(nullptr);
    const auto empty = step(options(), ProcessSetup().withEnvironment({{"SOURCE_DATE_EPOCH", ""}}));
    const auto after = std::time(nullptr);
    EXPECT_EQ(empty.status, 0);
    EXPECT_EQ(empty.console, "");
    EXPECT_TRUE(stampedBetween(readFile(dir / "out.txt"), stampedText, before, after));

    // Two builds in different seconds give the same bytes, and the second
    // leaves the output, and so all that is built from it, untouched.
    const auto fixed = ProcessSetup().withEnvironment({{"SOURCE_DATE_EPOCH", "1765411200"}});
    ASSERT_EQ(step(options(), fixed).status, 0);
    const std::string first = readFile(dir / "out.txt");
    const auto old = std::chrono::floor<std::chrono::seconds>(fs::file_time_type::clock::now() -
                                                              std::chrono::hours(24));
    fs::last_write_time(dir / "out.txt", old);
    for (const auto started = std::time(nullptr); std::time(nullptr) == started;)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(step(options(), fixed).status, 0);
    EXPECT_EQ(readFile(dir / "out.txt"), first);
    EXPECT_EQ(fs::last_write_time(dir / "out.txt"), old);
}

// Shows that a SOURCE_DATE_EPOCH that is not a whole number of seconds in
// digits, or is too large to stamp, is refused with status 5 before
// anything is written, in one line that names the variable and its value.
TEST_F(StampStep, AMalformedSourceDateEpochIsRefused) {
    writeFile(dir / "in.txt", templateText);
    for (const char *value :
         {"-1", "+5", " 1765411200", "1765411200 ", "1765411200.5", "1.7e9", "0x10", "yesterday",
          "9223372034262776", "99999999999999999999999999999"}) {
        SCOPED_TRACE(value);
        writeFile(dir / "out.txt", previousText);
        const auto run =
            step(options(), ProcessSetup().withEnvironment({{"SOURCE_DATE_EPOCH", value}}));
        EXPECT_EQ(run.status, 5);
        EXPECT_EQ(run.console,
                  platformText("corvane-stamp: status 5, the arguments were refused: "
                               "SOURCE_DATE_EPOCH must be a whole number of seconds in decimal "
                               "digits, from 0 to 9223372034262775: \"" +
                               std::string(value) + "\"\n"));
        EXPECT_EQ(readFile(dir / "out.txt"), previousText);
        EXPECT_EQ(folderNames(), (std::vector<std::string>{"in.txt", "out.txt"}));
    }
}

// Shows that the step's own lines go to standard error alone, with the
// console's standard output elsewhere: the file they go to is never the
// output, and a past stamp's warning is there; and that every value such a
// line quotes shows its control bytes escaped, so that a line feed cannot
// break the one line in two and no escape sequence reaches the terminal.
TEST_F(StampStep, TheStepsOwnLineGoesToStandardErrorWithControlBytesEscaped) {
    writeFile(dir / "in.txt", templateText);
    const auto errorsAlone = ProcessSetup().withConsole(Console::nullDevice);
    const auto console = step(options(".console"), errorsAlone);
    EXPECT_EQ(console.status, 2);
    EXPECT_EQ(console.console,
              platformText(failureLine(2,
                                       "the output could not be opened for writing (it is the "
                                       "file the console writes to)",
                                       ".console", true)));

    const auto past = step(options(), errorsAlone.withEnvironment({{"SOURCE_DATE_EPOCH", "0"}}));
    EXPECT_EQ(past.status, 0);
    EXPECT_EQ(past.console,
              platformText("corvane-stamp: warning: the stamp from SOURCE_DATE_EPOCH expires at "
                           "1970-01-31 00:00:00 UTC, which has already passed\n"));

    const auto epoch =
        step(options(), errorsAlone.withEnvironment({{"SOURCE_DATE_EPOCH", "1\n\x1b[2J"}}));
    EXPECT_EQ(epoch.status, 5);
    EXPECT_TRUE(epoch.console.starts_with(
        platformText("corvane-stamp: status 5, the arguments were refused: SOURCE_DATE_EPOCH "
                     "must be a whole number of seconds in decimal digits, from 0 to "
                     "9223372034262775: \"1\\x0a\\x1b[2J\"\n")))
        << epoch.console;

    auto unknown = options();
    unknown.push_back("--x\ry");
    const auto option = step(unknown, errorsAlone);
    EXPECT_EQ(option.status, 5);
    EXPECT_TRUE(option.console.starts_with(platformText(
        "corvane-stamp: status 5, the arguments were refused: unknown option: --x\\x0dy\n")))
        << option.console;

    auto missing = options("out\x01.txt");
    missing[1] = "no\tne\x1b.txt";
    const auto files = step(missing, errorsAlone);
    EXPECT_EQ(files.status, 1);
    EXPECT_EQ(files.console,
              platformText("corvane-stamp: status 1, the template could not be read; template "
                           "no\\x09ne\\x1b.txt, output out\\x01.txt: no output was written\n"));
}

// Shows that the step's memory does not grow with its report: a template
// of two million lines that each holds both markers makes a report of
// 36 MB, of which the step keeps and shows the head and the tail, saying
// how much it left out, under an address space limit of 16 MiB.
TEST_F(StampStep, ALongReportIsShownByItsHeadAndTail) {
    std::string text;
    for (int line = 0; line < 2000000; ++line)
        text += "/**/\n";
    writeFile(dir / "in.txt", text);
    writeFile(dir / "out.txt", previousText);
    ProcessSetup setup;
#ifndef _WIN32
    if (whyToolCannotTake(ToolTakes::addressSpaceLimit).empty())
        setup = setup.withLimit(RLIMIT_AS, 16u << 20);
#endif
    const auto run = step(options(), setup);
    EXPECT_EQ(run.status, 3);
    EXPECT_TRUE(run.console.starts_with(
        platformText(echo("in.txt", "/*", "*/", "ANCHOR", "out.txt") + "date = 4294967295\n")))
        << run.console.substr(0, 200);
    EXPECT_NE(run.console.find(" bytes of the report left out ...]"), std::string::npos);
    EXPECT_TRUE(run.console.ends_with(
        platformText("date = 4294967295\nNo matching date anchor was found.\n" +
                     failureLine(3, "the block holds no date anchor", "out.txt", true))));
    EXPECT_LT(run.console.size(), 200000u);
    EXPECT_EQ(readFile(dir / "out.txt"), previousText);
}

// A template of several of the blocks that outputs are compared in.
std::string longTemplate() {
    std::string text = templateText;
    for (int i = 0; i < 2000; ++i)
        text += "line " + std::to_string(i) + "\n";
    return text;
}

// Shows that an output whose text would not change is left untouched, its
// modification time included, so that nothing built from it rebuilds,
// while another moment's stamp replaces it. The moment is fixed, so the
// outcome does not hang on how long a run takes.
TEST_F(StampStep, AnUnchangedOutputKeepsItsTime) {
    writeFile(dir / "in.txt", longTemplate());
    const auto at = [](const char *epoch) {
        return ProcessSetup().withEnvironment({{"SOURCE_DATE_EPOCH", epoch}});
    };
    // Whole seconds, which every file system keeps exactly.
    const auto old = std::chrono::floor<std::chrono::seconds>(fs::file_time_type::clock::now() -
                                                              std::chrono::hours(24 * 365));
    ASSERT_EQ(step(options(), at("1765411200")).status, 0);
    const std::string first = readFile(dir / "out.txt");
    fs::last_write_time(dir / "out.txt", old);
    ASSERT_EQ(step(options(), at("1765411200")).status, 0);
    EXPECT_EQ(readFile(dir / "out.txt"), first);
    EXPECT_EQ(fs::last_write_time(dir / "out.txt"), old);
    ASSERT_EQ(step(options(), at("1765411201")).status, 0);
    EXPECT_NE(readFile(dir / "out.txt"), first);
    EXPECT_NE(fs::last_write_time(dir / "out.txt"), old);
    EXPECT_EQ(folderNames(), (std::vector<std::string>{"in.txt", "out.txt"}));
}

// Shows that an output of the same size that differs only in its last
// block is replaced: the comparison reads to the end.
TEST_F(StampStep, AnOutputDifferingOnlyAtItsEndIsReplaced) {
    writeFile(dir / "in.txt", longTemplate());
    const auto fixed = ProcessSetup().withEnvironment({{"SOURCE_DATE_EPOCH", "1765411200"}});
    ASSERT_EQ(step(options(), fixed).status, 0);
    const std::string first = readFile(dir / "out.txt");
    // The last line's last digit, a few bytes before the end.
    std::string changed = first;
    const auto lastLine = changed.rfind("line 1999");
    ASSERT_NE(lastLine, std::string::npos);
    ASSERT_GT(lastLine, changed.size() - 16);
    changed[lastLine + 8] = '8';
    writeFile(dir / "out.txt", changed);
    ASSERT_EQ(step(options(), fixed).status, 0);
    EXPECT_EQ(readFile(dir / "out.txt"), first);
}

#ifndef _WIN32
// Modes, size limits and signals are POSIX's.
// Shows that an output that exists keeps its mode, and a new one gets the
// mode any new file gets under the caller's umask.
// A read-only output is replaced all the same, as the folder allows, and
// keeps its mode; set-id bits are not carried to the new text.
TEST_F(StampStep, TheOutputsModeIsKeptOrFollowsTheUmask) {
    writeFile(dir / "in.txt", templateText);
    const mode_t saved = umask(027);
    const auto fresh = step(options());
    const struct {
        const char *output;
        mode_t before, after;
    } cases[] = {
        {"kept.txt", 0604, 0604}, {"read-only.txt", 0444, 0444}, {"set-id.txt", 06755, 0755}};
    for (const auto &c : cases) {
        writeFile(dir / c.output, previousText);
        chmod((dir / c.output).c_str(), c.before);
        EXPECT_EQ(step(options(c.output)).status, 0) << c.output;
    }
    umask(saved);
    EXPECT_EQ(fresh.status, 0);
    struct stat status {};
    ASSERT_EQ(stat((dir / "out.txt").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    for (const auto &c : cases) {
        ASSERT_EQ(stat((dir / c.output).c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, c.after) << c.output;
        EXPECT_NE(readFile(dir / c.output), previousText) << c.output;
    }
}

// Shows that in a sticky folder, such as /tmp, the rename itself decides
// who may replace an output, as the system rules: the output's owner and
// root may (root even another user's file), anyone else is refused with 2
// and the sticky-folder reason, the output kept and nothing left beside
// it. It needs root, to make files of another user's.
TEST_F(StampStep, InAStickyFolderTheRenameDecidesWhoMayReplaceTheOutput) {
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can make a file that the step's user does not own";
    constexpr unsigned nobody = 65534;
    writeFile(dir / "in.txt", templateText);
    fs::create_directory(dir / "sticky");
    chmod((dir / "sticky").c_str(), 01777);
    const auto copy = copyRunnableBy(stepUnderTest(), nobody);
    if (copy.empty())
        GTEST_SKIP() << "nobody cannot enter the test folder " << dir;
    const struct {
        const char *name;
        unsigned outputOwner;
        std::optional<unsigned> runAs; // root when empty
        bool replaced;
    } cases[] = {
        {"root replaces another user's file", nobody, std::nullopt, true},
        {"a user replaces a file of their own", nobody, nobody, true},
        {"a user may not replace root's file", 0, nobody, false},
    };
    const auto output = dir / "sticky" / "out.txt";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(output, previousText);
        chmod(output.c_str(), 0666);
        ASSERT_EQ(chown(output.c_str(), c.outputOwner, c.outputOwner), 0);
        auto setup = ProcessSetup().withEnvironment({{"SOURCE_DATE_EPOCH", fixedEpoch}});
        if (c.runAs)
            setup = setup.withUser(*c.runAs);
        const auto run = runTool(c.runAs ? copy : stepUnderTest(), options(output.string()), setup);
        if (c.replaced) {
            EXPECT_EQ(run.status, 0) << run.console;
            EXPECT_EQ(readFile(output), fixedStamped);
        } else {
            EXPECT_EQ(run.status, 2);
            EXPECT_TRUE(run.console.ends_with(
                "Couldn't open file for writing\n" +
                failureLine(2,
                            "the output could not be opened for writing (another user's file in a "
                            "sticky folder, which only its owner may replace)",
                            output.string(), true)))
                << run.console;
            EXPECT_EQ(readFile(output), previousText);
        }
        EXPECT_EQ(fs::directory_iterator(dir / "sticky")->path().filename(), "out.txt");
        EXPECT_EQ(std::distance(fs::directory_iterator(dir / "sticky"), fs::directory_iterator()),
                  1);
    }
}

// Shows that a write that fails on a full or size-limited file system, or a
// template that cannot be read to its end, keeps the previous output and
// leaves no staged file.
TEST_F(StampStep, AFailedWriteOrReadKeepsThePreviousOutput) {
    std::string big = "/*\nANCHOR\n*/\n";
    while (big.size() < 200 * 1024)
        big += "a line of the template that fills the size limit\n";
    writeFile(dir / "in.txt", big);
    for (const bool outputExists : {false, true}) {
        SCOPED_TRACE(outputExists);
        fs::remove(dir / "out.txt");
        if (outputExists)
            writeFile(dir / "out.txt", previousText);
        const auto run = step(options(), ProcessSetup().withLimit(RLIMIT_FSIZE, 64 * 1024));
        EXPECT_EQ(run.status, 6);
        EXPECT_TRUE(run.console.ends_with(
            "Couldn't write output file\n" +
            failureLine(6, "writing the output failed", "out.txt", outputExists)))
            << run.console;
        if (outputExists)
            EXPECT_EQ(readFile(dir / "out.txt"), previousText);
        else
            EXPECT_FALSE(fs::exists(dir / "out.txt"));
        EXPECT_EQ(folderNames().size(), outputExists ? 2u : 1u);
    }
#ifdef __linux__
    // /proc/self/mem fails with an I/O error at its first byte.
    writeFile(dir / "out.txt", previousText);
    const auto unreadable = step({"--template", "/proc/self/mem", "--output", "out.txt",
                                  "--opening", "/*", "--closing", "*/", "--anchor", "ANCHOR"});
    EXPECT_EQ(unreadable.status, 1);
    EXPECT_EQ(readFile(dir / "out.txt"), previousText);
    EXPECT_EQ(folderNames().size(), 2u);
#endif
}

#ifdef FAULTY_IO_LIBRARY
// Shows that the step writes the exact output through short writes, and
// that a close that reports a failed write keeps the previous output.
TEST_F(StampStep, ShortWritesAndAFailingClose) {
    SKIP_UNLESS_TOOL_TAKES(ToolTakes::preloadedLibrary);
    writeFile(dir / "in.txt", templateText);
    const auto fault = [](const std::string &which) {
        return ProcessSetup().withEnvironment(
            {{"LD_PRELOAD", FAULTY_IO_LIBRARY}, {"CORVANE_FAULT", which}});
    };
    const auto before = std::time(nullptr);
    const auto shortWrites = step(options(), fault("short-writes"));
    const auto after = std::time(nullptr);
    EXPECT_EQ(shortWrites.status, 0);
    EXPECT_TRUE(matchesStamped(readFile(dir / "out.txt"), stampedText, before, after));

    for (const std::string failing : {"fail-close", "fail-rename"}) {
        SCOPED_TRACE(failing);
        writeFile(dir / "out.txt", previousText);
        const auto failed = step(options(), fault(failing));
        EXPECT_EQ(failed.status, 6);
        EXPECT_TRUE(
            failed.console.ends_with(failureLine(6, "writing the output failed", "out.txt", true)))
            << failed.console;
        EXPECT_EQ(readFile(dir / "out.txt"), previousText);
        EXPECT_EQ(folderNames(), (std::vector<std::string>{"in.txt", "out.txt"}));
    }
}

// Shows that the rename is the commit point: a signal that arrives while
// the output is replaced, or just after, no longer ends the step, which
// ends with 0 and the new output, so a build never deletes a good stamp.
TEST_F(StampStep, ASignalAtTheRenameCannotUndoTheCommit) {
    SKIP_UNLESS_TOOL_TAKES(ToolTakes::preloadedLibrary);
    writeFile(dir / "in.txt", templateText);
    for (const std::string when : {"signal-in-rename=", "signal-after-rename="}) {
        for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
            SCOPED_TRACE(when + std::to_string(number));
            writeFile(dir / "out.txt", previousText);
            const auto before = std::time(nullptr);
            const auto run = step(
                options(),
                ProcessSetup().withEnvironment({{"LD_PRELOAD", FAULTY_IO_LIBRARY},
                                                {"CORVANE_FAULT", when + std::to_string(number)}}));
            const auto after = std::time(nullptr);
            EXPECT_EQ(run.status, 0);
            EXPECT_TRUE(matchesStamped(readFile(dir / "out.txt"), stampedText, before, after));
            EXPECT_EQ(folderNames(), (std::vector<std::string>{"in.txt", "out.txt"}));
        }
    }
}
#endif

// Runs the program under each address space limit of the sweep, from 1 MiB
// to 8 MiB, with the previous output in place before each run.
template <typename Run> void sweepAddressSpace(const fs::path &output, Run run) {
    for (unsigned long long limit = 1u << 20; limit <= (8u << 20); limit += 16u << 10) {
        SCOPED_TRACE(limit);
        writeFile(output, previousText);
        run(ProcessSetup().withLimit(RLIMIT_AS, limit));
    }
}

// Shows that memory running out anywhere but in a line, here while a long
// anchor is echoed or a buffer is made, gives 7 with its own message from
// either program: the tool keeps or removes the output, never empties it;
// the step keeps it and leaves nothing of its own, and once the options
// are read its line names the files like every other.
TEST_F(StampStep, MemoryRunningOutGivesStatus7AndKeepsThePreviousOutput) {
    SKIP_UNLESS_TOOL_TAKES(ToolTakes::addressSpaceLimit);
    writeFile(dir / "in.txt", "/*\nx\n*/\n");
    // A long anchor makes both allocate at every stage of their runs.
    const std::string anchor(100000, 'Q');
    auto stepArguments = options();
    *(std::find(stepArguments.begin(), stepArguments.end(), "--anchor") + 1) = anchor;
    const fs::path output = dir / "out.txt";
    const struct {
        const char *program;
        std::function<ToolRun(const ProcessSetup &)> run;
        std::string lastLines;
        // Whether the output may be gone, or written by a run that found no
        // anchor, as only the tool's may be.
        bool toolsOutput;
    } rows[] = {
        {"Corvane",
         [&](const ProcessSetup &setup) {
             return corvane({"in.txt", "/*", "*/", anchor, "out.txt"}, setup);
         },
         "Not enough memory to run\n", true},
        {"corvane-stamp", [&](const ProcessSetup &setup) { return step(stepArguments, setup); },
         "Not enough memory to run\n" + failureLine(7, "memory ran out", "out.txt", true), false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.program);
        int outOfMemory = 0;
        sweepAddressSpace(output, [&](const ProcessSetup &setup) {
            const auto run = row.run(setup);
            if (run.status == 7 && run.console.find("Input filename: ") != std::string::npos) {
                EXPECT_TRUE(run.console.ends_with(row.lastLines)) << run.console;
                ++outOfMemory;
            }
            if (!row.toolsOutput) {
                EXPECT_EQ(readFile(output), previousText);
                EXPECT_EQ(folderNames(), (std::vector<std::string>{"in.txt", "out.txt"}));
            } else if (run.status != 3 && fs::exists(output)) {
                EXPECT_EQ(readFile(output), previousText);
            }
        });
        EXPECT_GT(outOfMemory, 0);
    }
}

// A writer of the template through a pipe: it writes the opening fence
// and the anchor, so that the step waits with its own file made, and the
// closing fence only once it is sent SIGUSR1, then closes its end. It
// holds SIGUSR1 back before it opens the pipe, so the step, which cannot
// open the pipe before it, cannot make its file before that either.
Peer templateWriter(const fs::path &pipe) {
    return Peer([&pipe] {
        sigset_t finish;
        sigemptyset(&finish);
        sigaddset(&finish, SIGUSR1);
        sigprocmask(SIG_BLOCK, &finish, nullptr);
        const int fd = open(pipe.c_str(), O_WRONLY);
        const std::string head = "/*\nANCHOR\n", tail = "*/\n";
        int number = 0;
        if (fd < 0 || write(fd, head.data(), head.size()) < 0 || sigwait(&finish, &number) != 0 ||
            write(fd, tail.data(), tail.size()) < 0)
            _exit(1);
        close(fd);
    });
}

// Shows that a step interrupted while it writes (Ctrl-C in a build, or the
// build ended) removes its staged file and keeps the previous output, also
// where the file has its name from the start (as on systems without files
// of no name, made so here by a fault), and that the signal is not held
// back while the step writes. The template is a pipe whose writer holds it
// open, so the step waits with its staged file created; the signal comes
// once that file is there.
TEST_F(StampStep, AnInterruptedStepLeavesNothingBehind) {
    const fs::path pipe = dir / "in.txt";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    // Every signal that ends a process by default and can be caught; a
    // core dump would leave a file of its own.
    const std::vector<int> catchable = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGUSR1, SIGUSR2,
                                        SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF, SIGABRT};
    struct Pass {
        const char *name;
        ProcessSetup::Environment environment;
        std::vector<int> numbers;
    };
    std::vector<Pass> passes = {{"the system's own staged file", {}, catchable}};
#ifdef __linux__
    // Even SIGKILL, which no handler sees: on Linux the file has no name
    // until the step is about to put it in place.
    passes[0].numbers.push_back(SIGKILL);
#endif
#ifdef FAULTY_IO_LIBRARY
    if (whyToolCannotTake(ToolTakes::preloadedLibrary).empty())
        passes.push_back({"a staged file named from the start",
                          {{"LD_PRELOAD", FAULTY_IO_LIBRARY}, {"CORVANE_FAULT", "no-tmpfile"}},
                          {SIGINT, SIGTERM, SIGHUP, SIGRTMIN}});
#endif
    for (const auto &pass : passes) {
        SCOPED_TRACE(pass.name);
        for (const int number : pass.numbers) {
            SCOPED_TRACE(number);
            writeFile(dir / "out.txt", previousText);
            const Peer writer = templateWriter(pipe);
            const auto run = step(options(), ProcessSetup()
                                                 .withEnvironment(pass.environment)
                                                 .withSignalWhen(number, stagedFileExists(), 10000)
                                                 .withTimeout(20)
                                                 .withLimit(RLIMIT_CORE, 0));
            EXPECT_TRUE(stagedFileSeen_);
            EXPECT_EQ(run.status, 128 + number);
            // An emulator says itself which signal ended its guest.
            const bool wrapperNote = run.console.starts_with("qemu: uncaught target signal ") &&
                                     run.console.find('\n') + 1 == run.console.size();
            EXPECT_TRUE(run.console.empty() || wrapperNote) << run.console;
            EXPECT_EQ(readFile(dir / "out.txt"), previousText);
            EXPECT_EQ(folderNames(), (std::vector<std::string>{"in.txt", "out.txt"}));
        }
    }
}

// Shows that a signal the caller ignores (SIGHUP under nohup) stays
// ignored: the step carries on and stamps.
TEST_F(StampStep, ASignalTheCallerIgnoresStaysIgnored) {
    const fs::path pipe = dir / "in.txt";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const Peer writer = templateWriter(pipe);
    const auto before = std::time(nullptr);
    // The rest of the template only once the signal is sent, so that it
    // finds the step still waiting.
    const auto run = step(options(), ProcessSetup()
                                         .withIgnoredSignal(SIGHUP)
                                         .withSignalWhen(SIGHUP, stagedFileExists(), 10000,
                                                         [&] { writer.send(SIGUSR1); })
                                         .withTimeout(20));
    const auto after = std::time(nullptr);
    EXPECT_TRUE(stagedFileSeen_);
    EXPECT_EQ(run.status, 0) << run.console;
    EXPECT_TRUE(matchesStamped(readFile(dir / "out.txt"), "@STAMP@\n\n", before, after));
}

// Shows that the name is judged again at the end of the run: when it no
// longer leads to the folder and the file it led to at the start, because
// a folder on its path was moved or switched, a link was switched, the
// file was replaced, or the name now leads to the template (here a pipe
// that would never end if it were opened), the step refuses with 2 and
// changes nothing: what the name leads to keeps what was put there. The
// template is a pipe whose writer holds the step until the change is made.
TEST_F(StampStep, ANameThatLeadsElsewhereAtTheEndIsRefused) {
    const fs::path pipe = dir / "in.txt";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const std::string changed = "its name led to another file or folder at the end of the run "
                                "than at its start";
    const struct {
        const char *name;
        std::string output;
        std::function<void()> setUp, change;
        std::string reason;
    } cases[] = {
        {"the output's folder moved and made anew", "o/out.txt",
         [&] {
             fs::create_directory(dir / "o");
             writeFile(dir / "o/out.txt", previousText);
         },
         [&] {
             fs::rename(dir / "o", dir / "o2");
             fs::create_directory(dir / "o");
             writeFile(dir / "o/out.txt", "NEW\n");
         },
         changed},
        {"a folder link on the path switched", "l/out.txt",
         [&] {
             for (const char *folder : {"a", "b"}) {
                 fs::create_directory(dir / folder);
                 writeFile(dir / folder / "out.txt", previousText);
             }
             fs::create_symlink("a", dir / "l");
         },
         [&] {
             fs::remove(dir / "l");
             fs::create_symlink("b", dir / "l");
         },
         changed},
        {"the output's last link switched to another file", "out.txt",
         [&] {
             writeFile(dir / "a.txt", previousText);
             writeFile(dir / "b.txt", previousText);
             fs::create_symlink("a.txt", dir / "out.txt");
         },
         [&] {
             fs::remove(dir / "out.txt");
             fs::create_symlink("b.txt", dir / "out.txt");
         },
         changed},
        {"the output replaced by another file", "out.txt",
         [&] { writeFile(dir / "out.txt", previousText); },
         [&] {
             writeFile(dir / "new.txt", "NEW\n");
             fs::rename(dir / "new.txt", dir / "out.txt");
         },
         changed},
        {"the output swapped for a link to the template", "out.txt",
         [&] { writeFile(dir / "out.txt", previousText); },
         [&] {
             fs::remove(dir / "out.txt");
             fs::create_symlink("in.txt", dir / "out.txt");
         },
         "it is the template"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        c.setUp();
        const Peer writer = templateWriter(pipe);
        auto seen = stagedFileExists();
        std::map<std::string, std::string> afterChange;
        const auto run = step(options(c.output), ProcessSetup()
                                                     .withSignalWhen(
                                                         SIGCONT,
                                                         [&] {
                                                             if (!seen())
                                                                 return false;
                                                             c.change();
                                                             afterChange = snapshotOf(dir);
                                                             writer.send(SIGUSR1);
                                                             return true;
                                                         },
                                                         10000)
                                                     .withTimeout(20));
        EXPECT_TRUE(stagedFileSeen_);
        EXPECT_EQ(run.status, 2) << run.console;
        EXPECT_NE(run.console.find("(" + c.reason + ")"), std::string::npos) << run.console;
        EXPECT_EQ(snapshotOf(dir), afterChange);
        for (const auto &entry : fs::directory_iterator(dir))
            if (entry.path() != pipe)
                fs::remove_all(entry.path());
    }
}

// Shows that the step compares its text with an unchanged output before its
// own file has a name, so that a step killed outright while it compares
// leaves nothing behind.
TEST_F(StampStep, AStepKilledWhileItComparesLeavesNothing) {
    SKIP_UNLESS_TOOL_TAKES(ToolTakes::preloadedLibrary);
    writeFile(dir / "in.txt", longTemplate());
    const auto fixed = ProcessSetup::Environment{{"SOURCE_DATE_EPOCH", fixedEpoch}};
    ASSERT_EQ(step(options(), ProcessSetup().withEnvironment(fixed)).status, 0);
    const std::string stamped = readFile(dir / "out.txt");
    auto killing = fixed;
    killing.emplace_back("LD_PRELOAD", FAULTY_IO_LIBRARY);
    killing.emplace_back("CORVANE_FAULT", "kill-reading=out.txt");
    const auto run = step(options(), ProcessSetup().withEnvironment(killing));
    EXPECT_EQ(run.status, 128 + SIGKILL);
    EXPECT_EQ(readFile(dir / "out.txt"), stamped);
    EXPECT_EQ(folderNames(), (std::vector<std::string>{"in.txt", "out.txt"}));
}

#ifdef __linux__
// Shows that a /proc that is not the kernel's, a file system mounted over it
// in a namespace of the caller's with links planted where the step's open
// files would be shown, is not trusted: the step makes its file with a name
// instead, stamps, and the planted link's target is never put in the
// output's place. Needs root, to mount.
TEST_F(StampStep, AProcThatIsNotTheKernelsIsNotTrusted) {
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can mount over /proc in a namespace of its own";
    if (std::getenv("CORVANE_TEST_WRAPPER") != nullptr)
        GTEST_SKIP() << "the namespace's commands would run under the wrapper too";
#ifdef CORVANE_TEST_SANITIZED
    GTEST_SKIP() << "the sanitizers' runtime itself needs the kernel's /proc";
#endif
    writeFile(dir / "in.txt", templateText);
    writeFile(dir / "out.txt", previousText);
    writeFile(dir / "victim.txt", "victim\n");
    const std::string plant =
        "mount -t tmpfs none /proc || exit 99; mkdir -p /proc/self/fd || exit 99; "
        "for n in $(seq 0 40); do ln -s \"$VICTIM\" /proc/self/fd/$n || exit 99; done; "
        "exec \"$@\"";
    auto arguments = std::vector<std::string>{
        "--mount", "--propagation", "private", "sh", "-c", plant, "sh", stepUnderTest()};
    const auto stepOptions = options();
    arguments.insert(arguments.end(), stepOptions.begin(), stepOptions.end());
    const auto run =
        runTool("unshare", arguments,
                ProcessSetup().withEnvironment({{"VICTIM", (dir / "victim.txt").string()},
                                                {"SOURCE_DATE_EPOCH", fixedEpoch}}));
    if (run.status == 99 || run.status == 127 || run.console.starts_with("unshare: "))
        GTEST_SKIP() << "no mount namespace here: " << run.console;
    EXPECT_EQ(run.status, 0) << run.console;
    EXPECT_EQ(readFile(dir / "out.txt"), fixedStamped);
    EXPECT_EQ(readFile(dir / "victim.txt"), "victim\n");
    EXPECT_EQ(fs::hard_link_count(dir / "victim.txt"), 1u);
    EXPECT_EQ(folderNames(), (std::vector<std::string>{"in.txt", "out.txt", "victim.txt"}));
}
#endif

// Shows that running out of file descriptors is said as such, never as a
// folder that refuses a file, and keeps the previous output whole.
TEST_F(StampStep, RunningOutOfFileDescriptorsIsSaidAsSuch) {
    SKIP_UNLESS_TOOL_TAKES(ToolTakes::descriptorLimit);
    writeFile(dir / "in.txt", templateText);
    int saidSo = 0;
    for (unsigned long long limit = 3; limit <= 10; ++limit) {
        SCOPED_TRACE(limit);
        writeFile(dir / "out.txt", previousText);
        const auto run = step(options(), ProcessSetup()
                                             .withEnvironment({{"SOURCE_DATE_EPOCH", fixedEpoch}})
                                             .withLimit(RLIMIT_NOFILE, limit));
        if (run.status == 0) {
            EXPECT_EQ(readFile(dir / "out.txt"), fixedStamped);
        } else {
            EXPECT_EQ(readFile(dir / "out.txt"), previousText);
            EXPECT_EQ(run.console.find("its folder is missing"), std::string::npos) << run.console;
        }
        if (run.status == 2 &&
            run.console.find("(no file descriptor was left to open it)") != std::string::npos)
            ++saidSo;
        EXPECT_EQ(folderNames(), (std::vector<std::string>{"in.txt", "out.txt"}));
    }
    EXPECT_GT(saidSo, 0);
}
#endif

// The step's promise, over generated templates: it is the tool plus a
// verdict, whole or nothing. For each template the tool runs first, then
// the step with and without a previous output, and:
// - the tool's 0 without a warning of extra fence lines is the step's 0,
//   silent, with the tool's output;
// - the tool's 0 with that warning is the step's 8, and its 0 with the
//   tool's output once extra markers are allowed;
// - any other status of the tool is the step's, with the tool's report and
//   the step's line after it, and the previous output kept;
// - nothing of the step's own is ever left in the folder.
// The templates are lines of marker, anchor and filler pieces, so that
// every branch of the rewriter is met: markers overlapping each other or
// the anchor, pair lines before, in and after a block, extra fence lines,
// empty lines, CR, NUL and a missing last line end. A failure names the
// seed; CORVANE_PROPERTY_SEED replays it and CORVANE_PROPERTY_CASES sets
// how many templates are tried.
class StepPromise {
  public:
    struct Markers {
        std::string opening, closing, anchor;
    };

    explicit StepPromise(std::uint32_t seed) : random_(seed) {}

    Markers markers() {
        // Bare C comments; a marker that begins before the anchor does;
        // one string for both markers; words that share letters.
        static const Markers sets[] = {
            {"/*", "*/", "ANCHOR"},
            {"/*", "*/", "/X"},
            {"##", "##", "AN"},
            {"BEGIN", "END", "GIN"},
        };
        return sets[pick(std::size(sets))];
    }

    std::string templateFor(const Markers &m) {
        const std::string pieces[] = {
            m.opening,
            m.closing,
            m.anchor,
            m.anchor + m.anchor,
            m.opening + m.anchor,
            m.anchor + m.closing,
            m.anchor.substr(0, 1),
            m.opening + " " + m.closing,
            "x",
            " ",
            "\r",
            std::string(1, '\0'),
        };
        std::string text;
        const auto lines = 1 + pick(8);
        for (std::size_t line = 0; line < lines; ++line) {
            const auto count = pick(4);
            for (std::size_t piece = 0; piece < count; ++piece)
                text += pieces[pick(std::size(pieces))];
            if (line + 1 < lines || pick(3) != 0)
                text += '\n';
        }
        return text;
    }

  private:
    std::size_t pick(std::size_t count) { return random_() % count; }
    std::mt19937 random_;
};

// A copy made with --map-lines without its map: C's directive lines, or the
// source map's last line. Empty when the map is not where it belongs.
std::string withoutLineMap(const std::string &copy, bool cForm) {
    if (!cForm) {
        const std::string prefix = "//# sourceMappingURL=data:application/json;base64,";
        const auto at = copy.rfind(prefix);
        const bool wholeLine = at != std::string::npos && (at == 0 || copy[at - 1] == '\n') &&
                               copy.ends_with('\n') && copy.find('\n', at) == copy.size() - 1;
        return wholeLine ? copy.substr(0, at) : std::string();
    }
    std::string plain;
    for (std::size_t at = 0; at < copy.size();) {
        const auto end = std::min(copy.find('\n', at), copy.size() - 1) + 1;
        const auto line = copy.substr(at, end - at);
        std::size_t digits = 6;
        while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9')
            ++digits;
        const auto rest = line.substr(std::min(digits, line.size()));
        const bool directive =
            line.starts_with("#line ") && digits > 6 &&
            (rest == " \"in.txt\"\n" || rest == " \"in.txt\"\r\n" || rest == " \"in.txt\"\r\r\n");
        if (!directive)
            plain += line;
        at = end;
    }
    return plain;
}

// The text with each run of digits, which here is only ever a stamp, as
// one '#': the tool and the step may stamp in different seconds.
std::string withoutStamps(const std::string &text) {
    std::string plain;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const bool digit = text[at] >= '0' && text[at] <= '9';
        if (!digit || at == 0 || text[at - 1] < '0' || text[at - 1] > '9')
            plain += digit ? '#' : text[at];
    }
    return plain;
}

// Printable, so that a failing template can be read in the report.
std::string shown(const std::string &text) {
    std::string out;
    for (const char c : text) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\0')
            out += "\\0";
        else
            out += c;
    }
    return out;
}

TEST_F(StampStep, IsTheToolPlusAVerdictOnGeneratedTemplates) {
    const char *seedText = std::getenv("CORVANE_PROPERTY_SEED");
    const auto seed = seedText != nullptr ? static_cast<std::uint32_t>(std::stoul(seedText))
                                          : std::random_device()();
    // Each template costs three runs: fewer where a run is slow (Wine, an
    // emulator, a memory checker, the sanitizers' start-up) or where the
    // shipped static build is tested after the default one has had them all.
    // Under Windows the suite runs this twice, side by side, with seeds of
    // their own: 300 templates in all.
#if defined(_WIN32)
    std::size_t cases = 150;
#elif defined(CORVANE_TEST_SANITIZED)
    std::size_t cases = 150;
#else
    std::size_t cases =
        std::getenv("CORVANE_TEST_WRAPPER") != nullptr || toolIsFullyStatic() ? 150 : 2000;
#endif
    if (const char *count = std::getenv("CORVANE_PROPERTY_CASES"))
        cases = std::stoul(count);
    SCOPED_TRACE("CORVANE_PROPERTY_SEED=" + std::to_string(seed));
    StepPromise generator(seed);
    const std::string tooMany = "Too many comment markers found";
    for (std::size_t index = 0; index < cases && !HasFailure(); ++index) {
        const auto m = generator.markers();
        const auto text = generator.templateFor(m);
        SCOPED_TRACE("case " + std::to_string(index) + ": markers " + m.opening + " " + m.closing +
                     ", anchor " + m.anchor + ", template \"" + shown(text) + "\"");
        writeFile(dir / "in.txt", text);
        fs::remove(dir / "out.txt");
        const auto tool = corvane({"in.txt", m.opening, m.closing, m.anchor, "out.txt"});
        const std::string toolOutput = readFile(dir / "out.txt");
        const bool warned = tool.console.find(tooMany) != std::string::npos;

        const std::vector<std::string> arguments = {"--template", "in.txt",  "--output",  "out.txt",
                                                    "--opening",  m.opening, "--closing", m.closing,
                                                    "--anchor",   m.anchor};
        for (const bool outputExists : {false, true}) {
            SCOPED_TRACE(outputExists ? "output exists" : "new output");
            fs::remove(dir / "out.txt");
            if (outputExists)
                writeFile(dir / "out.txt", previousText);
            const auto run = step(arguments);
            if (tool.status == 0 && !warned) {
                EXPECT_EQ(run.status, 0);
                EXPECT_EQ(run.console, "");
                EXPECT_EQ(withoutStamps(readFile(dir / "out.txt")), withoutStamps(toolOutput));
                // A map of lines adds its lines and changes no other.
                const bool cForm = index % 2 == 0;
                if (!outputExists) {
                    auto mapping = arguments;
                    mapping.push_back(cForm ? "--map-lines=c" : "--map-lines=js");
                    const auto mapped = step(mapping);
                    EXPECT_EQ(mapped.status, 0);
                    EXPECT_EQ(withoutStamps(withoutLineMap(readFile(dir / "out.txt"), cForm)),
                              withoutStamps(toolOutput));
                }
            } else {
                const int status = tool.status == 0 ? 8 : tool.status;
                EXPECT_EQ(run.status, status);
                EXPECT_EQ(run.console,
                          tool.console + platformText(failureLine(
                                             status,
                                             std::string(corvane::meaningOf(
                                                 static_cast<corvane::ExitStatus>(status))),
                                             "out.txt", outputExists)));
                if (outputExists)
                    EXPECT_EQ(readFile(dir / "out.txt"), previousText);
                else
                    EXPECT_FALSE(fs::exists(dir / "out.txt"));
            }
            if (tool.status == 0 && warned) {
                auto allowing = arguments;
                allowing.push_back("--allow-extra-markers");
                const auto allowed = step(allowing);
                EXPECT_EQ(allowed.status, 0);
                EXPECT_EQ(allowed.console, "");
                EXPECT_EQ(withoutStamps(readFile(dir / "out.txt")), withoutStamps(toolOutput));
            }
            const auto expectedNames = tool.status == 0 || outputExists
                                           ? std::vector<std::string>{"in.txt", "out.txt"}
                                           : std::vector<std::string>{"in.txt"};
            EXPECT_EQ(folderNames(), expectedNames) << "nothing of the step's own is left";
        }
    }
}

} // namespace
