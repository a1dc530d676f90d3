// The worker of a line: the one thread that hands the line's requests to
// the driver. Writes first; then, station by station in turn, the reads
// clients wait for and the polls that are due, handed over together so
// that the driver groups small reads into one frame; a station that is
// down only gets its retry, with back-off; a lost line is reopened with
// back-off.
#include <algorithm>
#include <chrono>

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

// The reads of one station (the line's mutex not held).
void RunReads(LineState* line, int s, const std::vector<int>& segments) {
    BatchPass pass(line->gate);
    tool::Session& session = *line->session;
    StationState station;
    {
        std::lock_guard<std::mutex> hold(line->mutex);
        station = line->stations[static_cast<size_t>(s)];
    }
    std::vector<tool::Operation*> operations;
    for (int index : segments) operations.push_back(NewRead(line, station, line->segments[static_cast<size_t>(index)]));
    session.SubmitTogether(operations);
    bool stationFailed = false;
    bool lineLost = false;
    for (size_t i = 0; i < operations.size(); ++i) {
        tool::Operation* operation = operations[i];
        const int32_t status = Finish(line, operation, stationFailed || lineLost);
        const int erCode = ErCodeOfAnswer(line->health, line->index, station.station, operation->completedMs);
        if (IsNoResponse(status) && !stationFailed) RecordFinalTimeout(line->health, line->index, station.station);
        {
            std::lock_guard<std::mutex> hold(line->mutex);
            Segment& segment = line->segments[static_cast<size_t>(segments[i])];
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
            if (IsNoResponse(status) && !stationFailed) {
                stationFailed = true;
                MarkDown(line, s);
            }
            if (IsLineLost(status)) lineLost = true;
            line->changed.notify_all();
        }
        session.Release(operation);
    }
    if (lineLost) LoseLine(line);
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

void RunWrites(LineState* line, const std::vector<std::shared_ptr<WriteJob>>& jobs) {
    BatchPass pass(line->gate);
    tool::Session& session = *line->session;
    std::vector<StationState> stations;
    {
        std::lock_guard<std::mutex> hold(line->mutex);
        stations = line->stations;
    }
    std::vector<std::vector<tool::Operation*>> operations(jobs.size());
    std::vector<tool::Operation*> all;
    for (size_t j = 0; j < jobs.size(); ++j) {
        const StationState& station = stations[static_cast<size_t>(jobs[j]->station)];
        for (const WritePart& part : jobs[j]->parts) {
            operations[j].push_back(NewWrite(line, station, part));
            all.push_back(operations[j].back());
        }
    }
    session.SubmitTogether(all);
    bool lineLost = false;
    std::vector<bool> failed(stations.size(), false);
    for (size_t j = 0; j < jobs.size(); ++j) {
        WriteJob& job = *jobs[j];
        const int s = job.station;
        const StationState& station = stations[static_cast<size_t>(s)];
        uint8_t exception = 0;
        for (size_t k = 0; k < operations[j].size(); ++k) {
            tool::Operation* operation = operations[j][k];
            const int32_t status = Finish(line, operation, failed[static_cast<size_t>(s)] || lineLost);
            const int erCode = ErCodeOfAnswer(line->health, line->index, station.station, operation->completedMs);
            if (IsNoResponse(status) && !failed[static_cast<size_t>(s)]) {
                RecordFinalTimeout(line->health, line->index, station.station);
            }
            std::lock_guard<std::mutex> hold(line->mutex);
            if (status == 0) {
                const WritePart& part = job.parts[k];
                BlockValues& cached = line->values[static_cast<size_t>(part.block)];
                std::copy(part.elements.begin(), part.elements.end(), cached.elements.begin() + part.offset);
            } else if (exception == 0) {
                exception = ExceptionForStatus(status, erCode);
            }
            if (IsNoResponse(status) && !failed[static_cast<size_t>(s)]) {
                failed[static_cast<size_t>(s)] = true;
                MarkDown(line, s);
            }
            if (IsLineLost(status)) lineLost = true;
        }
        for (tool::Operation* operation : operations[j]) session.Release(operation);
        std::lock_guard<std::mutex> hold(line->mutex);
        job.exception = exception;
        job.done = true;
        line->changed.notify_all();
    }
    if (lineLost) LoseLine(line);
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
                if (segment.station != static_cast<int>(s)) continue;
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

void WorkerLoop(LineState* line) {
    for (;;) {
        std::unique_lock<std::mutex> hold(line->mutex);
        const uint32_t now = Now();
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
        if (!line->writes.empty()) {
            std::vector<std::shared_ptr<WriteJob>> jobs(line->writes.begin(), line->writes.end());
            line->writes.clear();
            hold.unlock();
            RunWrites(line, jobs);
            continue;
        }
        if (line->stopping) continue;
        std::vector<int> segments;
        uint32_t due = now;
        int reregister = -1;
        int s = PickReads(line, now, &segments, &due, &reregister);
        if (s >= 0) {
            hold.unlock();
            RunReads(line, s, segments);
            continue;
        }
        if (reregister >= 0) {
            hold.unlock();
            RegisterAgain(line, reregister);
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
