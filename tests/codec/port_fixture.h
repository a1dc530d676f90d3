// A port record with a unit table and a supply of requests, for building
// frames through BuildFrame with the fake region library.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "config/params.h"
#include "host/records.h"
#include "host/region.h"
#include "host/service.h"
#include "tests/codec/fake_region.h"

namespace codec_test {

// What a test asks for: a request of a kind and data type for a unit, with
// write values where it writes.
struct Req {
    int8_t kind;
    int8_t dataType;
    int16_t unit;
    int32_t address;
    int16_t count;
    std::vector<uint16_t> values = {};
    int16_t width = 0;  // 0: 1 for bits, 16 for words
};

constexpr uint32_t kServiceStamp = 4242;

// Answers the time stamp code with the fixed kServiceStamp and any other code with 0; the variadic
// arguments are not read.
inline int32_t KALTRY_CALL StampingService(int32_t code, ...) {
    return code == kaltry::kServiceTimeStamp ? static_cast<int32_t>(kServiceStamp) : 0;
}

struct PortFixture {
    static constexpr int kUnits = 5;
    static constexpr int kRequests = 48;
    static constexpr int kDataWords = 128;

    PortFixture() {
        ResetFakeRegion();
        std::memset(&port, 0, sizeof port);
        std::memset(units, 0, sizeof units);
        std::memset(requests, 0, sizeof requests);
        // Stations 1, 2, 5 and 10; the fifth entry names station 1 again.
        const int16_t stations[kUnits] = {1, 2, 5, 10, 1};
        for (int i = 0; i < kUnits; ++i) {
            units[i].inUse = 1;
            units[i].address = stations[i];
        }
        port.unitTable = units;
        port.unitCount = kUnits;
        port.portIndex = 0;
        std::memset(port.txBuffer, 0xAA, sizeof port.txBuffer);
        port.txLength = 77;
        port.status = 99;
        savedParameters = kaltry::CurrentParameters();
        kaltry::InstallHostService(&StampingService);
    }

    ~PortFixture() {
        kaltry::InstallHostService(nullptr);
        kaltry::SetParameters(savedParameters);
    }

    PortFixture(const PortFixture&) = delete;
    PortFixture& operator=(const PortFixture&) = delete;

    // Fills the next free slot without queueing it. Slots are not given back, so one fixture
    // serves at most kRequests calls of Make and Add together.
    RequestBlock* Make(const Req& r) {
        RequestBlock* request = &requests[used];
        uint16_t* values = data[used];
        ++used;
        request->kind = r.kind;
        request->dataType = r.dataType;
        request->unit = r.unit;
        request->address = r.address;
        request->count = r.count;
        // A given width wins; with 0, data type 0 gets 1 and any other, such as 7, gets 16.
        request->width = r.width != 0 ? r.width : r.dataType == 0 ? 1 : 16;
        request->regType = r.dataType == 0 ? 1 : 0;
        request->stamp = 1;
        // Values past kDataWords are dropped, and words after the last given value stay unset. The
        // count above comes from r.count, not from the number of values.
        for (size_t i = 0; i < r.values.size() && i < kDataWords; ++i) values[i] = r.values[i];
        request->data = values;
        return request;
    }

    RequestBlock* Add(const Req& r) {
        RequestBlock* request = Make(r);
        QueueAppend(&port.pendingQueue, request);
        return request;
    }

    // Copies by txLength, so NUL bytes stay in; before any build it yields 77 filler characters.
    std::string Tx() const { return std::string(port.txBuffer, static_cast<size_t>(port.txLength)); }

    std::vector<RequestBlock*> Contents(RequestQueue* queue) {
        RequestBlock* out[kFakeQueueRoom];
        int n = QueueContents(queue, out, kFakeQueueRoom);
        return std::vector<RequestBlock*>(out, out + n);
    }
    std::vector<RequestBlock*> Sent() { return Contents(&port.sentQueue); }
    std::vector<RequestBlock*> Pending() { return Contents(&port.pendingQueue); }

    // What the completion of the frame in flight leaves: sentQueue empty.
    void DrainSent() {
        while (QueueTakeFirst(&port.sentQueue) != nullptr) {
        }
    }

    bool TxBufferUntouched() const {
        for (char c : port.txBuffer) {
            // The cast matters where char is signed: the filler reads as -86 there and would not
            // equal 0xAA.
            if (static_cast<uint8_t>(c) != 0xAA) return false;
        }
        return true;
    }

    PortRecord port;
    UnitEntry units[kUnits];
    RequestBlock requests[kRequests];
    uint16_t data[kRequests][kDataWords];
    int used = 0;
    kaltry::DriverParameters savedParameters;
};

}  // namespace codec_test
