// The worker of a line: the one thread that hands the line's requests to
// the driver. Writes first; then, station by station in turn, the reads
// clients wait for and the polls that are due, handed over together so
// that the driver groups small reads into one frame; a station that is
// down only gets its retry, with back-off; a lost line is reopened with
// back-off.
#include <algorithm>
#include <chrono>
#include <deque>

#include "gateway/event_log.h"
#include "gateway/exception_map.h"
#include "gateway/line.h"
#include "hostemu/realtime_clock.h"
#include "tool/options.h"
#include "tool/status_names.h"

namespace kaltry::gateway {
namespace {

constexpr size_t kBatchSegments = 4;    // reads handed over at once, so that writes wait little
constexpr int kReopenFirstMs = 500;     // a lost line: the first wait before opening it again
constexpr int kReopenLongestMs = 8000;  // ... doubled up to this
constexpr int kIdleWaitMs = 200;        // the longest the worker sleeps without a look
constexpr int kUnitsSpare = 4;

uint32_t Now() { return hostemu::RealTimeNow(); }

bool Reached(uint32_t nowMs, uint32_t atMs) { return nowMs - atMs < 0x80000000u; }

const LineSpec& SpecOf(const LineState& line) { return line.map->lines[static_cast<size_t>(line.index)]; }

nlohmann::json Where(const LineState& line, const StationState* station = nullptr) {
    nlohmann::json fields = {{"line", SpecOf(line).name}, {"device", SpecOf(line).device}};
    if (station != nullptr) {
        fields["unit"] = station->unitId;
        fields["station"] = station->station;
    }
    return fields;
}

// Ends a segment's read (the line's mutex held).
void EndRead(Segment* segment, int32_t status, uint8_t exception) {
    segment->status = status;
    segment->exception = exception;
    segment->pending = false;
    segment->onLine = false;
    ++segment->generation;
}

// Fails what waits for the station, or for the whole line (station -1).
void FailWaiting(LineState* line, int station, uint8_t exception) {
    for (Segment& segment : line->segments) {
        if ((station < 0 || segment.station == station) && segment.pending) EndRead(&segment, -1, exception);
    }
    for (auto it = line->writes.begin(); it != line->writes.end();) {
        if (station < 0 || (*it)->station == station) {
            (*it)->exception = exception;
            (*it)->done = true;
            it = line->writes.erase(it);
        } else {
            ++it;
        }
    }
    line->changed.notify_all();
}

// The line's mutex held.
void MarkDown(LineState* line, int s) {
    StationState& station = line->stations[static_cast<size_t>(s)];
    const bool was = station.up;
    station.up = false;
    ++station.downs;
    station.backoffMs = was || station.backoffMs == 0 ? line->map->downRetryMs
                                                      : std::min(2 * station.backoffMs, line->map->downRetryMaxMs);
    station.retryAtMs = Now() + static_cast<uint32_t>(station.backoffMs);
    SetStationUp(line->health, line->index, station.station, false);
    FailWaiting(line, s, kGatewayTargetFailed);
    nlohmann::json fields = Where(*line, &station);
    fields["retry_in_ms"] = station.backoffMs;
    LogEvent(was ? "warning" : "info", was ? "station_down" : "station_still_down", fields);
}

void MarkUp(LineState* line, int s) {
    StationState& station = line->stations[static_cast<size_t>(s)];
    if (station.up) return;
    station.up = true;
    station.backoffMs = 0;
    SetStationUp(line->health, line->index, station.station, true);
    LogEvent("info", "station_up", Where(*line, &station));
}

// The outcome of one request handed to the driver: its status, or no
// response when the wait ran out (or, with giveUp, when it was taken back
// before it went out).
int32_t Finish(LineState* line, tool::Operation* operation, bool giveUp) {
    tool::Session& session = *line->session;
    if (giveUp && !session.Done(operation) && session.Cancel(operation)) return KALTRY_STATUS_NO_RESPONSE;
    if (!session.Wait(operation, session.WaitBoundMs())) {
        if (session.Cancel(operation) || !session.Wait(operation, session.WaitBoundMs())) {
            return KALTRY_STATUS_NO_RESPONSE;
        }
    }
    return operation->final.status;
}

void LoseLine(LineState* line) {
    int16_t port = -1;
    {
        std::lock_guard<std::mutex> hold(line->mutex);
        if (!line->open) return;
        line->open = false;
        port = line->port;
        line->port = -1;
        line->reopenBackoffMs = kReopenFirstMs;
        line->reopenAtMs = Now() + kReopenFirstMs;
        FailWaiting(line, -1, kGatewayPathUnavailable);
    }
    SetLinePort(line->health, line->index, -1, false);
    nlohmann::json fields = Where(*line);
    fields["reason"] = line->session->LastDeviceMessage();
    fields["retry_in_ms"] = kReopenFirstMs;
    LogEvent("error", "line_lost", fields);
    line->session->ClosePort(port);
    line->lock.Release();
}

void OpenFailed(LineState* line, const std::string& reason) {
    std::lock_guard<std::mutex> hold(line->mutex);
    line->reopenBackoffMs =
        line->reopenBackoffMs == 0 ? kReopenFirstMs : std::min(2 * line->reopenBackoffMs, kReopenLongestMs);
    line->reopenAtMs = Now() + static_cast<uint32_t>(line->reopenBackoffMs);
    if (!line->reportedOpenFailure) {
        nlohmann::json fields = Where(*line);
        fields["reason"] = reason;
        fields["retry_in_ms"] = line->reopenBackoffMs;
        LogEvent("error", "line_open_failed", fields);
        line->reportedOpenFailure = true;
    }
}

void OpenLine(LineState* line) {
    const LineSpec& spec = SpecOf(*line);
    tool::ToolOptions options;
    options.baud = spec.baud;
    options.dataBits = spec.dataBits;
    options.parity = spec.parity;
    options.stopBits = spec.stopBits;
    uint16_t settings = 0;
    std::string error;
    if (!tool::LineSettingsWord(options, &settings, &error)) return OpenFailed(line, error);
    if (line->lock.Take(spec.device, &error) == tool::LineLock::Outcome::kBusy) return OpenFailed(line, error);
    int16_t port = -1;
    int32_t status = 0;
    {
        // No other line's frame may start while the open settles.
        OpenPass pass(line->gate);
        status = line->session->OpenPort(spec.device, settings,
                                         static_cast<int16_t>(line->stations.size() + kUnitsSpare), &port);
    }
    if (status != 0) {
        line->lock.Release();
        std::string message = line->session->LastDeviceMessage();
        return OpenFailed(line, message.empty() ? tool::DescribeOpenStatus(status) : message);
    }
    line->lock.MakeExclusive();
    SetLinePort(line->health, line->index, port, true);
    line->session->HookTrace(port, 0);
    std::vector<int16_t> units;
    std::vector<bool> answers;
    for (const StationState& station : line->stations) {
        int16_t unit = -1;
        answers.push_back(line->session->RegisterUnit(port, station.station, &unit) == 0 && unit >= 0);
        units.push_back(unit);
    }
    nlohmann::json up = nlohmann::json::array();
    {
        std::lock_guard<std::mutex> hold(line->mutex);
        line->port = port;
        line->open = true;
        line->reopenBackoffMs = 0;
        line->reportedOpenFailure = false;
        for (size_t i = 0; i < line->stations.size(); ++i) {
            line->stations[i].unit = units[i];
            line->stations[i].up = false;
            line->stations[i].backoffMs = 0;
            if (answers[i]) {
                MarkUp(line, static_cast<int>(i));
                up.push_back(line->stations[i].station);
            } else {
                line->stations[i].up = true;  // it goes down now: logged as such, the first back-off
                MarkDown(line, static_cast<int>(i));
            }
        }
        line->changed.notify_all();
    }
    nlohmann::json fields = Where(*line);
    fields["stations_up"] = up;
    LogEvent("info", "line_open", fields);
}

tool::Operation* NewRead(LineState* line, const StationState& station, const Segment& segment) {
    const BlockSpec& b = line->map->blocks[static_cast<size_t>(segment.block)];
    const int32_t address = b.regAddress + segment.offset;
    switch (b.area) {
        case Area::kBits: return line->session->NewReadBits(line->port, station.unit, address, segment.count);
        case Area::kText: return line->session->NewReadInfo(line->port, station.unit);
        case Area::kWords: break;
    }
    return line->session->NewReadWords(line->port, station.unit, address, segment.count);
}

// The retry of a station that is down and has no unit entry, or no
// registers to read: its registration (the probe) once more.
void RegisterAgain(LineState* line, int s) {
    int station = 0;
    int16_t port = -1;
    {
        std::lock_guard<std::mutex> hold(line->mutex);
        station = line->stations[static_cast<size_t>(s)].station;
        port = line->port;
    }
    int16_t unit = -1;
    int32_t status = 0;
    {
        BatchPass pass(line->gate);
        status = line->session->RegisterUnit(port, station, &unit);
    }
    std::lock_guard<std::mutex> hold(line->mutex);
    if (unit >= 0) line->stations[static_cast<size_t>(s)].unit = unit;
    if (status == 0 && unit >= 0) {
        MarkUp(line, s);
    } else {
        MarkDown(line, s);
    }
    line->changed.notify_all();
}

tool::Operation* NewWrite(LineState* line, const StationState& station, const WritePart& part) {
    const BlockSpec& b = line->map->blocks[static_cast<size_t>(part.block)];
    const int32_t address = b.regAddress + part.offset;
    if (b.area == Area::kBits) {
        return line->session->NewWriteBits(line->port, station.unit, address,
                                           std::vector<uint8_t>(part.elements.begin(), part.elements.end()));
    }
    return line->session->NewWriteWords(line->port, station.unit, address, part.elements);
}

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
    batch.jobFirstException.assign(batch.jobs.size(), 0);
    return batch;
}

// Hands the batch to the driver (the line's mutex not held; the caller
// holds a pass of the gate for it).
void SubmitBatch(LineState* line, Batch* batch) {
    {
        std::lock_guard<std::mutex> hold(line->mutex);
        batch->stations = line->stations;
    }
    batch->failed.assign(batch->stations.size(), false);
    batch->startedMs = Now();
    if (batch->writes) {
        for (size_t j = 0; j < batch->jobs.size(); ++j) {
            const StationState& station = batch->stations[static_cast<size_t>(batch->jobs[j]->station)];
            for (size_t k = 0; k < batch->jobs[j]->parts.size(); ++k) {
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

int StationOf(const Batch& batch, size_t i) {
    return batch.writes ? batch.jobs[batch.jobOf[i]]->station : batch.station;
}

// The outcome of a read (the line's mutex held).
void TakeRead(LineState* line, Batch* batch, size_t i, int32_t status, int erCode) {
    const int s = batch->station;
    tool::Operation* operation = batch->operations[i];
    Segment& segment = line->segments[static_cast<size_t>(batch->segments[i])];
    const BlockSpec& b = line->map->blocks[static_cast<size_t>(segment.block)];
    BlockValues& cached = line->values[static_cast<size_t>(segment.block)];
    if (status == 0) {
        if (b.area == Area::kText) {
            cached.text = tool::Session::InfoText(*operation);
        } else {
            std::vector<uint16_t> read = b.area == Area::kBits ? [&] {
                std::vector<uint8_t> bits = tool::Session::Bits(*operation);
                return std::vector<uint16_t>(bits.begin(), bits.end());
            }()
                                                               : tool::Session::Words(*operation);
            std::copy_n(read.begin(), std::min<size_t>(read.size(), static_cast<size_t>(segment.count)),
                        cached.elements.begin() + segment.offset);
        }
        segment.valid = true;
        segment.stampMs = Now();
        MarkUp(line, s);
    }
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
        std::copy(part.elements.begin(), part.elements.end(), cached.elements.begin() + part.offset);
    } else if (batch->jobFirstException[j] == 0) {
        batch->jobFirstException[j] = ExceptionForStatus(status, erCode);
    }
    if (batch->partOf[i] + 1 == job.parts.size()) {
        job.exception = batch->jobFirstException[j];
        job.done = true;
    }
}

// Takes the outcomes of the batch's operations in order, as far as the
// driver has completed them (all of them, waiting with a bound, when
// `wait`). True when the whole batch is taken: its operations are
// released and its pass of the gate given back.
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
            if (now.downs != batch->stations[s].downs) batch->failed[s] = true;
            if (!line->open) batch->lineLost = true;
        }
        const bool giveUp = batch->failed[s] || batch->lineLost;
        const bool late = Now() - batch->startedMs > static_cast<uint32_t>(2 * session.WaitBoundMs());
        if (!wait && !giveUp && !late && !session.Done(operation)) return false;
        const int32_t status = Finish(line, operation, giveUp);
        const int station = batch->stations[s].station;
        const int erCode = ErCodeOfAnswer(line->health, line->index, station, operation->completedMs);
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
        line->changed.notify_all();
        ++batch->taken;
    }
    for (tool::Operation* operation : batch->operations) session.Release(operation);
    LeaveBatch(line->gate);
    if (batch->lineLost) LoseLine(line);
    return true;
}

// The next station with reads to make, and its segments (the line's mutex
// held). -1 when none; *dueMs is then when the next poll or retry falls due,
// and *reregister a station that is down and has no unit entry (or nothing
// to read) to register again, or -1.
int PickReads(LineState* line, uint32_t now, std::vector<int>* segments, uint32_t* dueMs, int* reregister) {
    *reregister = -1;
    const size_t n = line->stations.size();
    uint32_t due = now + kIdleWaitMs;
    for (size_t k = 0; k < n; ++k) {
        const size_t s = (line->nextStation + k) % n;
        StationState& station = line->stations[s];
        segments->clear();
        if (!station.up) {
            if (Reached(now, station.retryAtMs) && station.firstSegment >= 0 && station.unit >= 0) {
                if (line->segments[static_cast<size_t>(station.firstSegment)].onLine) continue;
                segments->push_back(station.firstSegment);
            } else if (Reached(now, station.retryAtMs)) {
                *reregister = static_cast<int>(s);
                line->nextStation = (s + 1) % n;
                return -1;
            } else if (!Reached(now, station.retryAtMs) && station.retryAtMs - now < due - now) {
                due = station.retryAtMs;
            }
        } else {
            for (size_t i = 0; i < line->segments.size() && segments->size() < kBatchSegments; ++i) {
                Segment& segment = line->segments[i];
                if (segment.station != static_cast<int>(s) || segment.onLine) continue;
                const BlockSpec& b = line->map->blocks[static_cast<size_t>(segment.block)];
                if (segment.pending) {
                    segments->push_back(static_cast<int>(i));
                } else if (b.poll >= 0) {
                    if (Reached(now, segment.nextPollMs)) {
                        segments->push_back(static_cast<int>(i));
                    } else if (segment.nextPollMs - now < due - now) {
                        due = segment.nextPollMs;
                    }
                }
            }
        }
        if (!segments->empty()) {
            line->nextStation = (s + 1) % n;
            for (int index : *segments) {
                Segment& segment = line->segments[static_cast<size_t>(index)];
                segment.pending = true;
                segment.onLine = true;
                const BlockSpec& b = line->map->blocks[static_cast<size_t>(segment.block)];
                if (b.poll >= 0) {
                    segment.nextPollMs =
                        now + static_cast<uint32_t>(line->map->polls[static_cast<size_t>(b.poll)].periodMs);
                }
            }
            return static_cast<int>(s);
        }
    }
    *dueMs = due;
    return -1;
}

constexpr size_t kBatchesInFlight = 2;  // the one on the line and the next, queued behind it
constexpr int kOutcomeLookMs = 50;      // completions wake the worker; this only bounds a look

// Hands a batch over: a pass of the gate first (an open that waits for it
// goes first, so the batches in flight are taken before it is waited for).
void Launch(LineState* line, std::deque<Batch>* flight, Batch batch) {
    if (!TryEnterBatch(line->gate)) {
        for (; !flight->empty(); flight->pop_front()) TakeOutcomes(line, &flight->front(), true);
        EnterBatch(line->gate);
    }
    SubmitBatch(line, &batch);
    flight->push_back(std::move(batch));
}

void WorkerLoop(LineState* line) {
    std::deque<Batch> flight;
    auto drainOne = [&] {
        TakeOutcomes(line, &flight.front(), true);
        flight.pop_front();
    };
    for (;;) {
        std::unique_lock<std::mutex> hold(line->mutex);
        const uint32_t now = Now();
        if ((line->stopping && (line->writes.empty() || !line->open)) || !line->open) {
            if (!flight.empty()) {
                hold.unlock();
                drainOne();
                continue;
            }
        }
        if (line->stopping && (line->writes.empty() || !line->open)) break;
        if (!line->open) {
            if (Reached(now, line->reopenAtMs)) {
                hold.unlock();
                OpenLine(line);
                continue;
            }
            line->wake.wait_for(hold,
                                std::chrono::milliseconds(std::min<uint32_t>(line->reopenAtMs - now, kIdleWaitMs)));
            continue;
        }
        uint32_t due = now + kIdleWaitMs;
        if (flight.size() < kBatchesInFlight) {
            if (!line->writes.empty()) {
                std::vector<std::shared_ptr<WriteJob>> jobs(line->writes.begin(), line->writes.end());
                line->writes.clear();
                hold.unlock();
                Launch(line, &flight, WriteBatch(std::move(jobs)));
                continue;
            }
            if (!line->stopping) {
                std::vector<int> segments;
                int reregister = -1;
                const int s = PickReads(line, now, &segments, &due, &reregister);
                if (s >= 0) {
                    hold.unlock();
                    Launch(line, &flight, ReadBatch(s, segments));
                    continue;
                }
                if (reregister >= 0 && flight.empty()) {
                    hold.unlock();
                    RegisterAgain(line, reregister);
                    continue;
                }
                // A registration waits for the batches in flight.
                if (reregister >= 0) line->nextStation = static_cast<size_t>(reregister);
            }
        }
        if (!flight.empty()) {
            hold.unlock();
            if (TakeOutcomes(line, &flight.front(), false)) {
                flight.pop_front();
                continue;
            }
            hold.lock();
            // Looked at again under the mutex that the completion handler
            // takes to notify: a completion from now on wakes the wait.
            const Batch& front = flight.front();
            if (!line->session->Done(front.operations[front.taken])) {
                line->wake.wait_for(hold, std::chrono::milliseconds(kOutcomeLookMs));
            }
            continue;
        }
        // Segments of a station that is down never wait: FailWaiting ends them.
        line->wake.wait_for(
            hold, std::chrono::milliseconds(std::max<uint32_t>(1, std::min<uint32_t>(due - now, kIdleWaitMs))));
    }
    std::lock_guard<std::mutex> hold(line->mutex);
    FailWaiting(line, -1, kGatewayPathUnavailable);
}

}  // namespace

void StartLine(LineState* line) {
    line->worker = std::thread([line] { WorkerLoop(line); });
}

}  // namespace kaltry::gateway
