#include "tool/monitor_options.h"

#include <CLI/CLI.hpp>

#include <cctype>
#include <cstdlib>

#include "cli/help_format.h"
#include "cli/parse_errors.h"
#include "cli/station_list.h"

namespace kaltry::tool {
namespace {

const char kDescription[] =
    "Listen to a tapped line between any host and its controllers and decode it: frames,\n"
    "commands and answers paired, time-outs, retransmissions, bad checksums and ER codes,\n"
    "response times and poll cycles, the last value of every register. It only listens:\n"
    "it never writes to the devices and changes none of their modem lines.";

const char kFooter[] =
    "Taps:\n"
    "  RS-485: one receive-only adapter on A/B sees both directions: --port DEV.\n"
    "  RS-232: one adapter on each TX wire: --port HOST_TX --port CONTROLLER_TX.\n"
    "  The simulator's tap: kaltry sim --pty --tap /tmp/kaltry-tap; then\n"
    "  kaltry monitor --port /tmp/kaltry-tap.\n"
    "  A device that goes away (an adapter unplugged) is waited for while the others\n"
    "  are heard, and opened again when it comes back, perhaps as another ttyUSB:\n"
    "  give its /dev/serial/by-id name or --usb SERIAL. The outage is logged, and\n"
    "  an exchange it cut is counted as cut, not as a time-out.\n"
    "\n"
    "Examples:\n"
    "  kaltry monitor --port /dev/ttyUSB1 --trace\n"
    "  kaltry monitor --port /dev/ttyUSB1 --port /dev/ttyUSB2 --capture line.pcapng\n"
    "  kaltry monitor --usb A10K3B9Z --trace\n"
    "  kaltry monitor --replay line.pcapng --format json\n"
    "\n"
    "Ctrl-C ends a live run: the final table is printed (exit status 0). Exit status:\n"
    "2 usage; 3 a device or the capture file failed.";

bool ReadNumber(const std::string& text, double low, double high, double* value) {
    char* end = nullptr;
    const double result = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !(result >= low) || result > high) return false;
    *value = result;
    return true;
}

}  // namespace

struct MonitorWords {
    std::vector<std::string> ports, usb;
    std::string replay, capture, baud, data, parity, stop, station, command, format, gap, timeout, duration;
    bool trace = false;
};

static void DescribeMonitor(CLI::App& app, MonitorWords* w) {
    app.description(kDescription);
    app.footer(kFooter);
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    cli::UseWrappedHelp(app, 30);
    const std::string where = "Where";
    app.add_option("--port", w->ports,
                   "a tapped device; once for a line whose adapter sees both directions, twice for one adapter "
                   "per direction")
        ->type_name("DEVICE")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->group(where);
    app.add_option("--usb", w->usb,
                   "a tapped USB adapter by its serial number (as kaltry ports lists it), found again under "
                   "whatever device it comes back as; with --port, the --port device comes first")
        ->type_name("SERIAL")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->group(where);
    app.add_option("--replay", w->replay, "decode a capture made with --capture instead of listening")
        ->type_name("FILE")
        ->group(where);
    app.add_option("--capture", w->capture, "also write what is heard to FILE in pcapng, for Wireshark and --replay")
        ->type_name("FILE")
        ->group(where);
    const std::string line = "Line";
    app.add_option("--baud", w->baud, "the line's speed (default 9600)")->type_name("N")->group(line);
    app.add_option("--data", w->data, "data bits (default 8)")->type_name("7|8")->group(line);
    app.add_option("--parity", w->parity, "parity (default none)")->type_name("none|odd|even")->group(line);
    app.add_option("--stop", w->stop, "stop bits (default 1)")->type_name("1|2")->group(line);
    app.add_option("--gap", w->gap, "flag a gap between two characters of a frame longer than MS (default 10)")
        ->type_name("MS")
        ->group(line);
    app.add_option("--timeout", w->timeout,
                   "a command not answered within MS has timed out; set it to the host's response time-out "
                   "(default 1000)")
        ->type_name("MS")
        ->group(line);
    const std::string output = "Output";
    app.add_flag("--trace", w->trace, "every frame, annotated: time, direction, gap, response time")->group(output);
    app.add_option("--station,--stations", w->station, "trace and records of these stations only, e.g. 1-3,8")
        ->type_name("LIST")
        ->group(output);
    app.add_option("--command", w->command, "trace and records of these commands only, e.g. WRD,WWR")
        ->type_name("LIST")
        ->group(output);
    app.add_option("--format", w->format,
                   "table (default: the table at the end, redrawn every second on a terminal), csv or json (one "
                   "record per exchange on standard output, nothing else)")
        ->type_name("table|csv|json")
        ->group(output);
    app.add_option("--duration", w->duration, "stop listening after S seconds")->type_name("S")->group(output);
}

std::string MonitorUsage() {
    CLI::App app{"", "kaltry monitor"};
    MonitorWords words;
    DescribeMonitor(app, &words);
    return app.help();
}

bool ParseMonitorArguments(int argc, char** argv, int first, MonitorOptions* options, std::string* error) {
    CLI::App app{"", "kaltry monitor"};
    MonitorWords w;
    DescribeMonitor(app, &w);
    std::vector<std::string> args;
    for (int i = argc - 1; i > first; --i) args.push_back(argv[i]);
    MonitorOptions result;
    try {
        app.parse(args);
    } catch (const CLI::CallForHelp&) {
        result.help = true;
        result.helpText = app.help();
        *options = result;
        return true;
    } catch (const CLI::ParseError& failure) {
        *error = cli::DescribeParseError(failure, "kaltry monitor");
        return false;
    }
    result.ports = w.ports;
    result.usb = w.usb;
    result.replay = w.replay;
    result.capture = w.capture;
    result.trace = w.trace;
    const size_t devices = result.ports.size() + result.usb.size();
    if (result.replay.empty() == (devices == 0)) {
        *error = result.replay.empty() ? "give the tapped device(s) with --port, or a capture with --replay"
                                       : "--replay reads a capture: give it without --port or --usb";
        return false;
    }
    if (devices > 2) {
        *error = "at most two --port (or --usb): one adapter per direction";
        return false;
    }
    if (!result.replay.empty() && !result.capture.empty()) {
        *error = "--capture writes what the devices carry; with --replay there is nothing new to write";
        return false;
    }
    double number = 0;
    if (!w.baud.empty()) {
        if (!ReadNumber(w.baud, 1, 4000000, &number)) {
            *error = "--baud takes a speed such as 9600, not '" + w.baud + "'";
            return false;
        }
        result.baud = static_cast<uint32_t>(number);
    }
    if (!w.data.empty()) {
        if (w.data != "7" && w.data != "8") {
            *error = "--data takes 7 or 8, not '" + w.data + "'";
            return false;
        }
        result.dataBits = w.data == "7" ? 7 : 8;
    }
    if (!w.parity.empty()) {
        const std::string& p = w.parity;
        if (p == "none" || p == "n") {
            result.parity = 'n';
        } else if (p == "odd" || p == "o") {
            result.parity = 'o';
        } else if (p == "even" || p == "e") {
            result.parity = 'e';
        } else {
            *error = "--parity takes none, odd or even, not '" + p + "'";
            return false;
        }
    }
    if (!w.stop.empty()) {
        if (w.stop != "1" && w.stop != "2") {
            *error = "--stop takes 1 or 2, not '" + w.stop + "'";
            return false;
        }
        result.stopBits = w.stop == "2" ? 2 : 1;
    }
    if (!w.gap.empty() && !ReadNumber(w.gap, 0, 3600000, &result.gapMs)) {
        *error = "--gap takes milliseconds such as 10 or 2.5, not '" + w.gap + "'";
        return false;
    }
    if (!w.timeout.empty() && (!ReadNumber(w.timeout, 0.001, 3600000, &result.timeoutMs))) {
        *error = "--timeout takes milliseconds such as 1000, not '" + w.timeout + "'";
        return false;
    }
    if (!w.duration.empty() && (!ReadNumber(w.duration, 0.001, 1e7, &result.durationSeconds))) {
        *error = "--duration takes seconds such as 10 or 2.5, not '" + w.duration + "'";
        return false;
    }
    if (!w.station.empty()) {
        std::string why;
        if (!cli::ParseStationList(w.station, &result.stations, &why)) {
            *error = "--station '" + w.station + "': " + why;
            return false;
        }
    }
    if (!w.command.empty()) {
        size_t at = 0;
        while (at <= w.command.size()) {
            size_t comma = w.command.find(',', at);
            if (comma == std::string::npos) comma = w.command.size();
            std::string name = w.command.substr(at, comma - at);
            for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            if (name.size() != 3) {
                *error = "--command takes three-letter commands such as WRD,WWR, not '" + w.command + "'";
                return false;
            }
            result.commands.push_back(name);
            at = comma + 1;
        }
    }
    if (!w.format.empty()) {
        if (w.format == "table") {
            result.format = OutputFormat::kTable;
        } else if (w.format == "csv") {
            result.format = OutputFormat::kCsv;
        } else if (w.format == "json") {
            result.format = OutputFormat::kJson;
        } else {
            *error = "--format takes table, csv or json, not '" + w.format + "'";
            return false;
        }
    }
    *options = result;
    return true;
}

}  // namespace kaltry::tool
