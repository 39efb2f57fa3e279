// The build step's own file and the comparison of its bytes with the
// output's, both relative to the output's folder.
#include "staged_file.hpp"

#include <algorithm>
#include <chrono>
#include <memory>

namespace corvane {

std::uint64_t StagedFile::clockSeed() {
    return static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
}

std::string StagedFile::candidateName(std::uint64_t seed, int attempt) {
    for (int step = 0; step <= attempt; ++step)
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    std::string name = ".corvane-stamp-";
    // The high half, in hex without leading zeros.
    auto bits = static_cast<std::uint32_t>(seed >> 32);
    std::string digits;
    do {
        digits.insert(digits.begin(), "0123456789abcdef"[bits & 0xF]);
        bits >>= 4;
    } while (bits != 0);
    return name + digits + ".tmp";
}

template <typename Make> bool StagedFile::takeFreeName(Make make) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        name_ = candidateName(seed_, attempt);
        folder_.removeWhenInterrupted(name_);
        if (make(name_))
            return true;
        problem_ = platform::problemOfLastCall();
        if (!folder_.holds(name_))
            break; // Nothing stands there: the folder itself refuses.
    }
    name_.clear();
    folder_.removeWhenInterrupted({});
    return false;
}

StagedFile::StagedFile(const platform::OutputFolder &folder, std::uint64_t seed)
    : folder_(folder), seed_(seed) {
    if (auto unnamed = folder_.createUnnamed(); unnamed.isOpen()) {
        file_.emplace(std::move(unnamed));
        return;
    }
    takeFreeName([this](const std::string &name) {
        auto created = folder_.createNew(name);
        if (created.isOpen())
            file_.emplace(std::move(created));
        return file_.has_value();
    });
}

bool StagedFile::giveName() {
    if (!file_ || !name_.empty())
        return file_.has_value();
    return takeFreeName([this](const std::string &name) { return folder_.giveName(*file_, name); });
}

platform::RenameOutcome StagedFile::replaceOutput() {
    const auto outcome = folder_.replaceOutputWith(name_);
    if (outcome == platform::RenameOutcome::done) {
        file_.reset();
        folder_.removeWhenInterrupted({});
    }
    return outcome;
}

void StagedFile::discard() {
    if (!file_)
        return;
    file_->close();
    if (!name_.empty())
        folder_.remove(name_);
    file_.reset();
    folder_.removeWhenInterrupted({});
}

bool holdsTheOutputsBytes(StagedFile &staged) {
    auto a = staged.folder().readBack(staged.file(), staged.name());
    auto b = staged.folder().openOutputBytes();
    if (!a.isOpen() || !b.isOpen())
        return false;
    // Files of two sizes differ without a byte read.
    const auto sizeA = a.size();
    if (!sizeA || sizeA != b.size())
        return false;
    // Small blocks, used over and over: a template of a few hundred lines
    // is compared in a few reads with little fresh memory to fault in, and
    // a large one pays a read per block, a few per cent of writing it.
    constexpr std::size_t blockSize = 4096;
    const std::unique_ptr<char[]> blockA(new char[blockSize]);
    const std::unique_ptr<char[]> blockB(new char[blockSize]);
    for (;;) {
        const auto countA = a.read(blockA.get(), blockSize);
        if (countA < 0)
            return false;
        std::ptrdiff_t countB = 0;
        while (countB < countA) {
            const auto more =
                b.read(blockB.get() + countB, static_cast<std::size_t>(countA - countB));
            if (more <= 0)
                return false;
            countB += more;
        }
        if (countA == 0) {
            char extra;
            return b.read(&extra, 1) == 0;
        }
        if (!std::equal(blockA.get(), blockA.get() + countA, blockB.get()))
            return false;
    }
}

} // namespace corvane
