// kaltry monitor on the simulator's tap while the driver, through the
// real-time host, polls the simulator with faults on: what the monitor
// counts and reads is what the host's statistics and completions saw; its
// capture replays to the same table, and Wireshark's dissector reads it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>

#include <signal.h>
#include <unistd.h>

#include "e2e/line_fixture.h"
#include "e2e/scratch.h"
#include "tool/command/command_process.h"

namespace kaltry::e2e {
namespace {

enum class Tap { kOneDevice, kTwoDevices };

struct HostSaw {
    uint32_t transmitted = 0;
    uint32_t received = 0;
    uint32_t timeouts = 0;
    uint32_t retries = 0;
    int badResponses = 0;
    std::vector<int32_t> statuses;
    std::map<std::string, int> lastValues;  // "D100" -> value, as the host read or wrote it
    std::vector<int> responseMs;            // of each answer the driver took, in order
};

// The station row of the monitor's table: its numbers, and the ER codes.
struct Row {
    long commands = -1, answers = -1, timeouts = -1, retransmissions = -1, badChecksums = -1, lone = -1;
    std::string errorCodes;
};

Row StationRow(const std::string& table, int station) {
    std::istringstream lines(table);
    std::string line;
    Row row;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string first;
        words >> first;
        if (first != std::to_string(station)) continue;
        words >> row.commands >> row.answers >> row.timeouts >> row.retransmissions >> row.badChecksums >> row.lone >>
            row.errorCodes;
    }
    return row;
}

std::vector<nlohmann::json> JsonLines(const std::string& text) {
    std::vector<nlohmann::json> records;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty()) records.push_back(nlohmann::json::parse(line));
    }
    return records;
}

std::string Tshark() {
    for (const char* place : {"/usr/bin/tshark", "/usr/local/bin/tshark"}) {
        if (access(place, X_OK) == 0) return place;
    }
    return "";
}

class MonitorOnTap : public LineTest, public ::testing::WithParamInterface<Tap> {
protected:
    // As LineTest's, with a retry budget that the faults do not use up (the
    // driver reloads it only at registration).
    void SetUp() override {
        tool::SessionConfig config;
        config.libraryPath = KALTRY_LIBRARY_PATH;
        config.responseTimeoutMs = TimeoutMs();
        config.retryLimit = 8;
        config.messagesToStderr = false;
        std::string error;
        ASSERT_TRUE(session_.Start(config, &error)) << error;
        session_.SetTraceHandler([this](const tool::TraceEvent& event) { trace_.Record(event); });
    }

    // The host's traffic: each request alone, so that the faults meet the
    // frames they name.
    void Poll(int16_t port, int16_t unit, HostSaw* saw) {
        auto run = [&](Operation* op) {
            ASSERT_TRUE(Run(op));
            saw->statuses.push_back(StatusOf(op));
        };
        auto words = [&](Operation* op, int address) {
            if (StatusOf(op) != 0) return;
            std::vector<uint16_t> values = Session::Words(*op);
            for (size_t i = 0; i < values.size(); ++i) saw->lastValues["D" + std::to_string(address + i)] = values[i];
        };
        auto bits = [&](Operation* op, int address) {
            if (StatusOf(op) != 0) return;
            std::vector<uint8_t> values = Session::Bits(*op);
            for (size_t i = 0; i < values.size(); ++i) saw->lastValues["I" + std::to_string(address + i)] = values[i];
        };
        Operation* a = session_.NewReadBits(port, unit, 30, 16);  // silence once, then answered
        run(a);
        bits(a, 30);
        Operation* b1 = session_.NewReadWords(port, unit, 10, 2);  // a grouped read: a bad checksum first
        Operation* b2 = session_.NewReadWords(port, unit, 20, 1);
        ASSERT_TRUE(Run({b1, b2}, true));
        saw->statuses.push_back(StatusOf(b1));
        words(b1, 10);
        words(b2, 20);
        Operation* c = session_.NewReadWords(port, unit, 100, 5);  // ER 04
        run(c);
        Operation* d = session_.NewReadWords(port, unit, 100, 5);
        run(d);
        words(d, 100);
        run(session_.NewWriteWords(port, unit, 60, {1, 2, 3}));  // ER 05
        Operation* f = session_.NewWriteWords(port, unit, 60, {7, 8});
        run(f);
        if (StatusOf(f) == 0) saw->lastValues["D60"] = 7, saw->lastValues["D61"] = 8;
        Operation* g = session_.NewWriteBits(port, unit, 40, {1, 0, 1});  // the answer in pieces
        run(g);
        if (StatusOf(g) == 0) saw->lastValues["I40"] = 1, saw->lastValues["I41"] = 0, saw->lastValues["I42"] = 1;
        Operation* h = session_.NewReadWords(port, unit, 60, 2);
        run(h);
        words(h, 60);
    }

    std::mutex timesMutex_;
    std::vector<std::pair<std::string, uint32_t>> times_;  // each trace's label and time
};

TEST_P(MonitorOnTap, CountsValuesAndTimesAgreeWithTheHost) {
    const bool two = GetParam() == Tap::kTwoDevices;
    const std::string tap = ScratchPath(two ? "tap-commands" : "tap");
    const std::string tapAnswers = ScratchPath("tap-answers");
    const std::string capture = ScratchPath(two ? "two.pcapng" : "one.pcapng");
    std::vector<std::string> simOptions = {"--pattern",
                                           "--fault",
                                           "station=1,kind=silence,command=BRD,times=1",
                                           "--fault",
                                           "station=1,kind=checksum,command=WRR,times=1",
                                           "--fault",
                                           "station=1,kind=error,code=04,command=WRD,after=1,times=1",
                                           "--fault",
                                           "station=1,kind=error,code=05,command=WWR,times=1",
                                           "--fault",
                                           "station=1,kind=pieces,pieces=3,gap=15,command=BWR",
                                           "--fault",
                                           "station=1,kind=noise,period=60,length=4"};
    if (two) {
        simOptions.insert(simOptions.end(), {"--tap-commands", tap, "--tap-answers", tapAnswers});
    } else {
        simOptions.insert(simOptions.end(), {"--tap", tap});
    }
    SimProcess sim;
    int16_t port = -1;
    int16_t unit = -1;
    ASSERT_TRUE(StartStation(sim, simOptions, &port, &unit));
    tool::PortStatistics statistics;
    ASSERT_EQ(session_.Statistics(port, true, &statistics), 0);
    trace_.Clear();
    session_.SetTraceHandler([this](const tool::TraceEvent& event) {
        trace_.Record(event);
        std::lock_guard<std::mutex> hold(timesMutex_);
        times_.emplace_back(event.label, event.ms);
    });

    const std::string timeout = std::to_string(TimeoutMs());
    std::vector<std::string> monitorOptions = {"--port", tap,         "--timeout", timeout,  "--gap",
                                               "10",     "--capture", capture,     "--baud", std::to_string(kBaud)};
    if (two) monitorOptions.insert(monitorOptions.end(), {"--port", tapAnswers});
    monitorOptions.insert(monitorOptions.begin(), "monitor");
    command_test::CommandProcess monitor;
    std::string error;
    ASSERT_TRUE(monitor.Start(monitorOptions, &error)) << error;
    // It listens once it says so for the last device.
    ASSERT_TRUE(monitor.WaitForOutput("listening on " + (two ? tapAnswers : tap), 10000));

    HostSaw saw;
    Poll(port, unit, &saw);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(session_.Statistics(port, false, &statistics), 0);
    monitor.Signal(SIGTERM);
    const command_test::CommandResult stopped = monitor.Finish(10000);
    ASSERT_TRUE(stopped.exited);
    ASSERT_EQ(stopped.exitCode, 0) << stopped.err;
    const std::string live = stopped.out;

    saw.transmitted = statistics.counters[0];
    saw.received = statistics.counters[1];
    saw.timeouts = statistics.timeouts;
    saw.retries = statistics.retries;
    {
        // Response times as the driver traced them: from the frame's
        // (re)transmission to its good answer, in milliseconds.
        std::lock_guard<std::mutex> hold(timesMutex_);
        uint32_t sentAt = 0;
        for (const auto& [label, ms] : times_) {
            if (label == "Transmit" || label == "ReTransmit") sentAt = ms;
            if (label == "OK RESPONSE") saw.responseMs.push_back(static_cast<int>(ms - sentAt));
        }
    }
    saw.badResponses = trace_.Count(port, "Bad Response");

    // The faults did what they should, as the host saw them.
    EXPECT_EQ(saw.statuses, (std::vector<int32_t>{0, 0, 263, 0, 256 + 5, 0, 0, 0}));
    EXPECT_EQ(saw.timeouts, 2u);
    EXPECT_EQ(saw.retries, 2u);
    EXPECT_EQ(saw.badResponses, 1);

    const Row row = StationRow(live, 1);
    EXPECT_EQ(row.commands, static_cast<long>(saw.transmitted)) << live;
    EXPECT_EQ(row.answers, static_cast<long>(saw.received)) << live;
    EXPECT_EQ(row.timeouts, static_cast<long>(saw.timeouts)) << live;
    EXPECT_EQ(row.retransmissions, static_cast<long>(saw.retries)) << live;
    EXPECT_EQ(row.badChecksums, saw.badResponses) << live;
    EXPECT_EQ(row.lone, 0) << live;
    EXPECT_EQ(row.errorCodes, "04:1,05:1") << live;
    // The noise on the idle line is garbage of its own, and no frame is
    // lost to it.
    long frames = 0;
    long garbage = 0;
    const size_t figures = live.find("\nline: ");
    ASSERT_NE(figures, std::string::npos) << live;
    ASSERT_EQ(std::sscanf(live.c_str() + figures, "\nline: %ld frames, %ld garbage runs", &frames, &garbage), 2);
    EXPECT_GE(garbage, 1) << live;
    EXPECT_EQ(frames, static_cast<long>(saw.transmitted + saw.received + saw.badResponses)) << live;

    // The capture replays to the same table.
    const command_test::CommandResult replayed =
        command_test::RunCommand({"monitor", "--replay", capture, "--timeout", timeout, "--gap", "10"});
    ASSERT_EQ(replayed.exitCode, 0) << replayed.err;
    EXPECT_EQ(replayed.out, live);

    // Its records: the last value of every register is what the host read
    // or wrote; the response times agree with the driver's.
    const command_test::CommandResult json = command_test::RunCommand(
        {"monitor", "--replay", capture, "--timeout", timeout, "--gap", "10", "--format", "json"});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    std::vector<nlohmann::json> records = JsonLines(json.out);
    std::map<std::string, int> last;
    std::vector<int64_t> responses;
    bool longGap = false;
    for (const nlohmann::json& r : records) {
        for (const nlohmann::json& v : r["values"]) last[v["register"].get<std::string>()] = v["value"].get<int>();
        if (!r["response_us"].is_null()) responses.push_back(r["response_us"].get<int64_t>());
        longGap = longGap || (r["command"] == "BWR" && r["long_gap"].get<bool>());
    }
    for (const auto& [reg, value] : saw.lastValues) EXPECT_EQ(last[reg], value) << reg;
    EXPECT_TRUE(longGap) << json.out;
    // The host's clock counts whole milliseconds: each of its response
    // times lies within 1 ms of the true one, and the two processes wake
    // for the answer's last character a little apart. Typically they agree
    // within that resolution; on a loaded machine one process may wake
    // late for an answer, so single answers get a scheduling bound.
    ASSERT_EQ(responses.size(), saw.responseMs.size());
    ASSERT_FALSE(responses.empty());
    double widest = 0;
    std::vector<double> differences;
    for (size_t i = 0; i < responses.size(); ++i) {
        const double apart = static_cast<double>(responses[i]) / 1000.0 - saw.responseMs[i];
        widest = std::max(widest, apart < 0 ? -apart : apart);
        differences.push_back(apart < 0 ? -apart : apart);
        EXPECT_NEAR(static_cast<double>(responses[i]) / 1000.0, saw.responseMs[i], 50.0) << "answer " << i;
    }
    std::sort(differences.begin(), differences.end());
    EXPECT_LE(differences[differences.size() / 2], 2.5) << "the median answer's times differ by more than 2.5 ms";
    RecordProperty("widest_response_difference_us", static_cast<int>(widest * 1000));

    // Wireshark's dissector reads the same capture: station, command, status
    // and response time of every frame, as the monitor decoded them.
    const std::string tshark = Tshark();
    ASSERT_FALSE(tshark.empty()) << "tshark is not installed (scripts/setup.sh installs it)";
    std::string fields;
    ASSERT_EQ(RunProgram({tshark,
                          "-X",
                          std::string("lua_script:") + KALTRY_SOURCE_DIR "/tools/wireshark/kaltry.lua",
                          "-o",
                          "kaltry.timeout:" + timeout,
                          "-r",
                          capture,
                          "-2",
                          "-T",
                          "fields",
                          "-E",
                          "separator=|",
                          "-e",
                          "frame.number",
                          "-e",
                          "kaltry.station",
                          "-e",
                          "kaltry.command",
                          "-e",
                          "kaltry.status",
                          "-e",
                          "kaltry.time"},
                         &fields),
              0);
    std::map<int64_t, std::string> byFrame;
    std::istringstream lines(fields);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t bar = line.find('|');
        if (bar != std::string::npos) byFrame[std::stoll(line.substr(0, bar))] = line.substr(bar + 1);
    }
    int answers = 0;
    for (const nlohmann::json& r : records) {
        if (r["outcome"] == "unsolicited") continue;
        const std::string command = r["command"].get<std::string>();
        EXPECT_EQ(byFrame[r["frame"].get<int64_t>()], "1|" + command + "||") << r.dump();
        if (r["answer_frame"].is_null()) continue;
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.9f", static_cast<double>(r["response_us"].get<int64_t>()) / 1e6);
        const std::string status = r["outcome"] == "ok" ? "OK" : "ER";
        EXPECT_EQ(byFrame[r["answer_frame"].get<int64_t>()], "1|" + command + "|" + status + "|" + seconds) << r.dump();
        ++answers;
    }
    EXPECT_EQ(answers, static_cast<int>(saw.received));

    // Its expert warnings: unanswered commands, bad checksums, ER answers.
    auto flagged = [&](const std::string& expert) {
        std::string numbers;
        EXPECT_EQ(
            RunProgram(
                {tshark, "-X", std::string("lua_script:") + KALTRY_SOURCE_DIR "/tools/wireshark/kaltry.lua", "-o",
                 "kaltry.timeout:" + timeout, "-r", capture, "-2", "-Y", expert, "-T", "fields", "-e", "frame.number"},
                &numbers),
            0);
        std::vector<int64_t> marked;
        std::istringstream words(numbers);
        for (int64_t n = 0; words >> n;) marked.push_back(n);
        return marked;
    };
    std::vector<int64_t> timedOut;
    std::vector<int64_t> errorAnswers;
    for (const nlohmann::json& r : records) {
        if (r["outcome"] == "timeout") timedOut.push_back(r["frame"].get<int64_t>());
        if (r["outcome"] == "er") errorAnswers.push_back(r["answer_frame"].get<int64_t>());
    }
    EXPECT_EQ(flagged("kaltry.unanswered"), timedOut);
    EXPECT_EQ(flagged("kaltry.error_answer"), errorAnswers);
    EXPECT_EQ(static_cast<int>(flagged("kaltry.checksum_bad").size()), saw.badResponses);
}

INSTANTIATE_TEST_SUITE_P(Taps, MonitorOnTap, ::testing::Values(Tap::kOneDevice, Tap::kTwoDevices),
                         [](const ::testing::TestParamInfo<Tap>& tap) {
                             return tap.param == Tap::kOneDevice ? std::string("OneDevice") : std::string("TwoDevices");
                         });

}  // namespace
}  // namespace kaltry::e2e
