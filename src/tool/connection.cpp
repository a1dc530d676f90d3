#include "tool/connection.h"

#include <cerrno>
#include <mutex>

#include "hostemu/realtime_clock.h"
#include "kaltry/kaltry.h"
#include "tool/frame_dump.h"
#include "tool/line_health.h"
#include "tool/line_finder.h"
#include "tool/line_kind.h"
#include "tool/program_path.h"
#include "tool/status_names.h"
#include "tool/stop_signals.h"

namespace kaltry::tool {
namespace {

// Keeps a trace line or a statistics table from being mixed with output of another thread. It is
// not recursive, so code that holds it must not call TraceNote or PrintStatistics.
std::mutex outputMutex;
std::FILE* traceOut = nullptr;  // where TraceNote writes, guarded by outputMutex
// Set together with traceOut, to the same origin the trace handler captures, so that notes and
// frames count from the same zero.
uint32_t traceOrigin = 0;

// The driver's timing when the user gives none.
constexpr int kDriverTimeoutMs = 1000;

// Asks the session for the time-out really in force and falls back to kDriverTimeoutMs when there
// is no information block.
int ResponseTimeoutOf(const Connection& connection) {
    DriverInfoBlock* info = connection.session.Info();
    return info != nullptr ? info->responseTimeout : kDriverTimeoutMs;
}

std::string Annotated(const TraceEvent& event, uint32_t originMs) {
    std::string dump = DumpTrace(event.label, event.bytes, event.length);
    // The temporary std::string makes this compare the characters, not two pointers.
    if (std::string(TraceDirection(event.label)) == "<-") {
        std::string note = DescribeAnswerMarker(event.bytes, event.length);
        size_t end = dump.find('\n');
        // Inserted before the first line break, so the note ends the first line of the dump and
        // further lines stay as they are.
        if (!note.empty() && end != std::string::npos) dump.insert(end, "  [" + note + "]");
    }
    // Unsigned subtraction stays right when the millisecond clock wraps: an origin of 0xFFFFFFF0
    // and an event at 0x10 give 32 ms. An elapsed 12345 ms prints as 12.345.
    uint32_t ms = event.ms - originMs;
    char head[48];
    std::snprintf(head, sizeof head, "%4u.%03u [port %d] ", ms / 1000, ms % 1000, event.port);
    return head + dump;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Times every answer from the transmission of its frame, and prints the
// frames with --trace. The trace routine runs on the driver's threads.
void WatchFrames(Connection* connection) {
    const bool print = connection->options.trace;
    const uint32_t origin = connection->startedMs;
    std::FILE* out = AsideStream(connection->options);
    {
        std::lock_guard<std::mutex> hold(outputMutex);
        if (print) traceOut = out;
        traceOrigin = origin;
    }
    connection->session.SetTraceHandler([connection, print, origin, out](const TraceEvent& event) {
        std::string label = event.label != nullptr ? event.label : "";
        {
            std::lock_guard<std::mutex> hold(connection->timingMutex);
            if ((label == "Transmit" || label == "ReTransmit") && event.length >= 3) {
                int high = HexDigit(event.bytes[1]);
                int low = HexDigit(event.bytes[2]);
                connection->sentStation = high >= 0 && low >= 0 ? high * 16 + low : -1;
                connection->sentMs = event.ms;
            }
            if (label == "OK RESPONSE") connection->answerBytes = event.length;
            if (label == "OK RESPONSE" && connection->sentStation >= 0) {
                AddAnswer(TimingOf(&connection->timings, connection->sentStation), event.ms - connection->sentMs);
                connection->sentStation = -1;
            }
        }
        if (!print) return;
        std::string text = Annotated(event, origin);
        std::lock_guard<std::mutex> hold(outputMutex);
        std::fputs(text.c_str(), out);
        std::fflush(out);
    });
    connection->session.HookTrace(connection->port, 0);
}

int OpenAndRegister(const ToolOptions& options, ProbePolicy policy, Connection* connection) {
    Session& session = connection->session;
    std::string error;
    LineLock::Outcome locked = connection->lock.Take(options.port, &error);
    if (locked == LineLock::Outcome::kBusy) {
        std::fprintf(stderr, "kaltry: %s\n", error.c_str());
        return kExitSystem;
    }
    int16_t units = static_cast<int16_t>(options.stations.size() + 4);
    int32_t status = session.OpenPort(options.port, connection->settings, units, &connection->port);
    if (status != 0) {
        connection->lock.Release();
        std::fprintf(stderr, "kaltry: cannot open the line %s: %s\n", options.port.c_str(),
                     DescribeOpenStatus(status).c_str());
        if (status == EBUSY) {
            // The line's errno; the driver's own 16 (no timer) is rare.
            std::fprintf(stderr, "        busy: another program holds the device; close it, then try again\n");
            return kExitSystem;
        }
        if (status == hostemu::kRs485Unavailable && options.rs485 != hostemu::LineRs485::kOff) {
            std::fprintf(stderr, "        --rs485 %s cannot be had on this device (the line said why, above)\n",
                         hostemu::LineRs485Name(options.rs485));
            return kExitSystem;
        }
        if (IsDeviceOpenStatus(status)) {
            std::fprintf(stderr, "        check the device name, that it is a serial port, and that you may use it%s\n",
                         LineAccessAdvice());
            return kExitSystem;
        }
        return kExitDriverError;
    }
    connection->lock.MakeExclusive();
    connection->limits = QueryPortLimits(session, connection->port);
    WatchFrames(connection);
    connection->stations.clear();
    connection->units.clear();
    connection->probes.clear();
    connection->probeMs.clear();
    for (int station : options.stations) {
        int16_t unit = -1;
        uint32_t before = hostemu::RealTimeNow();
        int32_t probe = session.RegisterUnit(connection->port, station, &unit);
        if (session.Interrupted()) return kExitInterrupted;
        connection->stations.push_back(station);
        connection->units.push_back(unit);
        connection->probes.push_back(probe);
        connection->probeMs.push_back(hostemu::RealTimeNow() - before);
        CountOutcome(*connection, station, probe);
        if (probe == 0) continue;
        if (unit < 0) {
            std::fprintf(
                stderr, "kaltry: %s cannot be registered: %s\n", Where(*connection, station).c_str(),
                probe < 0 ? "the driver did not finish the probe" : FailureText(probe, RequestKind::kRead).c_str());
            return probe < 0 ? kExitSystem : kExitDriverError;
        }
        if (probe == KALTRY_STATUS_BAD_RESPONSE && !LineDeviceFailed(connection->device)) {
            // Characters came back, but not a frame whose checksum holds.
            std::fprintf(stderr, "kaltry: %s answered with a bad checksum: %s\n", Where(*connection, station).c_str(),
                         FailureText(probe, RequestKind::kRead).c_str());
            std::fprintf(stderr,
                         "        check the baud rate and framing (--baud, --data, --parity, --stop) and the "
                         "line for noise\n");
            if (policy == ProbePolicy::kRequireAnswer) return kExitDriverError;
            continue;
        }
        std::fprintf(stderr, "kaltry: %s does not answer: %s\n", Where(*connection, station).c_str(),
                     FailureText(probe, RequestKind::kRead).c_str());
        if (policy == ProbePolicy::kRequireAnswer) {
            std::fprintf(stderr, "        check the station address, the baud rate (--baud) and the wiring\n");
            return kExitDriverError;
        }
    }
    return kExitOk;
}

// -v: what the command runs on, on standard error.
void Describe(const Connection& connection) {
    const ToolOptions& options = connection.options;
    std::string tried;
    std::fprintf(stderr, "kaltry: driver library %s\n", FindDriverLibrary(options, &tried).c_str());
    std::fprintf(stderr,
                 "kaltry: line %s at %u baud, %d data bits, %s parity, %d stop bit%s; response time-out %d ms\n",
                 connection.device.c_str(), static_cast<unsigned>(options.baud), options.dataBits,
                 options.parity == 'o'   ? "odd"
                 : options.parity == 'e' ? "even"
                                         : "no",
                 options.stopBits, options.stopBits == 1 ? "" : "s", ResponseTimeoutOf(connection));
    std::fprintf(stderr, "kaltry: block limits: %d words and %d bits a read, %d words and %d bits a write\n",
                 connection.limits.words.readLimit, connection.limits.bits.readLimit,
                 connection.limits.words.writeLimit, connection.limits.bits.writeLimit);
    for (size_t i = 0; i < connection.stations.size(); ++i) {
        std::fprintf(stderr, "kaltry: station %d: probe %s in %u ms\n", connection.stations[i],
                     connection.probes[i] == 0 ? "answered" : StatusName(connection.probes[i]),
                     static_cast<unsigned>(connection.probeMs[i]));
    }
}

}  // namespace

int StartSession(const ToolOptions& options, Session* session, int timeoutMs) {
    std::string tried;
    std::string library = FindDriverLibrary(options, &tried);
    if (library.empty()) {
        std::fprintf(stderr,
                     "kaltry: cannot find the driver library %s (looked at %s);\n"
                     "        give its path with --library PATH or in $KALTRY_LIBRARY\n",
                     DriverLibraryName(), tried.c_str());
        return kExitSystem;
    }
    SessionConfig config;
    config.libraryPath = library;
    config.iniPath = options.ini;
    config.responseTimeoutMs = options.timeoutMs >= 0 ? options.timeoutMs : timeoutMs;
    config.retryLimit = options.retries;
    config.settleFirstFrame = true;
    // The commands that move many frames send them back to back; --paced
    // gets the poll tick back.
    const std::string& command = options.command;
    if (command == "read" || command == "write" || command == "scan" || command == "stats") {
        config.backToBack = options.paced ? 0 : 1;
        config.forceBackToBack = options.paced;
    }
    std::string error;
    StartFailure why = StartFailure::kNone;
    if (!session->Start(config, &error, &why)) {
        std::fprintf(stderr, "kaltry: %s\n", error.c_str());
        return why == StartFailure::kParameters ? kExitUsage : kExitSystem;
    }
    return kExitOk;
}

int Connect(const ToolOptions& given, ProbePolicy policy, Connection* connection) {
    ToolOptions options = given;
    if (options.port.empty() && !options.usb.empty()) {
        std::string error;
        if (!FindUsbAdapter(options.usb, &options.port, &error)) {
            std::fprintf(stderr, "kaltry: --usb %s: %s\n", options.usb.c_str(), error.c_str());
            return kExitSystem;
        }
    } else if (!options.usb.empty()) {
        std::fprintf(stderr, "kaltry: give the line once: --port or --usb, not both\n");
        return kExitUsage;
    }
    if (options.port.empty()) {
        std::fprintf(stderr, "kaltry: %s needs the line: --port DEVICE (e.g. --port %s)\n", options.command.c_str(),
                     ExampleLineName());
        return kExitUsage;
    }
    std::string error;
    if (!LineSettingsWord(options, &connection->settings, &error)) {
        std::fprintf(stderr, "kaltry: %s\n", error.c_str());
        return kExitUsage;
    }
    int exit = StartSession(options, &connection->session, -1);
    if (exit != kExitOk) return exit;
    connection->options = options;
    connection->startedMs = hostemu::RealTimeNow();
    connection->device = options.port;
    exit = OpenAndRegister(options, policy, connection);
    if (options.verbose) Describe(*connection);
    return exit;
}

void CloseLine(Connection* connection) {
    Session& session = connection->session;
    if (connection->port >= 0 && session.PortOpen(connection->port)) session.ClosePort(connection->port);
    connection->lock.Release();
    connection->port = -1;
}

int Reconnect(Connection* connection) {
    CloseLine(connection);
    return OpenAndRegister(connection->options, ProbePolicy::kTolerateSilence, connection);
}

void Disconnect(Connection& connection) {
    // Stopped first, so the device is closed before another program can take the line.
    connection.session.Stop();
    connection.lock.Release();
    std::lock_guard<std::mutex> hold(outputMutex);
    // From here on TraceNote does nothing, so it cannot write to a stream its owner may have
    // closed.
    traceOut = nullptr;
}

std::FILE* AsideStream(const ToolOptions& options) { return options.format == OutputFormat::kTable ? stdout : stderr; }

// Prints without timing answers, as there is no Connection to hold the timings. The handler keeps
// `out`, which must stay open while events can still arrive.
void TraceSessionTo(Session& session, int16_t port, uint32_t originMs, std::FILE* out) {
    {
        std::lock_guard<std::mutex> hold(outputMutex);
        traceOut = out;
        traceOrigin = originMs;
    }
    session.SetTraceHandler([out, originMs](const TraceEvent& event) {
        std::string text = Annotated(event, originMs);
        std::lock_guard<std::mutex> hold(outputMutex);
        std::fputs(text.c_str(), out);
        std::fflush(out);
    });
    session.HookTrace(port, 0);
}

std::vector<StationTiming> TimingsOf(Connection& connection) {
    // The trace handler may be adding an answer at this moment, so the copy is made under the
    // lock.
    std::lock_guard<std::mutex> hold(connection.timingMutex);
    return connection.timings;
}

int LatestAnswerBytes(Connection& connection) {
    std::lock_guard<std::mutex> hold(connection.timingMutex);
    return connection.answerBytes;
}

void CountOutcome(Connection& connection, int station, int32_t status) {
    std::lock_guard<std::mutex> hold(connection.timingMutex);
    AddOutcome(TimingOf(&connection.timings, station), status);
}

void TraceNote(Connection& connection, const std::string& text) {
    std::lock_guard<std::mutex> hold(outputMutex);
    // Both tests matter: traceOut may have been set by TraceSessionTo for a session other than
    // this connection's.
    if (traceOut == nullptr || !connection.options.trace) return;
    uint32_t ms = hostemu::RealTimeNow() - traceOrigin;
    std::fprintf(traceOut, "%4u.%03u [port %d] # %s\n", ms / 1000, ms % 1000, connection.port, text.c_str());
    std::fflush(traceOut);
}

// Takes no lock itself, because PrintStatistics calls it with outputMutex already held.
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
                     FailureText(status, RequestKind::kRead).c_str());
        return kExitDriverError;
    }
    // Taken only after the driver has answered, so trace output is not held up during the query.
    std::lock_guard<std::mutex> hold(outputMutex);
    std::fprintf(out, "statistics of %s%s:\n", connection.device.c_str(), clear ? " (now cleared)" : "");
    PrintStatisticsOf(statistics, out, "  ");
    return kExitOk;
}

// Relies on stations and units sharing an index. The result is -1 both for a station not in the
// list and for one that got no unit.
int16_t UnitOf(const Connection& connection, int station) {
    for (size_t i = 0; i < connection.stations.size(); ++i) {
        if (connection.stations[i] == station) return connection.units[i];
    }
    return -1;
}

std::string Where(const Connection& connection, int station) {
    return "station " + std::to_string(station) + " on " + connection.device;
}

std::string SlowLineAdvice(const Connection& connection, Area area, bool write, int blockCount) {
    const ToolOptions& options = connection.options;
    int lineMs = LineTimeMs(RequestLineCharacters(area, write, blockCount), options.baud, options.dataBits,
                            options.parity != 'n', options.stopBits);
    int timeout = ResponseTimeoutOf(connection);
    if (lineMs < timeout) return "";
    int suggested = ((lineMs * 3 / 2) / 100 + 1) * 100;
    std::string unit = area == Area::kBits ? "bit" : "word";
    return "at " + std::to_string(options.baud) + " baud a block of " + std::to_string(blockCount) + " " + unit +
           (blockCount == 1 ? "" : "s") + " takes about " + std::to_string(lineMs) +
           " ms on the line, longer than the response time-out of " + std::to_string(timeout) + " ms: give --timeout " +
           std::to_string(suggested) + " or more";
}

}  // namespace kaltry::tool
