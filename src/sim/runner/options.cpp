// The command line of the simulator program.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sim/runner/run.h"
#include "sim/runner/tty.h"

namespace kaltry::sim {

namespace {

const char kUsage[] =
    "usage: kaltry-sim [--pty | --device PATH] [options]\n"
    "\n"
    "A controller simulator: one or more stations on a serial line that answer\n"
    "the driver's commands (BRD, WRD, BWR, WWR, WRR, WRW, INF) at a paced baud rate.\n"
    "\n"
    "Where:\n"
    "  --pty               create a pseudo-terminal (the default without --device)\n"
    "  --lines N           create N pseudo-terminals, each its own line (default 1)\n"
    "  --device PATH       use an existing serial device, 8 data bits, no parity,\n"
    "                      1 stop bit (repeatable: one line each)\n"
    "  --link PATH         make PATH a symbolic link to a pseudo-terminal\n"
    "                      (repeatable: the first for the first line, ...)\n"
    "Line:\n"
    "  --baud N            line speed, 10 bits a character (default 9600);\n"
    "                      0 sends each answer at once (pseudo-terminals only)\n"
    "  --turnaround MS     from a command's last character to the answer (default 5)\n"
    "  --stations LIST     station addresses on each line, e.g. 1,2,10 (default 1)\n"
    "  --info TEXT         information text of every station\n"
    "  --pattern           start with word n = n + 0x100 * station and every third bit\n"
    "                      set instead of zeros\n"
    "Faults:\n"
    "  --fault RULE        add a fault (repeatable), RULE is key=value,...:\n"
    "                        kind=silence|checksum|error|pieces|stray|fewer|more|noise\n"
    "                        station=N|any  command=WRD  after=N  every=N\n"
    "                        probability=P  times=N  code=HH (error)\n"
    "                        pieces=N gap=MS (pieces)  char=C|0xHH (stray)\n"
    "                        period=MS length=N (noise)\n"
    "                      e.g. --fault station=1,kind=silence,every=3\n"
    "  --seed N            seed for random faults and noise (default 1)\n"
    "Output:\n"
    "  -v, --verbose       log every frame and answer on stderr\n"
    "  -h, --help          this text\n"
    "\n"
    "Once every line is ready, standard output lists the path of each line (the\n"
    "pseudo-terminal's slave, or the device), one a line, in line order. SIGINT or\n"
    "SIGTERM stops the simulator. Exit status: 0 stopped, 2 bad options,\n"
    "3 device or system error.\n";

bool ReadNumber(const std::string& text, long low, long high, long* value) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const long result = std::strtol(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || result < low || result > high) return false;
    *value = result;
    return true;
}

bool ReadStations(const std::string& text, std::vector<int>* stations) {
    std::vector<int> result;
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        long address = 0;
        if (!ReadNumber(text.substr(start, comma - start), 0, kStationAddressLimit, &address)) return false;
        for (int known : result) {
            if (known == address) return false;
        }
        result.push_back(static_cast<int>(address));
        start = comma + 1;
    }
    *stations = result;
    return true;
}

}  // namespace

const char* SimulatorUsage() { return kUsage; }

bool ParseSimulatorArguments(int argc, char** argv, RunOptions* options, bool* help, std::string* error) {
    RunOptions result = *options;
    bool pty = false;
    int lines = 0;
    *help = false;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        auto value = [&](std::string* out) {
            if (i + 1 >= argc) {
                *error = option + " needs a value";
                return false;
            }
            *out = argv[++i];
            return true;
        };
        std::string text;
        long number = 0;
        if (option == "-h" || option == "--help") {
            *help = true;
            return true;
        } else if (option == "-v" || option == "--verbose") {
            result.verbose = true;
        } else if (option == "--pty") {
            pty = true;
        } else if (option == "--pattern") {
            result.line.pattern = true;
        } else if (option == "--lines") {
            if (!value(&text)) return false;
            if (!ReadNumber(text, 1, 256, &number)) {
                *error = "--lines takes a number from 1 to 256, not '" + text + "'";
                return false;
            }
            lines = static_cast<int>(number);
        } else if (option == "--device") {
            if (!value(&text)) return false;
            result.devices.push_back(text);
        } else if (option == "--link") {
            if (!value(&text)) return false;
            result.links.push_back(text);
        } else if (option == "--baud") {
            if (!value(&text)) return false;
            if (!ReadNumber(text, 0, 4000000, &number)) {
                *error = "--baud takes a speed such as 9600, not '" + text + "'";
                return false;
            }
            result.line.baud = static_cast<uint32_t>(number);
        } else if (option == "--turnaround") {
            if (!value(&text)) return false;
            char* end = nullptr;
            const double ms = std::strtod(text.c_str(), &end);
            if (text.empty() || *end != '\0' || !(ms >= 0.0) || ms > 60000.0) {
                *error = "--turnaround takes milliseconds such as 5 or 2.5, not '" + text + "'";
                return false;
            }
            result.line.turnaround = static_cast<Micros>(std::llround(ms * 1000.0));
        } else if (option == "--stations") {
            if (!value(&text)) return false;
            if (!ReadStations(text, &result.line.stations)) {
                *error = "--stations takes distinct addresses from 0 to 255 separated by commas, not '" + text + "'";
                return false;
            }
        } else if (option == "--info") {
            if (!value(&text)) return false;
            Station probe{};
            if (!SetInfo(probe, text.c_str())) {
                *error = "--info takes a text of at most " + std::to_string(kInfoLimit) + " characters";
                return false;
            }
            result.line.info = text;
        } else if (option == "--seed") {
            if (!value(&text)) return false;
            errno = 0;
            char* end = nullptr;
            const unsigned long long seed = std::strtoull(text.c_str(), &end, 0);
            if (text.empty() || *end != '\0' || errno != 0) {
                *error = "--seed takes a number, not '" + text + "'";
                return false;
            }
            result.line.seed = seed;
        } else if (option == "--fault") {
            if (!value(&text)) return false;
            FaultRule rule;
            std::string why;
            if (!ParseFaultText(text, &rule, &why)) {
                *error = "--fault " + text + ": " + why;
                return false;
            }
            result.line.faults.push_back(rule);
        } else {
            *error = "unknown option '" + option + "'";
            return false;
        }
    }
    if ((pty || lines > 0) || result.devices.empty()) result.ptyCount = lines > 0 ? lines : 1;
    if (static_cast<int>(result.links.size()) > result.ptyCount) {
        *error = "more --link options than pseudo-terminals";
        return false;
    }
    for (const std::string& device : result.devices) {
        if (!IsStandardBaud(result.line.baud)) {
            *error = "--baud " + std::to_string(result.line.baud) + " is not a speed " + device + " supports";
            return false;
        }
    }
    *options = result;
    return true;
}

}  // namespace kaltry::sim
