// The build step's own file, on its own: where it is made, where it goes,
// and when an output counts as unchanged.
#include "staged_file.hpp"
#include "tool_run.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#ifdef _WIN32
#include "interruptions.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <windows.h>
#endif

namespace {

using namespace corvane_test;
using corvane::StagedFile;
using corvane::platform::OutputFolder;

class StagedFileTest : public EndToEnd {
  protected:
    std::vector<std::string> namesIn(const fs::path &folder) const {
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // Writes the file whole, as the step does before it compares.
    static void write(StagedFile &staged, const std::string &text) {
        ASSERT_TRUE(staged.isOpen());
        ASSERT_TRUE(staged.file().writeAll(text.data(), text.size()));
    }
    // Then names it and closes it, as the step does before the rename.
    static void writeAndName(StagedFile &staged, const std::string &text) {
        write(staged, text);
        ASSERT_TRUE(staged.giveName());
        ASSERT_TRUE(staged.file().close());
    }
};

// Shows that the file is named beside the output, at the latest when it
// is given its name, under a name that nothing stood at, passing over a
// name that is taken, and is gone when it goes out of scope without being
// put in place.
TEST_F(StagedFileTest, IsNamedWhereNoNameStoodAndRemovedUnlessPutInPlace) {
    const OutputFolder folder((dir / "out.txt").string());
    const auto taken = StagedFile::candidateName(42, 0);
    writeFile(dir / taken, "someone else's\n");
    {
        StagedFile staged(folder, 42);
        ASSERT_TRUE(staged.isOpen());
        ASSERT_TRUE(staged.giveName());
        EXPECT_EQ(staged.name(), StagedFile::candidateName(42, 1));
        EXPECT_TRUE(fs::exists(dir / staged.name()));
        StagedFile second(folder, 42);
        ASSERT_TRUE(second.giveName());
        EXPECT_NE(second.name(), staged.name());
    }
    EXPECT_EQ(namesIn(dir), std::vector<std::string>{taken});
    EXPECT_EQ(readFile(dir / taken), "someone else's\n");
}

// Shows that a file given its name again keeps the one it has, leaving no
// second name behind, and that when every name tried is taken the file gets
// none and every file that stood at those names is left as it was.
TEST_F(StagedFileTest, IsNamedOnceAndNeverTakesAnotherFilesName) {
    const OutputFolder folder((dir / "out.txt").string());
    {
        StagedFile staged(folder, 5);
        ASSERT_TRUE(staged.giveName());
        const auto first = staged.name();
        ASSERT_TRUE(staged.giveName());
        EXPECT_EQ(staged.name(), first);
        EXPECT_EQ(namesIn(dir), std::vector<std::string>{first});
    }
    std::vector<std::string> taken;
    for (int attempt = 0; attempt < 100; ++attempt) {
        taken.push_back(StagedFile::candidateName(9, attempt));
        writeFile(dir / taken.back(), "someone else's\n");
    }
    std::sort(taken.begin(), taken.end());
    {
        StagedFile staged(folder, 9);
        EXPECT_FALSE(staged.isOpen() && staged.giveName());
        EXPECT_EQ(staged.name(), "");
    }
    EXPECT_EQ(namesIn(dir), taken);
    for (const auto &name : taken)
        EXPECT_EQ(readFile(dir / name), "someone else's\n");
}

#ifdef __linux__
// O_TMPFILE is Linux's; elsewhere the file has its name from the start.
// Shows that until it is given a name the file stands nowhere in the
// folder, so a step killed outright leaves nothing.
TEST_F(StagedFileTest, HasNoNameWhileItIsWritten) {
    const OutputFolder folder((dir / "out.txt").string());
    StagedFile staged(folder);
    ASSERT_TRUE(staged.isOpen());
    EXPECT_EQ(staged.name(), "");
    EXPECT_TRUE(namesIn(dir).empty());
}
#endif

// Shows that putting the file in place replaces the output whole and leaves
// nothing else behind.
TEST_F(StagedFileTest, ReplacesTheOutputInOneStep) {
    writeFile(dir / "out.txt", "previous\n");
    const OutputFolder folder((dir / "out.txt").string());
    StagedFile staged(folder);
    writeAndName(staged, "new\n");
    ASSERT_EQ(staged.replaceOutput(), corvane::platform::RenameOutcome::done);
    staged.discard();
    EXPECT_EQ(readFile(dir / "out.txt"), platformText("new\n"));
    EXPECT_EQ(namesIn(dir), std::vector<std::string>{"out.txt"});
}

// Shows which outputs count as holding the staged bytes: only the same
// bytes, whatever block a difference falls in.
TEST_F(StagedFileTest, AnOutputIsUnchangedOnlyWithTheSameBytes) {
    const std::string block(4096, 'a');
    const struct {
        const char *name;
        std::string staged, output;
        bool same;
    } cases[] = {
        {"the same bytes over several blocks", block + block + "end", block + block + "end", true},
        {"the last byte of a block differs", block + "x", block.substr(0, 4095) + "b" + "x", false},
        {"the first byte of the next block differs", block + "x", block + "y", false},
        {"the output begins with the new text", "new\n", "new\nmore\n", false},
        {"the new text begins with the output", "new\nmore\n", "new\n", false},
        {"both empty", "", "", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(dir / "out.txt", c.output);
        const OutputFolder folder((dir / "out.txt").string());
        StagedFile staged(folder);
        write(staged, c.staged);
        // On Windows the staged file is written in text mode: no line ends
        // here, or the output is written with the same.
        EXPECT_EQ(corvane::holdsTheOutputsBytes(staged), c.same);
#ifdef __linux__
        // Compared while it has no name: nothing of it stands in the folder.
        EXPECT_EQ(namesIn(dir), std::vector<std::string>{"out.txt"});
#endif
    }
    const OutputFolder noOutput((dir / "none.txt").string());
    StagedFile staged(noOutput);
    write(staged, "");
    EXPECT_FALSE(corvane::holdsTheOutputsBytes(staged));
}

#ifndef _WIN32
// Windows refuses to rename a folder that holds an open file, and links as
// a test makes them need POSIX calls here.

// Shows that the output's folder renamed while the file is written changes
// nothing: the file is made, put in place and removed in the folder that
// was opened, so nothing is left behind anywhere.
TEST_F(StagedFileTest, WorksInTheFolderItOpenedWhateverItIsCalledNow) {
    fs::create_directory(dir / "sub");
    writeFile(dir / "sub" / "out.txt", "previous\n");
    const OutputFolder folder((dir / "sub" / "out.txt").string());
    {
        StagedFile staged(folder);
        writeAndName(staged, "new\n");
        fs::rename(dir / "sub", dir / "moved");
        ASSERT_EQ(staged.replaceOutput(), corvane::platform::RenameOutcome::done);
    }
    EXPECT_EQ(readFile(dir / "moved" / "out.txt"), "new\n");
    EXPECT_EQ(namesIn(dir / "moved"), std::vector<std::string>{"out.txt"});
    {
        StagedFile discarded(folder);
        ASSERT_TRUE(discarded.isOpen());
        ASSERT_TRUE(discarded.giveName());
        fs::rename(dir / "moved", dir / "again");
    }
    EXPECT_EQ(namesIn(dir / "again"), std::vector<std::string>{"out.txt"});
    EXPECT_EQ(namesIn(dir), std::vector<std::string>{"again"});
}

// Shows that the file is named only where no name stood: a link left
// where it would go, dangling or not, is never written through.
TEST_F(StagedFileTest, IsNeverMadeThroughALink) {
    writeFile(dir / "victim.txt", "victim\n");
    fs::create_symlink("victim.txt", dir / StagedFile::candidateName(7, 0));
    fs::create_symlink("nowhere.txt", dir / StagedFile::candidateName(7, 1));
    const OutputFolder folder((dir / "out.txt").string());
    {
        StagedFile staged(folder, 7);
        ASSERT_TRUE(staged.isOpen());
        ASSERT_TRUE(staged.giveName());
        EXPECT_EQ(staged.name(), StagedFile::candidateName(7, 2));
    }
    EXPECT_EQ(readFile(dir / "victim.txt"), "victim\n");
    EXPECT_FALSE(fs::exists(dir / "nowhere.txt"));
}
#endif

#ifdef _WIN32
namespace interruptions = corvane::platform::interruptions;

// Ends a child of a death test: with status 0, or with 1 and the reason.
[[noreturn]] void endChild(const char *failure) {
    if (failure)
        std::fputs(failure, stderr);
    std::_Exit(failure ? 1 : 0);
}

// No console event can be sent to one process alone, so these drive the
// handler directly, each in a child of its own: an interruption that ends
// the run keeps the handler's lock for good.
// Shows that Ctrl-C, Ctrl-Break and a closed console before the commit
// remove the staged file and leave the ending to Windows.
TEST_F(StagedFileTest, AConsoleEventBeforeTheCommitRemovesTheStagedFile) {
    for (const DWORD event : {CTRL_C_EVENT, CTRL_BREAK_EVENT, CTRL_CLOSE_EVENT}) {
        SCOPED_TRACE(event);
        EXPECT_EXIT(
            {
                const OutputFolder folder((dir / "out.txt").string());
                StagedFile staged(folder);
                if (!staged.isOpen() || !staged.giveName() || !fs::exists(dir / staged.name()))
                    endChild("the staged file has no name\n");
                if (!interruptions::consoleHandlerIsSet())
                    endChild("no console handler is set\n");
                if (interruptions::handleConsoleEvent(event) != 0)
                    endChild("the event was taken as handled, so the run goes on\n");
                // Removed while open, the name goes with the last handle, as
                // it does when Windows ends the process.
                staged.file().close();
                endChild(fs::exists(dir / staged.name()) ? "the staged file is left\n" : nullptr);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

// Shows that an event after the commit point ends nothing: the handler
// never returns, so the run ends by its own status, and the file stays.
// Passing waits the whole deadline; a slow machine can only hide a fault.
TEST_F(StagedFileTest, AConsoleEventAfterTheCommitPointEndsNothing) {
    EXPECT_EXIT(
        {
            const OutputFolder folder((dir / "out.txt").string());
            StagedFile staged(folder);
            if (!staged.isOpen() || !staged.giveName())
                endChild("the staged file has no name\n");
            corvane::platform::holdInterruptions();
            auto handling = std::async(
                std::launch::async, [] { return interruptions::handleConsoleEvent(CTRL_C_EVENT); });
            if (handling.wait_for(std::chrono::seconds(1)) == std::future_status::ready)
                endChild("the handler returned after the commit point\n");
            endChild(fs::exists(dir / staged.name()) ? nullptr : "the staged file was removed\n");
        },
        ::testing::ExitedWithCode(0), "");
}
#endif

} // namespace
