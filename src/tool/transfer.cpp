/*
 * Carries out a read or write of a register range as a series of block requests. The caller gets
 * the port's limits from QueryPortLimits, builds transfers with PrepareRead or PrepareWrite, hands
 * over the requests listed by OperationsOf, and finally calls Collect for the outcome. Throughout,
 * operations[i] belongs to blocks[i], which is how Collect finds the address of a failed block.
 */
#include "tool/transfer.h"

#include <algorithm>

namespace kaltry::tool {

PortLimits QueryPortLimits(Session& session, int16_t port) {
    PortLimits limits{};
    // A failed query resets both limits of the area, so nothing half filled in is passed on.
    if (session.Limits(port, Area::kWords, &limits.words) != 0) limits.words = AreaLimits{0, 0};
    if (session.Limits(port, Area::kBits, &limits.bits) != 0) limits.bits = AreaLimits{0, 0};
    return limits;
}

namespace {

int LimitFor(const PortLimits& limits, Area area, bool write) {
    const AreaLimits& of = area == Area::kBits ? limits.bits : limits.words;
    return write ? of.writeLimit : of.readLimit;
}

}  // namespace

Transfer PrepareRead(Session& session, int16_t port, const PortLimits& limits, int station, int16_t unit,
                     const RegisterRef& reg, int count) {
    Transfer transfer{station, unit,  reg,
                      count,   false, PlanBlocks(reg.area, reg.address, count, LimitFor(limits, reg.area, false)),
                      {}};
    for (const Block& block : transfer.blocks) {
        transfer.operations.push_back(reg.area == Area::kBits
                                          ? session.NewReadBits(port, unit, block.address, block.count)
                                          : session.NewReadWords(port, unit, block.address, block.count));
    }
    return transfer;
}

Transfer PrepareWrite(Session& session, int16_t port, const PortLimits& limits, int station, int16_t unit,
                      const RegisterRef& reg, const std::vector<uint16_t>& words, const std::vector<uint8_t>& bits) {
    bool isBits = reg.area == Area::kBits;
    // The count comes from the vector that suits the area; the other vector is ignored.
    int count = static_cast<int>(isBits ? bits.size() : words.size());
    Transfer transfer{station, unit, reg,
                      count,   true, PlanBlocks(reg.area, reg.address, count, LimitFor(limits, reg.area, true)),
                      {}};
    for (const Block& block : transfer.blocks) {
        // The offset counts values from the start of the transfer, while the address names the
        // register. A block with offset 64 and count 36 takes values 64 to 99.
        size_t from = static_cast<size_t>(block.offset);
        size_t to = from + static_cast<size_t>(block.count);
        transfer.operations.push_back(
            isBits ? session.NewWriteBits(port, unit, block.address,
                                          std::vector<uint8_t>(bits.begin() + from, bits.begin() + to))
                   : session.NewWriteWords(port, unit, block.address,
                                           std::vector<uint16_t>(words.begin() + from, words.begin() + to)));
    }
    return transfer;
}

// The pointers are borrowed: Collect releases the requests, so the list must not be used for a
// transfer after that.
std::vector<Operation*> OperationsOf(const std::vector<Transfer*>& transfers) {
    std::vector<Operation*> all;
    for (const Transfer* transfer : transfers) {
        all.insert(all.end(), transfer->operations.begin(), transfer->operations.end());
    }
    return all;
}

// Call it once per transfer, after the wait, whether or not the requests completed. A transfer
// without blocks counts as finished with status 0.
TransferResult Collect(Session& session, Transfer& transfer) {
    TransferResult result{true, 0, 0, {}, {}, 0};
    uint32_t first = 0;
    uint32_t last = 0;
    for (size_t i = 0; i < transfer.operations.size(); ++i) {
        Operation* operation = transfer.operations[i];
        if (!session.Done(operation)) {
            session.Cancel(operation);
            // The first problem in block order keeps the address. If that is an unfinished block,
            // status stays 0 even when a later block failed.
            if (result.finished && result.status == 0) result.failedAddress = transfer.blocks[i].address;
            result.finished = false;
            continue;
        }
        // Compares times across a wrap of the clock: a difference above half the range means
        // earlier. With first at 1000, a time of 990 gives 4294967286 and replaces it; the next
        // line uses the opposite test to find the latest completion.
        if (i == 0 || operation->submittedMs - first > 0x80000000u) first = operation->submittedMs;
        if (i == 0 || operation->completedMs - last < 0x80000000u) last = operation->completedMs;
        int32_t status = operation->final.status;
        if (status != 0 && result.status == 0 && result.finished) {
            result.status = status;
            result.failedAddress = transfer.blocks[i].address;
        }
        if (!transfer.write && status == 0) {
            if (transfer.reg.area == Area::kBits) {
                std::vector<uint8_t> bits = Session::Bits(*operation);
                result.bits.insert(result.bits.end(), bits.begin(), bits.end());
            } else {
                std::vector<uint16_t> words = Session::Words(*operation);
                result.words.insert(result.words.end(), words.begin(), words.end());
            }
        }
    }
    // Released only after the loop, which still reads the requests and cancels the unfinished
    // ones. Clearing the list keeps the released pointers from being used again.
    for (Operation* operation : transfer.operations) session.Release(operation);
    transfer.operations.clear();
    result.responseMs = last - first;
    // Values carry no addresses, so a gap would shift those behind it. If the second of three
    // blocks failed, the third one's values would sit in its place; partial data is therefore
    // dropped.
    if (result.status != 0 || !result.finished) {
        result.words.clear();
        result.bits.clear();
    }
    return result;
}

}  // namespace kaltry::tool
