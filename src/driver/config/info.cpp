#include "config/info.h"

namespace kaltry {

DriverInfoImage driverInfo = {
    {
        2,                              // version
        sizeof(PortRecord),             // portRecordSize
        0,
        sizeof(UnitEntry),              // unitEntrySize
        0,
        256,                            // MaxBits as shipped
        32,
        32,
        0,                              // keepWriteStatus
        2,                              // retryLimit
        0,                              // transmitDelay
        1000,                           // responseTimeout
        0,                              // polledReceive
        30000,
        "Kaltry Driver v2.01.04.000 ",  // description
        "Kaltry",                       // protocolName
    },
    {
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
