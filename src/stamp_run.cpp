// The steps of a stamping run that both entries share.
#include "stamp_run.hpp"
#include "console.hpp"
#include "file_stream.hpp"
#include "line_source.hpp"

#include <istream>
#include <new>
#include <optional>
#include <ostream>

namespace corvane {

namespace text = console_text;

std::optional<std::string_view> refusalOf(const StampArguments &arguments) {
    // An empty marker stands on every line and an empty anchor at the front
    // of every line, which is never what a build meant: it is an unset
    // variable.
    if (arguments.openingCommentMarker.empty() || arguments.closingCommentMarker.empty() ||
        arguments.dateAnchor.empty())
        return text::emptyArgument;
    // Inside the block the anchor is stamped before the line is looked at
    // for markers, so an anchor within the closing marker would cut that
    // marker apart on its fence line and turn the fence into live text.
    if (arguments.closingCommentMarker.find(arguments.dateAnchor) != std::string::npos)
        return text::anchorInClosingMarker;
    return std::nullopt;
}

void echoArguments(std::ostream &console, const StampArguments &arguments) {
    sayLine(console, text::inputEcho, arguments.inputfile);
    sayLine(console, text::markersEcho, arguments.openingCommentMarker, text::markersEchoSeparator,
            arguments.closingCommentMarker);
    sayLine(console, text::anchorEcho, arguments.dateAnchor);
    sayLine(console, text::outputEcho, arguments.outfilename);
}

platform::File openTemplate(const std::string &path) {
    auto file = platform::File::openForReading(path);
    if (file.isOpen() && file.kind() == platform::FileKind::directory)
        file.close();
    return file;
}

OutputConflict outputConflict(const std::optional<platform::FileIdentity> &output,
                              const std::optional<platform::FileIdentity> &templateIdentity,
                              ConsoleFiles console) {
    if (!output)
        return OutputConflict::none;
    if (output == templateIdentity)
        return OutputConflict::isTemplate;
    if (output == platform::consoleFileIdentity(platform::StandardStream::output) ||
        (console == ConsoleFiles::outputAndError &&
         output == platform::consoleFileIdentity(platform::StandardStream::error)))
        return OutputConflict::isConsoleFile;
    return OutputConflict::none;
}

std::string_view conflictText(OutputConflict conflict) {
    return conflict == OutputConflict::isTemplate ? text::sameFile : text::outputIsConsole;
}

RewriteOutcome rewriteFiles(platform::File &input, platform::File &output,
                            const StampArguments &arguments, const std::string &dateStamp,
                            std::ostream &console, OutputWrites writes, LineMap *lineMap) {
    FileReadBuffer inputBuffer(input);
    FileWriteBuffer outputBuffer(output, writes == OutputWrites::inBlocks ? 64 * 1024 : 0);
    RewriteOutcome outcome;
    bool rewriting = false;
    try {
        std::istream inputStream(&inputBuffer);
        std::ostream outputStream(&outputBuffer);
        // Reading reports its errors through the buffer, so the only
        // exception left is memory running out: let it reach us.
        inputStream.exceptions(std::ios::badbit);
        LineSource lines(inputStream);
        rewriting = true;
        outcome.result = rewriteMarkedBlock(lines, outputStream, arguments.openingCommentMarker,
                                            arguments.closingCommentMarker, arguments.dateAnchor,
                                            dateStamp, console, lineMap);
        outcome.writeFailed = outputStream.fail() || !outputBuffer.writeHeld();
    } catch (const std::bad_alloc &) {
        // While rewriting, only a line and what is made of it grow, and a
        // map of the lines.
        const bool lineGrew = rewriting && (lineMap == nullptr || !lineMap->ranOutOfMemory());
        (lineGrew ? outcome.lineTooLong : outcome.memoryRanOut) = true;
    }
    outcome.readFailed = inputBuffer.readFailed();
    return outcome;
}

bool isCutShort(const RewriteOutcome &outcome, bool outputClosed) {
    return outcome.lineTooLong || outcome.memoryRanOut || outcome.readFailed ||
           outcome.writeFailed || !outputClosed;
}

ExitStatus reportVerdict(const RewriteOutcome &outcome, bool outputClosed, std::ostream &console,
                         LineEnds lineEnds) {
    if (outcome.lineTooLong) {
        sayLine(console, text::lineTooLong);
        return ExitStatus::outOfMemory;
    }
    if (outcome.memoryRanOut) {
        sayLine(console, text::outOfMemory);
        return ExitStatus::outOfMemory;
    }
    if (outcome.readFailed) {
        if (lineEnds == LineEnds::always)
            sayLine(console, text::inputUnreadable);
        else
            sayWithoutLineEnd(console, text::inputUnreadable);
        return ExitStatus::inputNotReadable;
    }
    if (outcome.writeFailed || !outputClosed) {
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

} // namespace corvane
