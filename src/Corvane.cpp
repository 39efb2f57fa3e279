// Corvane's entry: reads the five arguments, owns the two files, runs the
// block rewriter over them and turns what it found into the closing message
// and the exit status. Everything is reported on standard output.
#include "console.hpp"
#include "date_stamp.hpp"
#include "exit_status.hpp"
#include "file_stream.hpp"
#include "platform.hpp"
#include "stamp_run.hpp"

#include <new>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace platform = corvane::platform;
namespace text = corvane::console_text;
using corvane::ExitStatus;
using corvane::sayLine;
using corvane::sayWithoutLineEnd;

constexpr std::size_t expectedArgumentCount = 5;

void printUsage(std::ostream &console) {
    for (const auto line : text::usage)
        sayLine(console, line);
}

bool isHelpRequest(std::string_view argument) {
    return argument == "-?" || argument == "-h";
}

// Only "--version" alone asks for the version: with more arguments it is a
// file name like any other.
bool isVersionRequest(const std::vector<std::string> &arguments) {
    return arguments.size() == 1 && arguments[0] == "--version";
}

ExitStatus run(const std::vector<std::string> &commandLine, std::ostream &console) {
    if (!commandLine.empty() && isHelpRequest(commandLine[0])) {
        printUsage(console);
        return ExitStatus::success;
    }
    if (isVersionRequest(commandLine)) {
        sayLine(console, text::versionPrefix, CORVANE_VERSION);
        return ExitStatus::success;
    }
    if (commandLine.size() < expectedArgumentCount) {
        sayLine(console, text::argumentCountPrefix, commandLine.size(), text::argumentCountSuffix);
        printUsage(console);
        return ExitStatus::argumentsRefused;
    }
    const corvane::StampArguments arguments{commandLine[0], commandLine[1], commandLine[2],
                                            commandLine[3], commandLine[4]};
    if (const auto reason = corvane::refusalOf(arguments)) {
        sayLine(console, *reason);
        printUsage(console);
        return ExitStatus::argumentsRefused;
    }

    corvane::echoArguments(console, arguments);
    const std::string dateStamp = corvane::makeDateStamp();

    auto inputFile = corvane::openTemplate(arguments.inputfile);
    if (!inputFile.isOpen()) {
        sayWithoutLineEnd(console, text::inputUnreadable);
        return ExitStatus::inputNotReadable;
    }
    // Taken before the output is touched, since it needs memory.
    platform::OutputFolder outputPlace(arguments.outfilename);
    // The output is emptied only once it is known not to be the input, told
    // by the files themselves: another path, a link, another drive letter or
    // one pipe under two names all count as the input.
    const auto inputIdentity = inputFile.identity();
    auto outputFile = platform::File::openForWriting(arguments.outfilename);
    if (!outputFile.isOpen()) {
        const auto named = platform::statusOfName(arguments.outfilename);
        if (inputIdentity && named && named->identity == *inputIdentity) {
            sayLine(console, text::sameFile);
            return ExitStatus::outputNotOpened;
        }
        sayWithoutLineEnd(console, text::outputUnopenable);
        return ExitStatus::outputNotOpened;
    }
    const auto outputIdentity = outputFile.identity();
    if (const auto conflict = corvane::outputConflict(outputIdentity, inputIdentity);
        conflict != corvane::OutputConflict::none) {
        sayLine(console, corvane::conflictText(conflict));
        return ExitStatus::outputNotOpened;
    }
    if (!outputFile.truncate()) {
        sayWithoutLineEnd(console, text::outputUnopenable);
        return ExitStatus::outputNotOpened;
    }

    const auto outcome =
        corvane::rewriteFiles(inputFile, outputFile, arguments, dateStamp, console);
    inputFile.close();
    const bool outputClosed = outputFile.close();
    // A run cut short leaves an incomplete output, which must not look like
    // a finished one to the build.
    if (corvane::isCutShort(outcome, outputClosed) && outputIdentity)
        outputPlace.removeIfStill(*outputIdentity);
    return corvane::reportVerdict(outcome, outputClosed, console);
}

} // namespace

int main(int argc, char *argv[]) {
    platform::prepareProcess();
    corvane::ConsoleBuffer consoleBuffer(
        platform::File::standard(platform::StandardStream::output));
    std::ostream console(&consoleBuffer);
    // Memory that runs out before the output is opened leaves every file
    // as it was; once it is opened, the rewriting step handles it.
    ExitStatus status;
    try {
        status = run(platform::commandLineArguments(argc, argv), console);
    } catch (const std::bad_alloc &) {
        sayLine(console, text::outOfMemory);
        status = ExitStatus::outOfMemory;
    }
    return static_cast<int>(status);
}
