#include "tool/connection.h"

#include <mutex>

#include "hostemu/posix/realtime_clock.h"
#include "tool/frame_dump.h"
#include "tool/status_names.h"

namespace kaltry::tool {
namespace {

std::mutex outputMutex;

}  // namespace

int StartSession(const ToolOptions& options, Session* session, int timeoutMs) {
    std::string tried;
    std::string library = FindDriverLibrary(options, &tried);
    if (library.empty()) {
        std::fprintf(stderr,
                     "kaltry: cannot find the driver library libkaltry.so (looked at %s);\n"
                     "        give its path with --library PATH or in $KALTRY_LIBRARY\n",
                     tried.c_str());
        return kExitSystem;
    }
    SessionConfig config;
    config.libraryPath = library;
    config.iniPath = options.ini;
    config.responseTimeoutMs = options.timeoutMs >= 0 ? options.timeoutMs : timeoutMs;
    config.retryLimit = options.retries;
    std::string error;
    if (!session->Start(config, &error)) {
        std::fprintf(stderr, "kaltry: %s\n", error.c_str());
        return kExitSystem;
    }
    return kExitOk;
}

int Connect(const ToolOptions& options, ProbePolicy policy, Connection* connection) {
    if (options.port.empty()) {
        std::fprintf(stderr, "kaltry: %s needs the line: --port DEVICE (e.g. --port /dev/ttyUSB0)\n",
                     options.command.c_str());
        return kExitUsage;
    }
    uint16_t settings = 0;
    std::string error;
    if (!LineSettingsWord(options, &settings, &error)) {
        std::fprintf(stderr, "kaltry: %s\n", error.c_str());
        return kExitUsage;
    }
    int exit = StartSession(options, &connection->session, -1);
    if (exit != kExitOk) return exit;
    connection->startedMs = hostemu::RealTimeNow();
    connection->device = options.port;
    int16_t units = static_cast<int16_t>(options.stations.size() + 4);
    int32_t status = connection->session.OpenPort(options.port, settings, units, &connection->port);
    if (status != 0) {
        std::fprintf(stderr, "kaltry: cannot open the line %s: %s\n", options.port.c_str(),
                     DescribeOpenStatus(status).c_str());
        if (IsDeviceOpenStatus(status)) {
            std::fprintf(stderr, "        check the device name, that it is a serial port, and that you may use it"
                                 " (group dialout)\n");
            return kExitSystem;
        }
        return kExitDriverError;
    }
    if (options.trace) TraceTo(*connection, stdout);
    for (int station : options.stations) {
        int16_t unit = -1;
        int32_t probe = connection->session.RegisterUnit(connection->port, station, &unit);
        connection->stations.push_back(station);
        connection->units.push_back(unit);
        connection->probes.push_back(probe);
        if (probe == 0) continue;
        if (unit < 0) {
            std::fprintf(stderr, "kaltry: %s cannot be registered: %s\n", Where(*connection, station).c_str(),
                         probe < 0 ? "the driver did not finish the probe" : DescribeStatus(probe).c_str());
            return probe < 0 ? kExitSystem : kExitDriverError;
        }
        std::fprintf(stderr, "kaltry: %s does not answer: %s\n", Where(*connection, station).c_str(),
                     DescribeStatus(probe).c_str());
        if (policy == ProbePolicy::kRequireAnswer) {
            std::fprintf(stderr, "        check the station address, the baud rate (--baud) and the wiring\n");
            return kExitDriverError;
        }
    }
    return kExitOk;
}

void TraceSessionTo(Session& session, int16_t port, uint32_t originMs, std::FILE* out) {
    session.SetTraceHandler([out, originMs](const TraceEvent& event) {
        std::string dump = DumpTrace(event.label, event.bytes, event.length);
        uint32_t ms = event.ms - originMs;
        std::lock_guard<std::mutex> hold(outputMutex);
        std::fprintf(out, "%4u.%03u [port %d] %s", ms / 1000, ms % 1000, event.port, dump.c_str());
        std::fflush(out);
    });
    session.HookTrace(port, 0);
}

void TraceTo(Connection& connection, std::FILE* out) {
    TraceSessionTo(connection.session, connection.port, connection.startedMs, out);
}

void PrintStatisticsOf(const PortStatistics& statistics, std::FILE* out, const char* indent) {
    for (int i = 0; i < 5; ++i) {
        std::fprintf(out, "%s%-20s %u\n", indent, statistics.names[i].c_str(), statistics.counters[i]);
    }
    std::fprintf(out, "%s%-20s %u\n", indent, "(response time-outs)", statistics.timeouts);
    std::fprintf(out, "%s%-20s %u\n", indent, "(retransmissions)", statistics.retries);
}

int PrintStatistics(Connection& connection, std::FILE* out, bool clear) {
    PortStatistics statistics{};
    int32_t status = connection.session.Statistics(connection.port, clear, &statistics);
    if (status != 0) {
        std::fprintf(stderr, "kaltry: no statistics for %s: %s\n", connection.device.c_str(),
                     DescribeStatus(status).c_str());
        return kExitDriverError;
    }
    std::lock_guard<std::mutex> hold(outputMutex);
    std::fprintf(out, "statistics of %s%s:\n", connection.device.c_str(), clear ? " (now cleared)" : "");
    PrintStatisticsOf(statistics, out, "  ");
    return kExitOk;
}

int16_t UnitOf(const Connection& connection, int station) {
    for (size_t i = 0; i < connection.stations.size(); ++i) {
        if (connection.stations[i] == station) return connection.units[i];
    }
    return -1;
}

std::string Where(const Connection& connection, int station) {
    return "station " + std::to_string(station) + " on " + connection.device;
}

}  // namespace kaltry::tool
