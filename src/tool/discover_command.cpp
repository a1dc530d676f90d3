// discover: which controllers are on a line, and at what speed and
// framing. Every station of the list is asked for its information text at
// each setting in turn, on the line directly (tool/station_probe.h), with
// short waits that follow what the line shows: the first answer's
// turnaround shortens the wait for the rest, a late answer (the station
// before answering while the next is asked) lengthens it again. The first
// setting at which stations answer ends the search; --bauds, --data and
// --parity narrow it. A progress bar on a terminal; Ctrl-C stops with what
// was found.
#include <atomic>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "hostemu/line_settings.h"
#include "tool/block_plan.h"
#include "tool/commands.h"
#include "tool/connection.h"
#include "tool/line_finder.h"
#include "tool/line_kind.h"
#include "tool/line_lock.h"
#include "tool/station_probe.h"
#include "tool/status_names.h"
#include "tool/stop_signals.h"
#include "tool/terminal.h"

namespace kaltry::tool {
namespace {

const uint32_t kCommonBauds[] = {9600, 19200, 38400, 57600, 115200, 4800, 2400, 1200};
constexpr int kDefaultWaitMs = 50;  // for the first character of an answer, before any answered

struct Framing {
    int dataBits;
    char parity;
    int stopBits;
};
const Framing kCommonFramings[] = {{8, 'n', 1}, {8, 'e', 1}, {8, 'o', 1}, {7, 'e', 1}, {7, 'o', 1}};

struct Setting {
    uint32_t baud;
    Framing framing;
};

std::string Name(const Setting& setting) {
    char parity = static_cast<char>(setting.framing.parity - 'a' + 'A');
    return std::to_string(setting.baud) + " " + std::to_string(setting.framing.dataBits) + parity +
           std::to_string(setting.framing.stopBits);
}

std::vector<Setting> SettingsToTry(const ToolOptions& options) {
    std::vector<uint32_t> bauds = options.bauds;
    if (bauds.empty() && options.baudGiven) bauds.push_back(options.baud);
    if (bauds.empty()) bauds.assign(std::begin(kCommonBauds), std::end(kCommonBauds));
    std::vector<Framing> framings;
    if (options.framingGiven) {
        framings.push_back(Framing{options.dataBits, options.parity, options.stopBits});
    } else {
        framings.assign(std::begin(kCommonFramings), std::end(kCommonFramings));
        for (Framing& framing : framings) framing.stopBits = options.stopBits;
    }
    std::vector<Setting> settings;
    for (const Framing& framing : framings) {
        for (uint32_t baud : bauds) settings.push_back(Setting{baud, framing});
    }
    return settings;
}

void DrawProgress(int done, int total, const std::string& setting, int station, int found) {
    const int width = 30;
    int filled = total > 0 ? done * width / total : width;
    std::string bar(static_cast<size_t>(filled), '#');
    bar.resize(width, '.');
    std::fprintf(stderr, "\r[%s] %3d%%  %-12s station %3d  found %d ", bar.c_str(),
                 total > 0 ? done * 100 / total : 100, setting.c_str(), station, found);
    std::fflush(stderr);
}

void ClearProgress() {
    std::fprintf(stderr, "\r%-78s\r", "");
    std::fflush(stderr);
}

struct Found {
    int station;
    std::string text;
};

}  // namespace

int RunDiscover(const ToolOptions& given) {
    ToolOptions options = given;
    if (!options.arguments.empty()) {
        std::fprintf(stderr, "kaltry: discover takes no arguments (kaltry discover --help)\n");
        return kExitUsage;
    }
    std::string error;
    if (options.port.empty() && !options.usb.empty() && !FindUsbAdapter(options.usb, &options.port, &error)) {
        std::fprintf(stderr, "kaltry: --usb %s: %s\n", options.usb.c_str(), error.c_str());
        return kExitSystem;
    }
    if (options.port.empty()) {
        std::fprintf(stderr, "kaltry: discover needs the line: --port DEVICE (e.g. --port %s)\n", ExampleLineName());
        return kExitUsage;
    }
    std::vector<int> stations = options.stations;
    if (!options.stationsGiven) {
        stations.clear();
        for (int station = 0; station <= 255; ++station) stations.push_back(station);
    }
    const int longestWait = options.timeoutMs > 0 ? options.timeoutMs : kDefaultWaitMs;
    std::vector<Setting> settings = SettingsToTry(options);
    for (const Setting& setting : settings) {
        ToolOptions line = options;
        line.baud = setting.baud;
        uint16_t word = 0;
        if (!LineSettingsWord(line, &word, &error)) {
            std::fprintf(stderr, "kaltry: %s\n", error.c_str());
            return kExitUsage;
        }
    }
    if (!RegisterLineChannelKind(&error)) {
        std::fprintf(stderr, "kaltry: %s\n", error.c_str());
        return kExitSystem;
    }
    // The lock keeps another kaltry off the line for the whole search; the
    // terminal's exclusive mode would refuse our own opens at the next setting.
    LineLock lock;
    if (lock.Take(options.port, &error) == LineLock::Outcome::kBusy) {
        std::fprintf(stderr, "kaltry: %s\n", error.c_str());
        return kExitSystem;
    }
    std::atomic<bool> stop{false};
    StopSignals signals([&stop] { stop = true; });
    const bool progress = ErrorsAreTerminal();
    const int total = static_cast<int>(settings.size() * stations.size());
    int done = 0;
    int exit = kExitDriverError;
    std::string foundAt;
    std::string noisy;  // the settings at which garbled answers came
    std::vector<Found> found;
    for (const Setting& setting : settings) {
        if (stop) break;
        ToolOptions line = options;
        line.baud = setting.baud;
        line.dataBits = setting.framing.dataBits;
        line.parity = setting.framing.parity;
        line.stopBits = setting.framing.stopBits;
        uint16_t word = 0;
        LineSettingsWord(line, &word, &error);
        int bits = 1 + line.dataBits + (line.parity != 'n' ? 1 : 0) + line.stopBits;
        ProbeLine probe;
        int16_t status = OpenProbeLine(options.port, word, setting.baud, bits, &probe);
        if (status != 0) {
            if (progress) ClearProgress();
            std::fprintf(stderr, "kaltry: cannot open the line %s at %s: %s\n", options.port.c_str(),
                         Name(setting).c_str(), DescribeOpenStatus(status).c_str());
            lock.Release();
            return kExitSystem;
        }
        if (options.verbose) std::fprintf(stderr, "kaltry: trying %s\n", Name(setting).c_str());
        int wait = longestWait;
        int slowest = -1;
        int noise = 0;
        std::set<int> answered;
        for (int station : stations) {
            if (stop) break;
            if (progress) DrawProgress(done, total, Name(setting), station, static_cast<int>(found.size()));
            ProbeOutcome outcome = ProbeStation(probe, station, wait);
            ++done;
            if (outcome.result == ProbeResult::kFailed) {
                if (progress) ClearProgress();
                std::fprintf(stderr, "kaltry: the line %s failed while station %d was asked (the device went away?)\n",
                             options.port.c_str(), station);
                CloseProbeLine(&probe);
                lock.Release();
                return kExitSystem;
            }
            if (outcome.result == ProbeResult::kNoise) ++noise;
            if (outcome.result != ProbeResult::kAnswer && outcome.result != ProbeResult::kError) continue;
            wait = NextProbeWait(wait, longestWait, station, outcome, &slowest);
            if (!answered.insert(outcome.station).second) continue;
            found.push_back(Found{outcome.station, outcome.result == ProbeResult::kAnswer
                                                       ? outcome.text
                                                       : "(answers, but refuses the information request)"});
            if (progress) ClearProgress();
            std::printf("station %d at %s: %s\n", outcome.station, Name(setting).c_str(), found.back().text.c_str());
            std::fflush(stdout);
        }
        CloseProbeLine(&probe);
        if (noise > 0) noisy += (noisy.empty() ? "" : ", ") + Name(setting);
        if (options.verbose && noise > 0)
            std::fprintf(stderr, "kaltry: %d garbled answers at %s: something talks at another setting\n", noise,
                         Name(setting).c_str());
        if (!found.empty()) {
            foundAt = Name(setting);
            exit = kExitOk;
            break;
        }
    }
    if (progress) ClearProgress();
    lock.Release();
    if (!found.empty()) {
        std::string list;
        for (const Found& entry : found) list += (list.empty() ? "" : ",") + std::to_string(entry.station);
        std::printf("found %zu station(s) at %s on %s: --station %s\n", found.size(), foundAt.c_str(),
                    options.port.c_str(), list.c_str());
    } else if (!stop) {
        std::fprintf(stderr,
                     "kaltry: no station answered on %s at any of the %zu settings tried;\n"
                     "        check the wiring (and --rs485 for a 2-wire bus) and that the controllers are on\n",
                     options.port.c_str(), settings.size());
        if (!noisy.empty()) {
            std::fprintf(stderr,
                         "        garbled answers came at %s: something talks on the line at a setting not tried, "
                         "or two devices answer at once\n",
                         noisy.c_str());
        }
    }
    if (stop) {
        std::fprintf(stderr, "kaltry: stopped after %d of %d tries\n", done, total);
        return kExitInterrupted;
    }
    return exit;
}

}  // namespace kaltry::tool
