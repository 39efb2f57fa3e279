// Runs the built tool in a temporary folder and checks its exit status,
// console bytes and file bytes together, one run per outcome.
#include "tool_run.hpp"

#include <cstdlib>
#include <ctime>
#include <regex>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using namespace corvane_test;

TEST_F(EndToEnd, HelpRequestPrintsUsageOnly) {
    for (const auto &arguments :
         {std::vector<std::string>{"-h"}, {"-?"}, {"-h", "in.txt", "/*", "*/", "A", "out.txt"}}) {
        SCOPED_TRACE(arguments.size());
        const auto run = corvane(arguments);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.console, platformText(usage));
    }
    EXPECT_FALSE(fs::exists(dir / "out.txt"));
}

TEST_F(EndToEnd, VersionAloneGivesTheVersionLine) {
    const auto run = corvane({"--version"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.console, platformText("Corvane " CORVANE_VERSION "\n"));
}

TEST_F(EndToEnd, FewerThanFiveArgumentsGiveStatus5) {
    const struct {
        std::vector<std::string> arguments;
        const char *count;
    } cases[] = {{{}, "0"},
                 {{"-H"}, "1"},
                 {{"--help"}, "1"},
                 // Only the whole argument asks for help.
                 {{"-hx"}, "1"},
                 {{"--version", "in.txt"}, "2"},
                 {{"in.txt", "/*", "*/", "ANCHOR"}, "4"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.count);
        const auto run = corvane(c.arguments);
        EXPECT_EQ(run.status, 5);
        EXPECT_EQ(run.console, platformText(std::string("Expected 5 arguments, got ") + c.count +
                                            ".\n" + usage));
    }
}

// Shows that markers and an anchor that cannot make a correct output are
// refused before anything is echoed, opened or created: an empty one, as
// an unset variable in a build script gives, and an anchor within the
// closing marker, whose stamp would cut the closing fence apart.
TEST_F(EndToEnd, MarkersOrAnchorThatCannotWorkGiveStatus5) {
    writeFile(dir / "out.txt", "keep\n");
    writeFile(dir / "in.txt", "/* EXPIRY\nx = EXPIRY;\nEXPIRY */\n");
    const std::string empty = "Comment markers and date anchor must not be empty.\n";
    const std::string inClosing = "Date anchor must not be part of the closing comment marker.\n";
    const struct {
        std::vector<std::string> arguments;
        const std::string &reason;
    } cases[] = {
        {{"in.txt", "", "*/", "ANCHOR", "out.txt"}, empty},
        {{"in.txt", "/*", "", "ANCHOR", "out.txt"}, empty},
        {{"in.txt", "/*", "*/", "", "out.txt"}, empty},
        {{"in.txt", "", "", "", "new.txt"}, empty},
        {{"in.txt", "/* TRIAL-BEGIN", "TRIAL-END */", "END", "out.txt"}, inClosing},
        {{"in.txt", "/* EXPIRY", "EXPIRY */", "EXPIRY", "new.txt"}, inClosing},
        {{"in.txt", "/*", "*/", "*/", "out.txt"}, inClosing},
        {{"in.txt", "/* TRIAL BEGIN", "TRIAL END */", " ", "out.txt"}, inClosing},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arguments[1] + " " + c.arguments[2] + " " + c.arguments[3]);
        const auto run = corvane(c.arguments);
        EXPECT_EQ(run.status, 5);
        EXPECT_EQ(run.console, platformText(c.reason + usage));
    }
    EXPECT_EQ(readFile(dir / "out.txt"), "keep\n");
    EXPECT_FALSE(fs::exists(dir / "new.txt"));
}

TEST_F(EndToEnd, StampsTheShippedExample) {
    fs::copy_file(fs::path(CORVANE_EXAMPLES_DIR) / "trial.js", dir / "trial.js");
    const auto before = std::time(nullptr);
    // Arguments after the fifth are ignored.
    const auto run =
        corvane({"trial.js", "/* TRIAL-BEGIN", "TRIAL-END */", "EXPIRY_DATE", "out.js", "extra"});
    const auto after = std::time(nullptr);

    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.console, platformText(echo("trial.js", "/* TRIAL-BEGIN", "TRIAL-END */",
                                             "EXPIRY_DATE", "out.js") +
                                        blockProgress));
    const std::string output = readFile(dir / "out.js");
    std::smatch stamp;
    ASSERT_TRUE(std::regex_search(output, stamp, std::regex("TRIAL_EXPIRES_AT = ([0-9]+)000;")))
        << output;
    const long long seconds = std::stoll(stamp[1]);
    EXPECT_GE(seconds, before + 2592000);
    EXPECT_LE(seconds, after + 2592000);

    std::string expected = readFile(dir / "trial.js");
    expected.erase(expected.find("/* TRIAL-BEGIN\n"), 15);
    expected.erase(expected.find("TRIAL-END */\n"), 13);
    expected.replace(expected.find("EXPIRY_DATE"), 11, stamp[1].str() + "000");
    EXPECT_EQ(output, platformText(expected + "\n"));
}

TEST_F(EndToEnd, VerdictFollowsMarkersAndAnchor) {
    const struct {
        const char *name;
        std::string input;
        int status;
        std::string console;
        std::string outputTemplate;
    } cases[] = {
        {"block without the anchor", "a\n/*\nb\n*/\n", 3,
         "Found expiry marker.\nFound expiry marker.\nNo matching date anchor was found.\n",
         "a\nb\n\n"},
        {"no marker", "a\nANCHOR", 4, "Comment markers not found.\n", "a\nANCHOR\n"},
        // Markers missing win over the anchor missing.
        {"one fence only, anchor stamped", "/*\nANCHOR", 4,
         "Found expiry marker.\nReplacing date\nComment markers not found.\n", "@STAMP@\n"},
        // Shows that a stamp dropped with its fence line is no stamp: the
        // output carries none, so the build must not pass.
        {"anchor only on the closing fence", "/*\nconst T = ANCHOR; */\nuse(T);\n", 3,
         blockProgress + "No matching date anchor was found.\n", "use(T);\n\n"},
        {"anchor on a block line and on the closing fence", "/*\nT = ANCHOR;\nANCHOR */", 0,
         "Found expiry marker.\nReplacing date\nReplacing date\nFound expiry marker.\n",
         "T = @STAMP@;\n"},
        // Shows that a first byte of 0xFF is read as a byte, not as the end.
        {"first byte 0xFF", "\xff\n/*\nANCHOR\n*/", 0, blockProgress, "\xff\n@STAMP@\n"},
        // More fences than one block has still found the block.
        {"a third fence warns but the block was stamped", "/*\nANCHOR\n*/\n/*", 0,
         blockProgress + "Found expiry marker.\n ****** WARNING ****** \n"
                         "Too many comment markers found\n",
         "@STAMP@\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = std::time(nullptr);
        const auto run = rewrite(c.input);
        const auto after = std::time(nullptr);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.console, platformText(standardEcho + c.console));
        const std::string output = readFile(dir / "out.txt");
        EXPECT_TRUE(stampedBetween(output, c.outputTemplate, before, after)) << output;
    }
}

// Shows that only a folder is refused as input: a device reads as a file.
TEST_F(EndToEnd, DeviceInputIsReadLikeAnEmptyFile) {
    const std::string &device = nullDeviceName;
    const auto run = corvane({device, "/*", "*/", "ANCHOR", "out.txt"});
    EXPECT_EQ(run.status, 4);
    EXPECT_EQ(run.console, platformText(echo(device, "/*", "*/", "ANCHOR", "out.txt") +
                                        "Comment markers not found.\n"));
    EXPECT_EQ(readFile(dir / "out.txt"), platformText("\n"));
}

// Both files are opened in text mode. On Windows that turns a carriage
// return and line feed into one line feed when reading, writes every line
// end as both, and ends the input at the first 0x1A byte; elsewhere every
// byte passes unchanged.
TEST_F(EndToEnd, TextModeFollowsThePlatform) {
    const auto before = std::time(nullptr);
    const auto run = rewrite("a\r\n/*\r\nANCHOR\r\n*/\r\nb\x1a"
                             "after\n");
    EXPECT_EQ(run.status, 0);
#ifdef _WIN32
    const std::string expectedTemplate = "a\r\n@STAMP@\r\nb\r\n";
#else
    // The fence lines still match: the markers stand on them, before "\r".
    const std::string expectedTemplate = "a\r\n@STAMP@\r\nb\x1a"
                                         "after\n\n";
#endif
    const auto after = std::time(nullptr);
    const std::string output = readFile(dir / "out.txt");
    EXPECT_TRUE(matchesStamped(output, expectedTemplate, before, after)) << output;
    EXPECT_EQ(run.console, platformText(standardEcho + "Found expiry marker.\nReplacing date\n"
                                                       "Found expiry marker.\n"));
}

TEST_F(EndToEnd, UnreadableInputGivesStatus1AndLeavesTheOutputAlone) {
    fs::create_directory(dir / "folder");
    writeFile(dir / "kept.txt", "keep\n");
    for (const std::string input : {"missing.txt", "folder"}) {
        for (const std::string output : {"new.txt", "kept.txt"}) {
            SCOPED_TRACE(input + " " + output);
            const auto run = corvane({input, "/*", "*/", "ANCHOR", output});
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.console, platformText(echo(input, "/*", "*/", "ANCHOR", output) +
                                                "Invalid filename or could not read from disk."));
        }
    }
    EXPECT_FALSE(fs::exists(dir / "new.txt"));
    EXPECT_EQ(readFile(dir / "kept.txt"), "keep\n");
}

#if defined(__linux__) || defined(_WIN32)
// /proc/self/mem is Linux's; under Wine it is reached through drive Z:.
// Shows that a read error is not reported as success, and that the output
// it cut short is removed: reading Linux's /proc/self/mem fails with an I/O
// error at its first byte. Under Wine the same file is on drive Z:, which
// takes the tool through the Windows removal.
TEST_F(EndToEnd, ReadErrorGivesStatus1AndRemovesTheOutput) {
    const std::string memory = hostPath("/proc/self/mem");
    if (memory.empty())
        GTEST_SKIP() << "no /proc/self/mem on this system";
    std::vector<std::string> outputs = {"out.txt"};
#ifdef __linux__
    // A failed write as well must not hide the read error.
    outputs.push_back("/dev/full");
#endif
    for (const auto &output : outputs) {
        SCOPED_TRACE(output);
        const auto run = corvane({memory, "/*", "*/", "ANCHOR", output});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.console, platformText(echo(memory, "/*", "*/", "ANCHOR", output) +
                                            "Invalid filename or could not read from disk."));
    }
    EXPECT_FALSE(fs::exists(dir / "out.txt"));
}
#endif

// Shows that an output that is no regular file (a device, a pipe) is
// written, never emptied or removed.
TEST_F(EndToEnd, DeviceOutputIsWritten) {
#ifdef _WIN32
    const std::string &device = nullDeviceName;
#else
    // A pipe of the scratch folder, drained run after run: a test run as
    // root never points an output at a device of the machine's.
    const std::string device = "out.pipe";
    ASSERT_EQ(mkfifo((dir / device).c_str(), 0600), 0);
    const Peer reader([path = dir / device] {
        for (char buffer[4096];;) {
            const int fd = open(path.c_str(), O_RDONLY);
            while (fd >= 0 && read(fd, buffer, sizeof buffer) > 0) {
            }
            close(fd);
        }
    });
#endif
    writeFile(dir / "in.txt", "/*\nANCHOR\n*/\n");
    const auto run = corvane({"in.txt", "/*", "*/", "ANCHOR", device});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.console,
              platformText(echo("in.txt", "/*", "*/", "ANCHOR", device) + blockProgress));
    // The console check is for regular files: the null device as both the
    // output and the console is no conflict.
    const auto both = corvane({"in.txt", "/*", "*/", "ANCHOR", device},
                              ProcessSetup().withConsole(Console::nullDevice));
    EXPECT_EQ(both.status, 0);
}

TEST_F(EndToEnd, UnopenableOutputGivesStatus2) {
    writeFile(dir / "in.txt", "/*\nANCHOR\n*/\n");
    fs::create_directory(dir / "folder");
    std::vector<std::string> outputs = {"no-such-folder/out.txt", "folder"};
#ifndef _WIN32
    // Named pipes are POSIX's. Shows that a pipe in the folder part is
    // refused at once, not opened and waited on.
    ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
    outputs.push_back("pipe/out.txt");
#endif
    for (const auto &output : outputs) {
        SCOPED_TRACE(output);
        const auto run =
            corvane({"in.txt", "/*", "*/", "ANCHOR", output}, ProcessSetup().withTimeout(20));
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.console, platformText(echo("in.txt", "/*", "*/", "ANCHOR", output) +
                                            "Couldn't open file for writing"));
    }
}

// Shows that the file the console writes to is never taken as the output:
// emptying it would erase the report, and the two would write over each
// other. The tests' console is the file .console in the working folder.
TEST_F(EndToEnd, TheConsoleFileIsNeverTheOutput) {
    writeFile(dir / "in.txt", "/*\nANCHOR\n*/\n");
    std::vector<std::string> outputs = {".console"};
#ifndef _WIN32
    // The POSIX name of standard output.
    outputs.push_back("/dev/stdout");
#endif
    for (const auto &output : outputs) {
        SCOPED_TRACE(output);
        const auto run = corvane({"in.txt", "/*", "*/", "ANCHOR", output});
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.console, platformText(echo("in.txt", "/*", "*/", "ANCHOR", output) +
                                            "Output and console must be different files\n"));
    }
}

#ifdef __linux__
// /dev/full is Linux's.
// Shows that a full disk is not reported as success, whatever else the run
// found, and that a device is never removed.
TEST_F(EndToEnd, WriteErrorGivesStatus6) {
    const struct {
        const char *name;
        std::string input;
        std::string progress;
    } cases[] = {
        {"block and anchor", "/*\nANCHOR\n*/\n", blockProgress},
        {"no marker", "a\n", ""},
        {"no anchor", "/*\n*/\n", "Found expiry marker.\nFound expiry marker.\n"},
        // A long last line without a line feed is written in one piece of its
        // own: its failure must count too.
        {"long last line", "/*\nANCHOR\n*/\n" + std::string(1023, 'x'), blockProgress},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(dir / "in.txt", c.input);
        const auto run = corvane({"in.txt", "/*", "*/", "ANCHOR", "/dev/full"});
        EXPECT_EQ(run.status, 6);
        EXPECT_EQ(run.console, echo("in.txt", "/*", "*/", "ANCHOR", "/dev/full") + c.progress +
                                   "Couldn't write output file\n");
        EXPECT_TRUE(fs::is_character_file("/dev/full"));
    }
}
#endif

TEST_F(EndToEnd, TakesArgumentsByteForByte) {
#ifdef _WIN32
    // Windows passes arguments as UTF-16, which reaches the tool as UTF-8:
    // bytes that are not UTF-8 cannot be given.
    const std::string notUtf8;
#else
    const std::string notUtf8 = "\xff\xfe";
#endif
    const struct {
        const char *name;
        std::string opening, closing, anchor, input, outputTemplate, progress;
    } cases[] = {
        {"blanks", "# begin trial", "# end trial", "expires at",
         "# begin trial\nx = expires at\n# end trial\n", "x = @STAMP@\n\n", blockProgress},
        {"quotes", "\"\"\"", "'''", "\"DATE\"", "\"\"\"\nv = \"DATE\"\n'''", "v = @STAMP@\n",
         blockProgress},
        {"non-ASCII bytes", "\u00ab", "\u00bb", "\u00c9CH" + notUtf8,
         "\u00ab\nt=\u00c9CH" + notUtf8 + "\n\u00bb", "t=@STAMP@\n", blockProgress},
        // A blank is text like any other; only an empty argument is refused.
        {"blank anchor", "/*", "*/", " ", "/*\nx y\n*/", "x@STAMP@y\n", blockProgress},
        // The opening fence line is never stamped, so there it does no harm.
        {"anchor within the opening marker", "/* EXPIRY", "END */", "EXPIRY",
         "/* EXPIRY\nx = EXPIRY;\nEND */", "x = @STAMP@;\n", blockProgress},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(dir / "in.txt", c.input);
        const auto before = std::time(nullptr);
        const auto run = corvane({"in.txt", c.opening, c.closing, c.anchor, "out file.txt"});
        const auto after = std::time(nullptr);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.console,
                  platformText(echo("in.txt", c.opening, c.closing, c.anchor, "out file.txt") +
                               c.progress));
        EXPECT_TRUE(
            stampedBetween(readFile(dir / "out file.txt"), c.outputTemplate, before, after));
    }
}

TEST_F(EndToEnd, HugeLineIsStampedAndKeptWhole) {
    const std::string half(50u << 20, 'x');
    writeFile(dir / "in.txt", "/*\n" + half + "ANCHOR" + half + "\n*/");
    const auto before = std::time(nullptr);
    const auto run = corvane({"in.txt", "/*", "*/", "ANCHOR", "out.txt"});
    const auto after = std::time(nullptr);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.console, platformText(standardEcho + blockProgress));
    EXPECT_TRUE(
        stampedBetween(readFile(dir / "out.txt"), half + "@STAMP@" + half + "\n", before, after));
}

#ifndef _WIN32
// libfaketime sets the clock of Linux processes only.
// The clock is set through the C library with libfaketime, as a build
// machine's clock could stand at these moments.
TEST_F(EndToEnd, ClockPast2038AndAnyTimeZone) {
    SKIP_UNLESS_TOOL_TAKES(ToolTakes::fakedClock);
    writeFile(dir / "in.txt", "/*\nANCHOR\n*/");
    const struct {
        std::time_t seconds;
        const char *timeZone;
    } cases[] = {
        {2147483648, "UTC"}, // 2038-01-19 03:14:08 UTC
        {2147483648, "America/New_York"},
        {2147483648, "Asia/Kolkata"},
        {4102444800, "Pacific/Chatham"}, // 2100-01-01 00:00:00 UTC
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.seconds) + " " + c.timeZone);
        const auto run =
            corvane({"in.txt", "/*", "*/", "ANCHOR", "out.txt"},
                    ProcessSetup().withEnvironment(
                        {{"LD_PRELOAD", FAKETIME_LIBRARY},
                         {"FAKETIME_FMT", "%s"},
                         {"FAKETIME", std::string("@").append(std::to_string(c.seconds))},
                         {"TZ", c.timeZone},
                         {"ASAN_OPTIONS", "verify_asan_link_order=0"}}));
        EXPECT_EQ(run.status, 0);
        // The faked clock runs on from its start, so allow a few seconds.
        EXPECT_TRUE(
            stampedBetween(readFile(dir / "out.txt"), "@STAMP@\n", c.seconds, c.seconds + 5));
    }
}

// Shows that a block, or a line holding both markers, without the anchor
// gives 3 even when it already holds the very stamp this run would make:
// only a stamp the run put there counts. The clock is frozen, so the stamp
// is known.
TEST_F(EndToEnd, AStampAlreadyInTheBlockIsNoStampOfThisRun) {
    SKIP_UNLESS_TOOL_TAKES(ToolTakes::fakedClock);
    const std::time_t frozen = 1800000000;
    const std::string stamp = std::to_string(frozen + 2592000) + "000";
    const struct {
        const char *name;
        std::string input, output, report;
    } cases[] = {
        {"in a fenced block", "/*\nx = " + stamp + ";\n*/\n", "x = " + stamp + ";\n\n",
         "Found expiry marker.\nFound expiry marker.\n"},
        {"on a line holding both markers", "/* x = " + stamp + "; */\n", " x = " + stamp + "; \n\n",
         "date = 4294967295\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto run =
            rewrite(c.input,
                    ProcessSetup().withEnvironment({{"LD_PRELOAD", FAKETIME_LIBRARY},
                                                    {"FAKETIME_FMT", "%s"},
                                                    {"FAKETIME", std::to_string(frozen)},
                                                    {"ASAN_OPTIONS", "verify_asan_link_order=0"}}));
        EXPECT_EQ(run.status, 3);
        EXPECT_EQ(run.console, standardEcho + c.report + "No matching date anchor was found.\n");
        EXPECT_EQ(readFile(dir / "out.txt"), c.output);
    }
}
#endif

#ifdef _WIN32
// Resources exist in Windows executables only.
// Shows that both programs carry the version that Explorer and installers
// show, and the manifest that makes their code page UTF-8, each with the
// one version.
TEST(WindowsResources, VersionAndUtf8Manifest) {
    const std::string version = CORVANE_VERSION;
    const std::wstring wideVersion(version.begin(), version.end());
    for (const auto &[path, name] : {std::pair<std::string, std::wstring>{CORVANE_EXE, L"Corvane"},
                                     {CORVANE_STAMP_EXE, L"corvane-stamp"}}) {
        SCOPED_TRACE(path);
        const std::wstring exe = fs::path(path).wstring();
        DWORD handle = 0;
        const DWORD size = GetFileVersionInfoSizeW(exe.c_str(), &handle);
        ASSERT_GT(size, 0u);
        std::vector<char> info(size);
        ASSERT_TRUE(GetFileVersionInfoW(exe.c_str(), 0, size, info.data()));
        const auto versionString = [&](const std::wstring &key) {
            void *value = nullptr;
            UINT length = 0;
            const std::wstring query = L"\\StringFileInfo\\040904B0\\" + key;
            if (!VerQueryValueW(info.data(), query.c_str(), &value, &length) || length == 0)
                return std::wstring();
            return std::wstring(static_cast<const wchar_t *>(value));
        };
        EXPECT_EQ(versionString(L"ProductVersion"), wideVersion);
        EXPECT_EQ(versionString(L"FileVersion"), wideVersion);
        EXPECT_EQ(versionString(L"ProductName"), L"Corvane");
        EXPECT_EQ(versionString(L"OriginalFilename"), name + L".exe");
        EXPECT_NE(versionString(L"FileDescription"), L"");

        const HMODULE module = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(module, nullptr);
        const HRSRC manifest = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
        ASSERT_NE(manifest, nullptr);
        const std::string text(
            static_cast<const char *>(LockResource(LoadResource(module, manifest))),
            SizeofResource(module, manifest));
        FreeLibrary(module);
        EXPECT_NE(text.find(">UTF-8</activeCodePage>"), std::string::npos) << text;
        EXPECT_NE(text.find("version=\"" + version + ".0\""), std::string::npos) << text;
    }
}
#endif

} // namespace
