// demo: the simulator on a pseudo-terminal and a short session against it
// through the real-time host, every form of request once, one fault
// retried and recovered, the values and the statistics. It passes only
// when every value read back equals the value written.
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "hostemu/posix/realtime_clock.h"
#include "tool/commands.h"
#include "tool/connection.h"
#include "tool/embedded_sim.h"
#include "tool/frame_dump.h"
#include "tool/status_names.h"

namespace kaltry::tool {
namespace {

constexpr int kDemoTimeoutMs = 300;   // short, so that the retried fault is quick
constexpr uint32_t kDemoBaud = 38400;
constexpr const char* kDemoInfo = "KALTRY DEMO CONTROLLER V1";
constexpr int kStation1 = 1;
constexpr int kStation2 = 2;

std::string WordsText(const std::vector<uint16_t>& words) {
    std::string out;
    for (uint16_t word : words) {
        char text[8];
        std::snprintf(text, sizeof text, "%s%04X", out.empty() ? "" : " ", word);
        out += text;
    }
    return out;
}

std::string BitsText(const std::vector<uint8_t>& bits) {
    std::string out;
    for (uint8_t bit : bits) out += bit != 0 ? '1' : '0';
    return out;
}

class Demo {
public:
    Demo(Session& session, int16_t port, bool trace, uint32_t originMs)
        : session_(session), port_(port), trace_(trace), origin_(originMs) {}

    void Hook() {
        session_.SetTraceHandler([this](const TraceEvent& event) { OnTrace(event); });
        session_.HookTrace(port_, 0);
    }

    // The commands of the frames written since the last call, in order
    // ("WRR", "ReTransmit INF" for a retransmission).
    std::string Frames() {
        std::lock_guard<std::mutex> hold(mutex_);
        std::string out;
        for (const std::string& frame : frames_) out += (out.empty() ? "" : ", ") + frame;
        frames_.clear();
        return out;
    }

    void Section(const char* title) { std::printf("\n%s\n", title); }

    // Submits and waits; false (with the reason printed) on any failure.
    bool Run(const std::vector<Operation*>& operations, bool together = false) {
        if (together) {
            session_.SubmitTogether(operations);
        } else {
            for (Operation* operation : operations) session_.Submit(operation);
        }
        if (!session_.WaitAll(operations, session_.WaitBoundMs() * static_cast<int>(operations.size()))) {
            std::printf("  FAILED: the driver did not finish in time\n");
            ++failures_;
            return false;
        }
        for (Operation* operation : operations) {
            if (operation->final.status != 0) {
                std::printf("  FAILED: %s\n", DescribeStatus(operation->final.status).c_str());
                ++failures_;
                return false;
            }
        }
        return true;
    }

    void Wrote(int station, const char* area, int32_t address, const std::string& values, int count) {
        std::printf("  wrote     %d:%s%ld %s\n", station, area, static_cast<long>(address), values.c_str());
        written_ += count;
    }

    void ReadBack(int station, const char* area, int32_t address, const std::string& values,
                  const std::string& expected, int count) {
        bool same = values == expected;
        std::printf("  read back %d:%s%ld %s  %s\n", station, area, static_cast<long>(address), values.c_str(),
                    same ? "ok" : ("DIFFERS, expected " + expected).c_str());
        if (same) {
            matched_ += count;
        } else {
            ++failures_;
        }
    }

    void Sent(const std::string& what) { std::printf("  frames: %s%s\n", Frames().c_str(), what.c_str()); }

    void Fail(const std::string& why) {
        std::printf("  FAILED: %s\n", why.c_str());
        ++failures_;
    }

    int written() const { return written_; }
    int matched() const { return matched_; }
    int failures() const { return failures_; }

private:
    void OnTrace(const TraceEvent& event) {
        bool sent = std::strcmp(TraceDirection(event.label), "->") == 0;
        std::lock_guard<std::mutex> hold(mutex_);
        if (sent && event.length >= 9) {
            std::string command(event.bytes + 6, 3);
            frames_.push_back(std::strcmp(event.label, "ReTransmit") == 0 ? "ReTransmit " + command : command);
        }
        if (trace_) {
            uint32_t ms = event.ms - origin_;
            std::printf("    %4u.%03u %s", ms / 1000, ms % 1000, DumpTrace(event.label, event.bytes, event.length).c_str());
        }
    }

    Session& session_;
    int16_t port_;
    bool trace_;
    uint32_t origin_;
    std::mutex mutex_;
    std::vector<std::string> frames_;
    int written_ = 0;
    int matched_ = 0;
    int failures_ = 0;
};

}  // namespace

int RunDemo(const ToolOptions& options) {
    if (!options.arguments.empty()) {
        std::fprintf(stderr, "kaltry: demo takes no arguments (kaltry --help)\n");
        return kExitUsage;
    }
    ToolOptions demoOptions = options;
    if (demoOptions.baud == 9600) demoOptions.baud = kDemoBaud;
    uint16_t settings = 0;
    std::string error;
    if (!LineSettingsWord(demoOptions, &settings, &error)) {
        std::fprintf(stderr, "kaltry: %s\n", error.c_str());
        return kExitUsage;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    kaltry::sim::LineConfig line;
    line.stations = {kStation1, kStation2};
    line.baud = demoOptions.baud;
    line.turnaround = 2 * kaltry::sim::kMillisecond;
    line.info = kDemoInfo;
    kaltry::sim::FaultRule silentOnce;
    silentOnce.kind = kaltry::sim::FaultKind::Silence;
    silentOnce.station = kStation2;
    std::snprintf(silentOnce.command, sizeof silentOnce.command, "INF");
    silentOnce.times = 1;
    line.faults.push_back(silentOnce);
    EmbeddedSimulator simulator;
    if (!simulator.Start(line, 1, options.verbose ? stderr : nullptr, 5000, &error)) {
        std::fprintf(stderr, "kaltry: %s\n", error.c_str());
        return kExitSystem;
    }
    const std::string device = simulator.Paths().front();

    Session session;
    int exit = StartSession(demoOptions, &session, kDemoTimeoutMs);
    if (exit != kExitOk) return exit;
    uint32_t origin = hostemu::RealTimeNow();
    DriverInfoBlock* info = session.Info();
    std::printf("kaltry demo: the driver against a simulated controller, through the real-time host\n");
    std::printf("  driver     %.64s, response time-out %d ms, %d retries\n", info->description,
                info->responseTimeout, info->retryLimit & 0xFF);
    std::printf("  simulator  stations %d and %d on %s, %lu baud; station %d stays silent once to INF\n", kStation1,
                kStation2, device.c_str(), static_cast<unsigned long>(demoOptions.baud), kStation2);

    int16_t port = -1;
    int32_t status = session.OpenPort(device, settings, 4, &port);
    if (status != 0) {
        std::fprintf(stderr, "kaltry: cannot open %s: %s\n", device.c_str(), DescribeOpenStatus(status).c_str());
        return kExitSystem;
    }
    Demo demo(session, port, options.trace, origin);
    demo.Hook();

    demo.Section("register the units (request kind 3: a probe of each station)");
    int16_t unit1 = -1;
    int16_t unit2 = -1;
    int32_t probe1 = session.RegisterUnit(port, kStation1, &unit1);
    int32_t probe2 = session.RegisterUnit(port, kStation2, &unit2);
    std::printf("  station %d: unit %d, %s\n", kStation1, unit1, StatusName(probe1));
    std::printf("  station %d: unit %d, %s\n", kStation2, unit2, StatusName(probe2));
    demo.Sent("");
    if (probe1 != 0 || probe2 != 0) demo.Fail("a station does not answer its probe");

    if (demo.failures() == 0) {
        demo.Section("a single word: written, then read back");
        const std::vector<uint16_t> single = {0x1234};
        Operation* write = session.NewWriteWords(port, unit1, 100, single);
        if (demo.Run({write})) demo.Wrote(kStation1, "D", 100, WordsText(single), 1);
        Operation* read = session.NewReadWords(port, unit1, 100, 1);
        if (demo.Run({read})) demo.ReadBack(kStation1, "D", 100, WordsText(Session::Words(*read)), WordsText(single), 1);
        demo.Sent("");
    }

    if (demo.failures() == 0) {
        demo.Section("a block of 8 words");
        const std::vector<uint16_t> block = {1, 2, 3, 0x00FF, 0x8000, 0xFFFF, 0xBEEF, 0x0102};
        Operation* write = session.NewWriteWords(port, unit1, 200, block);
        if (demo.Run({write})) demo.Wrote(kStation1, "D", 200, WordsText(block), 8);
        Operation* read = session.NewReadWords(port, unit1, 200, 8);
        if (demo.Run({read})) demo.ReadBack(kStation1, "D", 200, WordsText(Session::Words(*read)), WordsText(block), 8);
        demo.Sent("");
    }

    if (demo.failures() == 0) {
        demo.Section("grouped: three small writes handed over together, then three small reads");
        struct Piece {
            int32_t address;
            std::vector<uint16_t> values;
        };
        const Piece pieces[] = {{300, {0x0A0A, 0x0B0B}}, {310, {0x0C0C}}, {320, {0x1111, 0x2222, 0x3333}}};
        std::vector<Operation*> writes;
        for (const Piece& piece : pieces) writes.push_back(session.NewWriteWords(port, unit1, piece.address, piece.values));
        if (demo.Run(writes, true)) {
            for (const Piece& piece : pieces) {
                demo.Wrote(kStation1, "D", piece.address, WordsText(piece.values), static_cast<int>(piece.values.size()));
            }
        }
        std::vector<Operation*> reads;
        for (const Piece& piece : pieces) {
            reads.push_back(session.NewReadWords(port, unit1, piece.address, static_cast<int>(piece.values.size())));
        }
        if (demo.Run(reads, true)) {
            for (size_t i = 0; i < reads.size(); ++i) {
                demo.ReadBack(kStation1, "D", pieces[i].address, WordsText(Session::Words(*reads[i])),
                              WordsText(pieces[i].values), static_cast<int>(pieces[i].values.size()));
            }
        }
        demo.Sent("  (WRW and WRR: one frame for all three)");
    }

    if (demo.failures() == 0) {
        demo.Section("bits: 16 written, then read back");
        const std::vector<uint8_t> bits = {1, 0, 1, 1, 0, 0, 1, 1, 1, 0, 0, 0, 1, 1, 1, 1};
        Operation* write = session.NewWriteBits(port, unit1, 20, bits);
        if (demo.Run({write})) demo.Wrote(kStation1, "I", 20, BitsText(bits), 16);
        Operation* read = session.NewReadBits(port, unit1, 20, 16);
        if (demo.Run({read})) demo.ReadBack(kStation1, "I", 20, BitsText(Session::Bits(*read)), BitsText(bits), 16);
        demo.Sent("");
    }

    if (demo.failures() == 0) {
        demo.Section("the second station on the same line");
        const std::vector<uint16_t> values = {0xCAFE, 0x0042};
        Operation* write = session.NewWriteWords(port, unit2, 100, values);
        if (demo.Run({write})) demo.Wrote(kStation2, "D", 100, WordsText(values), 2);
        Operation* read = session.NewReadWords(port, unit2, 100, 2);
        if (demo.Run({read})) demo.ReadBack(kStation2, "D", 100, WordsText(Session::Words(*read)), WordsText(values), 2);
        Operation* first = session.NewReadWords(port, unit1, 100, 1);
        if (demo.Run({first})) {
            demo.ReadBack(kStation1, "D", 100, WordsText(Session::Words(*first)), "1234", 0);
        }
        demo.Sent("  (station 1 kept its own D100)");
    }

    if (demo.failures() == 0) {
        demo.Section("information text, and a fault: station 2 is silent once");
        Operation* text1 = session.NewReadInfo(port, unit1);
        if (demo.Run({text1})) std::printf("  station %d: \"%s\"  %s\n", kStation1, Session::InfoText(*text1).c_str(),
                                           Session::InfoText(*text1) == kDemoInfo ? "ok" : "DIFFERS");
        if (Session::InfoText(*text1) != kDemoInfo) demo.Fail("the information text of station 1 differs");
        PortStatistics before{};
        session.Statistics(port, false, &before);
        Operation* text2 = session.NewReadInfo(port, unit2);
        if (demo.Run({text2})) {
            PortStatistics after{};
            session.Statistics(port, false, &after);
            std::printf("  station %d: \"%s\"  %s, after %u time-out(s) and %u retransmission(s)\n", kStation2,
                        Session::InfoText(*text2).c_str(), Session::InfoText(*text2) == kDemoInfo ? "ok" : "DIFFERS",
                        after.timeouts - before.timeouts, after.retries - before.retries);
            if (Session::InfoText(*text2) != kDemoInfo) demo.Fail("the information text of station 2 differs");
            if (after.retries == before.retries) demo.Fail("the silent answer was not retransmitted");
        }
        demo.Sent("");
    }

    demo.Section("port statistics (request kind 14)");
    PortStatistics statistics{};
    if (session.Statistics(port, false, &statistics) == 0) PrintStatisticsOf(statistics, stdout, "  ");
    session.Stop();
    simulator.Stop();

    std::printf("\n");
    if (demo.failures() == 0 && demo.written() > 0 && demo.matched() == demo.written()) {
        std::printf("demo passed: %d values written, every one read back equal\n", demo.written());
        return kExitOk;
    }
    std::printf("demo FAILED: %d values written, %d read back equal, %d failure(s)\n", demo.written(), demo.matched(),
                demo.failures());
    return kExitDriverError;
}

}  // namespace kaltry::tool
