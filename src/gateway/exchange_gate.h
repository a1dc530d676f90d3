// The driver's information block is one for every port, and opening a
// port (Session::OpenPort's first-frame settle) gives it a short response
// time-out for a moment: a frame another line sent in that moment would
// time out at once. The gate keeps the lines' exchanges and the opening of
// a line apart: a line's worker passes it for each batch of requests, an
// open waits until no batch is on any line and keeps new ones out until
// it is done. An open that waits goes first (batches are short; opens are
// rare).
#pragma once

#include <condition_variable>
#include <mutex>

namespace kaltry::gateway {

struct ExchangeGate {
    std::mutex mutex;
    std::condition_variable changed;
    int batches = 0;       // batches on the lines now
    bool opening = false;  // an open waits or runs
};

void EnterBatch(ExchangeGate* gate);
// EnterBatch without the wait: false (and nothing entered) while an open
// waits or runs.
bool TryEnterBatch(ExchangeGate* gate);
void LeaveBatch(ExchangeGate* gate);
void EnterOpen(ExchangeGate* gate);
void LeaveOpen(ExchangeGate* gate);

// For a scope.
struct BatchPass {
    explicit BatchPass(ExchangeGate* g) : gate(g) { EnterBatch(gate); }
    ~BatchPass() { LeaveBatch(gate); }
    BatchPass(const BatchPass&) = delete;
    BatchPass& operator=(const BatchPass&) = delete;
    ExchangeGate* gate;
};

struct OpenPass {
    explicit OpenPass(ExchangeGate* g) : gate(g) { EnterOpen(gate); }
    ~OpenPass() { LeaveOpen(gate); }
    OpenPass(const OpenPass&) = delete;
    OpenPass& operator=(const OpenPass&) = delete;
    ExchangeGate* gate;
};

}  // namespace kaltry::gateway
