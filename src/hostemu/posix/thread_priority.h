// The scheduling of the real-time host's own threads: the timer thread and
// the tty reader. By default they run as ordinary threads that ask the
// scheduler for its shortest run (0.1 ms, where the kernel lets ordinary
// threads choose, Linux 6.12 and later), so that on a loaded machine they
// are put on a CPU soon after they wake rather than behind threads that
// run for milliseconds; nothing needs a privilege for that. A host that
// must keep its ticks and its answers on time on a loaded machine can ask
// for a fixed real-time priority (SCHED_FIFO) instead; each of those threads takes
// it when it starts. The threads only wake, run a routine and sleep again,
// so they cannot keep a CPU to themselves for long.
#pragma once

namespace hostemu {

// 0: ordinary threads asking for short runs (the default); 1 to 99:
// SCHED_FIFO at that priority; for threads started from now on.
void SetHostThreadPriority(int fifoPriority);
int HostThreadPriority();

// Called by each host thread as it starts. False when the system refused the
// priority (not allowed: run as root, or grant CAP_SYS_NICE or an rtprio
// limit); the thread then runs as an ordinary one.
bool ApplyHostThreadPriority();
// Threads that asked for the priority and were refused.
int RefusedThreadPriorities();

}  // namespace hostemu
