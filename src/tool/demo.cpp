// demo: the simulator on a pseudo-terminal and a short session against it
// through the real-time host, every form of request once, one fault
// retried and recovered, the values and the statistics. It passes only
// when every value read back equals the value written.
#include <cstdio>
#include <string>

#include "hostemu/realtime_clock.h"
#include "tool/commands.h"
#include "tool/connection.h"
#include "tool/demo_record.h"
#include "tool/embedded_sim.h"
#include "tool/status_names.h"

namespace kaltry::tool {
namespace {

// It also sets how long the one silent answer holds up the run, since the driver waits this long
// before it retransmits.
constexpr int kDemoTimeoutMs = 300;  // short, so that the retried fault is quick
constexpr uint32_t kDemoBaud = 38400;

}  // namespace

int RunDemo(const ToolOptions& options) {
    if (!options.arguments.empty()) {
        std::fprintf(stderr, "kaltry: demo takes no arguments (kaltry --help)\n");
        return kExitUsage;
    }
    ToolOptions demoOptions = options;
    // A rate of 9600 becomes 38400 however it came to be set; any other rate is kept. The copy is
    // changed before the settings word is built and the simulator's line configured, so both ends
    // run at one rate.
    if (demoOptions.baud == 9600) demoOptions.baud = kDemoBaud;
    uint16_t settings = 0;
    std::string error;
    if (!LineSettingsWord(demoOptions, &settings, &error)) {
        std::fprintf(stderr, "kaltry: %s\n", error.c_str());
        return kExitUsage;
    }
    // Line buffering lets each report line out once it is complete, even into a pipe or file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    kaltry::sim::LineConfig line;
    line.stations = {kStation1, kStation2};
    line.baud = demoOptions.baud;
    line.turnaround = 2 * kaltry::sim::kMillisecond;
    line.info = kDemoInfo;
    // The rule is used up by its first match, so the repeated INF gets its answer.
    kaltry::sim::FaultRule silentOnce;
    silentOnce.kind = kaltry::sim::FaultKind::Silence;
    silentOnce.station = kStation2;
    std::snprintf(silentOnce.command, sizeof silentOnce.command, "INF");
    silentOnce.times = 1;
    line.faults.push_back(silentOnce);
    // Declared ahead of the session, so an early return destroys the session first, while the
    // simulator still runs.
    EmbeddedSimulator simulator;
    if (!simulator.Start(line, 1, options.verbose ? stderr : nullptr, 5000, &error)) {
        std::fprintf(stderr, "kaltry: %s\n", error.c_str());
        return kExitSystem;
    }
    const std::string device = simulator.Paths().front();

    Session session;
    int exit = StartSession(demoOptions, &session, kDemoTimeoutMs);
    if (exit != kExitOk) return exit;
    // Trace times are printed relative to this moment.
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
    // Hooked before the registration, so that the frames of the two probes are recorded too.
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

    // The first failure ends the run, because later steps build on earlier ones: the
    // second-station step expects D100 of station 1 to hold what the first step wrote.
    for (int step = 0; step < kDemoStepCount && demo.failures() == 0; ++step) {
        kDemoSteps[step](demo, session, port, unit1, unit2);
    }

    demo.Section("port statistics (request kind 14)");
    PortStatistics statistics{};
    if (session.Statistics(port, false, &statistics) == 0) PrintStatisticsOf(statistics, stdout, "  ");
    // The session stops first, so its port closes while the simulator still runs. It also ends the
    // trace calls into `demo`, which is destroyed before the session.
    session.Stop();
    simulator.Stop();

    std::printf("\n");
    // A full run counts 1 + 8 + 6 + 16 + 2 = 33 values on both sides. The test for more than zero
    // keeps a run that wrote nothing from passing as 0 equals 0.
    if (demo.failures() == 0 && demo.written() > 0 && demo.matched() == demo.written()) {
        std::printf("demo passed: %d values written, every one read back equal\n", demo.written());
        return kExitOk;
    }
    std::printf("demo FAILED: %d values written, %d read back equal, %d failure(s)\n", demo.written(), demo.matched(),
                demo.failures());
    return kExitDriverError;
}

}  // namespace kaltry::tool
