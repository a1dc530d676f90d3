// The kaltry command line: subcommands and options (parsed with CLI11), the
// session file (--config), and where the driver library is.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hostemu/line_settings.h"

namespace kaltry::tool {

enum class OutputFormat : uint8_t { kTable, kCsv, kJson };

// How words are shown. kDefault: the table shows hexadecimal, unsigned and
// signed side by side, CSV and JSON show unsigned numbers. The 32-bit views
// take the words in pairs.
// kText shows each word as two characters, kBcd as four decimal digits
// (kBcd32: a pair as eight).
enum class ValueView : uint8_t {
    kDefault,
    kHex,
    kUnsigned,
    kSigned,
    kUnsigned32,
    kSigned32,
    kFloat32,
    kText,
    kBcd,
    kBcd32
};

// The byte order of a 32-bit pair, its bytes named a (most significant) to
// d as they lie in the registers from the lower address: kHighFirst is
// abcd (the word at the lower address is the high half), kLowFirst cdab,
// and badc and dcba swap the bytes within each word as well. For text, the
// orders that swap bytes (badc, dcba) put the low byte of a word first.
enum class WordOrder : uint8_t { kHighFirst, kLowFirst, kBytesSwapped, kLittleEndian };

struct ToolOptions {
    std::string command = "demo";        // the subcommand; "demo" when none is given
    std::vector<std::string> arguments;  // its positional arguments
    std::string port;                    // --port DEVICE
    std::vector<int> stations;           // --station LIST (default 1)
    bool stationsGiven = false;          // --station on the command line or in the session file
    std::string library;                 // --library PATH
    std::string ini;                     // --ini FILE
    std::string config;                  // --config FILE
    uint32_t baud = 9600;
    int dataBits = 8;
    char parity = 'n';  // n, o, e, m (mark), s (space)
    int stopBits = 1;
    bool rtsCts = false;                                  // --flow rtscts
    hostemu::LineRs485 rs485 = hostemu::LineRs485::kOff;  // --rs485
    std::string usb;                                      // --usb SERIAL: the adapter with that serial number
    bool verify = false;                                  // write --verify: read back and compare
    std::string from;                                     // write --from FILE: values from CSV
    std::vector<uint32_t> bauds;                          // discover --bauds LIST
    bool baudGiven = false;                               // --baud given (on the command line or in the session file)
    bool framingGiven = false;                            // --data or --parity given
    int timeoutMs = -1;                                   // --timeout MS: the driver's response time-out
    int retries = -1;                                     // --retries N
    bool trace = false;
    bool paced = false;           // --paced: frames at the poll tick, not back to back
    bool stats = false;           // --stats: the port statistics at the end
    bool clear = false;           // stats: restart the counters after reading them
    int count = -1;               // scan: cycles
    double durationSeconds = -1;  // scan: how long
    int intervalMs = 500;         // scan: from the end of one cycle to the next
    OutputFormat format = OutputFormat::kTable;
    ValueView view = ValueView::kDefault;
    WordOrder order = WordOrder::kHighFirst;
    bool verbose = false;
    bool help = false;     // print helpText and stop
    bool version = false;  // print the version and stop
    std::string helpText;  // the usage of the command that asked for help
};

// Parses argv (argv[0] is the program), then the session file of --config
// for what the command line left unsaid. The words after "sim" are left to
// the simulator, those after "gateway" to the gateway: *simulatorArgument is
// the index of that word in argv, else 0.
bool ParseToolArguments(int argc, char** argv, ToolOptions* options, int* simulatorArgument, std::string* error);
// The index of the first word of argv that is not an option (the
// subcommand), or 0.
int FirstCommandWord(int argc, char** argv);
// The usage of the whole command.
std::string ToolUsage();
// "kaltry 2.1.4".
std::string ToolVersion();

// The channelSettings word for the line options; false when the
// combination has none.
bool LineSettingsWord(const ToolOptions& options, uint16_t* word, std::string* error);

// Where libkaltry.so is: --library, $KALTRY_LIBRARY, beside the program,
// ../lib/ beside it (an installed command), ../driver/ beside it (the build
// tree); no path of the build is compiled in. *tried lists the places
// looked at.
std::string FindDriverLibrary(const ToolOptions& options, std::string* tried);

}  // namespace kaltry::tool
