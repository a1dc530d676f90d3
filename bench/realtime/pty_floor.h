// The pseudo-terminal's one-way floor: the time from just before a write
// of one character on the master side to the return of the read that
// takes it on the slave side, in a thread that waits in epoll as the tty
// channels' reader does. What any host on a pseudo-terminal must spend
// before its driver sees an answer's last character.
#pragma once

#include <string>
#include <vector>

namespace kaltry::bench {

// `samples` one-way times in microseconds, one every spacingMs (so that it
// can run beside a measurement without loading it); false with a message.
// Both of its threads are named "bench-floor", so their CPU time can be
// told apart from the host's; they take the host threads' priority
// (hostemu/posix/thread_priority.h).
bool MeasurePtyFloor(int samples, double spacingMs, std::vector<double>* microseconds, std::string* error);

}  // namespace kaltry::bench
