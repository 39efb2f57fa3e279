// The build step's output: what its name leads to, judged as the system
// follows the name, the step's own file staged beside it, and the commit
// that puts that file in its place. Each stage gives what went wrong as a
// value of its own; the entry turns it into texts and a status.
#pragma once

#include "platform.hpp"
#include "staged_file.hpp"

#include <optional>

namespace corvane {

enum class OutputProblem {
    none,
    // Refused, with status 2: the output could not be opened for writing.
    isTemplate,
    isConsoleFile,
    notRegular,
    lookupRefused,    // the system refuses to follow the name
    linksLoop,        // too many links, or one that cannot be read
    pathNotAFolder,   // a part of the path is no folder
    nameTooLong,      // the name is too long for its file system
    notTheNamedFile,  // the links lead elsewhere than the name does
    noDescriptors,    // no file descriptor was left to open a file
    folderRefuses,    // the folder is missing or refuses a new file
    stickyFolder,     // the rename was refused in a sticky folder
    changedDuringRun, // the name leads elsewhere than it did at the start
    // Failed, with status 6: writing the output failed.
    notWritten,
};

// What the output's name leads to, and the step's own file beside it.
class StepOutput {
  public:
    // Judges the name: it must lead, links followed, to a regular file or to
    // nothing yet, and be neither the template nor a file the console
    // writes to; then stages a file beside the file it leads to.
    StepOutput(const std::string &name, const std::optional<platform::FileIdentity> &templateFile);

    OutputProblem problem() const { return problem_; }
    // Whether a file stood at the name when the run began.
    bool existed() const { return existed_.has_value(); }
    // The folder the output is written in, links followed, as a name, when
    // that name leads to the very folder ("." for the current one).
    std::optional<std::string> folderName() const;
    // The step's own file, to write the stamped text to; open only when
    // problem() is none.
    platform::File &file() { return staged_->file(); }

    // Puts the step's file, written whole and flushed, in the output's
    // place, unless the output already holds its bytes, which then stays
    // untouched. Both only once the name still leads where it led at the
    // start. From just before the rename no interruption ends the process.
    OutputProblem commit();

  private:
    // Why the file the name leads to now may not be the output, or none.
    OutputProblem judge(const platform::NameStatus &status) const;
    // Whether the name still leads to the file and the folder it led to.
    OutputProblem judgeAgain() const;

    std::string name_;
    std::optional<platform::FileIdentity> templateFile_;
    std::optional<platform::NameStatus> existed_;
    std::optional<platform::FileIdentity> folderIdentity_;
    std::optional<platform::OutputFolder> folder_;
    std::optional<StagedFile> staged_;
    OutputProblem problem_ = OutputProblem::none;
};

} // namespace corvane
