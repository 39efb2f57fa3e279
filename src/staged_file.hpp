// The build step's own file: created beside the output under a name that
// nothing stood at, written, and then either put in the output's place in
// one step or removed, also when the step is interrupted. And the check
// that spares an output whose bytes would not change.
#pragma once

#include "platform.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace corvane {

// Where the system allows, the file has no name while it is written and
// compared, so that a step killed outright leaves nothing; it is given one
// only just before it is put in place.
class StagedFile {
  public:
    // A file of no name, or else one under the first free name tried from
    // the seed on; a folder that refuses a file leaves it unopened.
    explicit StagedFile(const platform::OutputFolder &folder, std::uint64_t seed = clockSeed());
    StagedFile(const StagedFile &) = delete;
    StagedFile &operator=(const StagedFile &) = delete;
    ~StagedFile() { discard(); }

    // The name the given attempt from a seed tries: short whatever the
    // output's name, so that it fits wherever that fits; only its
    // uniqueness matters, not secrecy.
    static std::string candidateName(std::uint64_t seed, int attempt);
    static std::uint64_t clockSeed();

    bool isOpen() const { return file_ && file_->isOpen(); }
    // Why the last attempt to make or name the file failed.
    platform::NameProblem problem() const { return problem_; }
    platform::File &file() { return *file_; }
    const platform::OutputFolder &folder() const { return folder_; }
    // Empty while the file has no name.
    const std::string &name() const { return name_; }

    // Gives a file of no name the first free name tried from the seed on,
    // while it is still open; a named file keeps its name.
    bool giveName();

    // Puts the named file in the output's place, in one step.
    platform::RenameOutcome replaceOutput();
    // Removes the file, unless it was put in the output's place.
    void discard();

  private:
    // Tries names from the seed on, with make(name) saying whether the
    // name could be taken; gives whether one was.
    template <typename Make> bool takeFreeName(Make make);

    const platform::OutputFolder &folder_;
    std::uint64_t seed_;
    std::string name_;
    std::optional<platform::File> file_;
    platform::NameProblem problem_ = platform::NameProblem::none;
};

// Whether the staged file, named or not, holds the output's bytes, so that
// an unchanged output keeps its modification time and nothing after it
// rebuilds.
bool holdsTheOutputsBytes(StagedFile &staged);

} // namespace corvane
