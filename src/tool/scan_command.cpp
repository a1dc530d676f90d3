// scan: a list of registers read again and again, shown as a live table.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "hostemu/posix/realtime_clock.h"
#include "tool/commands.h"
#include "tool/connection.h"
#include "tool/scan_table.h"
#include "tool/status_names.h"

namespace kaltry::tool {
namespace {

constexpr int kWordLimit = 99;
constexpr int kBitLimit = 512;

int stopPipe[2] = {-1, -1};

void OnStop(int) {
    char c = 1;
    ssize_t ignored = ::write(stopPipe[1], &c, 1);
    (void)ignored;
}

// SIGINT and SIGTERM end the scan after the cycle in progress.
struct StopSignals {
    struct sigaction previousInt {};
    struct sigaction previousTerm {};
    bool active = false;

    StopSignals() {
        if (::pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
        struct sigaction action {};
        action.sa_handler = &OnStop;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &previousInt);
        sigaction(SIGTERM, &action, &previousTerm);
        active = true;
    }
    ~StopSignals() {
        if (!active) return;
        sigaction(SIGINT, &previousInt, nullptr);
        sigaction(SIGTERM, &previousTerm, nullptr);
        ::close(stopPipe[0]);
        ::close(stopPipe[1]);
        stopPipe[0] = stopPipe[1] = -1;
    }
    // Waits up to ms; true when a stop was asked for.
    bool WaitFor(int ms) const {
        if (!active) return false;
        pollfd watched = {stopPipe[0], POLLIN, 0};
        int ready = ::poll(&watched, 1, ms);
        return ready > 0;
    }
};

int Usage(const std::string& text) {
    std::fprintf(stderr, "kaltry: %s (kaltry --help)\n", text.c_str());
    return kExitUsage;
}

}  // namespace

int RunScan(const ToolOptions& options) {
    if (options.arguments.empty() || options.arguments.size() % 2 != 0) {
        return Usage("scan takes pairs of a register and a count: scan D100 4 I20 16 2:D0 8");
    }
    std::vector<ScanRow> rows;
    ToolOptions line = options;
    for (size_t i = 0; i < options.arguments.size(); i += 2) {
        RegisterRef reg{};
        int count = 0;
        std::string error;
        if (!ParseRegister(options.arguments[i], &reg, &error)) return Usage(error);
        if (!ParseCount(options.arguments[i + 1], reg.area == Area::kBits ? kBitLimit : kWordLimit, &count,
                        &error)) {
            return Usage(error);
        }
        std::vector<int> stations = reg.station >= 0 ? std::vector<int>{reg.station} : options.stations;
        for (int station : stations) {
            bool known = false;
            for (int s : line.stations) known = known || s == station;
            if (!known) line.stations.push_back(station);
            rows.push_back(ScanRow{station, reg, count, false, 0, 0, {}, {}, 0});
        }
    }
    Connection connection;
    int exit = Connect(line, ProbePolicy::kTolerateSilence, &connection);
    if (exit != kExitOk) {
        connection.session.Stop();
        return exit;
    }
    Session& session = connection.session;
    bool live = ::isatty(STDOUT_FILENO) && !options.trace;
    StopSignals stop;
    uint32_t started = hostemu::RealTimeNow();
    int cycle = 0;
    bool stopped = false;
    while (!stopped) {
        ++cycle;
        std::vector<Operation*> reads;
        for (ScanRow& row : rows) {
            int16_t unit = UnitOf(connection, row.station);
            reads.push_back(row.reg.area == Area::kBits
                                ? session.NewReadBits(connection.port, unit, row.reg.address, row.count)
                                : session.NewReadWords(connection.port, unit, row.reg.address, row.count));
        }
        session.SubmitTogether(reads);
        session.WaitAll(reads, session.WaitBoundMs() * static_cast<int>(reads.size()));
        for (size_t i = 0; i < rows.size(); ++i) {
            ScanRow& row = rows[i];
            Operation* read = reads[i];
            if (!session.Done(read)) {
                row.lastStatus = -1;
                ++row.errors;
                continue;
            }
            row.lastStatus = read->final.status;
            if (row.lastStatus == 0) {
                row.everRead = true;
                row.lastGoodMs = read->completedMs;
                if (row.reg.area == Area::kBits) {
                    row.bits = Session::Bits(*read);
                } else {
                    row.words = Session::Words(*read);
                }
            } else {
                ++row.errors;
            }
            session.Release(read);
        }

        PortStatistics statistics{};
        session.Statistics(connection.port, false, &statistics);
        uint32_t now = hostemu::RealTimeNow();
        ScanHeading heading = {connection.device, options.baud, cycle, now - started, statistics.counters[0],
                               statistics.counters[1], statistics.timeouts};
        std::string table = ScanTable(rows, now);
        if (live) {
            std::printf("\033[H\033[2J%s\n%s%s\n(Ctrl-C stops)\n", ScanStatusLine(heading).c_str(), table.c_str(),
                        ScanStationErrors(rows).c_str());
        } else {
            std::printf("%s\n%s%s\n\n", ScanStatusLine(heading).c_str(), table.c_str(),
                        ScanStationErrors(rows).c_str());
        }
        std::fflush(stdout);

        if (options.count > 0 && cycle >= options.count) break;
        if (options.durationSeconds > 0 && (now - started) >= options.durationSeconds * 1000.0) break;
        stopped = stop.WaitFor(options.intervalMs);
    }
    exit = kExitOk;
    for (const ScanRow& row : rows) {
        if (row.lastStatus != 0) exit = kExitDriverError;
    }
    if (options.stats) PrintStatistics(connection, stdout, options.clear);
    session.Stop();
    return exit;
}

}  // namespace kaltry::tool
