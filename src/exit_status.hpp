// The exit statuses, a contract with the calling build, and the one home of
// the words that say what each means. Corvane gives 0 to 7; the build step
// corvane-stamp gives the same with the same meanings, and 8.
#pragma once

#include <string_view>

namespace corvane {

enum class ExitStatus : int {
    success = 0,
    inputNotReadable = 1,
    outputNotOpened = 2,
    anchorNotFound = 3,
    markersNotFound = 4,
    argumentsRefused = 5,
    outputNotWritten = 6,
    outOfMemory = 7,
    extraMarkers = 8,
};

constexpr std::string_view meaningOf(ExitStatus status) {
    switch (status) {
    case ExitStatus::success:
        return "the block was stamped";
    case ExitStatus::inputNotReadable:
        return "the template could not be read";
    case ExitStatus::outputNotOpened:
        return "the output could not be opened for writing";
    case ExitStatus::anchorNotFound:
        return "the block holds no date anchor";
    case ExitStatus::markersNotFound:
        return "the comment markers were not found: fewer than two fence lines";
    case ExitStatus::argumentsRefused:
        return "the arguments were refused";
    case ExitStatus::outputNotWritten:
        return "writing the output failed";
    case ExitStatus::outOfMemory:
        return "memory ran out";
    case ExitStatus::extraMarkers:
        return "the template has more fence lines than one block, whose blocks would stay "
               "unstamped (--allow-extra-markers accepts them)";
    }
    return "unknown status";
}

} // namespace corvane
