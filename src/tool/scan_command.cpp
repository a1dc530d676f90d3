// scan: a list of registers read again and again, shown as a live table
// or logged as CSV or JSON; the line reopened when it is lost.
#include <algorithm>
#include <cstdio>
#include <memory>

#include "hostemu/realtime_clock.h"
#include "kaltry/kaltry.h"
#include "tool/commands.h"
#include "tool/connection.h"
#include "tool/line_health.h"
#include "tool/line_return.h"
#include "tool/report.h"
#include "tool/scan_table.h"
#include "tool/status_names.h"
#include "tool/stop_signals.h"
#include "tool/terminal.h"
#include "tool/transfer.h"
#include "tool/value_view.h"

namespace kaltry::tool {
namespace {

constexpr int32_t kShortWrite = KALTRY_STATUS_SHORT_WRITE;  // the device is gone

// Returns the exit code, so that a caller can report and leave in one statement.
int Usage(const std::string& text) {
    std::fprintf(stderr, "kaltry: %s (kaltry scan --help)\n", text.c_str());
    return kExitUsage;
}

// The rows of the scan list, one per register block and station, and the
// stations the line must have.
int BuildRows(const ToolOptions& options, std::vector<ScanRow>* rows, ToolOptions* line) {
    *line = options;
    // Register and count alternate. RunScan has already refused an odd number of arguments, so i +
    // 1 exists.
    for (size_t i = 0; i < options.arguments.size(); i += 2) {
        RegisterRef reg{};
        int count = 0;
        std::string error;
        if (!ParseRegister(options.arguments[i], &reg, &error)) return Usage(error);
        if (!ParseCount(options.arguments[i + 1], kRegisterAddressLimit + 1, &count, &error)) return Usage(error);
        // The block's last address counts, not the one after it: D9990 with 10 ends at 9999 and
        // passes, with 11 it would end at 10000.
        if (reg.address + count - 1 > kRegisterAddressLimit) {
            return Usage(options.arguments[i] + " " + options.arguments[i + 1] + " runs past the last register, 9999");
        }
        // A 32-bit view makes one value of two words, so a count of 3 would leave a word without
        // its partner.
        if (count % RegistersPerValue(reg.area, options.view) != 0) {
            return Usage("--view " + std::string(ViewName(reg.area, options.view, options.format)) +
                         " shows pairs of words: give " + options.arguments[i] + " an even count");
        }
        // A station written with the register replaces the --station list for this block. With
        // stations 1 and 2, "D100 4" makes two rows and "2:D0 8" makes one.
        std::vector<int> stations = reg.station >= 0 ? std::vector<int>{reg.station} : options.stations;
        for (int station : stations) {
            // A station named only in a register is added once to the line's list, so that Connect
            // learns of it too.
            bool known = false;
            for (int s : line->stations) known = known || s == station;
            if (!known) line->stations.push_back(station);
            rows->push_back(ScanRow{station, reg, count, false, 0, 0, {}, {}, 0});
        }
    }
    return kExitOk;
}

// RunCycle sets lineLost and RunScan clears it before reopening. The rows live through the whole
// scan, while the records are replaced in each cycle.
struct ScanState {
    std::vector<ScanRow> rows;
    std::vector<ReadRecord> records;  // of the latest cycle, for CSV and JSON
    bool lineLost = false;
};

// One cycle: every row's read handed over together, then collected.
void RunCycle(Connection& connection, ScanState* state, int cycle, const ToolOptions& options) {
    Session& session = connection.session;
    std::vector<std::unique_ptr<Transfer>> transfers;
    std::vector<Transfer*> all;
    for (ScanRow& row : state->rows) {
        RegisterRef reg = row.reg;
        transfers.emplace_back(new Transfer(PrepareRead(session, connection.port, connection.limits, row.station,
                                                        UnitOf(connection, row.station), reg, row.count)));
        all.push_back(transfers.back().get());
    }
    std::vector<Operation*> operations = OperationsOf(all);
    session.SubmitTogether(operations);
    LineWait wait =
        WaitOnLine(session, connection.device, operations, session.WaitBoundMs() * static_cast<int>(operations.size()));
    bool interrupted = session.Interrupted();
    // A dead line ends the cycle at once: what it left unfinished failed as
    // a frame that cannot be written fails.
    if (wait == LineWait::kLineDied) state->lineLost = true;
    state->records.clear();
    std::string time = IsoTimestamp();
    for (size_t i = 0; i < state->rows.size(); ++i) {
        ScanRow& row = state->rows[i];
        TransferResult result = Collect(session, *transfers[i]);
        if (interrupted && !result.finished) continue;  // stopped, not failed
        row.lastStatus = result.finished ? result.status : state->lineLost ? kShortWrite : -1;
        CountOutcome(connection, row.station, row.lastStatus);
        if (row.lastStatus == kShortWrite) state->lineLost = true;
        ReadRecord record{time,
                          cycle,
                          row.station,
                          row.reg,
                          row.count,
                          ViewName(row.reg.area, options.view, options.format),
                          row.lastStatus,
                          result.responseMs,
                          {}};
        if (row.lastStatus == 0) {
            row.everRead = true;
            row.lastGoodMs = hostemu::RealTimeNow();
            row.words = result.words;
            row.bits = result.bits;
            record.values = row.reg.area == Area::kBits
                                ? ShowBits(row.bits, row.reg.address)
                                : ShowWords(row.words, row.reg.address, options.view, options.order, options.format);
        } else {
            ++row.errors;
        }
        state->records.push_back(record);
    }
}

void PrintCycle(Connection& connection, const ScanState& state, int cycle, uint32_t started, bool live,
                const ToolOptions& options) {
    if (options.format == OutputFormat::kCsv || options.format == OutputFormat::kJson) {
        std::string out = options.format == OutputFormat::kCsv && cycle == 1 ? ReadCsvHeader(true) : "";
        for (const ReadRecord& record : state.records) {
            out += options.format == OutputFormat::kCsv ? ReadCsvRows(record) : ReadJsonLine(record);
        }
        std::fputs(out.c_str(), stdout);
        std::fflush(stdout);
        return;
    }
    PortStatistics statistics{};
    connection.session.Statistics(connection.port, false, &statistics);
    uint32_t now = hostemu::RealTimeNow();
    ScanHeading heading = {connection.device,      options.baud,       cycle, now - started, statistics.counters[0],
                           statistics.counters[1], statistics.timeouts};
    int columns = live ? OutputColumns() : 80;
    std::string table = ScanTable(state.rows, now, options.view, options.order, columns);
    std::string status = ScanStatusLines(heading, columns);
    std::string errors = ScanStationErrorLines(state.rows, columns);
    if (live) {
        // The whole screen at most: the status and error lines, the
        // "(Ctrl-C stops)" line and what of the table fits between them.
        auto count = [](const std::string& text) {
            return static_cast<int>(std::count(text.begin(), text.end(), '\n')) + 1;
        };
        int rows = OutputRows();
        if (rows > 0) {
            int room = rows - count(status) - count(errors) - 1;
            table = FitLines(table, room > 2 ? room : 2);
        }
        std::printf("\033[H\033[2J%s\n%s%s\n(Ctrl-C stops)", status.c_str(), table.c_str(), errors.c_str());
    } else {
        std::printf("%s\n%s%s\n\n", status.c_str(), table.c_str(), errors.c_str());
    }
    std::fflush(stdout);
}

}  // namespace

int RunScan(const ToolOptions& options) {
    if (options.arguments.empty() || options.arguments.size() % 2 != 0) {
        return Usage("scan takes pairs of a register and a count: scan D100 4 I20 16 2:D0 8");
    }
    ScanState state;
    ToolOptions line;
    int exit = BuildRows(options, &state.rows, &line);
    if (exit != kExitOk) return exit;

    Connection connection;
    StopSignals stop([&connection] { connection.session.Interrupt(); });
    exit = Connect(line, ProbePolicy::kTolerateSilence, &connection);
    if (exit != kExitOk) {
        Disconnect(connection);
        return stop.Stopped() ? kExitOk : exit;
    }
    bool live = OutputIsTerminal() && !options.trace && options.format == OutputFormat::kTable;
    uint32_t started = hostemu::RealTimeNow();
    for (int cycle = 1;; ++cycle) {
        RunCycle(connection, &state, cycle, options);
        if (connection.session.Interrupted()) break;
        PrintCycle(connection, state, cycle, started, live, options);
        uint32_t now = hostemu::RealTimeNow();
        if (options.count > 0 && cycle >= options.count) break;
        if (options.durationSeconds > 0 && (now - started) >= options.durationSeconds * 1000.0) break;
        if (state.lineLost) {
            state.lineLost = false;
            if (!AwaitLineReturn(connection)) break;
            continue;
        }
        if (!connection.session.Pause(options.intervalMs)) break;
    }
    exit = kExitOk;
    for (const ScanRow& row : state.rows) {
        if (row.lastStatus != 0) exit = kExitDriverError;
    }
    // The summary goes with the table; beside CSV or JSON it goes to
    // standard error, so that standard output stays one kind of record.
    std::FILE* summary = AsideStream(options);
    std::fprintf(summary, "per station:\n");
    for (const StationTiming& timing : TimingsOf(connection)) {
        std::fprintf(summary, "  %s\n", IndentedLines(TimingLine(timing), 76, "    ").c_str());
    }
    if (options.stats && connection.port >= 0) PrintStatistics(connection, summary, options.clear);
    Disconnect(connection);
    return exit;
}

}  // namespace kaltry::tool
