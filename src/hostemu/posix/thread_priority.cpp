#include "hostemu/posix/thread_priority.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

namespace hostemu {
namespace {

std::atomic<int> priority{0};
std::atomic<int> refused{0};

// The shortest run an ordinary thread may ask the scheduler for. A thread
// that asks for a short run is picked sooner after it wakes (and may cut
// short the run of a thread that asked for a longer one), which is what the
// host's threads want: they wake, run for some microseconds and sleep. A
// kernel that gives ordinary threads no choice of run leaves them as they
// are.
constexpr uint64_t kShortRunNs = 100000;

// The scheduling attributes of sched_setattr(2), first version (48 bytes).
struct SchedulingAttributes {
    uint32_t size;
    uint32_t policy;
    uint64_t flags;
    int32_t nice;
    uint32_t priority;
    uint64_t runtimeNs;
    uint64_t deadlineNs;
    uint64_t periodNs;
};
static_assert(sizeof(SchedulingAttributes) == 48, "the system's first layout");

void AskForShortRuns() {
    SchedulingAttributes attributes{};
    attributes.size = sizeof attributes;
    attributes.policy = SCHED_OTHER;
    errno = 0;
    int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
    attributes.nice = errno == 0 ? nice : 0;
    attributes.runtimeNs = kShortRunNs;
    syscall(SYS_sched_setattr, 0, &attributes, 0);
}

}  // namespace

void SetHostThreadPriority(int fifoPriority) {
    priority.store(fifoPriority < 0 ? 0 : fifoPriority > 99 ? 99 : fifoPriority);
}

int HostThreadPriority() { return priority.load(); }

bool ApplyHostThreadPriority() {
    int wanted = priority.load();
    if (wanted == 0) {
        AskForShortRuns();
        return true;
    }
    sched_param parameters{};
    parameters.sched_priority = wanted;
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameters) == 0) return true;
    refused.fetch_add(1);
    return false;
}

int RefusedThreadPriorities() { return refused.load(); }

}  // namespace hostemu
