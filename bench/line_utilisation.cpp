// How much of a line's time a long read and a long write use, paced by the
// poll tick and sent back to back (the driver parameter BackToBack): the
// driver on the real-time POSIX host, as the kaltry command runs it, against
// kaltry-sim on a pseudo-terminal paced at the baud rate (each command takes
// its own time on the line, then the turnaround, then the answer at ten
// bits a character). For each baud rate and each mode it reads D0 10000 and
// writes 1,000 words from D0, and prints the elapsed time (from the first
// frame written to the last completion), the line time the bytes of the
// frames and answers need at that rate, their ratio, and how long the
// first frame waited after the requests were handed over (for the poll
// tick, in both modes: a request that finds the port idle goes out at the
// next tick).
//
//   build/linux-i386/bench/line_utilisation [--baud 9600,38400,115200]
//       [--turnaround MS] [--gap MS] [--out FILE]
#include <CLI/CLI.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "e2e/sim_process.h"
#include "hostemu/line_settings.h"
#include "hostemu/parameters.h"
#include "hostemu/posix/realtime_clock.h"
#include "hostemu/timer_table.h"
#include "tool/host_session.h"
#include "tool/transfer.h"

namespace kaltry::bench {
namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    std::vector<uint32_t> bauds{9600, 38400, 115200};
    double turnaroundMs = 1.0;
    int gapMs = 0;
    // MaxBits: 560 makes a block 35 words, 172 characters of command and
    // answer; the driver's default of 256 makes it 16.
    int maxBits = 560;
    int readWords = 10000;
    int writeWords = 1000;
    std::string library = KALTRY_LIBRARY_PATH;
    std::string out;
    bool keepRunning = false;
};

// What the trace routine counted: the characters of every frame written
// and of every answer taken.
std::atomic<long> framesWritten{0};
std::atomic<long> bytesWritten{0};
std::atomic<long> answersTaken{0};
std::atomic<long> bytesTaken{0};
// When the first frame of the transfer was written (steady clock, ns; 0:
// not yet).
std::atomic<int64_t> firstWriteNs{0};

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

void CountTrace(const tool::TraceEvent& event) {
    if (std::strcmp(event.label, "Transmit") == 0 || std::strcmp(event.label, "ReTransmit") == 0) {
        if (framesWritten++ == 0) firstWriteNs = NowNs();
        bytesWritten += event.length;
    } else if (std::strcmp(event.label, "OK RESPONSE") == 0) {
        ++answersTaken;
        bytesTaken += event.length;
    }
}

struct Figures {
    std::string transfer;
    bool backToBack;
    int32_t status;
    long frames;
    long bytes;
    double lineSeconds;
    double elapsedSeconds;     // from the first frame written to the last completion
    double firstFrameSeconds;  // from handing the requests over to the first frame written
};

// The word kaltry-sim --pattern starts with at register n of station 1.
uint16_t Pattern(int address) { return static_cast<uint16_t>(address + 0x100); }

bool RunTransfer(tool::Session& session, tool::Transfer& transfer, uint32_t baud, Figures* figures,
                 std::string* error) {
    framesWritten = 0;
    bytesWritten = 0;
    answersTaken = 0;
    bytesTaken = 0;
    firstWriteNs = 0;
    const int64_t start = NowNs();
    session.SubmitTogether(transfer.operations);
    bool done =
        session.WaitAll(transfer.operations, session.WaitBoundMs() * static_cast<int>(transfer.operations.size()));
    const int64_t end = NowNs();
    tool::TransferResult result = tool::Collect(session, transfer);
    if (!done || !result.finished) {
        *error = figures->transfer + ": the driver did not finish in time";
        return false;
    }
    figures->status = result.status;
    figures->frames = framesWritten;
    figures->bytes = bytesWritten + bytesTaken;
    figures->lineSeconds = static_cast<double>(figures->bytes) * 10.0 / baud;
    figures->elapsedSeconds = static_cast<double>(end - firstWriteNs) / 1e9;
    figures->firstFrameSeconds = static_cast<double>(firstWriteNs - start) / 1e9;
    if (result.status != 0) {
        *error = figures->transfer + ": status " + std::to_string(result.status);
        return false;
    }
    if (!transfer.write) {
        for (size_t i = 0; i < result.words.size(); ++i) {
            if (result.words[i] != Pattern(static_cast<int>(i))) {
                *error = figures->transfer + ": D" + std::to_string(i) + " read wrong";
                return false;
            }
        }
    }
    return true;
}

// One mode on one line: a session of its own, the read, then the write.
bool RunMode(const Options& options, const std::string& path, uint32_t baud, bool backToBack,
             std::vector<Figures>* table, std::string* error) {
    hostemu::LineSettings line{baud, 8, hostemu::LineParity::kNone, 1};
    int32_t settings = hostemu::EncodeLineSettings(line);
    if (settings < 0) {
        *error = std::to_string(baud) + " baud has no line settings word";
        return false;
    }
    hostemu::ClearParameters();
    hostemu::SetParameter("Kaltry", "InterFrameGap", options.gapMs);
    hostemu::SetParameter("Kaltry", "MaxBits", options.maxBits);
    tool::Session session;
    tool::SessionConfig config;
    config.libraryPath = options.library;
    config.settleFirstFrame = true;
    config.backToBack = backToBack ? 1 : 0;
    config.forceBackToBack = true;
    config.messagesToStderr = true;
    if (!session.Start(config, error)) return false;
    session.SetTraceHandler(&CountTrace);
    int16_t port = -1;
    int32_t status = session.OpenPort(path, static_cast<uint16_t>(settings), 4, &port);
    if (status != 0) {
        *error = "cannot open " + path + ": status " + std::to_string(status);
        return false;
    }
    int16_t unit = -1;
    status = session.RegisterUnit(port, 1, &unit);
    if (status != 0) {
        *error = "station 1 on " + path + " does not answer: status " + std::to_string(status);
        return false;
    }
    session.HookTrace(port, 0);
    tool::PortLimits limits = tool::QueryPortLimits(session, port);
    tool::RegisterRef d0{-1, tool::Area::kWords, 0};

    Figures read{"read D0 " + std::to_string(options.readWords), backToBack, 0, 0, 0, 0, 0, 0};
    tool::Transfer reading = tool::PrepareRead(session, port, limits, 1, unit, d0, options.readWords);
    if (!RunTransfer(session, reading, baud, &read, error)) return false;
    table->push_back(read);

    std::vector<uint16_t> words;
    for (int i = 0; i < options.writeWords; ++i) words.push_back(Pattern(i));
    Figures write{"write " + std::to_string(options.writeWords) + " words from D0", backToBack, 0, 0, 0, 0, 0, 0};
    tool::Transfer writing = tool::PrepareWrite(session, port, limits, 1, unit, d0, words, {});
    if (!RunTransfer(session, writing, baud, &write, error)) return false;
    table->push_back(write);
    session.Stop();
    return true;
}

std::string Table(uint32_t baud, const Options& options, const std::vector<Figures>& rows) {
    std::string text;
    char line[512];
    const double goal = baud >= 115200 ? 90.0 : (baud <= 9600 ? 95.0 : 0.0);
    std::snprintf(line, sizeof line, "### %u baud (turnaround %g ms, inter-frame gap %d ms, MaxBits %d%s)\n\n", baud,
                  options.turnaroundMs, options.gapMs, options.maxBits,
                  options.keepRunning ? ", StartTimer keeps a running timer" : "");
    text += line;
    text += "| Transfer | Mode | Frames | Line bytes | Line time | Elapsed | Utilisation | First frame after |\n";
    text += "|---|---|---|---|---|---|---|---|\n";
    for (const Figures& row : rows) {
        const double utilisation = 100.0 * row.lineSeconds / row.elapsedSeconds;
        std::string mark;
        if (row.backToBack && goal > 0) mark = utilisation >= goal ? " (goal >= " : " (below the goal of ";
        if (!mark.empty()) mark += std::to_string(static_cast<int>(goal)) + " %)";
        std::snprintf(line, sizeof line, "| %s | %s | %ld | %ld | %.3f s | %.3f s | %.1f %%%s | %.0f ms |\n",
                      row.transfer.c_str(), row.backToBack ? "back to back" : "tick", row.frames, row.bytes,
                      row.lineSeconds, row.elapsedSeconds, utilisation, mark.c_str(), row.firstFrameSeconds * 1000);
        text += line;
    }
    return text + "\n";
}

int Run(const Options& options) {
    if (options.keepRunning) hostemu::SetRunningTimerStart(hostemu::RunningTimerStart::kKeepRunning);
    std::string all;
    for (uint32_t baud : options.bauds) {
        e2e::SimProcess sim;
        std::string error;
        char turnaround[32];
        std::snprintf(turnaround, sizeof turnaround, "%g", options.turnaroundMs);
        if (!sim.Start(1, {"--baud", std::to_string(baud), "--turnaround", turnaround, "--command-time", "--pattern"},
                       20000, &error)) {
            std::fprintf(stderr, "line_utilisation: cannot start kaltry-sim: %s\n", error.c_str());
            return 1;
        }
        std::vector<Figures> rows;
        for (bool backToBack : {false, true}) {
            if (!RunMode(options, sim.Path(), baud, backToBack, &rows, &error)) {
                std::fprintf(stderr, "line_utilisation: %u baud, %s: %s\n", baud, backToBack ? "back to back" : "tick",
                             error.c_str());
                return 1;
            }
        }
        std::string table = Table(baud, options, rows);
        std::fputs(table.c_str(), stdout);
        std::fflush(stdout);
        all += table;
    }
    if (!options.out.empty()) {
        FILE* file = std::fopen(options.out.c_str(), "w");
        if (file == nullptr) {
            std::fprintf(stderr, "line_utilisation: cannot write %s\n", options.out.c_str());
            return 1;
        }
        std::fputs(all.c_str(), file);
        std::fclose(file);
    }
    return 0;
}

}  // namespace
}  // namespace kaltry::bench

int main(int argc, char** argv) {
    kaltry::bench::Options options;
    CLI::App app{"Line utilisation of a long read and a long write, tick against back to back, on kaltry-sim."};
    app.add_option("--baud", options.bauds, "line speeds, comma-separated")->delimiter(',');
    app.add_option("--turnaround", options.turnaroundMs, "the controller's turnaround, ms")
        ->check(CLI::Range(0.0, 100.0));
    app.add_option("--gap", options.gapMs, "InterFrameGap, ms, for the back-to-back runs")->check(CLI::Range(0, 1000));
    app.add_option("--read-words", options.readWords, "words read from D0")->check(CLI::Range(1, 10000));
    app.add_option("--write-words", options.writeWords, "words written from D0")->check(CLI::Range(1, 10000));
    app.add_option("--max-bits", options.maxBits, "the driver parameter MaxBits: 560 gives blocks of 35 words")
        ->check(CLI::Range(16, 2048));
    app.add_option("--library", options.library, "the driver library");
    app.add_option("--out", options.out, "also write the tables (markdown) to FILE");
    app.add_flag("--keep-running", options.keepRunning, "StartTimer leaves a running timer running");
    CLI11_PARSE(app, argc, argv);
    return kaltry::bench::Run(options);
}
