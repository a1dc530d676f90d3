/*
 * Cycles one reusable read operation per port for the whole run. A completion queues its line in
 * ready_, and the submitter thread takes the queue and submits those operations again. mutex_
 * guards the queue, the in-flight count and the recorded completions.
 */
#include "bench/realtime/completion_loop.h"

#include <pthread.h>

#include <chrono>
#include <cstring>

#include "bench/realtime/figures.h"

namespace kaltry::bench {
namespace {

// Completions the loop keeps room for before the run starts: 32 ports at
// 10 a second for ten minutes.
constexpr size_t kCompletionRoom = 32 * 10 * 600;

// The loop of each read, found from its request in the completion routine.
struct ReadTag {
    CompletionLoop* loop;
    int line;
};

}  // namespace

CompletionLoop::CompletionLoop(tool::Session* session, const std::vector<int16_t>& ports,
                               const std::vector<int16_t>& units, int words)
    : session_(session) {
    for (size_t line = 0; line < ports.size(); ++line) {
        tool::Operation* read = session->NewReadWords(ports[line], units[line], 100, words);
        read->request.onComplete = &CompletionLoop::Completed;
        // The completion routine finds the loop and the line through the
        // operation's own room (it holds nothing else for a word read's tag).
        ReadTag tag{this, static_cast<int>(line)};
        static_assert(sizeof(ReadTag) <= sizeof read->stationText, "the tag fits the operation's station text");
        std::memcpy(read->stationText, &tag, sizeof tag);
        reads_.push_back(read);
    }
    completions_.reserve(kCompletionRoom);
    ready_.reserve(ports.size());
}

CompletionLoop::~CompletionLoop() { Stop(5000); }

void CompletionLoop::Start(double spreadMs) {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        stopping_ = false;
        inFlight_ = static_cast<int>(reads_.size());
    }
    submitter_ = std::thread(&CompletionLoop::Submitter, this);
    const int64_t start = MonotonicNs();
    for (size_t line = 0; line < reads_.size(); ++line) {
        int64_t at = start + static_cast<int64_t>(static_cast<double>(line) * spreadMs * 1e6);
        int64_t wait = at - MonotonicNs();
        if (wait > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(wait));
        session_->Submit(reads_[line]);
    }
}

int32_t KALTRY_CALL CompletionLoop::Completed(RequestBlock* request) {
    // Read before taking the lock, so that waiting for mutex_ does not count as latency.
    int64_t now = MonotonicNs();
    // The cast holds only while request is the first member of Operation.
    tool::Operation* read = reinterpret_cast<tool::Operation*>(request);
    ReadTag tag;
    std::memcpy(&tag, read->stationText, sizeof tag);
    CompletionLoop* loop = tag.loop;
    std::lock_guard<std::mutex> hold(loop->mutex_);
    // Once the reserved room is full, completions go unrecorded but the reads keep cycling;
    // push_back never reallocates here.
    if (loop->completions_.size() < loop->completions_.capacity()) {
        loop->completions_.push_back(Completion{tag.line, now, request->status});
    }
    --loop->inFlight_;
    loop->ready_.push_back(tag.line);
    loop->wake_.notify_one();
    return 0;
}

void CompletionLoop::Submitter() {
    pthread_setname_np(pthread_self(), "bench-submit");
    std::vector<int> lines;
    lines.reserve(reads_.size());
    std::unique_lock<std::mutex> hold(mutex_);
    for (;;) {
        wake_.wait(hold, [&] { return stopping_ || !ready_.empty(); });
        if (stopping_) return;
        // A line is queued at most once until it is resubmitted, so both buffers stay within their
        // reserved room.
        lines.swap(ready_);
        // Counted before Submit, and submitted unlocked, because Completed takes mutex_ and may
        // lower the count before Submit returns.
        inFlight_ += static_cast<int>(lines.size());
        hold.unlock();
        for (int line : lines) session_->Submit(reads_[static_cast<size_t>(line)]);
        lines.clear();
        hold.lock();
    }
}

bool CompletionLoop::Stop(int timeoutMs) {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        stopping_ = true;
        wake_.notify_all();
    }
    // With the submitter gone nothing raises inFlight_, so it can only fall during the wait below;
    // lines left in ready_ are already counted down.
    if (submitter_.joinable()) submitter_.join();
    std::unique_lock<std::mutex> hold(mutex_);
    return wake_.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] { return inFlight_ <= 0; });
}

std::vector<Completion> CompletionLoop::Completions() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return completions_;
}

}  // namespace kaltry::bench
