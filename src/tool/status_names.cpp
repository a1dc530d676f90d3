#include "tool/status_names.h"

#include <cstdio>
#include <cstring>

namespace kaltry::tool {
namespace {

struct StatusRow {
    int32_t status;
    const char* name;
    const char* meaning;
};

const StatusRow kRows[] = {
    {0, "ok", "success"},
    {10, "short-write", "the frame was not written to the line in full"},
    {11, "channel-check", "the line reported a fault before a unit probe"},
    {15, "unsupported", "a request the driver cannot frame or decode"},
    {16, "timer-failed", "a timer for the port could not be created"},
    {17, "no-port-slot", "all 32 ports are open"},
    {18, "bad-port", "no port is open at that index"},
    {19, "not-queued", "the request to cancel was not waiting"},
    {21, "no-response", "the controller did not answer, retries used up"},
    {22, "bad-unit", "the unit is not registered on the port"},
    {23, "unit-not-responding", "no response, and the unit has failed repeatedly"},
    {24, "bad-data-type", "a read of an unknown data type"},
    {25, "bad-register-type", "no such register type"},
    {26, "unit-table-full", "no room for another unit on the port"},
    {34, "receiver-refused", "the line refused the driver's receive routine"},
    {263, "error-answer", "the controller answered ER to a read, or with the wrong number of values"},
    {320, "bad-response", "a bad checksum, or the line reported a read error"},
    {325, "receive-overflow", "more than 600 characters without a complete answer"},
};

const StatusRow* Find(int32_t status) {
    for (const StatusRow& row : kRows) {
        if (row.status == status) return &row;
    }
    return nullptr;
}

}  // namespace

const char* StatusName(int32_t status) {
    if (const StatusRow* row = Find(status)) return row->name;
    if (status > 256 && status < 512) return "controller-error";
    static thread_local char text[24];
    std::snprintf(text, sizeof text, "status-%ld", static_cast<long>(status));
    return text;
}

std::string DescribeStatus(int32_t status) {
    char text[200];
    if (const StatusRow* row = Find(status)) {
        std::snprintf(text, sizeof text, "%s (%s)", row->name, row->meaning);
    } else if (status > 256 && status < 512) {
        std::snprintf(text, sizeof text, "controller-error (the controller answered ER with code 0x%02lX)",
                      static_cast<long>(status - 256));
    } else {
        std::snprintf(text, sizeof text, "status %ld", static_cast<long>(status));
    }
    return text;
}

bool IsDeviceOpenStatus(int32_t status) { return status != 0 && status != 16 && status != 17 && status != 34; }

std::string DescribeOpenStatus(int32_t status) {
    if (!IsDeviceOpenStatus(status)) return DescribeStatus(status);
    char text[200];
    std::snprintf(text, sizeof text, "status %ld (the line could not be opened: %s)", static_cast<long>(status),
                  status > 0 ? std::strerror(static_cast<int>(status)) : "refused by the channel layer");
    return text;
}

}  // namespace kaltry::tool
