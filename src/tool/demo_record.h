// The demo's record of what it did: the frames the driver sent, the
// values written and read back, and the failures.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "tool/frame_dump.h"
#include "tool/host_session.h"
#include "tool/status_names.h"

namespace kaltry::tool {

constexpr const char* kDemoInfo = "KALTRY DEMO CONTROLLER V1";
constexpr int kStation1 = 1;
constexpr int kStation2 = 2;

// "0001 00FF", "1011".
std::string WordsText(const std::vector<uint16_t>& words);
std::string BitsText(const std::vector<uint8_t>& bits);

class Demo {
public:
    Demo(Session& session, int16_t port, bool trace, uint32_t originMs)
        : session_(session), port_(port), trace_(trace), origin_(originMs) {}

    void Hook();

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
            std::printf("    %4u.%03u %s", ms / 1000, ms % 1000,
                        DumpTrace(event.label, event.bytes, event.length).c_str());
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

// The steps after the registration, in order; each adds to the demo's
// record and stops at nothing (the caller skips the rest after a failure).
using DemoStep = void (*)(Demo& demo, Session& session, int16_t port, int16_t unit1, int16_t unit2);
extern const DemoStep kDemoSteps[];
extern const int kDemoStepCount;

}  // namespace kaltry::tool
