// What every line command starts with: the line held for this command,
// the session, the port opened on the device (with the first-frame
// settle), its block limits, the trace when asked for, and the stations
// registered. And what they end with.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "tool/host_session.h"
#include "tool/line_lock.h"
#include "tool/options.h"
#include "tool/report.h"
#include "tool/transfer.h"

namespace kaltry::tool {

struct Connection {
    Session session;
    ToolOptions options;  // what the line was opened with
    std::string device;
    uint16_t settings = 0;
    int16_t port = -1;
    std::vector<int> stations;
    std::vector<int16_t> units;     // one per station, -1 when it could not be registered
    std::vector<int32_t> probes;    // the probe status of each station
    std::vector<uint32_t> probeMs;  // how long each probe took
    PortLimits limits{};
    LineLock lock;
    uint32_t startedMs = 0;

    // Frame times from the trace: the station and time of the frame last
    // transmitted, and the answers timed so far per station.
    std::mutex timingMutex;
    int sentStation = -1;
    uint32_t sentMs = 0;
    int answerBytes = 0;  // the length of the latest good answer
    std::vector<StationTiming> timings;
};

// A copy of the per-station timings, with the outcomes added so far.
std::vector<StationTiming> TimingsOf(Connection& connection);
// The length of the latest good answer on the line.
int LatestAnswerBytes(Connection& connection);
// Counts a completed request of the station.
void CountOutcome(Connection& connection, int station, int32_t status);

enum class ProbePolicy { kRequireAnswer, kTolerateSilence };

// Starts the session (library, INI, timing), takes --port (or the adapter
// of --usb) for this command
// alone, opens it, hooks the trace with --trace and registers every
// --station. Returns kExitOk, or the exit code after printing what went
// wrong and what to do about it (kExitInterrupted after Ctrl-C).
int Connect(const ToolOptions& options, ProbePolicy policy, Connection* connection);
// After the line was lost: closes the port and opens the device again,
// with the same stations. kExitOk when it is open again.
int Reconnect(Connection* connection);
// Closes the port (if open) and lets the device go, keeping the session.
void CloseLine(Connection* connection);
// Closes the port (its requests are taken back), ends the session and lets
// the line go.
void Disconnect(Connection& connection);

// Starts the session only (for the demo, which opens its own ports).
int StartSession(const ToolOptions& options, Session* session, int timeoutMs);

// Where what is not a record goes (the trace, the statistics, notes):
// standard output beside the table, standard error beside CSV and JSON,
// whose standard output holds records only.
std::FILE* AsideStream(const ToolOptions& options);

// Prints every frame of a port to `out`, annotated.
void TraceSessionTo(Session& session, int16_t port, uint32_t originMs, std::FILE* out);
// A line of the command's own in the trace ("# ..."), in order with the frames.
void TraceNote(Connection& connection, const std::string& text);

// The port statistics with their five names; returns an exit code.
int PrintStatistics(Connection& connection, std::FILE* out, bool clear);
void PrintStatisticsOf(const PortStatistics& statistics, std::FILE* out, const char* indent);

// The unit of a station (-1 when unknown).
int16_t UnitOf(const Connection& connection, int station);

// "station 1 on /dev/ttyUSB0"
std::string Where(const Connection& connection, int station);

// When the line time of a block is longer than the response time-out: a
// sentence saying so and what --timeout to give; "" otherwise.
std::string SlowLineAdvice(const Connection& connection, Area area, bool write, int blockCount);

}  // namespace kaltry::tool
