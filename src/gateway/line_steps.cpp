/*
 * Moves a line's shared state between its conditions: a read ended, a station down or up, the
 * whole line lost. The larger steps rest on the smaller: MarkDown and LoseLine both go through
 * FailWaiting, which ends reads through EndRead and then wakes whoever waits on the line. LoseLine
 * takes the mutex itself, so calling it with the mutex held would deadlock.
 */
#include "gateway/line_steps.h"

#include <algorithm>

#include "gateway/event_log.h"
#include "hostemu/realtime_clock.h"

namespace kaltry::gateway {

const MapLine& MapLineOf(const LineState& line) { return line.map->lines[static_cast<size_t>(line.index)]; }

// The count is 32 bits of milliseconds and wraps after about 49.7 days, so times are compared by
// their difference, not by which is larger.
uint32_t Now() { return hostemu::RealTimeNow(); }

nlohmann::json Where(const LineState& line, const StationState* station) {
    nlohmann::json fields = {{"line", MapLineOf(line).name}, {"device", MapLineOf(line).device}};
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
        // Finds only writes still queued: the worker empties this list when it moves the jobs into
        // a batch.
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
    // The wait starts at downRetryMs when the station goes down and doubles with each further
    // failure. With 1000 and a maximum of 5000 it runs 1000, 2000, 4000, 5000.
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
    // Only a change from down to up resets the back-off and is logged.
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
        // If the request cannot be taken back, its end is waited for once more, so this takes two
        // bounds at most.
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
        // A second call for the same loss stops here, so the port is closed and the lock released
        // once.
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
    // The device lock is given up only after the port is closed, the reverse of the order in which
    // opening took them.
    line->session->ClosePort(port);
    line->lock.Release();
}

}  // namespace kaltry::gateway
