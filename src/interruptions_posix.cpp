// Signal handling on POSIX: one handler for every catchable signal whose
// default ends the process, set once, which removes the one name it was
// given and then ends the process by the same signal.
#include "interruptions.hpp"

#include <atomic>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace corvane::platform::interruptions {
namespace {

// The name the handler removes, in the folder it names. It points into
// nameStorage, which changes only while the handler sees no name.
std::atomic<const char *> nameToRemove{nullptr};
std::atomic<int> folderToRemoveIn{-1};
std::string nameStorage;
static_assert(std::atomic<const char *>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);

// Every signal whose default ends the process and that a handler can
// catch: the asked-for endings, the timers and limits, and the faults, so
// that no ending but SIGKILL leaves the name behind. Those that POSIX
// leaves to a system's extensions are taken where the system has them.
constexpr int endings[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGABRT, SIGFPE, SIGSEGV,
    SIGPIPE,   SIGALRM, SIGTERM, SIGUSR1, SIGUSR2, SIGBUS,
#ifdef SIGTRAP
    SIGTRAP,
#endif
#ifdef SIGSYS
    SIGSYS,
#endif
#ifdef SIGXCPU
    SIGXCPU,
#endif
#ifdef SIGXFSZ
    SIGXFSZ,
#endif
#ifdef SIGVTALRM
    SIGVTALRM,
#endif
#ifdef SIGPROF
    SIGPROF,
#endif
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGEMT
    SIGEMT,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGLOST
    SIGLOST,
#endif
};

// Calls the function with each ending and, where the system has them, each
// real-time signal it leaves to programs (glibc keeps 32 and 33 for
// itself, musl 32 to 34: SIGRTMIN starts after them), which ends the
// process by default too.
template <typename Function> void forEachEnding(Function function) {
    for (const int number : endings)
        function(number);
#if defined(SIGRTMIN) && defined(SIGRTMAX)
    for (int number = SIGRTMIN; number <= SIGRTMAX; ++number)
        function(number);
#endif
}

sigset_t endingSet() {
    sigset_t set;
    sigemptyset(&set);
    forEachEnding([&set](int number) { sigaddset(&set, number); });
    return set;
}

extern "C" void removeNameAndEnd(int number) {
    if (const char *name = nameToRemove.load())
        ::unlinkat(folderToRemoveIn.load(), name, 0);
    ::signal(number, SIG_DFL);
    ::raise(number);
}

// Once per process: a signal the caller ignores stays ignored, and one the
// system keeps for itself refuses a handler and is simply not caught.
void installOnce() {
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    forEachEnding([](int number) {
        struct sigaction current {};
        if (sigaction(number, nullptr, &current) != 0 || current.sa_handler == SIG_IGN)
            return;
        struct sigaction removing {};
        removing.sa_handler = removeNameAndEnd;
        sigemptyset(&removing.sa_mask);
        sigaction(number, &removing, nullptr);
    });
}

} // namespace

void removeOnInterruption(int folder, const std::string &name) {
    // The handler sees no name while it changes; the copy may fail for
    // memory before anything is held back.
    nameToRemove.store(nullptr);
    if (name.empty() || folder < 0)
        return;
    nameStorage = name;
    const sigset_t held = endingSet();
    sigset_t previous;
    sigprocmask(SIG_BLOCK, &held, &previous);
    installOnce();
    folderToRemoveIn.store(folder);
    nameToRemove.store(nameStorage.c_str());
    sigprocmask(SIG_SETMASK, &previous, nullptr);
}

// Held, not ignored: the run ends by its own status, and a signal that came
// meanwhile dies with the process.
void holdForGood() {
    const sigset_t held = endingSet();
    sigprocmask(SIG_BLOCK, &held, nullptr);
}

} // namespace corvane::platform::interruptions
