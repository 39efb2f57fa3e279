// The build step's output, judged by what the system says of its name and
// by identities, never by names alone.
#include "step_output.hpp"
#include "stamp_run.hpp"

namespace corvane {
namespace {

using platform::NameProblem;

// Why the system could not follow the name to a file or to nothing yet.
OutputProblem problemOfLookup(NameProblem problem) {
    switch (problem) {
    case NameProblem::none:
    case NameProblem::missing:
        return OutputProblem::none;
    case NameProblem::refused:
        return OutputProblem::lookupRefused;
    case NameProblem::loop:
        return OutputProblem::linksLoop;
    case NameProblem::notAFolder:
        return OutputProblem::pathNotAFolder;
    case NameProblem::tooLong:
        return OutputProblem::nameTooLong;
    case NameProblem::noDescriptors:
        return OutputProblem::noDescriptors;
    case NameProblem::other:
        break;
    }
    return OutputProblem::folderRefuses;
}

// Why the folder of the file the links lead to could not be opened.
OutputProblem problemOfFolder(NameProblem problem) {
    return problem == NameProblem::missing ? OutputProblem::folderRefuses
                                           : problemOfLookup(problem);
}

} // namespace

StepOutput::StepOutput(const std::string &name,
                       const std::optional<platform::FileIdentity> &templateFile)
    : name_(name), templateFile_(templateFile) {
    const auto named = platform::lookUpName(name);
    existed_ = named.status;
    // A device's name may stand for a device wherever it is written.
    if (platform::namesADevice(name))
        problem_ = OutputProblem::notRegular;
    else if (named.status)
        problem_ = judge(*named.status);
    else
        problem_ = problemOfLookup(named.problem);
    if (problem_ != OutputProblem::none)
        return;

    // A link is followed to the file it finally names, and that file is
    // replaced beside itself: the link stays a link. The walk must end on
    // the very file the name leads to, or on nothing where nothing is.
    folder_.emplace(platform::OutputFolder::ofLinkTarget(name));
    if (folder_->problem() != NameProblem::none) {
        problem_ = problemOfFolder(folder_->problem());
        return;
    }
    const auto reached = folder_->outputStatus();
    if (reached.status.has_value() != named.status.has_value() ||
        (reached.status && reached.status->identity != named.status->identity) ||
        (!reached.status && reached.problem != NameProblem::missing)) {
        problem_ = OutputProblem::notTheNamedFile;
        return;
    }
    folderIdentity_ = folder_->identity();

    staged_.emplace(*folder_);
    if (!staged_->isOpen()) {
        problem_ = staged_->problem() == NameProblem::noDescriptors ? OutputProblem::noDescriptors
                                                                    : OutputProblem::folderRefuses;
        return;
    }
    // An output that exists keeps its mode, but for its set-id and sticky
    // bits, which no new text should inherit; a new one takes the umask's.
    if (existed_)
        staged_->file().setPermissions(existed_->permissions & 0777);
}

OutputProblem StepOutput::judge(const platform::NameStatus &status) const {
    switch (outputConflict(status.identity, templateFile_, ConsoleFiles::outputAndError)) {
    case OutputConflict::isTemplate:
        return OutputProblem::isTemplate;
    case OutputConflict::isConsoleFile:
        return OutputProblem::isConsoleFile;
    case OutputConflict::none:
        break;
    }
    // The rename would replace anything, a folder or a device included.
    return status.kind == platform::FileKind::regular ? OutputProblem::none
                                                      : OutputProblem::notRegular;
}

// POSIX has no rename that happens only if a name still leads to a given
// file, so a change between this look and the rename is not seen.
OutputProblem StepOutput::judgeAgain() const {
    const auto named = platform::lookUpName(name_);
    if (named.status) {
        if (const auto problem = judge(*named.status); problem != OutputProblem::none)
            return problem;
    } else if (named.problem != NameProblem::missing) {
        return problemOfLookup(named.problem);
    }
    const auto walked = platform::OutputFolder::ofLinkTarget(name_);
    const bool sameFile = named.status.has_value() == existed_.has_value() &&
                          (!named.status || named.status->identity == existed_->identity);
    if (walked.problem() != NameProblem::none || !folderIdentity_ ||
        walked.identity() != folderIdentity_ || walked.lastName() != folder_->lastName() ||
        !sameFile)
        return OutputProblem::changedDuringRun;
    return OutputProblem::none;
}

std::optional<std::string> StepOutput::folderName() const {
    if (!folder_ || !folderIdentity_)
        return std::nullopt;
    const auto name = folder_->folderName().empty() ? std::string(".") : folder_->folderName();
    const auto named = platform::statusOfName(name);
    if (!named || named->identity != *folderIdentity_)
        return std::nullopt;
    return name;
}

OutputProblem StepOutput::commit() {
    // Compared while the step's file may still have no name: an unchanged
    // output is left as it is, and nothing of the step's is ever named.
    if (existed_ && holdsTheOutputsBytes(*staged_))
        return judgeAgain();
    platform::holdInterruptions();
    if (!staged_->giveName() || !staged_->file().close())
        return OutputProblem::notWritten;
    if (const auto problem = judgeAgain(); problem != OutputProblem::none)
        return problem;
    switch (staged_->replaceOutput()) {
    case platform::RenameOutcome::done:
        return OutputProblem::none;
    case platform::RenameOutcome::refusedBySticky:
        return OutputProblem::stickyFolder;
    case platform::RenameOutcome::nameTooLong:
        return OutputProblem::nameTooLong;
    case platform::RenameOutcome::failed:
        break;
    }
    return OutputProblem::notWritten;
}

} // namespace corvane
