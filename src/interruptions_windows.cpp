// Interruptions on Windows: Ctrl-C, Ctrl-Break and a closed console reach a
// handler that Windows runs on a thread of its own. It is set once, and it
// and the commit take one lock: whichever comes first decides whether the
// interruption ends the run.
#include "interruptions.hpp"

#include <windows.h>

namespace corvane::platform::interruptions {
namespace {

SRWLOCK lock = SRWLOCK_INIT;
// Guarded by the lock.
std::wstring nameToRemove;
bool held = false;

BOOL WINAPI removeNameOnInterruption(DWORD) {
    AcquireSRWLockExclusive(&lock);
    // Held: the main thread ends the process by its own status, and this
    // thread with it.
    if (held)
        Sleep(INFINITE);
    if (!nameToRemove.empty())
        DeleteFileW(nameToRemove.c_str());
    // Windows' own handling ends the process; the lock stays taken, so the
    // run cannot reach its commit point meanwhile.
    return FALSE;
}

void installOnce() {
    static bool installed = false;
    if (!installed)
        installed = SetConsoleCtrlHandler(removeNameOnInterruption, TRUE);
}

} // namespace

int handleConsoleEvent(unsigned long event) {
    return removeNameOnInterruption(event);
}

bool consoleHandlerIsSet() {
    // Removing a handler that is not set fails; one that is is set again.
    if (!SetConsoleCtrlHandler(removeNameOnInterruption, FALSE))
        return false;
    return SetConsoleCtrlHandler(removeNameOnInterruption, TRUE) != FALSE;
}

void removeOnInterruption(const std::wstring &path) {
    // Made before the lock is taken, so that memory running out leaves the
    // previous name in place rather than a half-made one.
    std::wstring name = path;
    AcquireSRWLockExclusive(&lock);
    nameToRemove.swap(name);
    ReleaseSRWLockExclusive(&lock);
    if (!path.empty())
        installOnce();
}

void holdForGood() {
    AcquireSRWLockExclusive(&lock);
    held = true;
    ReleaseSRWLockExclusive(&lock);
}

} // namespace corvane::platform::interruptions
