// Completion-driven traffic on every port: each port has one word read in
// flight, and the host hands the driver the next one as soon as the last
// has completed. The completion routine notes the time and the port and
// wakes the host's submitting thread, which resubmits (a host does not
// call Driver from inside a completion).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "tool/host_session.h"

namespace kaltry::bench {

struct Completion {
    int line;      // index of the simulator line (and of the port in the loop)
    int64_t atNs;  // monotonic time when onComplete was called
    int32_t status;
};

class CompletionLoop {
public:
    // One read of `words` words per port; ports[i] is on simulator line i.
    CompletionLoop(tool::Session* session, const std::vector<int16_t>& ports, const std::vector<int16_t>& units,
                   int words);
    ~CompletionLoop();
    CompletionLoop(const CompletionLoop&) = delete;
    CompletionLoop& operator=(const CompletionLoop&) = delete;

    // Submits the first read of each port, spreadMs after the one before.
    void Start(double spreadMs);
    // Stops resubmitting and waits (bounded) for the reads in flight.
    bool Stop(int timeoutMs);
    // Every completion so far, in order.
    std::vector<Completion> Completions() const;

private:
    static int32_t KALTRY_CALL Completed(RequestBlock* request);
    void Submitter();

    tool::Session* session_;
    std::vector<tool::Operation*> reads_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<int> ready_;  // lines whose read has completed, to resubmit
    std::vector<Completion> completions_;
    int inFlight_ = 0;
    bool stopping_ = false;
    std::thread submitter_;
};

}  // namespace kaltry::bench
