// Corvane's entry: reads the five arguments, owns the two files, runs the
// block rewriter over them and turns what it found into the closing message
// and the exit status. Everything is reported on standard output.
#include "block_rewriter.hpp"
#include "console.hpp"
#include "date_stamp.hpp"
#include "file_stream.hpp"
#include "platform.hpp"

#include <iostream>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace platform = corvane::platform;
namespace text = corvane::console_text;
using corvane::sayLine;
using corvane::sayWithoutLineEnd;

// The exit statuses are a contract with the calling build.
enum class ExitStatus : int {
    success = 0,
    inputNotReadable = 1,
    outputNotOpened = 2,
    anchorNotFound = 3,
    markersNotFound = 4,
    argumentsRefused = 5,
    outputNotWritten = 6,
    outOfMemory = 7,
};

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

// An empty marker stands on every line and an empty anchor at the front of
// every line, which is never what a build meant: it is an unset variable.
bool hasEmptyMarkerOrAnchor(const std::vector<std::string> &arguments) {
    return arguments[1].empty() || arguments[2].empty() || arguments[3].empty();
}

// Inside the block the anchor is stamped before the line is looked at for
// markers, so an anchor within the closing marker would cut that marker
// apart on its fence line and turn the fence into live text.
bool anchorIsPartOfClosingMarker(const std::vector<std::string> &arguments) {
    return arguments[2].find(arguments[3]) != std::string::npos;
}

// The run's rewriting step: the rewriter over the two open files. Its
// failures are kept apart, since they decide the status and whether the
// output may stay.
struct RewriteOutcome {
    corvane::RewriteResult result;
    bool memoryRanOut = false;
    bool readFailed = false;
    bool writeFailed = false;
};

// The output is empty by now, so every allocation from here on, the read
// buffer's included, must end in a status the entry can act on. A failed
// write marks the output stream, which is the one record of it.
RewriteOutcome rewriteFiles(platform::File &inputFile, platform::File &outputFile,
                            const std::string &openingCommentMarker,
                            const std::string &closingCommentMarker, const std::string &dateAnchor,
                            const std::string &dateStamp, std::ostream &console) {
    std::optional<corvane::FileReadBuffer> inputBuffer;
    corvane::FileWriteBuffer outputBuffer(outputFile);
    RewriteOutcome outcome;
    try {
        inputBuffer.emplace(inputFile);
        std::istream input(&*inputBuffer);
        std::ostream output(&outputBuffer);
        // Reading reports its errors through the buffer, so the only
        // exception left is memory running out: let it reach us.
        input.exceptions(std::ios::badbit);
        outcome.result =
            corvane::rewriteMarkedBlock(input, output, openingCommentMarker, closingCommentMarker,
                                        dateAnchor, dateStamp, console);
        outcome.writeFailed = output.fail();
    } catch (const std::bad_alloc &) {
        outcome.memoryRanOut = true;
    }
    outcome.readFailed = inputBuffer && inputBuffer->readFailed();
    return outcome;
}

ExitStatus refuseArguments(std::ostream &console, std::string_view reason) {
    sayLine(console, reason);
    printUsage(console);
    return ExitStatus::argumentsRefused;
}

ExitStatus run(const std::vector<std::string> &arguments, std::ostream &console) {
    if (!arguments.empty() && isHelpRequest(arguments[0])) {
        printUsage(console);
        return ExitStatus::success;
    }
    if (isVersionRequest(arguments)) {
        sayLine(console, text::versionPrefix, CORVANE_VERSION);
        return ExitStatus::success;
    }
    if (arguments.size() < expectedArgumentCount) {
        sayLine(console, text::argumentCountPrefix, arguments.size(), text::argumentCountSuffix);
        printUsage(console);
        return ExitStatus::argumentsRefused;
    }
    if (hasEmptyMarkerOrAnchor(arguments))
        return refuseArguments(console, text::emptyArgument);
    if (anchorIsPartOfClosingMarker(arguments))
        return refuseArguments(console, text::anchorInClosingMarker);

    const std::string &inputfile = arguments[0];
    const std::string &openingCommentMarker = arguments[1];
    const std::string &closingCommentMarker = arguments[2];
    const std::string &dateAnchor = arguments[3];
    const std::string &outfilename = arguments[4];

    sayLine(console, text::inputEcho, inputfile);
    sayLine(console, text::markersEcho, openingCommentMarker, text::markersEchoSeparator,
            closingCommentMarker);
    sayLine(console, text::anchorEcho, dateAnchor);
    sayLine(console, text::outputEcho, outfilename);

    const std::string dateStamp = corvane::makeDateStamp();

    auto inputFile = platform::File::openForReading(inputfile);
    if (!inputFile.isOpen() || inputFile.kind() == platform::FileKind::directory) {
        sayWithoutLineEnd(console, text::inputUnreadable);
        return ExitStatus::inputNotReadable;
    }
    // Taken before the output is touched, since it needs memory.
    platform::OutputPlace outputPlace(outfilename);
    // The output is emptied only once it is known not to be the input, told
    // by the files themselves: another path, a link, another drive letter or
    // one pipe under two names all count as the input.
    const auto inputIdentity = inputFile.identity();
    auto outputFile = platform::File::openForWriting(outfilename);
    if (!outputFile.isOpen()) {
        if (inputIdentity && platform::isKeptFromWritersAs(outfilename, *inputIdentity)) {
            sayLine(console, text::sameFile);
            return ExitStatus::outputNotOpened;
        }
        sayWithoutLineEnd(console, text::outputUnopenable);
        return ExitStatus::outputNotOpened;
    }
    const auto outputIdentity = outputFile.identity();
    if (outputIdentity && outputIdentity == inputIdentity) {
        sayLine(console, text::sameFile);
        return ExitStatus::outputNotOpened;
    }
    // Emptying the file the console writes to would erase the report, and
    // the two would then write over each other.
    if (outputIdentity && outputIdentity == platform::consoleFileIdentity()) {
        sayLine(console, text::outputIsConsole);
        return ExitStatus::outputNotOpened;
    }
    if (!outputFile.truncate()) {
        sayWithoutLineEnd(console, text::outputUnopenable);
        return ExitStatus::outputNotOpened;
    }

    const auto outcome = rewriteFiles(inputFile, outputFile, openingCommentMarker,
                                      closingCommentMarker, dateAnchor, dateStamp, console);
    inputFile.close();
    const bool outputClosed = outputFile.close();

    // A run cut short leaves an incomplete output, which must not look like
    // a finished one to the build.
    if (outcome.memoryRanOut || outcome.readFailed || outcome.writeFailed || !outputClosed) {
        if (outputIdentity)
            outputPlace.removeIfStill(*outputIdentity);
        if (outcome.memoryRanOut) {
            sayLine(console, text::lineTooLong);
            return ExitStatus::outOfMemory;
        }
        if (outcome.readFailed) {
            sayWithoutLineEnd(console, text::inputUnreadable);
            return ExitStatus::inputNotReadable;
        }
        sayLine(console, text::outputWriteFailed);
        return ExitStatus::outputNotWritten;
    }
    if (outcome.result.markerCount < 2) {
        sayLine(console, text::markersNotFound);
        return ExitStatus::markersNotFound;
    }
    if (!outcome.result.anchorReplaced) {
        sayLine(console, text::anchorNotFound);
        return ExitStatus::anchorNotFound;
    }
    return ExitStatus::success;
}

} // namespace

int main(int argc, char *argv[]) {
    platform::prepareProcess();
    // Memory that runs out before the output is opened leaves every file
    // as it was; once it is opened, the rewriting step handles it.
    ExitStatus status;
    try {
        status = run(platform::commandLineArguments(argc, argv), std::cout);
    } catch (const std::bad_alloc &) {
        sayLine(std::cout, text::outOfMemory);
        status = ExitStatus::outOfMemory;
    }
    return static_cast<int>(status);
}
