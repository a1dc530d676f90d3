/*
 * Turns a batch of segment reads or write jobs into driver operations and carries their outcomes
 * back to the cache and the waiting clients. ReadBatch or WriteBatch fills in the work,
 * SubmitBatch creates the operations and hands them over together, and TakeOutcomes collects them
 * in the order they were submitted. Collecting may take several calls, with batch->taken marking
 * the place. Once the last outcome is in, the operations are released, the gate is left and a lost
 * line is dealt with.
 */
#include "gateway/line_batch.h"

#include <algorithm>

#include "gateway/exception_map.h"
#include "gateway/line_steps.h"

namespace kaltry::gateway {
namespace {

tool::Operation* NewRead(LineState* line, const StationState& station, const Segment& segment) {
    const MapBlock& b = line->map->blocks[static_cast<size_t>(segment.block)];
    const int32_t address = b.regAddress + segment.offset;
    switch (b.area) {
        case Area::kBits: return line->session->NewReadBits(line->port, station.unit, address, segment.count);
        // The information text is read without an address or count, so those of the segment play
        // no part.
        case Area::kText: return line->session->NewReadInfo(line->port, station.unit);
        case Area::kWords: break;
    }
    return line->session->NewReadWords(line->port, station.unit, address, segment.count);
}

tool::Operation* NewWrite(LineState* line, const StationState& station, const WritePart& part) {
    const MapBlock& b = line->map->blocks[static_cast<size_t>(part.block)];
    const int32_t address = b.regAddress + part.offset;
    if (b.area == Area::kBits) {
        // Bits are held as 16-bit elements in the cache and the job, but are handed to the session
        // as bytes.
        return line->session->NewWriteBits(line->port, station.unit, address,
                                           std::vector<uint8_t>(part.elements.begin(), part.elements.end()));
    }
    return line->session->NewWriteWords(line->port, station.unit, address, part.elements);
}

// A batch of writes may mix stations, so each operation's station comes from its job; a batch of
// reads has just one.
int StationOf(const Batch& batch, size_t i) {
    return batch.writes ? batch.jobs[batch.jobOf[i]]->station : batch.station;
}

// The outcome of a read (the line's mutex held).
void TakeRead(LineState* line, Batch* batch, size_t i, int32_t status, int erCode) {
    const int s = batch->station;
    tool::Operation* operation = batch->operations[i];
    Segment& segment = line->segments[static_cast<size_t>(batch->segments[i])];
    const MapBlock& b = line->map->blocks[static_cast<size_t>(segment.block)];
    BlockValues& cached = line->values[static_cast<size_t>(segment.block)];
    if (status == 0) {
        if (b.area == Area::kText) {
            cached.text = tool::Session::InfoText(*operation);
        } else {
            // Bits arrive as bytes and are widened to the cache's 16-bit elements, so one copy
            // below serves both areas.
            std::vector<uint16_t> read = b.area == Area::kBits ? [&] {
                std::vector<uint8_t> bits = tool::Session::Bits(*operation);
                return std::vector<uint16_t>(bits.begin(), bits.end());
            }()
                                                               : tool::Session::Words(*operation);
            // The smaller count keeps the copy inside both the answer and the segment's own range
            // of the cache.
            std::copy_n(read.begin(), std::min<size_t>(read.size(), static_cast<size_t>(segment.count)),
                        cached.elements.begin() + segment.offset);
        }
        // Only a successful read renews the values and their stamp; after a failure the old ones
        // stay as they were.
        segment.valid = true;
        segment.stampMs = Now();
        MarkUp(line, s);
    }
    // Called on failure as well, because the clients in ReadThroughLine wait for the read to end
    // and then look at its status and exception.
    EndRead(&segment, status, status == 0 ? 0 : ExceptionForStatus(status, erCode));
}

// The outcome of a write (the line's mutex held); the job is answered
// with its last part.
void TakeWrite(LineState* line, Batch* batch, size_t i, int32_t status, int erCode) {
    const size_t j = batch->jobOf[i];
    WriteJob& job = *batch->jobs[j];
    if (status == 0) {
        const WritePart& part = job.parts[batch->partOf[i]];
        BlockValues& cached = line->values[static_cast<size_t>(part.block)];
        // Puts the written values in the cache without waiting for the next poll. The segment's
        // stamp is left alone, so its age still counts from the last read.
        std::copy(part.elements.begin(), part.elements.end(), cached.elements.begin() + part.offset);
    } else if (batch->jobFirstException[j] == 0) {
        // The first failure is the one the client is told; later parts do not replace it.
        batch->jobFirstException[j] = ExceptionForStatus(status, erCode);
    }
    // Outcomes are taken in order of submission, so when the last part comes up the earlier ones
    // have been dealt with.
    if (batch->partOf[i] + 1 == job.parts.size()) {
        job.exception = batch->jobFirstException[j];
        job.done = true;
    }
}

}  // namespace

Batch ReadBatch(int s, const std::vector<int>& segments) {
    Batch batch;
    batch.station = s;
    batch.segments = segments;
    return batch;
}

Batch WriteBatch(std::vector<std::shared_ptr<WriteJob>> jobs) {
    Batch batch;
    batch.writes = true;
    batch.jobs = std::move(jobs);
    // One entry per job, where 0 means that no part has failed so far.
    batch.jobFirstException.assign(batch.jobs.size(), 0);
    return batch;
}

void SubmitBatch(LineState* line, Batch* batch) {
    {
        std::lock_guard<std::mutex> hold(line->mutex);
        // A copy from the time of submission: it gives the driver's unit indexes for the
        // operations, and the downs counts that TakeOutcomes compares with the live ones.
        batch->stations = line->stations;
    }
    batch->failed.assign(batch->stations.size(), false);
    batch->startedMs = Now();
    if (batch->writes) {
        for (size_t j = 0; j < batch->jobs.size(); ++j) {
            const StationState& station = batch->stations[static_cast<size_t>(batch->jobs[j]->station)];
            for (size_t k = 0; k < batch->jobs[j]->parts.size(); ++k) {
                // operations, jobOf and partOf grow together, so one index i leads from an
                // operation to its job and part.
                batch->operations.push_back(NewWrite(line, station, batch->jobs[j]->parts[k]));
                batch->jobOf.push_back(j);
                batch->partOf.push_back(k);
            }
        }
    } else {
        const StationState& station = batch->stations[static_cast<size_t>(batch->station)];
        for (int index : batch->segments) {
            batch->operations.push_back(NewRead(line, station, line->segments[static_cast<size_t>(index)]));
        }
    }
    line->session->SubmitTogether(batch->operations);
}

bool TakeOutcomes(LineState* line, Batch* batch, bool wait) {
    tool::Session& session = *line->session;
    while (batch->taken < batch->operations.size()) {
        const size_t i = batch->taken;
        tool::Operation* operation = batch->operations[i];
        const size_t s = static_cast<size_t>(StationOf(*batch, i));
        {
            // A station an earlier batch found silent, a line it lost:
            // what is still queued for them is taken back.
            std::lock_guard<std::mutex> hold(line->mutex);
            const StationState& now = line->stations[s];
            // If downs was 2 at submission and is 3 now, the station was marked down in between,
            // and its remaining operations are given up.
            if (now.downs != batch->stations[s].downs) batch->failed[s] = true;
            if (!line->open) batch->lineLost = true;
        }
        const bool giveUp = batch->failed[s] || batch->lineLost;
        // Past twice the session's wait bound, the operation is finished even when the caller
        // asked not to wait.
        const bool late = Now() - batch->startedMs > static_cast<uint32_t>(2 * session.WaitBoundMs());
        // taken still points at this operation, so the next call resumes here.
        if (!wait && !giveUp && !late && !session.Done(operation)) return false;
        // The mutex was let go above, so clients can go on using the cache while an operation is
        // being finished.
        const int32_t status = Finish(line, operation, giveUp);
        const int station = batch->stations[s].station;
        const int erCode = ErCodeOfAnswer(line->health, line->index, station, operation->completedMs);
        // Counted once per station in a batch: after the first silence the station is marked
        // failed, and its other operations are given up rather than timed out.
        if (IsNoResponse(status) && !batch->failed[s]) RecordFinalTimeout(line->health, line->index, station);
        std::lock_guard<std::mutex> hold(line->mutex);
        if (batch->writes) {
            TakeWrite(line, batch, i, status, erCode);
        } else {
            TakeRead(line, batch, i, status, erCode);
        }
        if (IsNoResponse(status) && !batch->failed[s]) {
            batch->failed[s] = true;
            MarkDown(line, static_cast<int>(s));
            batch->stations[s].downs = line->stations[s].downs;
        }
        if (IsLineLost(status)) batch->lineLost = true;
        // Told after each outcome, so a client whose segments or job are complete need not wait
        // for the rest of the batch.
        line->changed.notify_all();
        ++batch->taken;
    }
    // Released only after the last outcome is taken, because results and completion times are read
    // from the operations until then.
    for (tool::Operation* operation : batch->operations) session.Release(operation);
    LeaveBatch(line->gate);
    // Done once, after the loop, however many operations reported the loss.
    if (batch->lineLost) LoseLine(line);
    return true;
}

}  // namespace kaltry::gateway
