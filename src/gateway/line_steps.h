// The steps of a line's state that the worker and its batches share: a
// segment's read ended, what waits failed, a station marked down or up, a
// request's outcome waited for, a lost line closed. The line's mutex is
// held where a step says so.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>

#include "gateway/line.h"

namespace kaltry::gateway {

constexpr int kReopenFirstMs = 500;  // a lost line: the first wait before opening it again

uint32_t Now();  // the real-time host's clock, ms
const MapLine& MapLineOf(const LineState& line);

// The line (and station) for the log.
nlohmann::json Where(const LineState& line, const StationState* station = nullptr);

// Ends a segment's read (the line's mutex held).
void EndRead(Segment* segment, int32_t status, uint8_t exception);
// Fails what waits for the station, or for the whole line (station -1);
// the line's mutex held.
void FailWaiting(LineState* line, int station, uint8_t exception);
// The station does not answer: down, its waiting requests failed, its
// retry put off (doubling); the line's mutex held.
void MarkDown(LineState* line, int s);
void MarkUp(LineState* line, int s);  // the line's mutex held

// The outcome of one request handed to the driver: its status, or no
// response when the wait ran out (or, with giveUp, when it was taken back
// before it went out).
int32_t Finish(LineState* line, tool::Operation* operation, bool giveUp);

// The line's writes failed: closed, its waiting requests failed, to be
// opened again after kReopenFirstMs (the line's mutex not held).
void LoseLine(LineState* line);

}  // namespace kaltry::gateway
