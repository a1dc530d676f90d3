// What every line command starts with: the session, the port opened on
// the device, the trace when asked for, and the stations registered.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "tool/host_session.h"
#include "tool/options.h"

namespace kaltry::tool {

struct Connection {
    Session session;
    std::string device;
    int16_t port = -1;
    std::vector<int> stations;
    std::vector<int16_t> units;     // one per station, -1 when it could not be registered
    std::vector<int32_t> probes;    // the probe status of each station
    uint32_t startedMs = 0;
};

enum class ProbePolicy { kRequireAnswer, kTolerateSilence };

// Starts the session (library, INI, timing), opens --port, hooks the trace
// with --trace and registers every --station. Returns kExitOk, or the exit
// code after printing what went wrong and what to do about it.
int Connect(const ToolOptions& options, ProbePolicy policy, Connection* connection);

// Starts the session only (for the demo, which opens its own ports).
int StartSession(const ToolOptions& options, Session* session, int timeoutMs);

// Prints every frame of the connection's port to `out`, annotated.
void TraceTo(Connection& connection, std::FILE* out);
void TraceSessionTo(Session& session, int16_t port, uint32_t originMs, std::FILE* out);

// The port statistics with their five names; returns an exit code.
int PrintStatistics(Connection& connection, std::FILE* out, bool clear);
void PrintStatisticsOf(const PortStatistics& statistics, std::FILE* out, const char* indent);

// The unit of a station (-1 when unknown).
int16_t UnitOf(const Connection& connection, int station);

// "station 1 on /dev/ttyUSB0"
std::string Where(const Connection& connection, int station);

}  // namespace kaltry::tool
