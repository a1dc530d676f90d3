// read, write, info and stats: requests on one line, then done.
#include <cstdio>
#include <functional>

#include "kaltry/kaltry.h"
#include "tool/commands.h"
#include "tool/connection.h"
#include "tool/line_health.h"
#include "tool/progress_bar.h"
#include "tool/register_ref.h"
#include "tool/report.h"
#include "tool/status_names.h"
#include "tool/stop_signals.h"
#include "tool/transfer.h"
#include "tool/value_view.h"
#include "tool/write_values.h"

namespace kaltry::tool {
namespace {

// Ends a command over a wrong command line: the callers return its result as their exit code. They
// call it before they connect, so a usage error opens no port.
int Usage(const ToolOptions& options, const std::string& text) {
    std::fprintf(stderr, "kaltry: %s (kaltry %s --help)\n", text.c_str(), options.command.c_str());
    return kExitUsage;
}

// The station of a one-station command: the register's own, or the one
// --station names. More than one is a mistake, not a silent choice.
bool OneStation(const ToolOptions& options, const RegisterRef* reg, int* station, std::string* error) {
    // A register that names its station wins without a look at --station, so a list of several
    // stations is no mistake then. A negative station means the register names none; station 0
    // counts as named. RunInfo has no register and passes null.
    if (reg != nullptr && reg->station >= 0) {
        *station = reg->station;
        return true;
    }
    // An empty list is refused here too, so front() below has an element to return.
    if (options.stations.size() != 1) {
        *error = options.command + " talks to one station, and --station names " +
                 std::to_string(options.stations.size()) + " (scan and stats take several)";
        return false;
    }
    *station = options.stations.front();
    return true;
}

// The count of a read or a write: at least 1, and within the address range.
bool CheckRange(const RegisterRef& reg, int count, std::string* error) {
    // The last register touched is address + count - 1. A read of 1 at kRegisterAddressLimit ends
    // on the limit and passes; a count of 2 there ends one past it and fails, and the message then
    // offers limit - limit + 1 = 1.
    if (reg.address + count - 1 > kRegisterAddressLimit) {
        // A copy of the register, so that the message names the limit in the same area; station -1
        // leaves the station out of it.
        RegisterRef last = reg;
        last.station = -1;
        last.address = kRegisterAddressLimit;
        *error = FormatRegister(reg) + " " + std::to_string(count) + " runs past the last register, " +
                 FormatRegister(last) + ": at most " + std::to_string(kRegisterAddressLimit - reg.address + 1) +
                 " from " + FormatRegister(reg);
        return false;
    }
    return true;
}

// The stop at Ctrl-C: the command's requests are taken back and the line
// closed, and the exit code says so.
int Stopped(Connection& connection) {
    // The line is closed before the message, which reports it as done. The device may still be
    // empty when the stop came early in Connect, hence the fallback text.
    Disconnect(connection);
    std::fprintf(stderr, "kaltry: stopped: the requests were taken back and %s closed\n",
                 connection.device.empty() ? "the line" : connection.device.c_str());
    return kExitInterrupted;
}

// Connects to the one station (it must answer), runs the body, and ends
// with the statistics when asked for. Ctrl-C ends it all with 130. A
// station that does not answer its probe is handed to `silent` with the
// probe's status, when there is one.
int WithStation(const ToolOptions& options, int station, const std::function<int(Connection&)>& body,
                const std::function<void(Connection&, int32_t)>& silent = nullptr) {
    Connection connection;
    // Declared after the connection on purpose: the handler holds a reference to it, and locals
    // are destroyed in reverse order, so the handler is gone before the session it interrupts.
    StopSignals stop([&connection] { connection.session.Interrupt(); });
    // The copy narrows the connection to the one station that OneStation chose, which may come
    // from the register and not from --station. It also means that the last entry of
    // connection.probes belongs to this station.
    ToolOptions line = options;
    line.stations = {station};
    int exit = Connect(line, ProbePolicy::kRequireAnswer, &connection);
    if (exit == kExitOk) {
        exit = body(connection);
    } else if (exit == kExitDriverError && silent && !connection.probes.empty() && connection.probes.back() > 0) {
        // Only a positive probe status gets here. The handler can add output but not change the
        // exit code, which stays kExitDriverError.
        silent(connection, connection.probes.back());
    }
    // The stop outranks whatever the body returned: a body that ended with kExitOk still gives
    // kExitInterrupted if the signal has come by now, and the statistics are left out.
    if (stop.Stopped() || exit == kExitInterrupted) return Stopped(connection);
    // Not tied to success: the counters are also printed after a failed body or a silent station,
    // as long as a port was opened. A negative port means there is none to ask.
    if (options.stats && connection.port >= 0) {
        int statsExit = PrintStatistics(connection, AsideStream(options), options.clear);
        // The first failure is kept. A problem with the statistics sets the exit code only when
        // the command itself went well.
        if (exit == kExitOk) exit = statsExit;
    }
    Disconnect(connection);
    return exit;
}

// Says in the trace how the access goes out, when it is split.
void NoteBlocks(Connection& connection, const Transfer& transfer) {
    const RegisterRef& reg = transfer.reg;
    std::string what = FormatRegister(RegisterRef{-1, reg.area, reg.address}) + " " + std::to_string(transfer.count);
    // This test and the one on the number of blocks are independent, so a transfer that is split
    // at I0 and has more than one block gets both notes.
    if (SplitsBitZero(reg.area, reg.address, transfer.count)) {
        TraceNote(connection, what +
                                  ": I0 alone, then from I1: for several bits from address 0 the driver puts "
                                  "address 1 on the line");
    }
    if (transfer.blocks.size() > 1) {
        TraceNote(connection, what + ": " + std::to_string(transfer.blocks.size()) +
                                  " requests, each within the driver's block limit");
    }
}

// Used for reads that succeeded, reads that failed and stations that were silent. The CSV header
// is written on each call, which suits commands that print a single record.
void PrintReadRecord(const ReadRecord& record, const ToolOptions& options) {
    if (options.format == OutputFormat::kCsv) {
        std::fputs((ReadCsvHeader(false) + ReadCsvRows(record)).c_str(), stdout);
    } else if (options.format == OutputFormat::kJson) {
        std::fputs(ReadJsonLine(record).c_str(), stdout);
    } else {
        std::fputs(ReadTableLines(record).c_str(), stdout);
    }
    std::fflush(stdout);
}

// Blocks of 64, 64 and 10 registers give 64; a transfer without blocks gives 0. RunTransfer bases
// its slow-line advice on this, the longest single request, and not on the total count.
int LargestBlock(const Transfer& transfer) {
    int largest = 0;
    for (const Block& block : transfer.blocks) largest = block.count > largest ? block.count : largest;
    return largest;
}

// Hands the transfer over and waits for it. Returns an exit code; prints
// why it failed.
int RunTransfer(Connection& connection, Transfer& transfer, TransferResult* result) {
    Session& session = connection.session;
    const bool write = transfer.write;
    std::string what = std::string(write ? "write " : "read ") +
                       FormatRegister(RegisterRef{-1, transfer.reg.area, transfer.reg.address});
    NoteBlocks(connection, transfer);
    // Worked out before anything is submitted, so that the warning appears before the wait it is
    // about. The text is kept, because a failure that looks like silence repeats it below.
    std::string advice = SlowLineAdvice(connection, transfer.reg.area, write, LargestBlock(transfer));
    if (!advice.empty()) std::fprintf(stderr, "kaltry: warning: %s\n", advice.c_str());
    session.SubmitTogether(transfer.operations);
    Progress progress = StartProgress(what + " " + std::to_string(transfer.count),
                                      ShowsProgress(connection.options, transfer.blocks.size()));
    // The bound grows with the number of requests, since they share one line: three requests with
    // a WaitBoundMs of 2000 may take 6000 ms together before the wait gives up.
    LineWait wait = WaitOnLine(session, connection.device, transfer.operations,
                               session.WaitBoundMs() * static_cast<int>(transfer.operations.size()),
                               [&] { UpdateProgress(progress, session, transfer.operations); });
    // Ended before the lines below write to stderr, so that they do not mix with the progress
    // display.
    EndProgress(progress);
    *result = Collect(session, transfer);
    // Collect has filled *result by now, however the wait ended, so the callers can use its status
    // and time after a failure too.
    if (connection.options.verbose) {
        std::fprintf(stderr, "kaltry: %s %d: %zu request(s), %u ms from the first handed over to the last completed\n",
                     what.c_str(), transfer.count, transfer.blocks.size(), static_cast<unsigned>(result->responseMs));
    }
    // Tested first because an interrupt also ends the wait early, and the tests below would then
    // report a time-out. Nothing is printed here: WithStation leaves the message to Stopped.
    if (session.Interrupted()) return kExitInterrupted;
    // Comes before the test for unfinished requests: a dead line leaves requests unfinished as
    // well, and this message names the cause.
    if (wait == LineWait::kLineDied) {
        std::fprintf(stderr, "kaltry: %s at %s stopped: %s\n", what.c_str(),
                     Where(connection, transfer.station).c_str(), LineDiedAdvice().c_str());
        return kExitSystem;
    }
    // Without completion there is no driver status to explain, so this gives kExitSystem. A
    // request that completed with an error gives kExitDriverError further down, and RunRead prints
    // a record only for the latter.
    if (!result->finished) {
        std::fprintf(stderr, "kaltry: %s at %s: the driver did not finish the request in time\n", what.c_str(),
                     Where(connection, transfer.station).c_str());
        return kExitSystem;
    }
    if (result->status == 0) return kExitOk;
    RequestKind kind = write ? RequestKind::kWrite : RequestKind::kRead;
    std::string block;
    // With a single block the start address is already in the message; with several, the reader
    // needs to know which one failed.
    if (transfer.blocks.size() > 1) {
        block =
            " (in the block from " + FormatRegister(RegisterRef{-1, transfer.reg.area, result->failedAddress}) + ")";
    }
    std::fprintf(stderr, "kaltry: %s at %s failed%s: %s\n", what.c_str(), Where(connection, transfer.station).c_str(),
                 block.c_str(), FailureText(result->status, kind).c_str());
    // Only these two statuses can come from answers that arrive too late, so the slow-line advice
    // is not repeated for other errors.
    if ((result->status == KALTRY_STATUS_NO_RESPONSE || result->status == KALTRY_STATUS_UNIT_FAILING) &&
        !advice.empty()) {
        std::fprintf(stderr, "        the line may just be slow: %s\n", advice.c_str());
    }
    // The session keeps just its latest device message, whichever request was under way when it
    // came.
    std::string device = session.LastDeviceMessage();
    if (!device.empty()) std::fprintf(stderr, "        the line said: %s\n", device.c_str());
    return kExitDriverError;
}

// The record of one read (not a scan): its values are added when it succeeded.
ReadRecord ReadRecordOf(const ToolOptions& options, int station, const RegisterRef& reg, int count, int32_t status,
                        uint32_t responseMs) {
    // The values stay empty here, and the caller adds them when there are some. The time is taken
    // when the record is built, so after the answer and not at submission.
    ReadRecord record{};
    record.time = IsoTimestamp();
    // A scan numbers its cycles; -1 marks a record that belongs to none.
    record.cycle = -1;
    record.station = station;
    record.reg = reg;
    record.count = count;
    record.view = ViewName(reg.area, options.view, options.format);
    record.status = status;
    record.responseMs = responseMs;
    return record;
}

}  // namespace

int RunRead(const ToolOptions& options) {
    if (options.arguments.size() != 2)
        return Usage(options, "read takes a register and a count: read D100 4, read I20 16");
    RegisterRef reg{};
    int count = 0;
    std::string error;
    if (!ParseRegister(options.arguments[0], &reg, &error)) return Usage(options, error);
    // Addresses start at 0, so the whole area holds kRegisterAddressLimit + 1 registers. That
    // count passes here for any start, and CheckRange then accepts it from address 0 only.
    if (!ParseCount(options.arguments[1], kRegisterAddressLimit + 1, &count, &error)) return Usage(options, error);
    if (!CheckRange(reg, count, &error)) return Usage(options, error);
    // A view that joins two words gives 2 here, so read D100 3 leaves 3 % 2 = 1 and is refused, as
    // the last value would lack its second half.
    int per = RegistersPerValue(reg.area, options.view);
    if (count % per != 0)
        return Usage(options, "--view " + std::string(ViewName(reg.area, options.view, options.format)) +
                                  " shows pairs of words: give an even count");
    int station = 0;
    if (!OneStation(options, &reg, &station, &error)) return Usage(options, error);

    // Both lambdas capture the locals by reference, which holds because WithStation runs them
    // before it returns and does not keep them.
    return WithStation(
        options, station,
        [&](Connection& connection) -> int {
            Transfer transfer = PrepareRead(connection.session, connection.port, connection.limits, station,
                                            UnitOf(connection, station), reg, count);
            TransferResult result{};
            int exit = RunTransfer(connection, transfer, &result);
            // Only kExitOk and kExitDriverError go on. A read that the driver completed with an
            // error still becomes a record that carries its status, and the exit code is passed on
            // unchanged.
            if (exit == kExitInterrupted || exit == kExitSystem) return exit;
            ReadRecord record = ReadRecordOf(options, station, reg, count, result.status, result.responseMs);
            // The view and the word order shape words only; bits are shown one by one from the
            // start address.
            record.values = reg.area == Area::kBits
                                ? ShowBits(result.bits, reg.address)
                                : ShowWords(result.words, reg.address, options.view, options.order, options.format);
            PrintReadRecord(record, options);
            return exit;
        },
        [&](Connection& connection, int32_t probe) {
            // For scripts a silent station is a record too: its status, no values.
            if (options.format == OutputFormat::kTable) return;
            // One station was connected, so the last probe time is its own. The probe's status
            // stands in the record where the read's would be.
            ReadRecord record = ReadRecordOf(options, station, reg, count, probe, connection.probeMs.back());
            PrintReadRecord(record, options);
        });
}

int RunWrite(const ToolOptions& options) {
    const bool fromFile = !options.from.empty();
    // Together with the next test this leaves exactly one source of values: write D100 alone has
    // none and is refused here, and write D100 5 with --from has two and is refused below.
    if (options.arguments.empty() || (options.arguments.size() < 2 && !fromFile)) {
        return Usage(options,
                     "write takes a register and its values: write D100 1 2 3, write I20 1 0 1, "
                     "or write D100 --from values.csv");
    }
    if (fromFile && options.arguments.size() > 1) {
        return Usage(options, "give the values on the command line or with --from, not both");
    }
    RegisterRef reg{};
    std::string error;
    if (!ParseRegister(options.arguments[0], &reg, &error)) return Usage(options, error);
    std::vector<uint16_t> words;
    std::vector<uint8_t> bits;
    if (fromFile) {
        if (!ValuesFromCsv(options.from, reg.area, &words, &bits, &error)) return Usage(options, error);
    }
    // Starts at 1 because argument 0 is the register. With --from that is the only argument, so
    // the loop does nothing.
    for (size_t i = 1; i < options.arguments.size(); ++i) {
        if (!AddWriteValue(reg.area, options.arguments[i], &words, &bits, &error)) return Usage(options, error);
    }
    // Counted from what was parsed, not from the arguments, so a file and the command line are
    // treated alike. This is also why the range is checked only now.
    int count = static_cast<int>(reg.area == Area::kBits ? bits.size() : words.size());
    if (!CheckRange(reg, count, &error)) return Usage(options, error);
    int station = 0;
    if (!OneStation(options, &reg, &station, &error)) return Usage(options, error);

    return WithStation(options, station, [&](Connection& connection) -> int {
        Transfer transfer = PrepareWrite(connection.session, connection.port, connection.limits, station,
                                         UnitOf(connection, station), reg, words, bits);
        TransferResult result{};
        int exit = RunTransfer(connection, transfer, &result);
        // A failed write stops here, before any read-back: some blocks may have been written and
        // others not, and the message from RunTransfer names the failed one.
        if (exit != kExitOk) return exit;
        std::string range = FormatRegister(RegisterRef{-1, reg.area, reg.address});
        // Printed before the verification, so this line stands even when the comparison fails
        // afterwards: the driver did complete the write.
        std::printf("wrote %d %s from %s at %s\n", count, reg.area == Area::kBits ? "bit(s)" : "word(s)", range.c_str(),
                    Where(connection, station).c_str());
        if (!options.verify) return kExitOk;
        // The read-back is a transfer of its own over the same range, with its own blocks, wait
        // and error messages. If it fails, its exit code is returned although the write succeeded.
        Transfer check = PrepareRead(connection.session, connection.port, connection.limits, station,
                                     UnitOf(connection, station), reg, count);
        TransferResult back{};
        exit = RunTransfer(connection, check, &back);
        if (exit != kExitOk) return exit;
        std::string differences = CompareReadBack(reg, words, bits, back.words, back.bits);
        if (!differences.empty()) {
            std::fprintf(stderr, "kaltry: verify failed at %s: %s\n", Where(connection, station).c_str(),
                         differences.c_str());
            // A mismatch shares its exit code with a request that failed; the message tells them
            // apart.
            return kExitDriverError;
        }
        std::printf("verified: %d %s from %s read back as written\n", count,
                    reg.area == Area::kBits ? "bit(s)" : "word(s)", range.c_str());
        return kExitOk;
    });
}

int RunInfo(const ToolOptions& options) {
    if (!options.arguments.empty()) return Usage(options, "info takes no arguments");
    int station = 0;
    std::string error;
    // There is no register to name a station, so --station alone decides.
    if (!OneStation(options, nullptr, &station, &error)) return Usage(options, error);
    return WithStation(options, station, [&](Connection& connection) -> int {
        Session& session = connection.session;
        Operation* read = session.NewReadInfo(connection.port, UnitOf(connection, station));
        session.Submit(read);
        bool done = session.Wait(read, session.WaitBoundMs());
        // Looked at before done, since an interrupt makes Wait return false as well. The request
        // is taken back here because this command submits it directly and not through RunTransfer.
        if (session.Interrupted()) {
            session.Cancel(read);
            return kExitInterrupted;
        }
        // The operation is not released: the driver may still write to it, and the session keeps
        // it until Stop.
        if (!done) {
            std::fprintf(stderr, "kaltry: information read at %s: the driver did not finish the request in time\n",
                         Where(connection, station).c_str());
            return kExitSystem;
        }
        // final is the copy made at completion, so it is read only once Wait has returned true.
        if (read->final.status != 0) {
            std::fprintf(stderr, "kaltry: information read at %s failed: %s\n", Where(connection, station).c_str(),
                         FailureText(read->final.status, RequestKind::kRead).c_str());
            return kExitDriverError;
        }
        std::string text = Session::InfoText(*read);
        std::printf("%s\n", text.c_str());
        // Flushed so that the text comes out ahead of the note on stderr.
        std::fflush(stdout);
        // An answer: STX, station and command (4), "OK", the text, the checksum (2), ETX, CR.
        int sent = LatestAnswerBytes(connection) - 11;
        // The framing takes 1 + 4 + 2 + 2 + 1 + 1 = 11 bytes, so an answer of kInfoTextBytes + 16
        // bytes carried 5 characters too many. Both tests are needed: a text that exactly fills
        // the area is complete, and then sent equals kInfoTextBytes.
        if (static_cast<int>(text.size()) == kInfoTextBytes && sent > kInfoTextBytes) {
            std::fprintf(stderr,
                         "kaltry: note: the controller's text has %d characters; the driver keeps the first %d\n", sent,
                         kInfoTextBytes);
        }
        return kExitOk;
    });
}

int RunStats(const ToolOptions& options) {
    if (!options.arguments.empty()) return Usage(options, "stats takes no arguments");
    Connection connection;
    StopSignals stop([&connection] { connection.session.Interrupt(); });
    // Silent stations do not end this command: their status stays in connection.probes and is
    // reported with the others.
    int exit = Connect(options, ProbePolicy::kTolerateSilence, &connection);
    if (stop.Stopped() || exit == kExitInterrupted) return Stopped(connection);
    if (exit != kExitOk) {
        Disconnect(connection);
        return exit;
    }
    // More answers for the response times: unit checks (kind 17, the
    // probe's one-word read) of every station that answered its probe.
    for (int round = 1; round < options.count && !connection.session.Interrupted(); ++round) {
        for (size_t i = 0; i < connection.stations.size(); ++i) {
            // stations, units and probes run in parallel, one index per station. The test uses the
            // probe from Connect, so a station that fails a later check is still asked in the next
            // round.
            if (connection.probes[i] != 0) continue;
            Session& session = connection.session;
            Operation* check = session.NewRequest(KALTRY_KIND_UNIT_CHECK, connection.port);
            // NewRequest leaves all fields but kind and port at zero, so the unit and the
            // destination are set by hand. The destination is the operation's own buffer, which
            // lives as long as the request.
            check->request.unit = connection.units[i];
            check->request.data = check->data;
            session.Submit(check);
            if (!session.Wait(check, session.WaitBoundMs())) {
                // Wait fails on a time-out and on an interrupt, and the request is taken back in
                // both cases. The break leaves only the inner loop; the outer condition then ends
                // the rounds. A time-out is counted as -1 and the next station follows.
                session.Cancel(check);
                if (session.Interrupted()) break;
                CountOutcome(connection, connection.stations[i], -1);
                continue;
            }
            // The status is read before Release, which frees the operation.
            CountOutcome(connection, connection.stations[i], check->final.status);
            session.Release(check);
        }
    }
    if (stop.Stopped()) return Stopped(connection);
    StatsReport report;
    report.time = IsoTimestamp();
    report.device = connection.device;
    report.probes = connection.probes;
    report.stations = TimingsOf(connection);
    // exit is kExitOk up to here, so one silent station is enough for kExitDriverError, though the
    // full report is still printed. Failures in the extra rounds show in the timings but leave the
    // exit code alone.
    for (int32_t probe : connection.probes) {
        if (probe != 0) exit = kExitDriverError;
    }
    // Read after the extra rounds, so the counters include them. With --clear the report shows the
    // values from before the reset.
    int32_t status = connection.session.Statistics(connection.port, options.clear, &report.statistics);
    if (status != 0) {
        std::fprintf(stderr, "kaltry: no statistics for %s: %s\n", connection.device.c_str(),
                     FailureText(status, RequestKind::kRead).c_str());
        Disconnect(connection);
        return kExitDriverError;
    }
    if (options.format == OutputFormat::kCsv) {
        std::fputs(StatsCsv(report).c_str(), stdout);
    } else if (options.format == OutputFormat::kJson) {
        std::fputs(StatsJson(report).c_str(), stdout);
    } else {
        for (size_t i = 0; i < connection.stations.size(); ++i) {
            // The text from FailureText is a temporary that lives until the end of this printf
            // call, so its c_str() must not be stored and used later.
            std::printf(
                "station %d: %s\n", connection.stations[i],
                connection.probes[i] == 0 ? "answers" : FailureText(connection.probes[i], RequestKind::kRead).c_str());
        }
        for (const StationTiming& timing : report.stations) std::printf("  %s\n", TimingLine(timing).c_str());
        std::printf("statistics of %s%s:\n", connection.device.c_str(), options.clear ? " (now cleared)" : "");
        PrintStatisticsOf(report.statistics, stdout, "  ");
    }
    std::fflush(stdout);
    Disconnect(connection);
    return exit;
}

}  // namespace kaltry::tool
