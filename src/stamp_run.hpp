// The steps of a stamping run that Corvane and the build step corvane-stamp
// share: refusing markers and an anchor that cannot work, echoing the
// arguments, rewriting one open file into another, and the closing message
// with its status. Each entry puts them in its own order around its own
// way of opening the output.
#pragma once

#include "block_rewriter.hpp"
#include "exit_status.hpp"
#include "platform.hpp"

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

struct StampArguments {
    std::string inputfile;
    std::string openingCommentMarker;
    std::string closingCommentMarker;
    std::string dateAnchor;
    std::string outfilename;
};

// Why these markers and this anchor cannot make a correct output, or
// nothing when they can.
std::optional<std::string_view> refusalOf(const StampArguments &arguments);

void echoArguments(std::ostream &console, const StampArguments &arguments);

// The template, open to read; unopened when it cannot be read as a file's
// text, a folder included.
platform::File openTemplate(const std::string &path);

// Why a file of this identity must never be the output: it is the template
// under another name, or a file the console writes to, whose report the
// output would erase. Corvane writes only to standard output; the step
// writes its line to standard error as well.
enum class OutputConflict { none, isTemplate, isConsoleFile };
enum class ConsoleFiles { output, outputAndError };
OutputConflict outputConflict(const std::optional<platform::FileIdentity> &output,
                              const std::optional<platform::FileIdentity> &templateIdentity,
                              ConsoleFiles console = ConsoleFiles::output);
// What the report says of a conflict.
std::string_view conflictText(OutputConflict conflict);

// What rewriting found, with the failures that cut a run short kept apart:
// they decide the status and whether the output may stay.
struct RewriteOutcome {
    RewriteResult result;
    bool lineTooLong = false;
    bool memoryRanOut = false;
    bool readFailed = false;
    bool writeFailed = false;
};

// How the output is written: each line as it is made, so that everything
// processed so far is in the output at any moment (Corvane's promise), or
// in large blocks, for a file that nobody sees until it is whole (the
// step's).
enum class OutputWrites { eachLine, inBlocks };

// Rewrites the open input into the open output, which is empty by now, so
// every allocation from here on, the read buffer's included, ends in an
// outcome the caller can act on.
// With a line map, the output also says where its lines came from.
RewriteOutcome rewriteFiles(platform::File &input, platform::File &output,
                            const StampArguments &arguments, const std::string &dateStamp,
                            std::ostream &console, OutputWrites writes = OutputWrites::eachLine,
                            LineMap *lineMap = nullptr);

// Whether the output was left incomplete: it must not look finished.
bool isCutShort(const RewriteOutcome &outcome, bool outputClosed);

// How the two messages end that Corvane writes without a line end: as
// Corvane's own, or with one, as every line of the step's report.
enum class LineEnds { asCorvaneHasThem, always };

// Writes the closing message of a run whose files are closed and gives
// its status.
ExitStatus reportVerdict(const RewriteOutcome &outcome, bool outputClosed, std::ostream &console,
                         LineEnds lineEnds = LineEnds::asCorvaneHasThem);

} // namespace corvane
