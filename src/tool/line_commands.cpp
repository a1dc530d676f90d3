// read, write, info and stats: one request on one station, then done.
#include <cstdio>

#include "tool/commands.h"
#include "tool/connection.h"
#include "tool/register_ref.h"
#include "tool/status_names.h"

namespace kaltry::tool {
namespace {

constexpr int kWordLimit = 99;   // two decimal digits on the line
constexpr int kBitLimit = 512;   // an answer must fit the driver's 600 characters

int Usage(const char* text) {
    std::fprintf(stderr, "kaltry: %s (kaltry --help)\n", text);
    return kExitUsage;
}

int Finish(Connection& connection, const ToolOptions& options, int exit) {
    if (options.stats) {
        int statsExit = PrintStatistics(connection, stdout, options.clear);
        if (exit == kExitOk) exit = statsExit;
    }
    connection.session.Stop();
    return exit;
}

// Opens the line with the one station registered; it must answer.
int ConnectStation(const ToolOptions& options, int station, Connection* connection) {
    ToolOptions line = options;
    line.stations = {station};
    return Connect(line, ProbePolicy::kRequireAnswer, connection);
}

// Hands a request to the driver and waits for it; prints why it failed.
// Returns an exit code.
int SubmitAndAwait(Connection& connection, Operation* operation, const std::string& what, int station) {
    connection.session.Submit(operation);
    if (!connection.session.Wait(operation, connection.session.WaitBoundMs())) {
        std::fprintf(stderr, "kaltry: %s at %s: the driver did not finish the request in time\n", what.c_str(),
                     Where(connection, station).c_str());
        return kExitSystem;
    }
    int32_t status = operation->final.status;
    if (status != 0) {
        std::fprintf(stderr, "kaltry: %s at %s failed: %s\n", what.c_str(), Where(connection, station).c_str(),
                     DescribeStatus(status).c_str());
        std::string device = connection.session.LastDeviceMessage();
        if (!device.empty()) std::fprintf(stderr, "        the line said: %s\n", device.c_str());
        return kExitDriverError;
    }
    return kExitOk;
}

}  // namespace

int RunRead(const ToolOptions& options) {
    if (options.arguments.size() != 2) return Usage("read takes a register and a count: read D100 4, read I20 16");
    RegisterRef reg{};
    int count = 0;
    std::string error;
    if (!ParseRegister(options.arguments[0], &reg, &error)) return Usage(error.c_str());
    if (!ParseCount(options.arguments[1], reg.area == Area::kBits ? kBitLimit : kWordLimit, &count, &error)) {
        return Usage(error.c_str());
    }
    int station = reg.station >= 0 ? reg.station : options.stations.front();
    Connection connection;
    int exit = ConnectStation(options, station, &connection);
    if (exit != kExitOk) return Finish(connection, options, exit);

    int16_t unit = UnitOf(connection, station);
    Session& session = connection.session;
    Operation* read = reg.area == Area::kBits ? session.NewReadBits(connection.port, unit, reg.address, count)
                                               : session.NewReadWords(connection.port, unit, reg.address, count);
    exit = SubmitAndAwait(connection, read, "read " + FormatRegister(reg), station);
    if (exit == kExitOk) {
        if (reg.area == Area::kBits) {
            std::vector<uint8_t> bits = Session::Bits(*read);
            for (size_t i = 0; i < bits.size(); ++i) {
                std::printf("I%-6ld %u\n", static_cast<long>(reg.address + static_cast<int32_t>(i)), bits[i]);
            }
        } else {
            std::vector<uint16_t> words = Session::Words(*read);
            for (size_t i = 0; i < words.size(); ++i) {
                std::printf("D%-6ld 0x%04X %6u %6d\n", static_cast<long>(reg.address + static_cast<int32_t>(i)),
                            words[i], words[i], static_cast<int16_t>(words[i]));
            }
        }
    }
    return Finish(connection, options, exit);
}

int RunWrite(const ToolOptions& options) {
    if (options.arguments.size() < 2) {
        return Usage("write takes a register and its values: write D100 1 2 3, write I20 1 0 1");
    }
    RegisterRef reg{};
    std::string error;
    if (!ParseRegister(options.arguments[0], &reg, &error)) return Usage(error.c_str());
    std::vector<uint16_t> words;
    std::vector<uint8_t> bits;
    for (size_t i = 1; i < options.arguments.size(); ++i) {
        const std::string& text = options.arguments[i];
        if (reg.area == Area::kBits) {
            if (text != "0" && text != "1") return Usage(("'" + text + "': a bit is 0 or 1").c_str());
            bits.push_back(text == "1" ? 1 : 0);
        } else {
            uint16_t value = 0;
            if (!ParseWordValue(text, &value, &error)) return Usage(error.c_str());
            words.push_back(value);
        }
    }
    int count = static_cast<int>(options.arguments.size() - 1);
    if (count > (reg.area == Area::kBits ? kBitLimit : kWordLimit)) return Usage("too many values for one write");
    int station = reg.station >= 0 ? reg.station : options.stations.front();
    Connection connection;
    int exit = ConnectStation(options, station, &connection);
    if (exit != kExitOk) return Finish(connection, options, exit);

    int16_t unit = UnitOf(connection, station);
    Session& session = connection.session;
    Operation* write = reg.area == Area::kBits ? session.NewWriteBits(connection.port, unit, reg.address, bits)
                                                : session.NewWriteWords(connection.port, unit, reg.address, words);
    exit = SubmitAndAwait(connection, write, "write " + FormatRegister(reg), station);
    if (exit == kExitOk) {
        std::printf("wrote %d %s from %s at %s\n", count, reg.area == Area::kBits ? "bit(s)" : "word(s)",
                    FormatRegister(reg).c_str(), Where(connection, station).c_str());
    }
    return Finish(connection, options, exit);
}

int RunInfo(const ToolOptions& options) {
    if (!options.arguments.empty()) return Usage("info takes no arguments");
    int station = options.stations.front();
    Connection connection;
    int exit = ConnectStation(options, station, &connection);
    if (exit != kExitOk) return Finish(connection, options, exit);
    Operation* read = connection.session.NewReadInfo(connection.port, UnitOf(connection, station));
    exit = SubmitAndAwait(connection, read, "information read", station);
    if (exit == kExitOk) std::printf("%s\n", Session::InfoText(*read).c_str());
    return Finish(connection, options, exit);
}

int RunStats(const ToolOptions& options) {
    if (!options.arguments.empty()) return Usage("stats takes no arguments");
    Connection connection;
    int exit = Connect(options, ProbePolicy::kTolerateSilence, &connection);
    if (exit != kExitOk) return Finish(connection, options, exit);
    for (size_t i = 0; i < connection.stations.size(); ++i) {
        std::printf("station %d: %s\n", connection.stations[i],
                    connection.probes[i] == 0 ? "answers" : DescribeStatus(connection.probes[i]).c_str());
    }
    exit = PrintStatistics(connection, stdout, options.clear);
    connection.session.Stop();
    return exit;
}

}  // namespace kaltry::tool
