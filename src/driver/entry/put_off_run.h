// The way out of every routine the host calls: once the thread holds no
// port lock, it finishes the closes it made while it held one and carries
// out the requests it put off (port/put_off.h), in order.
#pragma once

#include "port/port_table.h"
#include "port/put_off.h"

namespace kaltry {

// The thread's teardowns and put-off requests, once it holds no port lock.
void RunPutOffWorkHere();

// Nearly always nothing is put off and no port is closing: two reads.
inline void RunPutOffWork() {
    if (TeardownsLeft() || AnythingPutOff()) RunPutOffWorkHere();
}

}  // namespace kaltry
