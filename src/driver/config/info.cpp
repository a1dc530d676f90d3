#include "config/info.h"

#include "config/params.h"

namespace kaltry {

DriverInfoImage driverInfo = {
    {
        2,                              // version
        sizeof(PortRecord),             // portRecordSize
        0,                              // reserved4
        sizeof(UnitEntry),              // unitEntrySize
        0,                              // reserved8
        kDefaultMaxBits,                // maxBitsShown: MaxBits as shipped
        32,                             // reserved12
        32,                             // reserved14
        0,                              // keepWriteStatus
        2,                              // retryLimit
        0,                              // transmitDelay
        1000,                           // responseTimeout
        0,                              // polledReceive
        30000,                          // reserved28
        "Kaltry Driver v2.01.04.000 ",  // description
        "Kaltry",                       // protocolName
    },
    {
        // name, readLimitBits, writeLimitBits, addressWidth
        {"D", 256, 256, 1},
        {"I", 256, 256, 16},
        {"S", 320, 0, 320},  // 320 bits: the 40 bytes of a text read
        {nullptr, -1, -1, -1},
    },
};

const char* const statisticsNames[kStatisticsNameCount] = {
    "Frames Transmitted", "Frames Received", "Receive Interrupts", "Write Requests", "Read Request",
};

}  // namespace kaltry
