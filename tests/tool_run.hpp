// Runs the built tool as a build would, in a temporary folder of its own,
// and gives back its exit status and console bytes. Shared by the
// end-to-end test files.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <csignal>
#endif

namespace corvane_test {

namespace fs = std::filesystem;

extern const std::string usage;
// The console lines of a run that finds one block and stamps one line.
extern const std::string blockProgress;
// The platform's device that takes any write and reads as empty.
extern const std::string nullDeviceName;

// Text as the tool writes it: on Windows every line end it writes, to the
// console and to the output, is a carriage return and a line feed.
std::string platformText(const std::string &text);

std::string readFile(const fs::path &path);
// A host file's name as the tool spells it: under Wine, through drive Z:,
// which maps the host's root; empty on a Windows without that drive.
std::string hostPath(const std::string &posixPath);
void writeFile(const fs::path &path, const std::string &bytes);

std::string echo(const std::string &in, const std::string &opening, const std::string &closing,
                 const std::string &anchor, const std::string &out);

// Whether the output is the template, as given, with "@STAMP@" replaced by
// the stamp of a clock reading between the two given ones.
bool matchesStamped(const std::string &output, const std::string &outputTemplate,
                    std::time_t before, std::time_t after);
// The same for a template written with the platform's line ends.
bool stampedBetween(const std::string &output, const std::string &outputTemplate,
                    std::time_t before, std::time_t after);

// Where the tool's standard output goes. Standard error always goes to the
// console file, after standard output's lines, so a test that checks the
// console bytes sees Corvane write nothing there and the step's one line
// where it stands.
enum class Console {
    file,
    closedPipe, // a pipe nobody reads any more
    nullDevice, // the platform's null device
    full,       // /dev/full: every write fails (POSIX only)
    closed,     // standard input and output closed (POSIX only)
};

struct ProcessSetup {
    using Environment = std::vector<std::pair<std::string, std::string>>;
    Environment environment;
    Console console = Console::file;
    // POSIX resource limits (RLIMIT_...) set for the tool alone.
    std::vector<std::pair<int, unsigned long long>> limits;
    // Ends a tool that hangs, so that a fault fails the test instead of
    // stopping the suite (POSIX only).
    unsigned timeoutSeconds = 0;
    // Sends this signal to the tool once its console holds this text, or
    // once it has run for the deadline, whichever comes first (POSIX only).
    int signal = 0;
    std::string signalOnceConsoleHolds;
    // Or once this says the moment has come.
    std::function<bool()> signalWhen;
    // Called once the signal is sent, while the tool still runs.
    std::function<void()> afterSignal;
    unsigned signalDeadlineMilliseconds = 0;
    // Runs the tool as this user and group, from a test run as root
    // (POSIX only).
    std::optional<unsigned> user;
    // Signals the caller ignores, as nohup does, which the tool inherits
    // (POSIX only).
    std::vector<int> ignoredSignals;

    ProcessSetup withEnvironment(Environment variables) const {
        auto setup = *this;
        setup.environment = std::move(variables);
        return setup;
    }
    ProcessSetup withConsole(Console kind) const {
        auto setup = *this;
        setup.console = kind;
        return setup;
    }
    ProcessSetup withLimit(int resource, unsigned long long value) const {
        auto setup = *this;
        setup.limits.emplace_back(resource, value);
        return setup;
    }
    ProcessSetup withUser(unsigned id) const {
        auto setup = *this;
        setup.user = id;
        return setup;
    }
    ProcessSetup withIgnoredSignal(int number) const {
        auto setup = *this;
        setup.ignoredSignals.push_back(number);
        return setup;
    }
    ProcessSetup withTimeout(unsigned seconds) const {
        auto setup = *this;
        setup.timeoutSeconds = seconds;
        return setup;
    }
    ProcessSetup withSignalOnceConsoleHolds(int number, std::string text,
                                            unsigned deadlineMilliseconds) const {
        auto setup = *this;
        setup.signal = number;
        setup.signalOnceConsoleHolds = std::move(text);
        setup.signalDeadlineMilliseconds = deadlineMilliseconds;
        return setup;
    }
    ProcessSetup withSignalWhen(int number, std::function<bool()> ready,
                                unsigned deadlineMilliseconds,
                                std::function<void()> then = {}) const {
        auto setup = *this;
        setup.signal = number;
        setup.signalWhen = std::move(ready);
        setup.signalDeadlineMilliseconds = deadlineMilliseconds;
        setup.afterSignal = std::move(then);
        return setup;
    }
};

// What a test hands the tool through its process, which some builds and
// wrappers cannot take.
enum class ToolTakes {
    addressSpaceLimit, // RLIMIT_AS set for the tool alone
    descriptorLimit,   // RLIMIT_NOFILE set for the tool alone
    preloadedLibrary,  // LD_PRELOAD
    fakedClock,        // libfaketime, which is preloaded too
};
// Whether the programs under test are fully static builds: the tests'
// own when they are, or those CORVANE_TEST_TOOL_STATIC says so of.
bool toolIsFullyStatic();

// Why the tool under test cannot take it here, or an empty string.
std::string whyToolCannotTake(ToolTakes what);

// Skips the test, saying why, when the tool cannot take what it needs.
#define SKIP_UNLESS_TOOL_TAKES(what)                                                               \
    do {                                                                                           \
        if (const auto why = ::corvane_test::whyToolCannotTake(what); !why.empty())                \
            GTEST_SKIP() << why;                                                                   \
    } while (false)

// The process of the tool that runs now, for a test's signalWhen to look
// into (POSIX only); 0 when none runs.
int runningToolPid();

#ifndef _WIN32
// How much longer than on a quiet machine a run may take here: deadlines
// and time limits are stretched by it, so that a slow or busy machine, or
// a wrapper such as a memory checker, makes a test slower, never failed.
// A wrapper counts four times; a load above the machine's processors counts
// as it is (ten busy loops on two of them: five times).
unsigned timeScale();

// A process at the other end of a pipe, ended when the test is done with
// it (POSIX only).
class Peer {
  public:
    // Runs the work at once, in the child, before the constructor returns;
    // the child then waits until it is ended.
    explicit Peer(const std::function<void()> &work);
    Peer(const Peer &) = delete;
    Peer &operator=(const Peer &) = delete;
    ~Peer();
    void send(int signal) const;

  private:
    int pid_;
};
#endif

struct ToolRun {
    // The exit status, or 128 plus the number of the signal that ended it.
    int status;
    std::string console;
};

class EndToEnd : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Runs the given tool in the test folder with exactly these arguments
    // (UTF-8 on Windows). CORVANE_TEST_WRAPPER, when set, names a command
    // (with blank-separated options) that runs the tool, such as a memory
    // checker.
    ToolRun runTool(const std::string &tool, const std::vector<std::string> &arguments,
                    const ProcessSetup &setup = {});
    // The tool under test: CORVANE_TEST_TOOL when set, such as a build for
    // another processor that CORVANE_TEST_WRAPPER runs under emulation, or
    // the one built beside the tests.
    static std::string toolUnderTest() {
        const char *tool = std::getenv("CORVANE_TEST_TOOL");
        return tool != nullptr ? tool : CORVANE_EXE;
    }
    ToolRun corvane(const std::vector<std::string> &arguments, const ProcessSetup &setup = {}) {
        return runTool(toolUnderTest(), arguments, setup);
    }
    // The build step under test: CORVANE_TEST_STAMP_TOOL when set, as for
    // the tool.
    static std::string stepUnderTest() {
        const char *step = std::getenv("CORVANE_TEST_STAMP_TOOL");
        return step != nullptr ? step : CORVANE_STAMP_EXE;
    }
#ifndef _WIN32
    // A copy of the program in the test folder that the user may run, for a
    // test run as root: the build folder may be one that others cannot
    // enter, as root's home is. Empty when the user cannot enter the test
    // folder either.
    std::string copyRunnableBy(const std::string &program, unsigned user);
#endif

    // Runs "in.txt /* */ ANCHOR out.txt" on the given input.
    ToolRun rewrite(const std::string &input, const ProcessSetup &setup = {}) {
        writeFile(dir / "in.txt", input);
        return corvane({"in.txt", "/*", "*/", "ANCHOR", "out.txt"}, setup);
    }

    fs::path dir;
#ifndef _WIN32
    sigset_t signalMask_;
#endif
    const std::string standardEcho = echo("in.txt", "/*", "*/", "ANCHOR", "out.txt");
};

} // namespace corvane_test
