// corvane-stamp, the build step: stamps a template into an output as
// Corvane does, but whole or not at all. It writes a file of its own beside
// the output and puts it in the output's place only when the block was
// found and stamped and no further fence lines stood in the template; on
// any failure the previous output stays as it was. Quiet on success; a
// failure shows Corvane's report on standard output and one line on
// standard error that says what failed. Every build route runs this step,
// so these rules live here alone.
#include "console.hpp"
#include "date_stamp.hpp"
#include "exit_status.hpp"
#include "file_stream.hpp"
#include "platform.hpp"
#include "staged_file.hpp"
#include "stamp_run.hpp"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <new>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace platform = corvane::platform;
namespace text = corvane::console_text;
using corvane::ExitStatus;
using corvane::sayLine;

struct StepOptions {
    corvane::StampArguments arguments;
    bool allowExtraMarkers = false;
    // The moment to stamp from, SOURCE_DATE_EPOCH's, in place of the clock.
    std::optional<std::int64_t> epochSeconds;
};

struct ParsedCommandLine {
    std::optional<StepOptions> options;
    bool helpRequested = false;
    bool versionRequested = false;
    std::string refusal;
};

// Each value is the argument after its option, taken byte for byte, so a
// value may begin with "-".
ParsedCommandLine parseCommandLine(const std::vector<std::string> &commandLine) {
    StepOptions options;
    const std::array<std::pair<std::string_view, std::string *>, 5> valued{{
        {"--template", &options.arguments.inputfile},
        {"--output", &options.arguments.outfilename},
        {"--opening", &options.arguments.openingCommentMarker},
        {"--closing", &options.arguments.closingCommentMarker},
        {"--anchor", &options.arguments.dateAnchor},
    }};
    std::array<bool, valued.size()> given{};
    ParsedCommandLine parsed;
    auto refuse = [&parsed](std::string reason) {
        if (parsed.refusal.empty())
            parsed.refusal = std::move(reason);
    };
    // Help and the version are given only when asked for alone: among the
    // other options they are a stray word that a build must not take for a
    // finished stamp.
    if (commandLine.size() == 1 && commandLine[0] == "--help") {
        parsed.helpRequested = true;
        return parsed;
    }
    if (commandLine.size() == 1 && commandLine[0] == "--version") {
        parsed.versionRequested = true;
        return parsed;
    }
    for (std::size_t at = 0; at < commandLine.size(); ++at) {
        const std::string &word = commandLine[at];
        if (word == "--help" || word == "--version") {
            refuse(word + std::string(text::step::notAlone));
            continue;
        }
        if (word == "--allow-extra-markers") {
            if (options.allowExtraMarkers)
                refuse(word + std::string(text::step::givenTwice));
            options.allowExtraMarkers = true;
            continue;
        }
        std::size_t option = 0;
        while (option < valued.size() && valued[option].first != word)
            ++option;
        if (option == valued.size()) {
            refuse(std::string(text::step::unknownOption) + word);
            continue;
        }
        if (at + 1 == commandLine.size()) {
            refuse(word + std::string(text::step::needsValue));
            continue;
        }
        if (given[option])
            refuse(word + std::string(text::step::givenTwice));
        given[option] = true;
        *valued[option].second = commandLine[++at];
    }
    for (std::size_t option = 0; option < valued.size(); ++option) {
        const auto name = std::string(valued[option].first);
        if (!given[option])
            refuse(name + std::string(text::step::isMissing));
        else if (valued[option].second->empty())
            refuse(name + std::string(text::step::mustNotBeEmpty));
        else if (valued[option].second->find('\n') != std::string::npos)
            refuse(name + std::string(text::step::mustNotHoldLineFeed));
    }
    if (parsed.refusal.empty())
        parsed.options = std::move(options);
    return parsed;
}

void printUsage(std::ostream &stream) {
    for (const auto line : text::step::usage)
        sayLine(stream, line);
}

// The one line on standard error that ends a failing run: the status and
// what it means, then the details.
template <typename... Details>
void sayStepLine(std::ostream &errors, ExitStatus status, const Details &...details) {
    sayLine(errors, text::step::linePrefix, text::step::statusPrefix, static_cast<int>(status),
            text::step::meaningSeparator, corvane::meaningOf(status), details...);
}

// A refusal of the arguments, with why; nothing was looked at yet.
template <typename... Reason> void sayRefusal(std::ostream &errors, const Reason &...reason) {
    sayStepLine(errors, ExitStatus::argumentsRefused, text::step::reasonSeparator, reason...);
}

// A failed run, with why the output was refused when it was, the files,
// and what became of the output.
void sayFailure(std::ostream &errors, ExitStatus status, std::string_view outputRefused,
                const corvane::StampArguments &arguments, bool outputExisted) {
    const bool refused = !outputRefused.empty();
    sayStepLine(errors, status, refused ? text::step::whyOpen : std::string_view{}, outputRefused,
                refused ? text::step::whyClose : std::string_view{}, text::step::templatePart,
                arguments.inputfile, text::step::outputPart, arguments.outfilename,
                text::step::reasonSeparator,
                outputExisted ? text::step::previousOutputKept : text::step::noOutputWritten);
}

struct StepRun {
    ExitStatus status = ExitStatus::success;
    bool outputExisted = false;
    // For status 2, why the output was refused, which the line says.
    std::string_view outputRefused;
};

// Why an output is refused: what the report says, in Corvane's words, and
// what the step's line adds to the status's meaning.
struct OutputRefusal {
    std::string_view report;
    std::string_view why;
};

// The run itself: everything it reports goes to the report, which is shown
// only when the run fails. What it learns goes into the run as it goes, so
// that memory running out midway still finds whether an output existed.
void stamp(const StepOptions &options, std::ostream &report, StepRun &run) {
    const auto &arguments = options.arguments;
    auto previous = platform::statusOfName(arguments.outfilename);
    run.outputExisted = previous.has_value();
    corvane::echoArguments(report, arguments);
    if (const auto reason = corvane::refusalOf(arguments)) {
        sayLine(report, *reason);
        run.status = ExitStatus::argumentsRefused;
        return;
    }
    const std::string dateStamp = options.epochSeconds
                                      ? corvane::formatDateStamp(*options.epochSeconds)
                                      : corvane::makeDateStamp();

    auto templateFile = corvane::openTemplate(arguments.inputfile);
    if (!templateFile.isOpen()) {
        sayLine(report, text::inputUnreadable);
        run.status = ExitStatus::inputNotReadable;
        return;
    }
    const auto templateIdentity = templateFile.identity();
    // The output is judged by what its name stands for, links followed:
    // what Corvane refuses, the file of the step's own line on standard
    // error, and anything but a regular file, which the rename would
    // replace, are never replaced.
    const auto outputRefusal =
        [&](const std::optional<platform::NameStatus> &output) -> std::optional<OutputRefusal> {
        if (!output)
            return std::nullopt;
        if (const auto conflict = corvane::outputConflict(output->identity, templateIdentity))
            return OutputRefusal{*conflict, *conflict == text::sameFile
                                                ? text::step::outputIsTemplate
                                                : text::step::outputIsConsoleFile};
        if (output->identity == platform::consoleFileIdentity(platform::StandardStream::error))
            return OutputRefusal{text::outputIsConsole, text::step::outputIsConsoleFile};
        if (output->kind != platform::FileKind::regular)
            return OutputRefusal{text::step::outputNotRegular, text::step::outputIsNotRegular};
        return std::nullopt;
    };
    const auto refuseOutput = [&](OutputRefusal refusal) {
        sayLine(report, refusal.report);
        run.status = ExitStatus::outputNotOpened;
        run.outputRefused = refusal.why;
    };
    if (const auto refusal = outputRefusal(previous))
        return refuseOutput(*refusal);
    // A link is followed to the file it finally names, and that file is
    // replaced: the link stays a link. Links that loop cannot be followed.
    const auto target = platform::resolveLinks(arguments.outfilename);
    if (!target)
        return refuseOutput({text::outputUnopenable, text::step::outputLinksLoop});
    // A name its file system cannot hold would fail only at the rename,
    // after the whole run: refuse it now, as Corvane's open does.
    if (!platform::nameCanStand(*target))
        return refuseOutput({text::outputUnopenable, text::step::outputNameTooLong});

    const platform::OutputFolder folder(*target);
    if (!folder.mayReplaceOutput())
        return refuseOutput({text::outputUnopenable, text::step::outputInStickyFolder});
    corvane::StagedFile staged(folder);
    if (!staged.isOpen())
        return refuseOutput({text::outputUnopenable, text::step::outputFolderRefuses});
    // An output that exists keeps its mode, but for its set-id and sticky
    // bits, which no new text should inherit; a new one takes the umask's.
    if (previous)
        staged.file().setPermissions(previous->permissions & 0777);

    const auto outcome =
        corvane::rewriteFiles(templateFile, staged.file(), arguments, dateStamp, report);
    templateFile.close();
    // Named only now, while it is still open: nothing written so far can
    // be left behind, however the step ends.
    const bool named = staged.giveName();
    const bool stagedClosed = staged.file().close() && named;
    run.status = corvane::reportVerdict(outcome, stagedClosed, report, corvane::LineEnds::always);
    if (run.status == ExitStatus::success && outcome.result.extraFenceLines &&
        !options.allowExtraMarkers)
        run.status = ExitStatus::extraMarkers;
    if (run.status != ExitStatus::success)
        return;

    // Links may have changed while the template was read: the output must
    // still lead where it led, to a file that may be replaced.
    if (platform::resolveLinks(arguments.outfilename) != target)
        return refuseOutput({text::outputUnopenable, text::step::outputSwapped});
    const auto current = folder.outputStatus();
    if (const auto refusal = outputRefusal(current))
        return refuseOutput(*refusal);
    if (current && corvane::holdsTheOutputsBytes(folder, staged.name()))
        return;
    if (!staged.replaceOutput()) {
        sayLine(report, text::outputWriteFailed);
        run.status = ExitStatus::outputNotWritten;
    }
}

// A reproducible build names its moment in SOURCE_DATE_EPOCH; set and not
// empty, it is the step's "now". A stamp from it that has passed is still
// written, as asked, but said once, since it ships an expired block.
ExitStatus runStep(const std::vector<std::string> &commandLine, const char *sourceDateEpoch,
                   std::ostream &console, std::ostream &errors) {
    auto parsed = parseCommandLine(commandLine);
    if (parsed.helpRequested) {
        printUsage(console);
        return ExitStatus::success;
    }
    if (parsed.versionRequested) {
        sayLine(console, text::step::versionPrefix, CORVANE_VERSION);
        return ExitStatus::success;
    }
    if (!parsed.options) {
        sayRefusal(errors, parsed.refusal);
        printUsage(errors);
        return ExitStatus::argumentsRefused;
    }
    if (sourceDateEpoch != nullptr && *sourceDateEpoch != '\0') {
        parsed.options->epochSeconds = corvane::parseEpochSeconds(sourceDateEpoch);
        if (!parsed.options->epochSeconds) {
            sayRefusal(errors, text::step::epochRefused, corvane::latestStampableSeconds,
                       text::step::epochValueOpen, sourceDateEpoch, text::step::epochValueClose);
            return ExitStatus::argumentsRefused;
        }
    }
    corvane::HeldReport heldReport;
    std::ostream report(&heldReport);
    StepRun run;
    bool memoryRanOut = false;
    try {
        stamp(*parsed.options, report, run);
    } catch (const std::bad_alloc &) {
        // The staged file is gone with the stack that held it.
        memoryRanOut = true;
        run.status = ExitStatus::outOfMemory;
    }
    if (run.status != ExitStatus::success) {
        heldReport.writeTo(console);
        // A report whose own memory ran out took no line after that, the
        // one that says so included.
        if (memoryRanOut || (run.status == ExitStatus::outOfMemory && report.bad()))
            sayLine(console, text::outOfMemory);
        console.flush();
        sayFailure(errors, run.status, run.outputRefused, parsed.options->arguments,
                   run.outputExisted);
    } else if (const auto epoch = parsed.options->epochSeconds;
               epoch && *epoch + corvane::stampOffsetSeconds < std::time(nullptr)) {
        sayLine(errors, text::step::linePrefix, text::step::pastStampPrefix,
                corvane::formatUtc(*epoch + corvane::stampOffsetSeconds),
                text::step::pastStampSuffix);
    }
    return run.status;
}

} // namespace

int main(int argc, char *argv[]) {
    platform::prepareProcess();
    corvane::ConsoleBuffer consoleBuffer(
        platform::File::standard(platform::StandardStream::output));
    corvane::ConsoleBuffer errorBuffer(platform::File::standard(platform::StandardStream::error));
    std::ostream console(&consoleBuffer);
    std::ostream errors(&errorBuffer);
    ExitStatus status;
    try {
        status = runStep(platform::commandLineArguments(argc, argv),
                         std::getenv("SOURCE_DATE_EPOCH"), console, errors);
    } catch (const std::bad_alloc &) {
        sayLine(console, text::outOfMemory);
        // The options could not even be read: the files are not known.
        sayStepLine(errors, ExitStatus::outOfMemory);
        status = ExitStatus::outOfMemory;
    }
    return static_cast<int>(status);
}
