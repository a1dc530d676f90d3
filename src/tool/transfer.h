// One read or write of a register range on one station, as the requests
// of its blocks (block_plan.h): prepared, handed over, collected.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tool/block_plan.h"
#include "tool/host_session.h"

namespace kaltry::tool {

// Block sizes of the port, from request kind 9.
struct PortLimits {
    AreaLimits words;
    AreaLimits bits;
};

struct Transfer {
    int station;
    int16_t unit;
    RegisterRef reg;
    int count;
    bool write;
    std::vector<Block> blocks;
    std::vector<Operation*> operations;  // one per block, until Collect
};

struct TransferResult {
    bool finished;                // every block completed (not abandoned in a wait)
    int32_t status;               // 0, or the status of the first block that failed
    int32_t failedAddress;        // the first address of that block
    std::vector<uint16_t> words;  // a good read's values, in address order
    std::vector<uint8_t> bits;
    uint32_t responseMs;  // from handing the first block over to the last completion
};

// Queries kind 9 for both areas; limits the driver does not give are 0.
PortLimits QueryPortLimits(Session& session, int16_t port);

// Allocates the requests of a read, or of a write of these values (words
// for D, 0/1 for I).
Transfer PrepareRead(Session& session, int16_t port, const PortLimits& limits, int station, int16_t unit,
                     const RegisterRef& reg, int count);
Transfer PrepareWrite(Session& session, int16_t port, const PortLimits& limits, int station, int16_t unit,
                      const RegisterRef& reg, const std::vector<uint16_t>& words, const std::vector<uint8_t>& bits);

// Every request of these transfers, to hand over together.
std::vector<Operation*> OperationsOf(const std::vector<Transfer*>& transfers);
// Takes back what did not complete (kind 7) and releases the requests.
TransferResult Collect(Session& session, Transfer& transfer);

}  // namespace kaltry::tool
