// The console: every text both programs write, in one place, and the one
// way to write a line of it; what each exit status means lives with the
// statuses, in exit_status.hpp. Builds read these texts, so each is kept
// byte for byte; the end-to-end tests pin them.
#pragma once

#include <ostream>
#include <string_view>

namespace corvane {

namespace console_text {
inline constexpr std::string_view usage[] = {
    "The program must be called *exactly* as follows:",
    "Corvane.exe inputfile openingCommentMarker closingCommentMarker dateAnchor outfilename",
    "Example: Corvane examples/trial.js \"/* TRIAL-BEGIN\" \"TRIAL-END */\" EXPIRY_DATE trial.js",
    "Read Corvane for details.",
};
inline constexpr std::string_view versionPrefix = "Corvane ";
// "Expected 5 arguments, got N."
inline constexpr std::string_view argumentCountPrefix = "Expected 5 arguments, got ";
inline constexpr std::string_view argumentCountSuffix = ".";
inline constexpr std::string_view emptyArgument =
    "Comment markers and date anchor must not be empty.";
inline constexpr std::string_view anchorInClosingMarker =
    "Date anchor must not be part of the closing comment marker.";

// The echo of the arguments, one line each; the markers share a line.
inline constexpr std::string_view inputEcho = "Input filename: ";
inline constexpr std::string_view markersEcho = "Comment markers: ";
inline constexpr std::string_view markersEchoSeparator = " and ";
inline constexpr std::string_view anchorEcho = "Date Anchor: ";
inline constexpr std::string_view outputEcho = "Output filename: ";

// These two stand without a line end after them.
inline constexpr std::string_view inputUnreadable = "Invalid filename or could not read from disk.";
inline constexpr std::string_view outputUnopenable = "Couldn't open file for writing";

inline constexpr std::string_view sameFile = "Input and output must be different files";
inline constexpr std::string_view outputIsConsole = "Output and console must be different files";
inline constexpr std::string_view outputWriteFailed = "Couldn't write output file";
inline constexpr std::string_view markersNotFound = "Comment markers not found.";
inline constexpr std::string_view anchorNotFound = "No matching date anchor was found.";
inline constexpr std::string_view lineTooLong = "Input line too long to fit in memory";
inline constexpr std::string_view outOfMemory = "Not enough memory to run";

// The build step corvane-stamp: its usage, and the one line on standard
// error that ends a failing run.
namespace step {
inline constexpr std::string_view usage[] = {
    "Usage: corvane-stamp --template FILE --output FILE --opening MARKER --closing MARKER",
    "                     --anchor TEXT [--allow-extra-markers]",
    "                     [--map-lines[=c|js] [--map-name NAME | --map-root FOLDER]]",
    "Stamps the template into the output as Corvane does, whole or not at all: the output",
    "is replaced only when the block was found and stamped, and is kept as it was otherwise.",
    "Quiet on success; a failure shows Corvane's report and one line that says what failed.",
    "--map-lines makes the output say where each of its lines came from in the template:",
    "#line directives for C and C++, an inline source map for JavaScript and TypeScript.",
};
// --help adds, after the usage, every status ("  3  the block holds no
// date anchor") and where the manual is.
inline constexpr std::string_view statusesHeading = "Exit status:";
inline constexpr std::string_view statusIndent = "  ";
inline constexpr std::string_view manual[] = {
    "The manual: man corvane-stamp; after npm install -D corvane:",
    "man -l node_modules/corvane/man/corvane-stamp.1",
};
inline constexpr std::string_view versionPrefix = "corvane-stamp ";
// "corvane-stamp: status 3, the block holds no date anchor; template
// in.txt, output out.txt: the previous output was kept", the status's
// meaning from exit_status.hpp; a refusal of the arguments ends with ": "
// and the reason instead of the files.
inline constexpr std::string_view linePrefix = "corvane-stamp: ";
inline constexpr std::string_view statusPrefix = "status ";
inline constexpr std::string_view meaningSeparator = ", ";
inline constexpr std::string_view reasonSeparator = ": ";
inline constexpr std::string_view templatePart = "; template ";
inline constexpr std::string_view outputPart = ", output ";
// Why the options were refused: the option's name, then one of these.
inline constexpr std::string_view unknownOption = "unknown option: ";
// A word that is no option is most often the rest of a marker that the
// shell split at a blank: "unexpected argument: TRIAL-END (a marker ...)".
inline constexpr std::string_view strayWord = "unexpected argument: ";
inline constexpr std::string_view quoteHint =
    " (a marker or name holding a blank must be one argument, quoted)";
inline constexpr std::string_view notAlone = " must be given alone";
inline constexpr std::string_view givenTwice = " is given twice";
inline constexpr std::string_view needsValue = " needs a value";
inline constexpr std::string_view isMissing = " is missing";
inline constexpr std::string_view mustNotBeEmpty = " must not be empty";
inline constexpr std::string_view mustNotHoldLineFeed = " must not hold a line feed";
// "--map-lines=rust names no form of line map it knows: c or js".
inline constexpr std::string_view unknownMapForm = " names no form of line map it knows: c or js";
// Around the extensions of each form, from the one list of them.
inline constexpr std::string_view mapFormUnknownBefore =
    "--map-lines cannot tell the form from the output's extension: name it, --map-lines=c (";
inline constexpr std::string_view mapFormUnknownBetween = ") or --map-lines=js (";
inline constexpr std::string_view needsMapLines = " is given without --map-lines";
inline constexpr std::string_view mapNameAndRoot = "--map-name and --map-root exclude each other";
inline constexpr std::string_view outputNotRegular = "Output must be a regular file";
// Why the output was refused, in the line of status 2: "status 2, the
// output could not be opened for writing (it is the template); ...".
inline constexpr std::string_view whyOpen = " (";
inline constexpr std::string_view whyClose = ")";
inline constexpr std::string_view outputIsTemplate = "it is the template";
inline constexpr std::string_view outputIsConsoleFile = "it is the file the console writes to";
inline constexpr std::string_view outputIsNotRegular = "it is not a regular file";
inline constexpr std::string_view outputLookupRefused =
    "the system refuses to follow its name: a protected link or a folder closed to the user";
inline constexpr std::string_view outputLinksLoop = "its links loop or cannot be read";
inline constexpr std::string_view outputPathNotAFolder = "a part of its path is not a folder";
inline constexpr std::string_view outputNotTheNamedFile = "it is not the file its name leads to";
inline constexpr std::string_view outputNoDescriptors = "no file descriptor was left to open it";
inline constexpr std::string_view outputNameTooLong = "its name is too long for its file system";
inline constexpr std::string_view outputInStickyFolder =
    "another user's file in a sticky folder, which only its owner may replace";
inline constexpr std::string_view outputFolderRefuses =
    "its folder is missing or refuses a new file";
inline constexpr std::string_view outputChanged =
    "its name led to another file or folder at the end of the run than at its start";
inline constexpr std::string_view previousOutputKept = "the previous output was kept";
inline constexpr std::string_view noOutputWritten = "no output was written";
// "[... 123456 bytes of the report left out ...]", between the head and
// the tail of a report too long to hold whole.
inline constexpr std::string_view reportLeftOutPrefix = "[... ";
inline constexpr std::string_view reportLeftOutSuffix = " bytes of the report left out ...]";
// "SOURCE_DATE_EPOCH must be ... from 0 to N: "1.5"", N the latest moment
// that can be stamped and the value as it was given.
inline constexpr std::string_view epochRefused =
    "SOURCE_DATE_EPOCH must be a whole number of seconds in decimal digits, from 0 to ";
inline constexpr std::string_view epochValueOpen = ": \"";
inline constexpr std::string_view epochValueClose = "\"";
// "warning: the stamp from SOURCE_DATE_EPOCH expires at 2026-01-09 23:59:59
// UTC, which has already passed"
inline constexpr std::string_view pastStampPrefix =
    "warning: the stamp from SOURCE_DATE_EPOCH expires at ";
inline constexpr std::string_view pastStampSuffix = ", which has already passed";
} // namespace step

// The rewriter's progress and warnings.
inline constexpr std::string_view foundMarker = "Found expiry marker.";
inline constexpr std::string_view replacingDate = "Replacing date";
inline constexpr std::string_view anchorPositionPrefix = "date = ";
inline constexpr std::string_view warning = " ****** WARNING ****** ";
inline constexpr std::string_view tooManyMarkers = "Too many comment markers found";
} // namespace console_text

// Writes the parts as one console line, followed by a line end and a flush,
// so that the report keeps pace with the work.
template <typename... Parts> void sayLine(std::ostream &console, const Parts &...parts) {
    ((console << parts), ...) << '\n' << std::flush;
}

// The two messages that stand without a line end.
inline void sayWithoutLineEnd(std::ostream &console, std::string_view message) {
    console << message << std::flush;
}

} // namespace corvane
