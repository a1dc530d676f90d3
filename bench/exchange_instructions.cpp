// Runs N exchanges of one kind through Driver, as a host does, on the
// virtual clock with an in-memory channel whose answers arrive at once.
// bench/count_exchange.cmake runs it under callgrind for N and for 2N
// exchanges and takes the difference of the instructions spent inside
// libkaltry.so, so that loading, opening and registering drop out.
//
//   exchange_instructions <exchange> <N>
//
// Exchanges: read2, read35, write35, group35 (nine requests of 35 items in
// one frame), read35-chars, group35-chars (the answer delivered one
// character per receive event), and read35-pieces2, -pieces4, -pieces8,
// -pieces16 (the answer of read35 in pieces of that many characters, one
// receive event each). Prints the line bytes of one exchange and the receive
// events of its answer; exits nonzero, saying why, when a frame, a
// completion or a value is wrong.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/records.h"
#include "hostemu/host_service.h"
#include "hostemu/loader.h"
#include "hostemu/memory_channel.h"
#include "hostemu/parameters.h"
#include "hostemu/reset.h"
#include "hostemu/virtual_clock.h"

#ifndef KALTRY_LIBRARY_PATH
#error "KALTRY_LIBRARY_PATH must name the driver library of this build"
#endif

namespace {

constexpr int8_t kInitialise = 0;
constexpr int8_t kOpenPort = 1;
constexpr int8_t kUnitProbe = 3;
constexpr int8_t kRead = 4;
constexpr int8_t kWrite = 5;
constexpr int8_t kWords = 1;
constexpr uint32_t kPollTickMs = 100;
constexpr int kMaxRequests = 9;

struct Exchange {
    const char* name;
    int8_t kind;
    int requests;
    int16_t counts[kMaxRequests];
    int piece;  // characters per receive event; 0: the whole answer in one
};

// The grouped read: the first request, six more of four registers, one of
// three (31 items, below the join limit of 32) and a last one of four.
const Exchange kExchanges[] = {
    {"read2", kRead, 1, {2}, 0},           {"read35", kRead, 1, {35}, 0},
    {"write35", kWrite, 1, {35}, 0},       {"group35", kRead, 9, {4, 4, 4, 4, 4, 4, 4, 3, 4}, 0},
    {"read35-chars", kRead, 1, {35}, 1},   {"group35-chars", kRead, 9, {4, 4, 4, 4, 4, 4, 4, 3, 4}, 1},
    {"read35-pieces2", kRead, 1, {35}, 2}, {"read35-pieces4", kRead, 1, {35}, 4},
    {"read35-pieces8", kRead, 1, {35}, 8}, {"read35-pieces16", kRead, 1, {35}, 16},
};

int completions = 0;
int failedCompletions = 0;

int32_t KALTRY_CALL Completed(RequestBlock* request) {
    ++completions;
    if (request->status != 0) ++failedCompletions;
    return 0;
}

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "exchange_instructions: %s\n", what);
    std::exit(1);
}

RequestBlock NewRequest(int8_t kind) {
    RequestBlock request;
    std::memset(&request, 0, sizeof request);
    request.kind = kind;
    request.onComplete = &Completed;
    return request;
}

// STX, the text, the byte sum of the text as two upper-case hexadecimal
// digits, ETX, CR.
std::string Framed(const std::string& text) {
    unsigned sum = 0;
    for (char c : text) sum += static_cast<unsigned char>(c);
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02X", sum & 0xFF);
    return std::string(1, '\x02') + text + digits + "\x03\r";
}

std::string Decimal(int value, int digits) {
    char text[8];
    std::snprintf(text, sizeof text, "%0*d", digits, value);
    return text;
}

std::string Hex4(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", value & 0xFFFF);
    return text;
}

// Register r of the controller holds this value.
uint16_t RegisterValue(int r) { return static_cast<uint16_t>(0x1000 + 0x0111 * r); }

struct Line {
    hostemu::DriverLibrary library;
    hostemu::MemoryChannel* channel;
    PortRecord record;
    UnitEntry units[4];
    alignas(4) char openBlock[sizeof(PortOpenBlock) + 16];
    int16_t port;
    int16_t unit;
};

int32_t Submit(Line& line, RequestBlock& request) { return line.library.driver(&request); }

void Deliver(Line& line, const std::string& answer, int piece) {
    if (piece <= 0) {
        hostemu::MemoryDeliver(line.channel, answer);
        return;
    }
    for (size_t at = 0; at < answer.size(); at += static_cast<size_t>(piece)) {
        size_t length = answer.size() - at < static_cast<size_t>(piece) ? answer.size() - at : piece;
        hostemu::MemoryPush(line.channel, answer.data() + at, static_cast<int>(length));
        hostemu::MemoryNotify(line.channel);
    }
}

// The receive events that carry the answer.
size_t ReceiveEvents(const std::string& answer, int piece) {
    if (piece <= 0) return 1;
    return (answer.size() + static_cast<size_t>(piece) - 1) / static_cast<size_t>(piece);
}

// Loads the driver, opens port MEM1 and registers station 1.
void OpenLine(Line& line) {
    hostemu::ResetHostEmulation();
    // A host that reads 35 words in one request sizes its blocks that way.
    hostemu::LoadParametersFromString("[Kaltry]\nMaxBits=560\n");
    if (hostemu::LoadDriverLibrary(KALTRY_LIBRARY_PATH, &line.library) != hostemu::LoadOutcome::kLoaded) {
        Fail(line.library.error);
    }
    HostServiceRoutine service = &HostService;
    RequestBlock initialise = NewRequest(kInitialise);
    initialise.onComplete = nullptr;
    initialise.data = &service;
    Submit(line, initialise);

    line.channel = hostemu::AddMemoryChannel("MEM1");
    std::memset(&line.record, 0, sizeof line.record);
    std::memset(line.units, 0, sizeof line.units);
    std::memset(line.openBlock, 0, sizeof line.openBlock);
    PortOpenBlock* block = reinterpret_cast<PortOpenBlock*>(line.openBlock);
    block->unitCount = 4;
    block->portRecord = &line.record;
    block->unitTable = line.units;
    std::memcpy(block->portName, "MEM1", 5);
    RequestBlock open = NewRequest(kOpenPort);
    open.onComplete = nullptr;
    open.port = -1;
    open.data = block;
    Submit(line, open);
    if (open.status != 0 || open.port < 0) Fail("the port did not open");
    line.port = open.port;

    UnitProbeBlock probeBlock;
    std::memset(&probeBlock, 0, sizeof probeBlock);
    probeBlock.addressText = "1";
    RequestBlock probe = NewRequest(kUnitProbe);
    probe.port = line.port;
    probe.data = &probeBlock;
    Submit(line, probe);
    // Right after the open the port waits for the response timer that the
    // open started: the probe goes out at the first poll tick after it.
    for (int tick = 0; tick < 100 && hostemu::MemoryWrites(line.channel).empty(); ++tick) {
        hostemu::Advance(kPollTickMs);
    }
    Deliver(line, Framed("0101OK0000"), 0);
    if (completions != 1 || failedCompletions != 0) Fail("the unit probe did not complete");
    line.unit = probe.unit;
    hostemu::MemoryClearWrites(line.channel);
    completions = 0;
}

// The requests of one exchange, their frame and the controller's answer.
struct Plan {
    RequestBlock requests[kMaxRequests];
    uint16_t data[kMaxRequests][40];
    std::string frame;
    std::string answer;
};

void MakePlan(const Exchange& exchange, const Line& line, Plan& plan) {
    std::string items;
    std::string values;
    int total = 0;
    for (int i = 0; i < exchange.requests; ++i) {
        RequestBlock& request = plan.requests[i];
        request = NewRequest(exchange.kind);
        request.port = line.port;
        request.unit = line.unit;
        request.dataType = kWords;
        request.width = 16;
        request.address = 100 + 10 * i;
        request.count = exchange.counts[i];
        request.data = plan.data[i];
        for (int j = 0; j < request.count; ++j) {
            int r = request.address + j;
            plan.data[i][j] = exchange.kind == kWrite ? RegisterValue(r) : 0;
            if (total > 0) items += ",";
            items += "D" + Decimal(r, 4);
            values += Hex4(RegisterValue(r));
            ++total;
        }
    }
    int16_t count = exchange.counts[0];
    if (exchange.requests > 1) {
        plan.frame = Framed("01010WRR" + Decimal(total, 2) + items);
    } else if (exchange.kind == kWrite) {
        plan.frame = Framed("01010WWRD0100," + Decimal(count, 2) + "," + values);
    } else {
        plan.frame = Framed("01010WRDD0100," + Decimal(count, 2));
    }
    plan.answer = Framed(exchange.kind == kWrite ? "0101OK" : "0101OK" + values);
}

void RunExchange(const Exchange& exchange, Line& line, Plan& plan, bool checkFrame) {
    for (int i = 0; i < exchange.requests; ++i) {
        if (exchange.kind == kRead) std::memset(plan.data[i], 0, sizeof plan.data[i]);
        Submit(line, plan.requests[i]);
    }
    hostemu::Advance(kPollTickMs);
    if (checkFrame) {
        std::vector<std::string> written = hostemu::MemoryWrites(line.channel);
        if (written.size() != 1 || written[0] != plan.frame) Fail("the driver wrote another frame");
    }
    hostemu::MemoryClearWrites(line.channel);
    Deliver(line, plan.answer, exchange.piece);
    if (completions != exchange.requests || failedCompletions != 0) {
        Fail("the requests did not complete with 0");
    }
    completions = 0;
    if (exchange.kind != kRead) return;
    for (int i = 0; i < exchange.requests; ++i) {
        const RequestBlock& request = plan.requests[i];
        for (int j = 0; j < request.count; ++j) {
            if (plan.data[i][j] != RegisterValue(request.address + j)) {
                Fail("a request received a wrong value");
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: exchange_instructions <exchange> <N>\n");
        return 2;
    }
    const Exchange* exchange = nullptr;
    for (const Exchange& candidate : kExchanges) {
        if (std::strcmp(candidate.name, argv[1]) == 0) exchange = &candidate;
    }
    int n = std::atoi(argv[2]);
    if (exchange == nullptr || n < 1) {
        std::fprintf(stderr, "exchange_instructions: unknown exchange %s or bad N %s\n", argv[1], argv[2]);
        return 2;
    }

    static Line line;
    OpenLine(line);
    static Plan plan;
    MakePlan(*exchange, line, plan);
    for (int i = 0; i < n; ++i) RunExchange(*exchange, line, plan, i == 0);
    std::printf("line bytes %zu\n", plan.frame.size() + plan.answer.size());
    std::printf("receive events %zu\n", ReceiveEvents(plan.answer, exchange->piece));
    hostemu::UnloadDriverLibrary(&line.library);
    return 0;
}
