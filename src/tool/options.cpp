#include "tool/options.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "hostemu/line_settings.h"

#ifndef KALTRY_BUILD_LIBRARY
#define KALTRY_BUILD_LIBRARY ""
#endif

namespace kaltry::tool {
namespace {

const char kUsage[] =
    "usage: kaltry [COMMAND] [options] [arguments]\n"
    "\n"
    "Commissioning and diagnosis of Kaltry controllers on serial lines, through the\n"
    "driver library (libkaltry.so) loaded as a SCADA host loads it.\n"
    "\n"
    "Commands:\n"
    "  demo                         (the default) a short session against the built-in\n"
    "                               simulated controller on a pseudo-terminal\n"
    "  read  REG COUNT              read words (D100 4) or bits (I20 16)\n"
    "  write REG VALUE...           write words (D100 1 2 0x00FF) or bits (I20 1 0 1)\n"
    "  info                         the controller's information text\n"
    "  scan  REG COUNT [REG COUNT...]\n"
    "                               read a list of registers again and again, with a live\n"
    "                               table of values, ages and errors; REG may name its\n"
    "                               station first (2:D100)\n"
    "  stats                        register the stations and show the port statistics\n"
    "  sim   [simulator options]    run the controller simulator (kaltry sim --help)\n"
    "  help                         this text\n"
    "\n"
    "Line and driver:\n"
    "  --port DEVICE        serial device or pseudo-terminal, e.g. /dev/ttyUSB0\n"
    "  --station N[,N...]   station address(es), 0 to 255 (default 1)\n"
    "  --baud N             1200 2400 4800 9600 19200 38400 57600 115200 (default 9600)\n"
    "  --data 7|8  --parity none|odd|even  --stop 1|2   (default 8, none, 1)\n"
    "  --timeout MS         the driver's response time-out (default the driver's, 1000)\n"
    "  --retries N          retransmissions of an unanswered frame (default 2)\n"
    "  --ini FILE           driver parameters, section [Kaltry] (InitType, MaxBits,\n"
    "                       InitUnitAddress, ExtraDebug)\n"
    "  --library PATH       the driver library (also $KALTRY_LIBRARY; default: beside\n"
    "                       this program, then the build it came from)\n"
    "Output:\n"
    "  --trace              every frame, annotated, with its bytes in hexadecimal\n"
    "  --stats              the port statistics at the end\n"
    "  --clear              stats: restart the counters after reading them\n"
    "  -v, --verbose        more detail (demo: the simulator's log)\n"
    "Scan:\n"
    "  --count N            stop after N cycles\n"
    "  --duration S         stop after S seconds\n"
    "  --interval MS        pause between cycles (default 500)\n"
    "\n"
    "Examples:\n"
    "  kaltry read  --port /dev/ttyUSB0 --station 1 D100 4\n"
    "  kaltry write --port /dev/ttyUSB0 --station 1 D100 1 2 3\n"
    "  kaltry scan  --port /dev/ttyUSB0 --station 1,2 D100 4 I20 16 --count 10\n"
    "  kaltry sim --pty --stations 1,2 --link /tmp/kaltry-line\n"
    "\n"
    "Exit status: 0 success; 1 the controller or the driver reported an error (or a\n"
    "value read back differs in the demo); 2 usage; 3 the library, the device or the\n"
    "system failed.\n";

bool ReadLong(const char* text, long low, long high, long* value) {
    if (text == nullptr || *text == '\0') return false;
    errno = 0;
    char* end = nullptr;
    long result = std::strtol(text, &end, 10);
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
        long station = 0;
        if (!ReadLong(text.substr(start, comma - start).c_str(), 0, 255, &station)) return false;
        result.push_back(static_cast<int>(station));
        start = comma + 1;
    }
    *stations = result;
    return !result.empty();
}

bool Exists(const std::string& path) { return !path.empty() && ::access(path.c_str(), R_OK) == 0; }

std::string ProgramFolder() {
    char path[PATH_MAX];
    ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return "";
    path[length] = '\0';
    char* slash = std::strrchr(path, '/');
    if (slash == nullptr) return "";
    *slash = '\0';
    return path;
}

}  // namespace

const char* ToolUsage() { return kUsage; }

bool ParseToolArguments(int argc, char** argv, ToolOptions* options, int* simulatorArgument, std::string* error) {
    ToolOptions result;
    bool commandSeen = false;
    *simulatorArgument = 0;
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        auto value = [&](const char** out) {
            if (i + 1 >= argc) {
                *error = word + " needs a value";
                return false;
            }
            *out = argv[++i];
            return true;
        };
        const char* text = nullptr;
        long number = 0;
        if (word.size() < 2 || word[0] != '-' || (word[1] >= '0' && word[1] <= '9')) {
            // A command, an argument, or a negative value.
            if (!commandSeen) {
                result.command = word;
                commandSeen = true;
                if (word == "sim") {
                    *simulatorArgument = i;
                    break;
                }
            } else {
                result.arguments.push_back(word);
            }
        } else if (word == "-h" || word == "--help") {
            result.help = true;
        } else if (word == "-v" || word == "--verbose") {
            result.verbose = true;
        } else if (word == "--trace") {
            result.trace = true;
        } else if (word == "--stats") {
            result.stats = true;
        } else if (word == "--clear") {
            result.clear = true;
        } else if (word == "--port") {
            if (!value(&text)) return false;
            result.port = text;
        } else if (word == "--station" || word == "--stations") {
            if (!value(&text)) return false;
            if (!ReadStations(text, &result.stations)) {
                *error = word + " takes station addresses from 0 to 255, separated by commas, not '" + text + "'";
                return false;
            }
        } else if (word == "--library") {
            if (!value(&text)) return false;
            result.library = text;
        } else if (word == "--ini") {
            if (!value(&text)) return false;
            result.ini = text;
        } else if (word == "--baud") {
            if (!value(&text)) return false;
            if (!ReadLong(text, 1, 4000000, &number)) {
                *error = std::string("--baud takes a speed such as 9600, not '") + text + "'";
                return false;
            }
            result.baud = static_cast<uint32_t>(number);
        } else if (word == "--data") {
            if (!value(&text)) return false;
            if (!ReadLong(text, 7, 8, &number)) {
                *error = std::string("--data takes 7 or 8, not '") + text + "'";
                return false;
            }
            result.dataBits = static_cast<int>(number);
        } else if (word == "--parity") {
            if (!value(&text)) return false;
            std::string parity = text;
            if (parity == "none" || parity == "n") {
                result.parity = 'n';
            } else if (parity == "odd" || parity == "o") {
                result.parity = 'o';
            } else if (parity == "even" || parity == "e") {
                result.parity = 'e';
            } else {
                *error = "--parity takes none, odd or even, not '" + parity + "'";
                return false;
            }
        } else if (word == "--stop") {
            if (!value(&text)) return false;
            if (!ReadLong(text, 1, 2, &number)) {
                *error = std::string("--stop takes 1 or 2, not '") + text + "'";
                return false;
            }
            result.stopBits = static_cast<int>(number);
        } else if (word == "--timeout") {
            if (!value(&text)) return false;
            if (!ReadLong(text, 1, 32767, &number)) {
                *error = std::string("--timeout takes milliseconds from 1 to 32767, not '") + text + "'";
                return false;
            }
            result.timeoutMs = static_cast<int>(number);
        } else if (word == "--retries") {
            if (!value(&text)) return false;
            if (!ReadLong(text, 0, 127, &number)) {
                *error = std::string("--retries takes a number from 0 to 127, not '") + text + "'";
                return false;
            }
            result.retries = static_cast<int>(number);
        } else if (word == "--count") {
            if (!value(&text)) return false;
            if (!ReadLong(text, 1, 100000000, &number)) {
                *error = std::string("--count takes a number of cycles, not '") + text + "'";
                return false;
            }
            result.count = static_cast<int>(number);
        } else if (word == "--duration") {
            if (!value(&text)) return false;
            char* end = nullptr;
            double seconds = std::strtod(text, &end);
            if (*text == '\0' || *end != '\0' || !(seconds > 0.0) || seconds > 1e7) {
                *error = std::string("--duration takes seconds such as 10 or 2.5, not '") + text + "'";
                return false;
            }
            result.durationSeconds = seconds;
        } else if (word == "--interval") {
            if (!value(&text)) return false;
            if (!ReadLong(text, 0, 3600000, &number)) {
                *error = std::string("--interval takes milliseconds, not '") + text + "'";
                return false;
            }
            result.intervalMs = static_cast<int>(number);
        } else {
            *error = "unknown option '" + word + "' (kaltry --help lists them)";
            return false;
        }
    }
    if (result.stations.empty()) result.stations.push_back(1);
    *options = result;
    return true;
}

bool LineSettingsWord(const ToolOptions& options, uint16_t* word, std::string* error) {
    hostemu::LineSettings settings = {options.baud, static_cast<uint8_t>(options.dataBits),
                                      options.parity == 'o'   ? hostemu::LineParity::kOdd
                                      : options.parity == 'e' ? hostemu::LineParity::kEven
                                                              : hostemu::LineParity::kNone,
                                      static_cast<uint8_t>(options.stopBits)};
    int32_t encoded = hostemu::EncodeLineSettings(settings);
    if (encoded < 0) {
        *error = "--baud " + std::to_string(options.baud) +
                 " is not one of 1200 2400 4800 9600 19200 38400 57600 115200";
        return false;
    }
    *word = static_cast<uint16_t>(encoded);
    return true;
}

std::string FindDriverLibrary(const ToolOptions& options, std::string* tried) {
    std::vector<std::string> places;
    if (!options.library.empty()) {
        places.push_back(options.library);
    } else {
        const char* variable = std::getenv("KALTRY_LIBRARY");
        if (variable != nullptr && *variable != '\0') {
            places.push_back(variable);
        } else {
            std::string folder = ProgramFolder();
            if (!folder.empty()) {
                places.push_back(folder + "/libkaltry.so");
                places.push_back(folder + "/../driver/libkaltry.so");
            }
            places.push_back(KALTRY_BUILD_LIBRARY);
        }
    }
    tried->clear();
    for (const std::string& place : places) {
        if (place.empty()) continue;
        if (Exists(place)) return place;
        if (!tried->empty()) *tried += ", ";
        *tried += place;
    }
    return "";
}

}  // namespace kaltry::tool
