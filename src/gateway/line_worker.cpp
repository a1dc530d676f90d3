// The worker of a line: the one thread that hands the line's requests to
// the driver. Writes first; then, station by station in turn, the reads
// clients wait for and the polls that are due, handed over together so
// that the driver groups small reads into one frame; a station that is
// down only gets its retry, with back-off; a lost line is reopened with
// back-off. The next batch is handed over while the one before is still on
// the line (line_batch.h), so that back-to-back sending keeps the line busy.
#include <algorithm>
#include <chrono>
#include <deque>

#include "gateway/event_log.h"
#include "gateway/line.h"
#include "gateway/line_batch.h"
#include "gateway/line_steps.h"
#include "hostemu/realtime_clock.h"
#include "tool/options.h"
#include "tool/status_names.h"

namespace kaltry::gateway {
namespace {

constexpr size_t kBatchSegments = 4;    // reads handed over at once, so that writes wait little
constexpr int kReopenLongestMs = 8000;  // a lost line: the waits before opening it again doubled up to this
constexpr int kIdleWaitMs = 200;        // the longest the worker sleeps without a look
constexpr int kUnitsSpare = 4;

bool Reached(uint32_t nowMs, uint32_t atMs) { return nowMs - atMs < 0x80000000u; }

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
    const MapLine& mapped = MapLineOf(*line);
    tool::ToolOptions options;
    options.baud = mapped.baud;
    options.dataBits = mapped.dataBits;
    options.parity = mapped.parity;
    options.stopBits = mapped.stopBits;
    uint16_t settings = 0;
    std::string error;
    if (!tool::LineSettingsWord(options, &settings, &error)) return OpenFailed(line, error);
    if (line->lock.Take(mapped.device, &error) == tool::LineLock::Outcome::kBusy) return OpenFailed(line, error);
    int16_t port = -1;
    int32_t status = 0;
    {
        // No other line's frame may start while the open settles.
        OpenPass pass(line->gate);
        status = line->session->OpenPort(mapped.device, settings,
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
                const MapBlock& b = line->map->blocks[static_cast<size_t>(segment.block)];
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
                const MapBlock& b = line->map->blocks[static_cast<size_t>(segment.block)];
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
