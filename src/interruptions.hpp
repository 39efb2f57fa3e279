// What the platform unit asks of the process's signal handling: the one
// file to remove when the process is interrupted before it ends by itself,
// and the moment from which no interruption ends it. The handlers are set
// once, on first use, and stay; the build compiles interruptions_posix.cpp
// or interruptions_windows.cpp.
#pragma once

#include <string>

namespace corvane::platform::interruptions {

#ifdef _WIN32
// The full wide name to remove on Ctrl-C, Ctrl-Break or a closed console;
// an empty one removes nothing. The name is swapped under the lock the
// handler takes, so the handler never sees it half set.
void removeOnInterruption(const std::wstring &path);

// The handler as Windows calls it (nonzero: the event is handled), and
// whether it is set: no console event can be sent to one process alone, so
// the tests drive the handler directly.
int handleConsoleEvent(unsigned long event);
bool consoleHandlerIsSet();
#else
// The name, in the open folder, to remove on any signal whose default ends
// the process and that can be caught; an empty one removes nothing. A
// signal that the caller set to be ignored stays ignored.
void removeOnInterruption(int folder, const std::string &name);
#endif

// From here to the end of the process no interruption ends it: the run ends
// by its own status, and an interruption that came meanwhile ends nothing.
void holdForGood();

} // namespace corvane::platform::interruptions
