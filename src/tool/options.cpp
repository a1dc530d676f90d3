#include "tool/options.h"

#include <CLI/CLI.hpp>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>

#include "cli/help_format.h"
#include "cli/parse_errors.h"
#include "cli/station_list.h"
#include "hostemu/line_settings.h"
#include "tool/field_line_options.h"
#include "tool/line_kind.h"
#include "tool/program_path.h"
#include "tool/session_file.h"

#ifndef KALTRY_VERSION
#define KALTRY_VERSION "0"
#endif
#ifndef KALTRY_INSTALLED_LIBDIR
// Relative to the program's folder. It must stay a string literal, since FindDriverLibrary joins
// it to its neighbours by literal concatenation.
#define KALTRY_INSTALLED_LIBDIR "../lib"
#endif

namespace kaltry::tool {
namespace {

#if defined(_WIN32)
// The demo needs pseudo-terminals, which Windows does not have.
#define KALTRY_WITHOUT_COMMAND                                                       \
    "command: the demo, which needs pseudo-terminals: the demo runs on Linux only\n" \
    "(here it says what to run instead). "
#else
#define KALTRY_WITHOUT_COMMAND "command: the demo. "
#endif
const char kDescription[] =
    "Commissioning and diagnosis of Kaltry controllers on serial lines, through\n"
    "the driver library (libkaltry.so) loaded as a SCADA host loads it. Without a\n" KALTRY_WITHOUT_COMMAND
    "'kaltry COMMAND --help' shows the options of a command.";

const char kFooter[] =
    "Examples:\n"
    "  kaltry read  --port /dev/ttyUSB0 --station 1 D100 4\n"
    "  kaltry write --port /dev/ttyUSB0 --station 1 D100 1 2 0x00FF -1\n"
    "  kaltry scan  --port /dev/ttyUSB0 --station 1-3 D100 4 I20 16 2:D0 8 --count 10\n"
    "  kaltry read  --port /dev/ttyUSB0 D100 4 --format json --view float\n"
    "  kaltry scan  --config plant.ini\n"
    "  kaltry discover --port /dev/ttyUSB0\n"
#if defined(_WIN32)
    "  kaltry sim --device COM4 --stations 1,2\n"
#else
    "  kaltry sim --pty --stations 1,2 --link /tmp/kaltry-line\n"
#endif
    "\n"
    "Exit status: 0 success; 1 the controller or the driver reported an error (or a\n"
    "value read back differs in the demo); 2 usage; 3 the library, the device or the\n"
    "system failed (a device another program holds: busy); 130 stopped by Ctrl-C.";

// The options that take a value, by the key the session file uses too.
const char* const kValueKeys[] = {"port",    "station", "baud",    "data",  "parity",   "stop",     "timeout",
                                  "retries", "ini",     "library", "count", "duration", "interval", "format",
                                  "view",    "order",   "flow",    "rs485", "usb",      "from",     "bauds"};

struct Words {
    std::map<std::string, std::string> values;  // key -> text, as given
    std::map<std::string, CLI::Option*> options;
    std::vector<std::string> arguments;
    std::string config;
    bool trace = false;
    bool stats = false;
    bool clear = false;
    bool verbose = false;
    bool version = false;
    bool verify = false;
    bool paced = false;
};

// Adds an option whose text lands in values[key]. Commands that share a key share that one string,
// so the text is found without knowing which command was named. The reference stays valid as more
// keys are added because a std::map does not move its elements.
CLI::Option* Value(CLI::App* app, Words* words, const std::string& key, const std::string& names,
                   const std::string& type, const std::string& help, const std::string& group) {
    CLI::Option* option = app->add_option(names, words->values[key], help)->type_name(type)->group(group);
    // The top-level app is named kaltry, so its own speed option is stored as "baud@kaltry", next
    // to "baud@demo" and "baud@read".
    words->options[key + "@" + app->get_name()] = option;
    return option;
}

// The help as this system names its lines and the driver library.
std::string ForThisSystem(std::string text) {
    const std::pair<std::string, std::string> names[] = {{"serial device or pseudo-terminal", LineKindName()},
                                                         {"/dev/ttyUSB0", ExampleLineName()},
                                                         {"libkaltry.so", DriverLibraryName()}};
    for (const auto& [posixName, here] : names) {
        // The search resumes after the inserted text. Where the replacement equals or contains the
        // name it replaces, starting again at the same place would loop forever.
        for (size_t at = text.find(posixName); at != std::string::npos; at = text.find(posixName, at + here.size())) {
            text.replace(at, posixName.size(), here);
        }
    }
    return text;
}

// RS-485, flow control and the USB adapter (tool/field_line_options.h).
void FieldLineOptions(CLI::App* app, Words* words, const std::string& group) {
    Value(app, words, "flow", "--flow", "none|rtscts", "hardware flow control (default none)", group);
    Value(app, words, "rs485", "--rs485", "auto|kernel|rts|off",
          "RS-485 direction control: the device's own mode (kernel), RTS raised by the host around each frame "
          "(rts), the first of them that works (auto), or none (off, the default)",
          group);
    Value(app, words, "usb", "--usb", "SERIAL",
          "the USB adapter with this serial number (kaltry ports lists them), instead of --port", group);
}

void WriteOptions(CLI::App* app, Words* words, bool* verify) {
    app->add_flag("--verify", *verify, "read the registers back and compare them with what was written")
        ->group("Write");
    Value(app, words, "from", "--from", "FILE",
          "the values from a CSV file: the numbers of every row in order, or a 'value' column (read's CSV)", "Write");
}

void DiscoveryCommands(CLI::App& app, Words* words) {
    CLI::App* ports =
        app.add_subcommand("ports", "list the serial devices: names, USB vendor and product, driver, who holds them");
    Value(ports, words, "format", "--format", "table|json", "table (default) or json (an object a line)", "Output");
    CLI::App* discover = app.add_subcommand(
        "discover", "find the controllers on a line: every station at the common baud rates and frame settings");
    const std::string line = "Line and driver";
    Value(discover, words, "port", "--port", "DEVICE", ForThisSystem("serial device or pseudo-terminal"), line);
    Value(discover, words, "usb", "--usb", "SERIAL", "the USB adapter with this serial number", line);
    Value(discover, words, "station", "--station,--stations", "LIST", "the stations to try (default 0-255)", line);
    Value(discover, words, "bauds", "--bauds", "LIST",
          "the baud rates to try, in order (default 9600,19200,38400,57600,115200,4800,2400,1200)", line);
    Value(discover, words, "baud", "--baud", "N", "one baud rate only", line);
    Value(discover, words, "data", "--data", "7|8", "data bits (default: 8 and 7)", line);
    Value(discover, words, "parity", "--parity", "none|odd|even|mark|space", "parity (default: none, even, odd)", line);
    Value(discover, words, "stop", "--stop", "1|2", "stop bits (default 1)", line);
    Value(discover, words, "timeout", "--timeout", "MS",
          "the longest wait for an answer's first character (default 50; shorter once stations answer)", line);
    Value(discover, words, "rs485", "--rs485", "auto|kernel|rts|off", "RS-485 direction control (default off)", line);
    discover->add_flag("-v,--verbose", words->verbose, "each setting as it is tried")->group("Output");
}

// What every command on a line takes.
void LineOptions(CLI::App* app, Words* words) {
    const std::string line = "Line and driver";
    Value(app, words, "port", "--port", "DEVICE", ForThisSystem("serial device or pseudo-terminal, e.g. /dev/ttyUSB0"),
          line);
    Value(app, words, "station", "--station,--stations", "LIST",
          "station address(es), 0 to 255, decimal or 0x hexadecimal, with ranges: 1-5,8 (default 1)", line);
    Value(app, words, "baud", "--baud", "N",
          "300 600 1200 2400 4800 9600 19200 38400 57600 115200 230400 460800 921600 (default 9600)", line);
    Value(app, words, "data", "--data", "7|8", "data bits (default 8)", line);
    Value(app, words, "parity", "--parity", "none|odd|even|mark|space", "parity (default none)", line);
    Value(app, words, "stop", "--stop", "1|2", "stop bits (default 1)", line);
    FieldLineOptions(app, words, line);
    Value(app, words, "timeout", "--timeout", "MS",
          "the driver's response time-out, 1 to 32767 (default the driver's, 1000)", line);
    Value(app, words, "retries", "--retries", "N",
          "retransmissions of an unanswered frame, 0 to 126 (default the driver's, 2)", line);
    Value(app, words, "ini", "--ini", "FILE",
          "driver parameters, section [Kaltry]: InitType, MaxBits, InitUnitAddress, ExtraDebug, BackToBack, "
          "InterFrameGap",
          line);
    Value(app, words, "library", "--library", "PATH",
          "the driver library (also $KALTRY_LIBRARY; default: ../lib or beside this program)", line);
    app->add_option("--config", words->config, "a session file: port, line, stations, scan list (kaltry(1))")
        ->type_name("FILE")
        ->group(line);
    const std::string output = "Output";
    app->add_flag("--trace", words->trace, "every frame the driver traces, annotated, with its bytes")->group(output);
    app->add_flag("--stats", words->stats, "the port statistics at the end")->group(output);
    app->add_flag("--clear", words->clear, "with statistics: restart the counters after reading them")->group(output);
    app->add_flag("-v,--verbose", words->verbose,
                  "on standard error: the library, the line, the block limits, each probe and transfer")
        ->group(output);
}

// The commands that send their frames back to back unless told otherwise.
void PacingOption(CLI::App* app, Words* words) {
    app->add_flag("--paced", words->paced,
                  "one frame per poll tick (100 ms), as a host without BackToBack sends; default: each frame as "
                  "soon as the last exchange ends")
        ->group("Line and driver");
}

void ValueOptions(CLI::App* app, Words* words) {
    const std::string output = "Output";
    Value(app, words, "format", "--format", "table|csv|json",
          "table (default), csv (a header and a row a value), json (an object a line)", output);
    Value(app, words, "view", "--view", "VIEW",
          "words as hex, unsigned, signed, text (2 characters), bcd (4 digits), or in pairs as u32, s32, float, "
          "bcd32 (default: hex, unsigned and signed)",
          output);
    Value(app, words, "order", "--order", "ORDER",
          "the bytes of a pair as they lie from the lower address: abcd (= high-first, the default), cdab "
          "(= low-first), badc, dcba; badc and dcba put a word's low byte first in text",
          output);
}

void ScanOptions(CLI::App* app, Words* words) {
    const std::string scan = "Scan";
    Value(app, words, "count", "--count", "N", "stop after N cycles", scan);
    Value(app, words, "duration", "--duration", "S", "stop after S seconds", scan);
    Value(app, words, "interval", "--interval", "MS", "pause between cycles (default 500)", scan);
}

void Describe(CLI::App& app, Words* words) {
    app.description(ForThisSystem(kDescription));
    app.footer(ForThisSystem(kFooter));
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    cli::UseWrappedHelp(app, 30);
    app.require_subcommand(0, 1);
    app.add_flag("--version", words->version, "the version of the command");
    // The demo's options, also without the word "demo".
    Value(&app, words, "baud", "--baud", "N", "demo: the simulated line's speed (default 38400)", "Demo");
    Value(&app, words, "library", "--library", "PATH", "the driver library", "Demo");
    app.add_flag("--trace", words->trace, "demo: every frame, annotated")->group("Demo");
    app.add_flag("-v,--verbose", words->verbose, "demo: the simulator's log on standard error")->group("Demo");

    CLI::App* demo =
        app.add_subcommand("demo", "(the default) a short session against the built-in simulated controller");
    Value(demo, words, "baud", "--baud", "N", "the simulated line's speed (default 38400)", "Demo");
    Value(demo, words, "library", "--library", "PATH", "the driver library", "Demo");
    demo->add_flag("--trace", words->trace, "every frame, annotated")->group("Demo");
    demo->add_flag("-v,--verbose", words->verbose, "the simulator's log on standard error")->group("Demo");

    CLI::App* read = app.add_subcommand("read", "read words (D100 4) or bits (I20 16)");
    read->add_option("REG COUNT", words->arguments, "a register (D100, I20) and how many")->expected(2);
    LineOptions(read, words);
    PacingOption(read, words);
    ValueOptions(read, words);

    CLI::App* write = app.add_subcommand("write", "write words (D100 1 2 0x00FF -1) or bits (I20 1 0 1)");
    write->add_option("REG VALUE...", words->arguments, "a register and the values to write from it")->expected(-1);
    LineOptions(write, words);
    WriteOptions(write, words, &words->verify);
    PacingOption(write, words);

    CLI::App* info = app.add_subcommand("info", "the controller's information text");
    LineOptions(info, words);

    CLI::App* scan = app.add_subcommand("scan", "read a list of registers again and again, as a live table");
    scan->add_option("REG COUNT...", words->arguments,
                     "pairs of a register and a count; a register may name its station first (2:D100)");
    LineOptions(scan, words);
    PacingOption(scan, words);
    ValueOptions(scan, words);
    ScanOptions(scan, words);

    CLI::App* stats = app.add_subcommand("stats", "register the stations: which answer, how fast; the port statistics");
    LineOptions(stats, words);
    PacingOption(stats, words);
    Value(stats, words, "format", "--format", "table|csv|json", "table (default), csv or json", "Output");
    Value(stats, words, "count", "--count", "N",
          "after the probe, N - 1 unit checks of each station that answers, for its response times (default 1)",
          "Output");

    DiscoveryCommands(app, words);

    app.add_subcommand("sim", "run the controller simulator, as kaltry-sim does (kaltry sim --help)");
    app.add_subcommand("monitor",
                       "listen to a tapped line between any host and its controllers and decode it, live or from a "
                       "capture (Linux; kaltry monitor --help)");
    app.add_subcommand("gateway", "serve the controllers to Modbus/TCP clients (kaltry gateway --help; Linux)");
    app.add_subcommand("help", "this text");
}

// Accepts a whole decimal number within low and high, both included. "0x10" fails because base 10
// stops at the x. On failure *value is left alone.
bool ReadLong(const std::string& text, long low, long high, long* value) {
    // strtol turns empty text into 0 with nothing left over, which would pass as a valid number
    // wherever the range includes 0.
    if (text.empty()) return false;
    // strtol sets errno on overflow but does not clear it on success, so an old error would
    // otherwise be taken for this one.
    errno = 0;
    char* end = nullptr;
    long result = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || result < low || result > high) return false;
    *value = result;
    return true;
}

// Converts one option's text into the options. `name` is how the user
// wrote it: "--baud", or "plant.ini line 3: baud".
bool Apply(const std::string& key, const std::string& text, const std::string& name, ToolOptions* result,
           std::string* error) {
    long number = 0;
    auto refuse = [&](const std::string& what) {
        *error = name + " takes " + what + ", not '" + text + "'";
        return false;
    };
    if (key == "port") {
        if (text.empty()) return refuse("a device path");
        result->port = text;
    } else if (key == "station") {
        std::string why;
        if (!cli::ParseStationList(text, &result->stations, &why)) {
            *error = name + " '" + text + "': " + why;
            return false;
        }
        if (result->stations.empty()) return refuse("at least one station");
        result->stationsGiven = true;
    } else if (key == "ini") {
        result->ini = text;
    } else if (key == "library") {
        result->library = text;
    } else if (key == "baud") {
        if (!ReadLong(text, 1, 4000000, &number)) return refuse("a speed such as 9600");
        result->baud = static_cast<uint32_t>(number);
        result->baudGiven = true;
    } else if (key == "data") {
        if (!ReadLong(text, 7, 8, &number)) return refuse("7 or 8");
        result->dataBits = static_cast<int>(number);
        result->framingGiven = true;
    } else if (key == "parity") {
        if (text == "none" || text == "n") {
            result->parity = 'n';
        } else if (text == "odd" || text == "o") {
            result->parity = 'o';
        } else if (text == "even" || text == "e") {
            result->parity = 'e';
        } else if (text == "mark" || text == "m") {
            result->parity = 'm';
        } else if (text == "space" || text == "s") {
            result->parity = 's';
        } else {
            return refuse("none, odd, even, mark or space");
        }
        result->framingGiven = true;
    } else if (key == "stop") {
        if (!ReadLong(text, 1, 2, &number)) return refuse("1 or 2");
        result->stopBits = static_cast<int>(number);
    } else if (key == "timeout") {
        if (!ReadLong(text, 1, 32767, &number)) return refuse("milliseconds from 1 to 32767");
        result->timeoutMs = static_cast<int>(number);
    } else if (key == "retries") {
        if (!ReadLong(text, 0, 126, &number)) return refuse("a number from 0 to 126");
        result->retries = static_cast<int>(number);
    } else if (key == "count") {
        if (!ReadLong(text, 1, 100000000, &number)) return refuse("a number of cycles");
        result->count = static_cast<int>(number);
    } else if (key == "duration") {
        char* end = nullptr;
        double seconds = std::strtod(text.c_str(), &end);
        if (text.empty() || *end != '\0' || !(seconds > 0.0) || seconds > 1e7) {
            return refuse("seconds such as 10 or 2.5");
        }
        result->durationSeconds = seconds;
    } else if (key == "interval") {
        if (!ReadLong(text, 0, 3600000, &number)) return refuse("milliseconds");
        result->intervalMs = static_cast<int>(number);
    } else if (key == "format") {
        if (text == "table") {
            result->format = OutputFormat::kTable;
        } else if (text == "csv") {
            result->format = OutputFormat::kCsv;
        } else if (text == "json") {
            result->format = OutputFormat::kJson;
        } else {
            return refuse("table, csv or json");
        }
    } else if (key == "view") {
        static const std::pair<const char*, ValueView> kViews[] = {
            {"hex", ValueView::kHex},        {"unsigned", ValueView::kUnsigned}, {"signed", ValueView::kSigned},
            {"u32", ValueView::kUnsigned32}, {"s32", ValueView::kSigned32},      {"float", ValueView::kFloat32},
            {"text", ValueView::kText},      {"bcd", ValueView::kBcd},           {"bcd32", ValueView::kBcd32}};
        bool found = false;
        for (const auto& view : kViews) {
            if (text == view.first) {
                result->view = view.second;
                found = true;
            }
        }
        if (!found) return refuse("hex, unsigned, signed, text, bcd, u32, s32, float or bcd32");
    } else if (key == "order") {
        if (text == "high-first" || text == "abcd") {
            result->order = WordOrder::kHighFirst;
        } else if (text == "low-first" || text == "cdab") {
            result->order = WordOrder::kLowFirst;
        } else if (text == "badc") {
            result->order = WordOrder::kBytesSwapped;
        } else if (text == "dcba") {
            result->order = WordOrder::kLittleEndian;
        } else {
            return refuse("abcd, badc, cdab, dcba, high-first or low-first");
        }
    } else if (IsFieldLineKey(key)) {
        return ApplyFieldLineOption(key, text, name, result, error);
    } else {
        *error = name + ": no such setting";
        return false;
    }
    return true;
}

}  // namespace

// The first word that is not an option, and where it is.
int FirstCommandWord(int argc, char** argv) {
    // Starts after the program name, which leaves index 0 free to mean that no such word exists.
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        if (word.empty() || word[0] != '-') return i;
        // The demo's options that take a value.
        if ((word == "--baud" || word == "--library") && i + 1 < argc) ++i;
    }
    return 0;
}

namespace {

// A word of a subcommand that looks like an option the subcommand does not
// have ("read has no --count"), before the parser, which would hand it to
// the whole command or take its value for an argument. "" when none.
std::string UnknownSubcommandOption(CLI::App& app, int argc, char** argv, int first) {
    if (first <= 0) return "";
    CLI::App* sub = nullptr;
    try {
        sub = app.get_subcommand(argv[first]);
    } catch (const CLI::OptionNotFound&) {
        return "";
    }
    for (int i = first + 1; i < argc; ++i) {
        std::string word = argv[i];
        if (word == "--") break;
        bool longName = word.size() > 2 && word.compare(0, 2, "--") == 0;
        bool shortName = word.size() == 2 && word[0] == '-' && std::isalpha(static_cast<unsigned char>(word[1]));
        if (!longName && !shortName) continue;
        std::string name = word.substr(0, word.find('='));
        bool known = name == "--help" || name == "-h";
        for (const CLI::Option* option : sub->get_options()) known = known || option->check_name(name);
        if (!known) {
            return sub->get_name() + " has no " + name + " (kaltry " + sub->get_name() + " --help lists its options)";
        }
    }
    return "";
}

}  // namespace

// Uses a fresh parser on which nothing was parsed. Once a subcommand has been selected, CLI11's
// help() answers with that subcommand's text instead of the full one.
std::string ToolUsage() {
    CLI::App app{"", "kaltry"};
    Words words;
    Describe(app, &words);
    return app.help();
}

std::string ToolVersion() { return std::string("kaltry ") + KALTRY_VERSION; }

bool ParseToolArguments(int argc, char** argv, ToolOptions* options, int* simulatorArgument, std::string* error) {
    ToolOptions result;
    *simulatorArgument = 0;
    int first = FirstCommandWord(argc, argv);
    const bool ownWords = first > 0 && (std::string(argv[first]) == "sim" || std::string(argv[first]) == "gateway");
    if (ownWords) {
        *simulatorArgument = first;
        argc = first;  // the words before "sim" or "gateway" are ours
    }

    CLI::App app{"", "kaltry"};
    Words words;
    Describe(app, &words);
    std::string unknown = UnknownSubcommandOption(app, argc, argv, first);
    if (!unknown.empty() && *simulatorArgument == 0) {
        *error = unknown;
        return false;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        result.help = true;
        // The help of the command the user named, else of the whole.
        std::vector<CLI::App*> chosen = app.get_subcommands();
        result.helpText = chosen.empty() ? app.help() : chosen.front()->help();
        *options = result;
        return true;
    } catch (const CLI::ParseError& failure) {
        // The help to look at is the subcommand's, which lists its options.
        std::vector<CLI::App*> named = app.get_subcommands();
        *error = cli::DescribeParseError(failure, named.empty() ? "kaltry" : "kaltry " + named.front()->get_name());
        return false;
    }
    std::vector<CLI::App*> chosen = app.get_subcommands();
    if (*simulatorArgument > 0) {
        result.command = argv[*simulatorArgument];
    } else if (!chosen.empty()) {
        result.command = chosen.front()->get_name();
    }
    result.arguments = words.arguments;
    result.trace = words.trace;
    result.paced = words.paced;
    result.stats = words.stats;
    result.clear = words.clear;
    result.verbose = words.verbose;
    result.version = words.version;
    result.config = words.config;
    result.verify = words.verify;
    if (result.command == "help") {
        result.help = true;
        result.helpText = ToolUsage();  // the whole command's, not the help command's own
    }

    // What the command line said wins over the session file.
    SessionFile file;
    if (!result.config.empty() && !ReadSessionFile(result.config, &file, error)) return false;
    for (const char* key : kValueKeys) {
        bool given = false;
        for (const auto& entry : words.options) {
            if (entry.first.compare(0, std::string(key).size() + 1, std::string(key) + "@") == 0 &&
                entry.second->count() > 0) {
                given = true;
            }
        }
        if (given) {
            if (!Apply(key, words.values[key], "--" + std::string(key), &result, error)) return false;
            continue;
        }
        const SessionSetting* setting = FindSessionSetting(file, key);
        if (setting != nullptr &&
            !Apply(key, setting->value, result.config + " line " + std::to_string(setting->line) + ": " + key, &result,
                   error)) {
            return false;
        }
    }
    if (result.command == "scan" && result.arguments.empty()) result.arguments = file.registers;
    if (result.stations.empty()) result.stations.push_back(1);
    *options = result;
    return true;
}

bool LineSettingsWord(const ToolOptions& options, uint16_t* word, std::string* error) {
    hostemu::LineSettings settings = {options.baud,
                                      static_cast<uint8_t>(options.dataBits),
                                      options.parity == 'o'   ? hostemu::LineParity::kOdd
                                      : options.parity == 'e' ? hostemu::LineParity::kEven
                                      : options.parity == 'm' ? hostemu::LineParity::kMark
                                      : options.parity == 's' ? hostemu::LineParity::kSpace
                                                              : hostemu::LineParity::kNone,
                                      static_cast<uint8_t>(options.stopBits),
                                      options.rtsCts,
                                      options.rs485};
    if (options.rtsCts && options.rs485 != hostemu::LineRs485::kOff) {
        *error = "--flow rtscts and --rs485 both need the RTS line: give one of them";
        return false;
    }
    int32_t encoded = hostemu::EncodeLineSettings(settings);
    if (encoded < 0) {
        *error = "--baud " + std::to_string(options.baud) + " is not one of " + StandardBaudList();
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
                const std::string name = DriverLibraryName();
                places.push_back(folder + "/" + name);
                places.push_back(folder + "/" KALTRY_INSTALLED_LIBDIR "/" + name);
                places.push_back(folder + "/../driver/" + name);
            }
        }
    }
    tried->clear();
    for (const std::string& place : places) {
        if (place.empty()) continue;
        if (FileReadable(place)) return place;
        if (!tried->empty()) *tried += ", ";
        *tried += place;
    }
    return "";
}

}  // namespace kaltry::tool
