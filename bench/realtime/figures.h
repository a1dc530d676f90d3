// Percentiles and CPU time of the real-time host benchmark.
#pragma once

#include <dirent.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace kaltry::bench {

inline int64_t MonotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// The value below which `fraction` of the samples lie (nearest rank); 0 for none.
inline double Percentile(std::vector<double> samples, double fraction) {
    if (samples.empty()) return 0.0;
    std::sort(samples.begin(), samples.end());
    size_t rank = static_cast<size_t>(fraction * static_cast<double>(samples.size()));
    if (rank >= samples.size()) rank = samples.size() - 1;
    return samples[rank];
}

// What the process has used so far: CPU time and context switches.
struct Usage {
    int64_t wallNs;
    int64_t cpuNs;  // user + system, every thread of this process
    long voluntarySwitches;
    long involuntarySwitches;
};

inline Usage UsageNow() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto ns = [](const timeval& t) { return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_usec * 1000; };
    return Usage{MonotonicNs(), ns(usage.ru_utime) + ns(usage.ru_stime), usage.ru_nvcsw, usage.ru_nivcsw};
}

// The share of one core used between two readings, in percent.
inline double CorePercent(const Usage& from, const Usage& to) {
    int64_t wall = to.wallNs - from.wallNs;
    return wall > 0 ? 100.0 * static_cast<double>(to.cpuNs - from.cpuNs) / static_cast<double>(wall) : 0.0;
}

inline double PerSecond(long count, const Usage& from, const Usage& to) {
    int64_t wall = to.wallNs - from.wallNs;
    return wall > 0 ? 1e9 * static_cast<double>(count) / static_cast<double>(wall) : 0.0;
}

struct ThreadUse {
    std::string name;
    int64_t cpuNs;  // on a CPU
    int64_t runs;   // times it was put on a CPU (wakes, mostly)
};

// What this process's threads have used so far, by thread id, and when it
// was read (the host emulation names its timer thread and its tty reader).
struct ThreadSnapshot {
    int64_t wallNs;
    std::map<int, ThreadUse> threads;
};

inline ThreadSnapshot ThreadUses() {
    ThreadSnapshot snapshot{0, {}};
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return snapshot;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        std::string base = std::string("/proc/self/task/") + entry->d_name;
        char name[64] = "";
        unsigned long long ns = 0, waiting = 0, runs = 0;
        if (std::FILE* comm = std::fopen((base + "/comm").c_str(), "r")) {
            if (std::fscanf(comm, "%63s", name) != 1) name[0] = '\0';
            std::fclose(comm);
        }
        if (std::FILE* stat = std::fopen((base + "/schedstat").c_str(), "r")) {
            if (std::fscanf(stat, "%llu %llu %llu", &ns, &waiting, &runs) != 3) ns = runs = 0;
            std::fclose(stat);
        }
        snapshot.threads[std::atoi(entry->d_name)] =
            ThreadUse{name, static_cast<int64_t>(ns), static_cast<int64_t>(runs)};
    }
    closedir(tasks);
    snapshot.wallNs = MonotonicNs();
    return snapshot;
}

// What each kind of thread used between two snapshots, summed by name
// (the later one's: a thread names itself after it starts). A thread that
// started in between counts from its start.
inline std::map<std::string, ThreadUse> ThreadUseBetween(const ThreadSnapshot& from, const ThreadSnapshot& to) {
    std::map<std::string, ThreadUse> byName;
    for (const auto& thread : to.threads) {
        auto before = from.threads.find(thread.first);
        ThreadUse& use = byName[thread.second.name];
        use.name = thread.second.name;
        use.cpuNs += thread.second.cpuNs - (before != from.threads.end() ? before->second.cpuNs : 0);
        use.runs += thread.second.runs - (before != from.threads.end() ? before->second.runs : 0);
    }
    return byName;
}

}  // namespace kaltry::bench
