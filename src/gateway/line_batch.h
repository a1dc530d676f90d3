// A batch of a line's requests handed to the driver together: one
// station's reads, or the writes queued. The worker hands the next batch
// over while the one before is still on the line, and takes each batch's
// outcomes in order into the cache, the writes' answers and the stations'
// states (line_steps.h).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "gateway/line.h"

namespace kaltry::gateway {

// A batch handed to the driver: one station's reads, or the writes queued.
// Its outcomes are taken in order while the next batch already waits in
// the driver, so that with back-to-back sending the line does not fall
// idle between batches (a request handed to an idle port waits for the
// poll tick).
struct Batch {
    bool writes = false;
    std::vector<StationState> stations;  // as they were when it was handed over
    std::vector<bool> failed;            // stations that did not answer (or went down meanwhile)
    bool lineLost = false;
    uint32_t startedMs = 0;
    int station = -1;           // reads: the station
    std::vector<int> segments;  // reads: one operation each
    std::vector<std::shared_ptr<WriteJob>> jobs;
    std::vector<size_t> jobOf;   // writes: the job of each operation
    std::vector<size_t> partOf;  // writes: its part in the job
    std::vector<uint8_t> jobFirstException;
    std::vector<tool::Operation*> operations;
    size_t taken = 0;  // operations whose outcome has been taken
};

Batch ReadBatch(int s, const std::vector<int>& segments);
Batch WriteBatch(std::vector<std::shared_ptr<WriteJob>> jobs);

// Hands the batch to the driver (the line's mutex not held; the caller
// holds a pass of the gate for it).
void SubmitBatch(LineState* line, Batch* batch);

// Takes the outcomes of the batch's operations in order, as far as the
// driver has completed them (all of them, waiting with a bound, when
// `wait`). True when the whole batch is taken: its operations are
// released and its pass of the gate given back.
bool TakeOutcomes(LineState* line, Batch* batch, bool wait);

}  // namespace kaltry::gateway
