#include "hostemu/posix/thread_priority.h"

#include <pthread.h>
#include <sched.h>

#include <atomic>

namespace hostemu {
namespace {

std::atomic<int> priority{0};
std::atomic<int> refused{0};

}  // namespace

void SetHostThreadPriority(int fifoPriority) {
    priority.store(fifoPriority < 0 ? 0 : fifoPriority > 99 ? 99 : fifoPriority);
}

int HostThreadPriority() { return priority.load(); }

bool ApplyHostThreadPriority() {
    int wanted = priority.load();
    if (wanted == 0) return true;
    sched_param parameters{};
    parameters.sched_priority = wanted;
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameters) == 0) return true;
    refused.fetch_add(1);
    return false;
}

int RefusedThreadPriorities() { return refused.load(); }

}  // namespace hostemu
