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
#include "line_map.hpp"
#include "map_names.hpp"
#include "platform.hpp"
#include "stamp_run.hpp"
#include "step_output.hpp"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <memory>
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
    // With a form, the output says where its lines came from; the name it
    // gives the template, or the folder that name is relative to.
    std::optional<corvane::LineMapForm> mapForm;
    std::string mapName;
    std::string mapRoot;
};

struct ParsedCommandLine {
    std::optional<StepOptions> options;
    bool helpRequested = false;
    bool versionRequested = false;
    std::string refusal;
};

// A value as the step's own line quotes it: each control byte as \xNN, so
// that a line feed cannot break the one line in two and no escape sequence
// reaches the terminal. Every other byte, a backslash included, is kept.
std::string shownInLine(std::string_view value) {
    std::string shown;
    for (const char byte : value) {
        const auto code = static_cast<unsigned char>(byte);
        if (code >= 0x20 && code != 0x7F) {
            shown += byte;
            continue;
        }
        shown += "\\x";
        shown += "0123456789abcdef"[code >> 4];
        shown += "0123456789abcdef"[code & 0xF];
    }
    return shown;
}

// Each value is the argument after its option, taken byte for byte, so a
// value may begin with "-".
ParsedCommandLine parseCommandLine(const std::vector<std::string> &commandLine) {
    StepOptions options;
    // The first five are required; the last two come with --map-lines.
    const std::array<std::pair<std::string_view, std::string *>, 7> valued{{
        {"--template", &options.arguments.inputfile},
        {"--output", &options.arguments.outfilename},
        {"--opening", &options.arguments.openingCommentMarker},
        {"--closing", &options.arguments.closingCommentMarker},
        {"--anchor", &options.arguments.dateAnchor},
        {"--map-name", &options.mapName},
        {"--map-root", &options.mapRoot},
    }};
    constexpr std::size_t required = 5;
    constexpr std::size_t mapNameAt = 5, mapRootAt = 6;
    std::array<bool, valued.size()> given{};
    bool mapLines = false;
    std::string mapFormName;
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
        if (word == "--map-lines" || word.starts_with("--map-lines=")) {
            if (mapLines)
                refuse("--map-lines" + std::string(text::step::givenTwice));
            mapLines = true;
            if (word.size() > std::string_view("--map-lines").size())
                mapFormName = word;
            continue;
        }
        std::size_t option = 0;
        while (option < valued.size() && valued[option].first != word)
            ++option;
        if (option == valued.size()) {
            if (word.starts_with('-'))
                refuse(std::string(text::step::unknownOption) + shownInLine(word));
            else
                refuse(std::string(text::step::strayWord) + shownInLine(word) +
                       std::string(text::step::quoteHint));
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
        if (!given[option] && option < required)
            refuse(name + std::string(text::step::isMissing));
        else if (given[option] && option >= required && !mapLines)
            refuse(name + std::string(text::step::needsMapLines));
        else if (given[option] && valued[option].second->empty())
            refuse(name + std::string(text::step::mustNotBeEmpty));
        else if (given[option] && valued[option].second->find('\n') != std::string::npos)
            refuse(name + std::string(text::step::mustNotHoldLineFeed));
    }
    if (given[mapNameAt] && given[mapRootAt])
        refuse(std::string(text::step::mapNameAndRoot));
    if (mapLines) {
        // The form named, or the one the output's extension tells.
        if (!mapFormName.empty()) {
            options.mapForm = corvane::lineMapFormNamed(
                std::string_view(mapFormName).substr(std::string_view("--map-lines=").size()));
            if (!options.mapForm)
                refuse(shownInLine(mapFormName) + std::string(text::step::unknownMapForm));
        } else {
            options.mapForm = corvane::lineMapFormOfOutput(options.arguments.outfilename);
            if (!options.mapForm && given[1])
                refuse(std::string(text::step::mapFormUnknownBefore) +
                       corvane::extensionsOf(corvane::LineMapForm::c) +
                       std::string(text::step::mapFormUnknownBetween) +
                       corvane::extensionsOf(corvane::LineMapForm::js) + ")");
        }
    }
    if (parsed.refusal.empty())
        parsed.options = std::move(options);
    return parsed;
}

void printUsage(std::ostream &stream) {
    for (const auto line : text::step::usage)
        sayLine(stream, line);
}

void printHelp(std::ostream &stream) {
    printUsage(stream);
    sayLine(stream, text::step::statusesHeading);
    for (int status = 0; status <= static_cast<int>(ExitStatus::extraMarkers); ++status)
        sayLine(stream, text::step::statusIndent, status, text::step::statusIndent,
                corvane::meaningOf(static_cast<ExitStatus>(status)));
    for (const auto line : text::step::manual)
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
                shownInLine(arguments.inputfile), text::step::outputPart,
                shownInLine(arguments.outfilename), text::step::reasonSeparator,
                outputExisted ? text::step::previousOutputKept : text::step::noOutputWritten);
}

struct StepRun {
    ExitStatus status = ExitStatus::success;
    bool outputExisted = false;
    // For status 2, why the output was refused, which the line says.
    std::string_view outputRefused;
};

// What the report says of each problem with the output, in Corvane's words,
// and what the step's line adds to the status's meaning; a problem with no
// reason of its own fails the write, with status 6.
struct ProblemTexts {
    corvane::OutputProblem problem;
    std::string_view report;
    std::string_view why;
};
constexpr ProblemTexts problemTexts[] = {
    {corvane::OutputProblem::isTemplate, text::sameFile, text::step::outputIsTemplate},
    {corvane::OutputProblem::isConsoleFile, text::outputIsConsole, text::step::outputIsConsoleFile},
    {corvane::OutputProblem::notRegular, text::step::outputNotRegular,
     text::step::outputIsNotRegular},
    {corvane::OutputProblem::lookupRefused, text::outputUnopenable,
     text::step::outputLookupRefused},
    {corvane::OutputProblem::linksLoop, text::outputUnopenable, text::step::outputLinksLoop},
    {corvane::OutputProblem::pathNotAFolder, text::outputUnopenable,
     text::step::outputPathNotAFolder},
    {corvane::OutputProblem::nameTooLong, text::outputUnopenable, text::step::outputNameTooLong},
    {corvane::OutputProblem::notTheNamedFile, text::outputUnopenable,
     text::step::outputNotTheNamedFile},
    {corvane::OutputProblem::noDescriptors, text::outputUnopenable,
     text::step::outputNoDescriptors},
    {corvane::OutputProblem::folderRefuses, text::outputUnopenable,
     text::step::outputFolderRefuses},
    {corvane::OutputProblem::stickyFolder, text::outputUnopenable,
     text::step::outputInStickyFolder},
    {corvane::OutputProblem::changedDuringRun, text::outputUnopenable, text::step::outputChanged},
    {corvane::OutputProblem::notWritten, text::outputWriteFailed, {}},
};

// Says what went wrong with the output and gives the run its status.
void sayOutputProblem(corvane::OutputProblem problem, std::ostream &report, StepRun &run) {
    for (const auto &texts : problemTexts) {
        if (texts.problem != problem)
            continue;
        sayLine(report, texts.report);
        run.status = texts.why.empty() ? ExitStatus::outputNotWritten : ExitStatus::outputNotOpened;
        run.outputRefused = texts.why;
        return;
    }
}

// The name a map of lines gives the template: the one asked for, or
// made from the absolute names the system tells; a source map's from the
// folder the output is written in, links followed.
std::string mappedTemplateName(const StepOptions &options, const corvane::StepOutput &output) {
    const auto &arguments = options.arguments;
    if (!options.mapName.empty())
        return options.mapName;
    const auto absoluteTemplate = platform::absoluteName(arguments.inputfile);
    if (options.mapForm == corvane::LineMapForm::c)
        return corvane::directiveName(
            arguments.inputfile, absoluteTemplate,
            options.mapRoot.empty() ? std::nullopt : platform::absoluteName(options.mapRoot));
    const auto folder = output.folderName();
    return corvane::sourceReference(
        arguments.inputfile, absoluteTemplate,
        platform::absoluteName(folder ? *folder : corvane::folderOf(arguments.outfilename)));
}

std::unique_ptr<corvane::LineMap> makeLineMap(const StepOptions &options,
                                              const corvane::StepOutput &output) {
    if (!options.mapForm)
        return nullptr;
    const auto name = mappedTemplateName(options, output);
    return *options.mapForm == corvane::LineMapForm::c ? corvane::makeLineDirectives(name)
                                                       : corvane::makeSourceMap(name);
}

// The run itself: everything it reports goes to the report, which is shown
// only when the run fails. What it learns goes into the run as it goes, so
// that memory running out midway still finds whether an output existed.
void stamp(const StepOptions &options, std::ostream &report, StepRun &run) {
    const auto &arguments = options.arguments;
    run.outputExisted = platform::statusOfName(arguments.outfilename).has_value();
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

    corvane::StepOutput output(arguments.outfilename, templateFile.identity());
    run.outputExisted = output.existed();
    if (output.problem() != corvane::OutputProblem::none)
        return sayOutputProblem(output.problem(), report, run);
    // Nobody sees the step's file until it is whole, so it is written in
    // large blocks, not line by line.
    const auto lineMap = makeLineMap(options, output);
    const auto outcome =
        corvane::rewriteFiles(templateFile, output.file(), arguments, dateStamp, report,
                              corvane::OutputWrites::inBlocks, lineMap.get());
    templateFile.close();
    run.status = corvane::reportVerdict(outcome, true, report, corvane::LineEnds::always);
    if (run.status == ExitStatus::success && outcome.result.extraFenceLines &&
        !options.allowExtraMarkers)
        run.status = ExitStatus::extraMarkers;
    if (run.status != ExitStatus::success)
        return;
    if (const auto problem = output.commit(); problem != corvane::OutputProblem::none)
        sayOutputProblem(problem, report, run);
}

// A reproducible build names its moment in SOURCE_DATE_EPOCH; set and not
// empty, it is the step's "now". A stamp from it that has passed is still
// written, as asked, but said once, since it ships an expired block.
ExitStatus runStep(const std::vector<std::string> &commandLine, const char *sourceDateEpoch,
                   std::ostream &console, std::ostream &errors) {
    auto parsed = parseCommandLine(commandLine);
    if (parsed.helpRequested) {
        printHelp(console);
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
                       text::step::epochValueOpen, shownInLine(sourceDateEpoch),
                       text::step::epochValueClose);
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
