// The C client API (kaltry/client.h) on the command's real-time host: a
// Session with one port, the stations registered as they are first named,
// reads and writes split into the driver's blocks.
#include "kaltry/client.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "hostemu/line_settings.h"
#include "kaltry/kaltry.h"
#include "tool/block_plan.h"
#include "tool/host_session.h"
#include "tool/status_names.h"

struct kaltry_line {
    kaltry::tool::Session session;
    std::string device;
    int16_t port = -1;
    std::map<int, int16_t> units;  // station -> unit, once registered
    kaltry::tool::AreaLimits words{};
    kaltry::tool::AreaLimits bits{};
};

namespace {

using kaltry::tool::Area;
using kaltry::tool::Operation;

kaltry_line* openLine = nullptr;        // the one line of the process
constexpr int16_t kStationLimit = 256;  // units of the port: every station address

// libkaltry.so in the folder of this library.
std::string LibraryBesideThis() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&LibraryBesideThis), &info) == 0 || info.dli_fname == nullptr) return "";
    std::string self = info.dli_fname;
    size_t slash = self.rfind('/');
    return (slash == std::string::npos ? std::string(".") : self.substr(0, slash)) + "/libkaltry.so";
}

bool Readable(const std::string& path) { return !path.empty() && access(path.c_str(), R_OK) == 0; }

// The unit of a station: registered (and probed) the first time.
int UnitOf(kaltry_line* line, int station, int16_t* unit) {
    auto known = line->units.find(station);
    if (known != line->units.end()) {
        *unit = known->second;
        return 0;
    }
    int32_t probe = line->session.RegisterUnit(line->port, station, unit);
    if (*unit >= 0) line->units[station] = *unit;
    if (probe < 0) return KALTRY_CLIENT_TIMED_OUT;
    return static_cast<int>(probe);
}

bool Valid(const kaltry_line* line, int station, int address, int count, const void* values) {
    return line != nullptr && line == openLine && values != nullptr && station >= 0 && station <= 255 && address >= 0 &&
           count >= 1 && address + count - 1 <= kaltry::tool::kRegisterAddressLimit;
}

// One read or write, block by block: the first failure ends it.
int Transfer(kaltry_line* line, int station, Area area, bool write, int address, int count, void* values) {
    int16_t unit = -1;
    int status = UnitOf(line, station, &unit);
    if (status != 0) return status;
    const kaltry::tool::AreaLimits& limits = area == Area::kBits ? line->bits : line->words;
    kaltry::tool::Session& session = line->session;
    for (const kaltry::tool::Block& block :
         kaltry::tool::PlanBlocks(area, address, count, write ? limits.writeLimit : limits.readLimit)) {
        Operation* operation = nullptr;
        if (area == Area::kBits) {
            uint8_t* bits = static_cast<uint8_t*>(values) + block.offset;
            operation = write ? session.NewWriteBits(line->port, unit, block.address,
                                                     std::vector<uint8_t>(bits, bits + block.count))
                              : session.NewReadBits(line->port, unit, block.address, block.count);
        } else {
            uint16_t* words = static_cast<uint16_t*>(values) + block.offset;
            operation = write ? session.NewWriteWords(line->port, unit, block.address,
                                                      std::vector<uint16_t>(words, words + block.count))
                              : session.NewReadWords(line->port, unit, block.address, block.count);
        }
        session.Submit(operation);
        if (!session.Wait(operation, session.WaitBoundMs())) {
            session.Cancel(operation);
            session.Release(operation);
            return KALTRY_CLIENT_TIMED_OUT;
        }
        status = operation->final.status;
        if (status == 0 && !write && area == Area::kBits) {
            std::vector<uint8_t> got = kaltry::tool::Session::Bits(*operation);
            std::memcpy(static_cast<uint8_t*>(values) + block.offset, got.data(), got.size());
        } else if (status == 0 && !write) {
            std::vector<uint16_t> got = kaltry::tool::Session::Words(*operation);
            std::memcpy(static_cast<uint16_t*>(values) + block.offset, got.data(), got.size() * sizeof(uint16_t));
        }
        session.Release(operation);
        if (status == KALTRY_STATUS_SHORT_WRITE) return KALTRY_CLIENT_LINE_LOST;
        if (status != 0) return status;
    }
    return 0;
}

// A read fills the caller's values only when every block succeeded.
int Read(kaltry_line* line, int station, Area area, int address, int count, void* values, size_t size) {
    if (!Valid(line, station, address, count, values)) return KALTRY_CLIENT_BAD_ARGUMENT;
    std::vector<uint8_t> staging(static_cast<size_t>(count) * size);
    int status = Transfer(line, station, area, false, address, count, staging.data());
    if (status == 0) std::memcpy(values, staging.data(), staging.size());
    return status;
}

int Write(kaltry_line* line, int station, Area area, int address, int count, const void* values, size_t size) {
    if (!Valid(line, station, address, count, values)) return KALTRY_CLIENT_BAD_ARGUMENT;
    std::vector<uint8_t> copy(static_cast<const uint8_t*>(values),
                              static_cast<const uint8_t*>(values) + static_cast<size_t>(count) * size);
    if (area == Area::kBits) {
        for (uint8_t& bit : copy) bit = bit != 0 ? 1 : 0;
    }
    return Transfer(line, station, area, true, address, count, copy.data());
}

}  // namespace

extern "C" {

int kaltry_open(const char* device, long baud, int timeout_ms, kaltry_line** line) {
    if (line == nullptr) return KALTRY_CLIENT_BAD_ARGUMENT;
    *line = nullptr;
    if (device == nullptr || *device == '\0' || timeout_ms < 0 || timeout_ms > 32767 || baud <= 0) {
        return KALTRY_CLIENT_BAD_ARGUMENT;
    }
    if (openLine != nullptr) return KALTRY_CLIENT_LINE_OPEN;
    hostemu::LineSettings settings = {static_cast<uint32_t>(baud), 8, hostemu::LineParity::kNone, 1};
    int32_t word = hostemu::EncodeLineSettings(settings);
    if (word < 0) return KALTRY_CLIENT_BAD_ARGUMENT;
    const char* variable = std::getenv("KALTRY_LIBRARY");
    std::string library = variable != nullptr && *variable != '\0' ? variable : LibraryBesideThis();
    if (!Readable(library)) return KALTRY_CLIENT_NO_LIBRARY;

    std::unique_ptr<kaltry_line> opened(new kaltry_line());
    kaltry::tool::SessionConfig config;
    config.libraryPath = library;
    config.responseTimeoutMs = timeout_ms > 0 ? timeout_ms : -1;
    config.settleFirstFrame = true;
    config.messagesToStderr = false;
    std::string error;
    kaltry::tool::StartFailure why = kaltry::tool::StartFailure::kNone;
    if (!opened->session.Start(config, &error, &why)) return KALTRY_CLIENT_NO_LIBRARY;
    int32_t status = opened->session.OpenPort(device, static_cast<uint16_t>(word), kStationLimit, &opened->port);
    if (status != 0) {
        opened->session.Stop();
        return static_cast<int>(status);
    }
    opened->device = device;
    if (opened->session.Limits(opened->port, Area::kWords, &opened->words) != 0) opened->words = {0, 0};
    if (opened->session.Limits(opened->port, Area::kBits, &opened->bits) != 0) opened->bits = {0, 0};
    openLine = opened.release();
    *line = openLine;
    return 0;
}

int kaltry_read_words(kaltry_line* line, int station, int address, int count, uint16_t* values) {
    return Read(line, station, Area::kWords, address, count, values, sizeof(uint16_t));
}

int kaltry_write_words(kaltry_line* line, int station, int address, int count, const uint16_t* values) {
    return Write(line, station, Area::kWords, address, count, values, sizeof(uint16_t));
}

int kaltry_read_bits(kaltry_line* line, int station, int address, int count, uint8_t* values) {
    return Read(line, station, Area::kBits, address, count, values, sizeof(uint8_t));
}

int kaltry_write_bits(kaltry_line* line, int station, int address, int count, const uint8_t* values) {
    return Write(line, station, Area::kBits, address, count, values, sizeof(uint8_t));
}

void kaltry_close(kaltry_line* line) {
    if (line == nullptr || line != openLine) return;
    line->session.Stop();
    delete line;
    openLine = nullptr;
}

const char* kaltry_status_text(int status) {
    static thread_local std::string text;
    switch (status) {
        case KALTRY_CLIENT_BAD_ARGUMENT:
            text = "bad-argument (a null pointer, or a count, address or station out of range)";
            break;
        case KALTRY_CLIENT_NO_LIBRARY:
            text = "no-library (the driver library cannot be found or loaded: set $KALTRY_LIBRARY)";
            break;
        case KALTRY_CLIENT_LINE_OPEN: text = "line-open (another line is open in this process)"; break;
        case KALTRY_CLIENT_TIMED_OUT: text = "timed-out (the driver did not finish the request in time)"; break;
        case KALTRY_CLIENT_LINE_LOST:
            text = "line-lost (the device hung up or failed: close the line and open it again)";
            break;
        default:
            // A driver status by its name, else the errno of a line that could not be opened.
            text = std::strncmp(kaltry::tool::StatusName(status), "status-", 7) != 0
                       ? kaltry::tool::DescribeStatus(status)
                       : kaltry::tool::DescribeOpenStatus(status);
            break;
    }
    return text.c_str();
}

}  // extern "C"
