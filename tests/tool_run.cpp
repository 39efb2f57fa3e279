// Runs the built tool with its standard output in a file, the way a build
// would: fork and exec on POSIX, _wspawnv on Windows.
#include "tool_run.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <csignal>
#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace corvane_test {

// The tool's usage text, byte for byte; on Windows pass it through platformText before comparing
// it with captured output, which is written in text mode.
const std::string usage = "The program must be called *exactly* as follows:\n"
                          "Corvane.exe inputfile openingCommentMarker closingCommentMarker "
                          "dateAnchor outfilename\n"
                          "Example: Corvane examples/trial.js \"/* TRIAL-BEGIN\" \"TRIAL-END */\" "
                          "EXPIRY_DATE trial.js\n"
                          "Read Corvane for details.\n";

// Three lines, each ending in a bare \n, so platformText turns each one into \r\n on Windows.
const std::string blockProgress = "Found expiry marker.\nReplacing date\nFound expiry marker.\n";

#ifdef _WIN32
// Matches the device runProcess opens for Console::nullDevice on Windows.
const std::string nullDeviceName = "NUL";
#else
const std::string nullDeviceName = "/dev/null";
#endif

// On Windows, puts \r before every \n, e.g. "a\nb\n" becomes "a\r\nb\r\n", matching what a
// text-mode standard output writes; elsewhere the text is returned as it is.
std::string platformText(const std::string &text) {
#ifdef _WIN32
    std::string converted;
    for (const char c : text) {
        if (c == '\n')
            converted += '\r';
        converted += c;
    }
    return converted;
#else
    return text;
#endif
}

// Binary mode, so line ends come back untranslated; a file that cannot be opened yields an empty
// string, because the failed stream's iterator equals the end iterator at once.
std::string readFile(const fs::path &path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// On Windows the result is empty unless ntdll exports wine_get_version, that is, unless the
// process runs under Wine; then the POSIX path is spelled on drive Z:, e.g. "/tmp/a" becomes
// "Z:\tmp\a".
std::string hostPath(const std::string &posixPath) {
#ifdef _WIN32
    const bool underWine =
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    if (!underWine)
        return {};
    std::string spelled = "Z:" + posixPath;
    std::replace(spelled.begin(), spelled.end(), '/', '\\');
    return spelled;
#else
    return posixPath;
#endif
}

void writeFile(const fs::path &path, const std::string &bytes) {
    // The temporary stream flushes and closes at the end of this statement; a write failure is not
    // reported.
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string echo(const std::string &in, const std::string &opening, const std::string &closing,
                 const std::string &anchor, const std::string &out) {
    return "Input filename: " + in + "\nComment markers: " + opening + " and " + closing +
           "\nDate Anchor: " + anchor + "\nOutput filename: " + out + "\n";
}

// Tries every second from before to after inclusive, since the tool read its clock at some moment
// in that window. For second 1000 the stamp is "2593000000": 1000 plus 2592000, then "000". If
// before is later than after, nothing is tried and the result is false.
bool matchesStamped(const std::string &output, const std::string &outputTemplate,
                    std::time_t before, std::time_t after) {
    for (auto seconds = before; seconds <= after; ++seconds) {
        const std::string stamp = std::to_string(seconds + 2592000) + "000";
        std::string expected = outputTemplate;
        // The search resumes after the inserted stamp, so every @STAMP@ is replaced exactly once;
        // 7 is the length of "@STAMP@".
        for (auto at = expected.find("@STAMP@"); at != std::string::npos;
             at = expected.find("@STAMP@", at + stamp.size()))
            expected.replace(at, 7, stamp);
        if (output == expected)
            return true;
    }
    return false;
}

bool stampedBetween(const std::string &output, const std::string &outputTemplate,
                    std::time_t before, std::time_t after) {
    // The template's line ends are converted first, so a test can write it with \n on every
    // platform.
    return matchesStamped(output, platformText(outputTemplate), before, after);
}

namespace {

#ifdef _WIN32
// Decodes UTF-8 to UTF-16 by hand, so that a test can also spell a lone
// surrogate, which no conversion of Windows' own lets through.
std::wstring widen(const std::string &text) {
    std::wstring wide;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte gives the sequence length: below 0x80 one byte, below 0xE0 two, below 0xF0
        // three, otherwise four.
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        // Keeps the lead byte's payload bits: the mask is 0x1F for two bytes, 0x0F for three and
        // 0x07 for four.
        std::uint32_t code = length == 1 ? lead : lead & (0x3F >> (length - 1));
        // Stops at the end of the text, so a cut-off sequence yields fewer bits instead of reading
        // past the string.
        for (std::size_t k = 1; k < length && i + k < text.size(); ++k)
            code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        // Splits the code point into a surrogate pair, e.g. 0x1F600 minus 0x10000 is 0xF600,
        // giving 0xD800+0x3D = 0xD83D and 0xDC00+0x200 = 0xDE00.
        if (code >= 0x10000) {
            wide += static_cast<wchar_t>(0xD800 + ((code - 0x10000) >> 10));
            wide += static_cast<wchar_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            // A three-byte encoding of 0xD800 to 0xDFFF lands here unchanged, which is how a lone
            // surrogate gets through.
            wide += static_cast<wchar_t>(code);
        }
        i += length;
    }
    return wide;
}

// Quotes an argument so that the command-line parser gives it back
// unchanged: spaces, quotes, backslashes and the empty string included.
std::wstring quoteArgument(const std::wstring &argument) {
    // A non-empty word with no whitespace or quote passes as it is; an empty one must become "" or
    // it would vanish from the command line.
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return argument;
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count as escapes only before a quote, so there they are doubled and one more
        // escapes the quote: a\"b becomes "a\\\"b". Elsewhere they are kept as they are.
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        quoted += c;
        backslashes = 0;
    }
    quoted.append(backslashes * 2, L'\\');
    return quoted + L'"';
}

// The test process's own folder, output and environment are lent for the
// run and given back.
int runProcess(const std::vector<std::string> &command, const ProcessSetup &setup,
               const fs::path &consolePath) {
    // _wspawnv joins the argv entries into one command line, so each word is quoted to survive the
    // child's parsing.
    std::vector<std::wstring> quoted;
    for (const auto &word : command)
        quoted.push_back(quoteArgument(widen(word)));
    // These pointers point into quoted, which must stay alive until the spawn returns.
    std::vector<const wchar_t *> argv;
    for (const auto &word : quoted)
        argv.push_back(word.c_str());
    argv.push_back(nullptr);

    // A build's own moment never reaches a run that does not set it.
    _putenv_s("SOURCE_DATE_EPOCH", "");
    for (const auto &[name, value] : setup.environment)
        _putenv_s(name.c_str(), value.c_str());
    // Flushes first, so test output still buffered is not written into the tool's console file
    // after the descriptor swap.
    std::fflush(stdout);
    const int savedStdout = _dup(1);
    // Text mode, as a console or a build's log file is: the tool must not
    // inherit a binary standard output that hides its line ends.
    int consoleFd = -1;
    if (setup.console == Console::closedPipe) {
        int ends[2];
        // The read end is closed at once, so every write the tool makes to standard output fails.
        if (_pipe(ends, 4096, _O_TEXT) == 0) {
            _close(ends[0]);
            consoleFd = ends[1];
        }
        // The console file stays empty, as it does on POSIX.
        _close(_wopen(consolePath.wstring().c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC,
                      _S_IREAD | _S_IWRITE));
    } else if (setup.console == Console::nullDevice) {
        consoleFd = _wopen(L"NUL", _O_WRONLY | _O_TEXT);
        _close(_wopen(consolePath.wstring().c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC,
                      _S_IREAD | _S_IWRITE));
    } else {
        consoleFd = _wopen(consolePath.wstring().c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_TEXT,
                           _S_IREAD | _S_IWRITE);
    }
    // Standard error goes to the console file, as on POSIX.
    std::fflush(stderr);
    const int savedStderr = _dup(2);
    // Opened to append, so standard error's writes land after standard output's in the shared file
    // instead of overwriting them at offset zero.
    const int errorFd = _wopen(consolePath.wstring().c_str(), _O_WRONLY | _O_APPEND | _O_TEXT);
    // After each dup2 the original descriptor is closed, leaving descriptors 1 and 2 as the only
    // references.
    _dup2(consoleFd, 1);
    _close(consoleFd);
    _dup2(errorFd, 2);
    _close(errorFd);
    const fs::path testFolder = fs::current_path();
    // The child inherits the working folder, so the tool runs in the console file's folder; the
    // test's own folder is restored after the spawn.
    fs::current_path(consolePath.parent_path());
    // Wine, when busy, now and then fails to start a process at all: the
    // program never ran, so starting it again tests the same thing. An
    // exit code of -1 leaves errno as it was, and is kept.
    intptr_t status = -1;
    int startError = 0;
    for (int attempt = 0; attempt < 5; ++attempt) {
        errno = 0;
        // _P_WAIT blocks until the tool ends and returns its exit code.
        status = _wspawnv(_P_WAIT, widen(command[0]).c_str(), argv.data());
        // errno was reset just before, so a status of -1 counts as a start failure only if errno
        // was set; a tool that really exits with -1 leaves it at 0.
        startError = status == -1 ? errno : 0;
        if (startError == 0)
            break;
    }
    // Standard error is still the console file here, so this message ends up in the run's captured
    // console text.
    if (startError != 0)
        std::fprintf(stderr, "the harness could not start %s: %s\n", command[0].c_str(),
                     std::strerror(startError));
    fs::current_path(testFolder);
    _dup2(savedStdout, 1);
    _close(savedStdout);
    _dup2(savedStderr, 2);
    _close(savedStderr);
    // Each variable the setup named is emptied, which removes it from the test process again.
    for (const auto &[name, value] : setup.environment)
        _putenv_s(name.c_str(), "");
    return static_cast<int>(status);
}
#else
// The child's pid while runProcess waits for it, otherwise 0; runningToolPid reports it.
int runningPid = 0;

} // namespace

unsigned timeScale() {
    // Timeouts are multiplied by 4 under a wrapper and further by load over processor count when
    // load is higher, e.g. wrapper, 8 processors and load 12 give 4 × 1.5 = 6. Without
    // /proc/loadavg the load stays 0.
    double scale = std::getenv("CORVANE_TEST_WRAPPER") != nullptr ? 4 : 1;
    double load = 0;
    const long processors = sysconf(_SC_NPROCESSORS_ONLN);
    if (std::FILE *average = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(average, "%lf", &load) != 1)
            load = 0;
        std::fclose(average);
    }
    if (processors > 0 && load > static_cast<double>(processors))
        scale *= load / static_cast<double>(processors);
    // Rounds to the nearest whole number, so the default case stays 1.
    return static_cast<unsigned>(scale + 0.5);
}

namespace {

int runProcess(const std::vector<std::string> &command, const ProcessSetup &setup,
               const fs::path &consolePath) {
    std::vector<char *> argv;
    for (const auto &word : command)
        argv.push_back(const_cast<char *>(word.c_str()));
    argv.push_back(nullptr);
    // Computed before the fork, so the child's alarm and the parent's signal deadline use the same
    // scale.
    const unsigned scale = timeScale();
    const pid_t child = fork();
    if (child == 0) {
        const int consoleFd = open(consolePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Any setup failure in the child exits with 127, the same code as a failed exec, so the
        // parent cannot tell them apart. The chdir makes relative paths resolve in the test
        // folder.
        if (consoleFd < 0 || dup2(consoleFd, STDERR_FILENO) < 0 ||
            chdir(consolePath.parent_path().c_str()) != 0)
            _exit(127);
        int standardOutput = consoleFd;
        if (setup.console == Console::full) {
            // Writes to /dev/full fail with "no space left on device".
            standardOutput = open("/dev/full", O_WRONLY);
        } else if (setup.console == Console::nullDevice) {
            standardOutput = open("/dev/null", O_WRONLY);
        } else if (setup.console == Console::closedPipe) {
            int ends[2];
            if (pipe(ends) != 0)
                _exit(127);
            close(ends[0]);
            standardOutput = ends[1];
        }
        if (setup.console == Console::closed) {
            // Closing descriptors 0 and 1 lets the tool's next open reuse those numbers, a case a
            // test can only reach this way.
            close(STDIN_FILENO);
            close(STDOUT_FILENO);
        } else if (dup2(standardOutput, STDOUT_FILENO) < 0) {
            _exit(127);
        }
        close(consoleFd);
        if (standardOutput != consoleFd)
            close(standardOutput);
        // A build's own moment never reaches a run that does not set it.
        unsetenv("SOURCE_DATE_EPOCH");
        for (const auto &[name, value] : setup.environment)
            setenv(name.c_str(), value.c_str(), 1);
        for (const auto &[resource, value] : setup.limits) {
            // The soft and hard limits are both set to the value, so the tool cannot raise them
            // again.
            const rlimit limit{static_cast<rlim_t>(value), static_cast<rlim_t>(value)};
            if (setrlimit(resource, &limit) != 0)
                _exit(127);
        }
        // Supplementary groups and the group must be dropped before the user, because after setuid
        // the process can no longer change them.
        if (setup.user &&
            (setgroups(0, nullptr) != 0 || setgid(*setup.user) != 0 || setuid(*setup.user) != 0))
            _exit(127);
        // The program starts as from a caller that handles no signal and
        // holds none back, whatever the test process does itself; only the
        // signals a test asks for are ignored.
        for (int number = 1; number < NSIG; ++number)
            if (number != SIGKILL && number != SIGSTOP)
                std::signal(number, SIG_DFL);
        for (const int number : setup.ignoredSignals)
            std::signal(number, SIG_IGN);
        sigset_t none;
        sigemptyset(&none);
        // Clears the inherited mask; the mask survives execvp, as does the alarm below, which
        // turns into the timeout.
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // SIGALRM's default action kills the tool after timeoutSeconds × scale seconds; a value of
        // 0 sets no alarm.
        alarm(setup.timeoutSeconds * scale);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int waitStatus = 0;
    runningPid = child;
    if (setup.signal != 0) {
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::milliseconds(setup.signalDeadlineMilliseconds * scale);
        // Polls every 10 ms until the tool exits, the deadline passes, signalWhen returns true or,
        // without signalWhen, the console file holds the awaited text.
        while (waitpid(child, &waitStatus, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() >= deadline ||
                (setup.signalWhen ? setup.signalWhen()
                                  : readFile(consolePath).find(setup.signalOnceConsoleHolds) !=
                                        std::string::npos)) {
                kill(child, setup.signal);
                if (setup.afterSignal)
                    setup.afterSignal();
                // afterSignal runs before the reaping wait, while the tool may still be running.
                waitpid(child, &waitStatus, 0);
                break;
            }
            usleep(10000);
        }
    } else {
        waitpid(child, &waitStatus, 0);
    }
    runningPid = 0;
    // Reports death by signal as a shell does: 128 plus the number, e.g. 137 for SIGKILL (9).
    if (WIFSIGNALED(waitStatus))
        return 128 + WTERMSIG(waitStatus);
    return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1;
}
#endif

} // namespace

#ifndef _WIN32
// In the child, work runs and then pause waits for a signal; the alarm ends the child anyway after
// 60 × scale seconds.
Peer::Peer(const std::function<void()> &work) : pid_(fork()) {
    if (pid_ == 0) {
        alarm(60 * timeScale());
        work();
        pause();
        _exit(0);
    }
}

Peer::~Peer() {
    // Kills the child, then reaps it so no zombie is left behind.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
}

void Peer::send(int signal) const {
    kill(pid_, signal);
}

// The copy in the test folder gets rwx for its owner and r-x for everyone else, so the given user
// can run it; if a --version run as that user exits 127, the copy is unusable and the empty string
// is returned.
std::string EndToEnd::copyRunnableBy(const std::string &program, unsigned user) {
    const auto copy = dir / (fs::path(program).filename().string() + "-copy");
    fs::copy_file(program, copy);
    fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    if (runTool(copy.string(), {"--version"}, ProcessSetup().withUser(user)).status == 127)
        return {};
    return copy.string();
}
#endif

int runningToolPid() {
#ifdef _WIN32
    return 0;
#else
    return runningPid;
#endif
}

bool toolIsFullyStatic() {
#ifdef CORVANE_TEST_STATIC_TOOL
    return true;
#else
    // Without the compile-time flag, any non-empty value of the variable counts.
    const char *flag = std::getenv("CORVANE_TEST_TOOL_STATIC");
    return flag != nullptr && *flag != '\0';
#endif
}

// An empty string means the tool can take the requested setup; otherwise it is the reason it
// cannot, meant for skipping a test.
std::string whyToolCannotTake(ToolTakes what) {
    const bool wrapped = std::getenv("CORVANE_TEST_WRAPPER") != nullptr;
#ifdef CORVANE_TEST_SANITIZED
    constexpr bool sanitized = true;
#else
    constexpr bool sanitized = false;
#endif
    const bool fullyStatic = toolIsFullyStatic();
    switch (what) {
    case ToolTakes::addressSpaceLimit:
        if (sanitized)
            return "a sanitized tool cannot start under an address space limit";
        if (wrapped)
            return "the limit would bind the wrapper, not the tool";
        return {};
    case ToolTakes::descriptorLimit:
        if (wrapped)
            return "the limit would bind the wrapper, not the tool";
        return {};
    case ToolTakes::preloadedLibrary:
    case ToolTakes::fakedClock:
        if (sanitized || fullyStatic)
            return "a sanitized or fully static tool cannot take a preloaded library";
        if (wrapped)
            return "the library would be preloaded into the wrapper, not the tool";
        // An empty FAKETIME_LIBRARY macro means no library was found when the build was
        // configured.
        if (what == ToolTakes::fakedClock && std::string(FAKETIME_LIBRARY).empty())
            return "libfaketime is not installed (Debian package faketime)";
        return {};
    }
    return {};
}

void EndToEnd::SetUp() {
#ifndef _WIN32
    // A test that commits a staged file holds the process's interruptions,
    // as the step does for the rest of its run: each test gets back the
    // mask it started with.
    sigprocmask(SIG_SETMASK, nullptr, &signalMask_);
#endif
    std::random_device random;
    // Up to 100 random names are tried; create_directory returns false for a name that already
    // exists, so that name is passed over.
    for (int attempt = 0; attempt < 100 && dir.empty(); ++attempt) {
        const auto candidate =
            fs::temp_directory_path() / ("corvane-e2e-" + std::to_string(random()));
        if (fs::create_directory(candidate))
            dir = candidate;
    }
    // Fails SetUp if every attempt collided, so no test runs without its own folder.
    ASSERT_FALSE(dir.empty());
}

void EndToEnd::TearDown() {
    fs::remove_all(dir);
#ifndef _WIN32
    sigprocmask(SIG_SETMASK, &signalMask_, nullptr);
#endif
}

ToolRun EndToEnd::runTool(const std::string &tool, const std::vector<std::string> &arguments,
                          const ProcessSetup &setup) {
    std::vector<std::string> command;
    if (const char *wrapper = std::getenv("CORVANE_TEST_WRAPPER")) {
        // The wrapper is split on whitespace only, and its words go before the tool in the
        // command.
        std::istringstream words(wrapper);
        for (std::string word; words >> word;)
            command.push_back(word);
    }
    command.push_back(tool);
    command.insert(command.end(), arguments.begin(), arguments.end());
    const fs::path consolePath = dir / ".console";
    // Members are initialized in order, so the run finishes before its console file is read.
    ToolRun result{runProcess(command, setup, consolePath), readFile(consolePath)};
    // Removed so the next run in the same test starts with no console file.
    fs::remove(consolePath);
    return result;
}

} // namespace corvane_test
