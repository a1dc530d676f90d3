// The command line of the simulator program.
#include <CLI/CLI.hpp>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

#include "cli/help_format.h"
#include "cli/parse_errors.h"
#include "cli/station_list.h"
#include "sim/runner/run.h"
#include "sim/runner/tty.h"

namespace kaltry::sim {

namespace {

const char kDescription[] =
    "A controller simulator: one or more stations on a serial line that answer\n"
    "the driver's commands (BRD, WRD, BWR, WWR, WRR, WRW, INF) at a paced baud rate.\n";

// Help text only: nothing parses it. The fault keys, the station range and the exit statuses are
// written out by hand here, so a change in ParseFaultText, in cli::ParseStationList or in the
// kExit values has to be repeated in this text.
const char kFooter[] =
    "Fault RULE is key=value,...:\n"
    "  kind=silence|checksum|error|pieces|stray|fewer|more|noise\n"
    "  station=N|any  command=WRD  after=N  every=N  probability=P  times=N\n"
    "  code=HH (error)  pieces=N gap=MS (pieces)  char=C|0xHH (stray)\n"
    "  period=MS length=N (noise)\n"
    "  e.g. --fault station=1,kind=silence,every=3\n"
    "\n"
    "Stations are numbers from 0 to 255, decimal or 0x hexadecimal, with ranges:\n"
    "--stations 1-4,0x10.\n"
    "\n"
    "Once every line is ready, standard output lists the path of each line (the\n"
    "pseudo-terminal's slave, or the device), one a line, in line order. SIGINT or\n"
    "SIGTERM stops the simulator. Exit status: 0 stopped, 2 bad options,\n"
    "3 device or system error.\n";

// What the parser collects as text; checked and converted afterwards, so
// that every mistake is named in the same words.
struct Words {
    bool pty = false;
    // Empty means not given, here and in the other text fields: Convert then skips the check and
    // keeps what the caller's RunOptions already holds.
    std::string lines;
    // One line each, in the order given; OpenPort numbers them before the pseudo-terminals.
    std::vector<std::string> devices;
    std::vector<std::string> links;
    std::string baud;
    std::string turnaround;
    std::string lineFifo;
    std::string stations;
    std::string info;
    bool pattern = false;
    bool commandTime = false;
    // Unparsed rule texts, one for each --fault; Convert hands them to ParseFaultText one by one.
    std::vector<std::string> faults;
    std::string seed;
    bool verbose = false;
    std::string answerTimes;
    std::string tap;
    std::string tapCommands;
    std::string tapAnswers;
    bool echo = false;
    bool strictBaud = false;
};

// Windows has COM ports and no pseudo-terminals: the options that make
// them stay out of its help (and are refused when given).
#if defined(_WIN32)
const char kPtyGroup[] = "";
#else
// The same heading that --device is given in Describe, so the help lists both kinds of line
// together; renaming only one of the two would split the group.
const char kPtyGroup[] = "Where";
#endif

// Binds every option to a field of `words`. The parser keeps references to these fields and fills
// them during parse(), so `words` has to stay alive until parsing is over. SimulatorUsage and
// ParseSimulatorArguments both build their parser here, which keeps the help and the accepted
// options the same.
void Describe(CLI::App& app, Words* words) {
    app.description(kDescription);
    app.footer(kFooter);
    // Options copy these defaults when they are added, so this comes before the first add_option.
    // Giving a single-valued option twice is then an error instead of one value silently winning;
    // the repeatable options override it with TakeAll.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    cli::UseWrappedHelp(app, 26);
    app.add_flag("--pty", words->pty, "create a pseudo-terminal (the default without --device)")->group(kPtyGroup);
    app.add_option("--lines", words->lines, "create N pseudo-terminals, each its own line (default 1)")
        ->type_name("N")
        ->group(kPtyGroup);
    app.add_option("--device", words->devices,
                   "use an existing serial device, 8 data bits, no parity, 1 stop bit (repeatable: one line each)")
        ->type_name("PATH")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->group("Where");
    app.add_option("--link", words->links,
                   "make PATH a symbolic link to a pseudo-terminal (repeatable: the first for the first line, ...)")
        ->type_name("PATH")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->group(kPtyGroup);
    app.add_option("--baud", words->baud,
                   "line speed, 10 bits a character (default 9600); 0 sends each answer at once (pseudo-terminals "
                   "only)")
        ->type_name("N")
        ->group("Line");
    app.add_option("--turnaround", words->turnaround, "from a command's last character to the answer (default 5)")
        ->type_name("MS")
        ->group("Line");
    // The upper bound is spelled out as 64 in this help, while Convert checks against kChunkLimit;
    // the two have to change together.
    app.add_option("--line-fifo", words->lineFifo,
                   "hand each answer over in chunks of up to N characters (1 to 64), as a receiving UART with an "
                   "N-character FIFO would: each chunk when the line has carried its last character (default 1: "
                   "each character on its own)")
        ->type_name("N")
        ->group("Line");
    app.add_flag("--echo", words->echo,
                 "send every character the host writes straight back, as a 2-wire RS-485 bus (or an adapter "
                 "that echoes) does")
        ->group("Line");
    app.add_flag("--strict-baud", words->strictBaud,
                 "pseudo-terminals: ignore what the host sends while its side is set to another speed than --baud, "
                 "as a controller at another speed hears only noise")
        ->group("Line");
    app.add_flag("--command-time", words->commandTime,
                 "count each command's own time on the line: it has arrived when the line at --baud would have "
                 "carried it, then the turnaround starts (a pseudo-terminal hands a command over at once)")
        ->group("Line");
    app.add_option("--stations", words->stations, "station addresses on each line, e.g. 1,2,10 or 1-4 (default 1)")
        ->type_name("LIST")
        ->group("Line");
    app.add_option("--info", words->info, "information text of every station")->type_name("TEXT")->group("Line");
    app.add_flag("--pattern", words->pattern,
                 "start with word n = n + 0x100 * station and every third bit set instead of zeros")
        ->group("Line");
    app.add_option("--fault", words->faults, "add a fault (repeatable), RULE below")
        ->type_name("RULE")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->group("Faults");
    app.add_option("--seed", words->seed, "seed for random faults and noise (default 1)")
        ->type_name("N")
        ->group("Faults");
    app.add_flag("-v,--verbose", words->verbose, "log every frame and answer on stderr")->group("Output");
    app.add_option("--answer-times", words->answerTimes,
                   "write a line \"LINE MICROSECONDS\" to PATH for each answer: when its last character (CR) "
                   "was written, on the system's monotonic clock (for latency measurements)")
        ->type_name("PATH")
        ->group("Output");
    app.add_option("--tap", words->tap,
                   "make PATH a symbolic link to a new pseudo-terminal that carries a copy of everything the host and "
                   "the stations of the first line write, as a receive-only adapter on an RS-485 pair sees it "
                   "(for kaltry monitor)")
        ->type_name("PATH")
        ->group("Tap");
    app.add_option("--tap-commands", words->tapCommands,
                   "the same for what the host writes only (an adapter on the host's TX wire of an RS-232 line)")
        ->type_name("PATH")
        ->group("Tap");
    app.add_option("--tap-answers", words->tapAnswers,
                   "the same for what the stations write only (an adapter on the controller's TX wire)")
        ->type_name("PATH")
        ->group("Tap");
}

// Reads the whole text as one integer within [low, high]; `*value` is written only on success.
// Base 0 lets the prefix choose the base: "16" and "0x10" both give 16, but "010" is octal and
// gives 8. Text left over after the digits is refused, so "96x" fails at the x.
bool ReadNumber(const std::string& text, long low, long high, long* value) {
    if (text.empty()) return false;
    // strtol sets errno on overflow but does not clear it on success, so an old error would
    // otherwise refuse a good number.
    errno = 0;
    char* end = nullptr;
    const long result = std::strtol(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || result < low || result > high) return false;
    *value = result;
    return true;
}

// Checks the texts and turns them into run options. It works on a copy and stores it only at the
// end, so `*options` is unchanged when a mistake is found. The first mistake ends the conversion
// with its message in `*error`. The checks of links and device speeds come last because they need
// the final counts and baud rate.
bool Convert(const Words& words, RunOptions* options, std::string* error) {
    RunOptions result = *options;
    long number = 0;
    int lines = 0;
    if (!words.lines.empty()) {
        if (!ReadNumber(words.lines, 1, 256, &number)) {
            *error = "--lines takes a number from 1 to 256, not '" + words.lines + "'";
            return false;
        }
        lines = static_cast<int>(number);
    }
    // Added after whatever the caller's options already list, so line numbers follow the combined
    // order.
    result.devices.insert(result.devices.end(), words.devices.begin(), words.devices.end());
    result.links.insert(result.links.end(), words.links.begin(), words.links.end());
    if (!words.baud.empty()) {
        if (!ReadNumber(words.baud, 0, 4000000, &number)) {
            *error = "--baud takes a speed such as 9600, not '" + words.baud + "'";
            return false;
        }
        result.line.baud = static_cast<uint32_t>(number);
    }
    // The empty text has to be kept from strtod: it would convert nothing, leave `end` on the
    // terminator and pass as 0 ms.
    if (!words.turnaround.empty()) {
        char* end = nullptr;
        const double ms = std::strtod(words.turnaround.c_str(), &end);
        // Written as !(ms >= 0.0) so that "nan", which strtod accepts, is refused along with
        // negative values; "inf" fails the upper limit of one minute.
        if (*end != '\0' || !(ms >= 0.0) || ms > 60000.0) {
            *error = "--turnaround takes milliseconds such as 5 or 2.5, not '" + words.turnaround + "'";
            return false;
        }
        // Milliseconds to microseconds: 2.5 becomes 2500. Rounding keeps a product that lands just
        // under a whole number from losing a microsecond.
        result.line.turnaround = static_cast<Micros>(std::llround(ms * 1000.0));
    }
    if (!words.lineFifo.empty()) {
        if (!ReadNumber(words.lineFifo, 1, kChunkLimit, &number)) {
            *error = "--line-fifo takes a number of characters from 1 to " + std::to_string(kChunkLimit) +
                     " (1 hands each character over on its own), not '" + words.lineFifo + "'";
            return false;
        }
        result.line.lineFifo = static_cast<int>(number);
    }
    if (!words.stations.empty()) {
        std::string why;
        if (!cli::ParseStationList(words.stations, &result.line.stations, &why)) {
            *error = "--stations: " + why;
            return false;
        }
    }
    if (!words.info.empty()) {
        // A throwaway station: SetInfo applies its own rules to the text now, so a bad one is
        // reported as an option mistake before any line is set up.
        Station probe{};
        if (!SetInfo(probe, words.info.c_str())) {
            *error =
                "--info takes a text of at most " + std::to_string(kInfoLimit) + " characters without STX, ETX or CR";
            return false;
        }
        result.line.info = words.info;
    }
    // Flags can only switch something on: a true already in the caller's options stays true when
    // the flag is absent.
    result.line.pattern = result.line.pattern || words.pattern;
    result.line.commandTime = result.line.commandTime || words.commandTime;
    if (!words.seed.empty()) {
        errno = 0;
        char* end = nullptr;
        const unsigned long long seed = std::strtoull(words.seed.c_str(), &end, 0);
        // strtoull accepts a minus sign and wraps the result, so "-1" would become the largest
        // 64-bit value; the test of the first character refuses it.
        if (*end != '\0' || errno != 0 || words.seed[0] == '-') {
            *error = "--seed takes a number, not '" + words.seed + "'";
            return false;
        }
        result.line.seed = seed;
    }
    for (const std::string& text : words.faults) {
        // A fresh rule for each text, so no setting carries over from the previous --fault. Rules
        // keep their order, and the line holds one FaultState for each.
        FaultRule rule;
        std::string why;
        if (!ParseFaultText(text, &rule, &why)) {
            *error = "--fault " + text + ": " + why;
            return false;
        }
        result.line.faults.push_back(rule);
    }
    result.verbose = result.verbose || words.verbose;
    result.echo = result.echo || words.echo;
    result.strictBaud = result.strictBaud || words.strictBaud;
    if (!words.answerTimes.empty()) result.answerTimesPath = words.answerTimes;
    if (!words.tap.empty()) result.tap = words.tap;
    if (!words.tapCommands.empty()) result.tapCommands = words.tapCommands;
    if (!words.tapAnswers.empty()) result.tapAnswers = words.tapAnswers;
    if ((words.pty || lines > 0) || result.devices.empty()) result.ptyCount = lines > 0 ? lines : 1;
    // Each link needs a pseudo-terminal of its own, and devices do not count: --device with one
    // --link is refused unless --pty or --lines is given too, or the caller's ptyCount allows it.
    if (static_cast<int>(result.links.size()) > result.ptyCount) {
        *error = "more --link options than pseudo-terminals";
        return false;
    }
    // All lines share one baud rate, so every device has to support it. With pseudo-terminals
    // only, the loop does not run and any rate accepted above stands.
    for (const std::string& device : result.devices) {
        if (!IsStandardBaud(result.line.baud)) {
            *error = "--baud " + std::to_string(result.line.baud) + " is not a speed " + device + " supports";
            return false;
        }
    }
    *options = result;
    return true;
}

}  // namespace

const char* SimulatorUsage() {
    // Built on the first call and kept for the life of the program, so the returned pointer stays
    // valid; the parser itself is gone once the text exists.
    static const std::string text = [] {
        CLI::App app{"", "kaltry-sim"};
        Words words;
        Describe(app, &words);
        return app.help();
    }();
    return text.c_str();
}

// Returns true in two cases: with `*help` set, where `*options` is untouched and the caller should
// look at `*help` first, or with the converted options stored. On false, `*error` holds the
// message.
bool ParseSimulatorArguments(int argc, char** argv, RunOptions* options, bool* help, std::string* error) {
    *help = false;
    CLI::App app{"", "kaltry-sim"};
    Words words;
    Describe(app, &words);
    // CLI11 reports a request for help as an exception derived from ParseError, so its handler has
    // to come first; otherwise --help would be reported as a mistake.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        *help = true;
        return true;
    } catch (const CLI::ParseError& failure) {
        *error = cli::DescribeParseError(failure, "kaltry-sim");
        return false;
    }
    // Parsing has only collected text so far; number ranges, station lists and fault rules are
    // checked here.
    return Convert(words, options, error);
}

}  // namespace kaltry::sim
