/*
 * Turns status numbers into short names and explanations. A lookup tries the table kRows first,
 * then the range of controller error codes, and falls back to the bare number. The overloads that
 * take a RequestKind handle the cases where the kind of request changes the meaning, then pass the
 * rest to the plain versions. Port opens go through DescribeOpenStatus, because their status may
 * be a system error number instead of a driver code.
 */
#include "tool/status_names.h"

#include <cstdio>
#include <cstring>

#include "kaltry/kaltry.h"

namespace kaltry::tool {
namespace {

struct StatusRow {
    int32_t status;
    const char* name;
    const char* meaning;
};

// Find returns the first match, so a status should have one row. The longest name,
// unit-not-responding, has 19 characters, which is the width of the STATUS column in the scan
// table; a longer one would push the values out of line.
const StatusRow kRows[] = {
    {KALTRY_STATUS_OK, "ok", "success"},
    {KALTRY_STATUS_SHORT_WRITE, "short-write", "the frame was not written to the line in full"},
    {KALTRY_STATUS_CHANNEL_CHECK, "channel-check", "the line reported a fault before a unit probe"},
    {KALTRY_STATUS_UNSUPPORTED, "unsupported", "a request the driver cannot frame or decode"},
    {KALTRY_STATUS_TIMER_CREATE, "timer-failed", "a timer for the port could not be created"},
    {KALTRY_STATUS_NO_PORT_SLOT, "no-port-slot", "all 32 ports are open"},
    {KALTRY_STATUS_BAD_PORT, "bad-port", "no port is open at that index"},
    {KALTRY_STATUS_NOT_QUEUED, "not-queued", "the request to cancel was not waiting"},
    {KALTRY_STATUS_NO_RESPONSE, "no-response", "the controller did not answer, retries used up"},
    {KALTRY_STATUS_BAD_UNIT, "bad-unit", "the unit is not registered on the port"},
    {KALTRY_STATUS_UNIT_FAILING, "unit-not-responding", "no response, and the unit has failed repeatedly"},
    {KALTRY_STATUS_BAD_DATA_TYPE, "bad-data-type", "a read of an unknown data type"},
    {KALTRY_STATUS_BAD_REG_TYPE, "bad-register-type", "no such register type"},
    {KALTRY_STATUS_UNIT_TABLE_FULL, "unit-table-full", "no room for another unit on the port"},
    {KALTRY_STATUS_RECEIVER_REFUSED, "receiver-refused", "the line refused the driver's receive routine"},
    {KALTRY_STATUS_READ_ERROR, "error-answer",
     "the controller answered ER to a read, or with the wrong number of values"},
    {KALTRY_STATUS_BAD_RESPONSE, "bad-response", "a bad checksum, or the line reported a read error"},
    {KALTRY_STATUS_RX_OVERFLOW, "receive-overflow", "more than 600 characters without a complete answer"},
};

const StatusRow* Find(int32_t status) {
    for (const StatusRow& row : kRows) {
        if (row.status == status) return &row;
    }
    return nullptr;
}

}  // namespace

// Named results are string literals that stay valid. A "status-N" result lies in a buffer of the
// calling thread and is overwritten by the next unnamed status there, so copy it before asking for
// another.
const char* StatusName(int32_t status) {
    if (const StatusRow* row = Find(status)) return row->name;
    // Both bounds are excluded: with a base of 256, the codes 257 to 511 match, and 263 stands for
    // controller code 7.
    if (status > KALTRY_STATUS_CONTROLLER_ERROR && status < 2 * KALTRY_STATUS_CONTROLLER_ERROR)
        return "controller-error";
    static thread_local char text[24];
    std::snprintf(text, sizeof text, "status-%ld", static_cast<long>(status));
    return text;
}

std::string DescribeStatus(int32_t status) {
    char text[200];
    if (const StatusRow* row = Find(status)) {
        std::snprintf(text, sizeof text, "%s (%s)", row->name, row->meaning);
    } else if (status > KALTRY_STATUS_CONTROLLER_ERROR && status < 2 * KALTRY_STATUS_CONTROLLER_ERROR) {
        // Subtracting the base gives back the controller's own code: 263 - 256 is shown as 0x07.
        std::snprintf(text, sizeof text, "controller-error (the controller answered ER with code 0x%02lX)",
                      static_cast<long>(status - KALTRY_STATUS_CONTROLLER_ERROR));
    } else {
        std::snprintf(text, sizeof text, "status %ld", static_cast<long>(status));
    }
    return text;
}

namespace {

// 256 + the controller's code of an "ER" answer to a write.
bool IsControllerCode(int32_t status) {
    return status > KALTRY_STATUS_CONTROLLER_ERROR && status < 2 * KALTRY_STATUS_CONTROLLER_ERROR;
}

}  // namespace

const char* StatusName(int32_t status, RequestKind kind) {
    // Tested before the table, so that for a write a number in this range is read as the
    // controller's code even if a row has the same number.
    if (kind == RequestKind::kWrite && IsControllerCode(status)) return "controller-error";
    return StatusName(status);
}

std::string DescribeStatus(int32_t status, RequestKind kind) {
    if (kind == RequestKind::kWrite && IsControllerCode(status)) {
        char text[120];
        std::snprintf(text, sizeof text, "controller-error (the controller answered ER to the write, code 0x%02lX)",
                      static_cast<long>(status - KALTRY_STATUS_CONTROLLER_ERROR));
        return text;
    }
    // For a read, this one status has wording of its own; other read statuses, including those in
    // the controller range, take the general description below.
    if (kind == RequestKind::kRead && status == KALTRY_STATUS_READ_ERROR) {
        return "error-answer (the controller answered ER to the read, or with the wrong number of values)";
    }
    return DescribeStatus(status);
}

std::string FailureText(int32_t status, RequestKind kind) {
    return "status " + std::to_string(status) + ", " + DescribeStatus(status, kind);
}

// Works by exclusion: whatever is neither success nor one of the three driver codes listed here
// counts as coming from the device, so a new driver code for opening must be added.
bool IsDeviceOpenStatus(int32_t status) {
    return status != KALTRY_STATUS_OK && status != KALTRY_STATUS_TIMER_CREATE && status != KALTRY_STATUS_NO_PORT_SLOT &&
           status != KALTRY_STATUS_RECEIVER_REFUSED;
}

std::string DescribeOpenStatus(int32_t status) {
    if (!IsDeviceOpenStatus(status)) return DescribeStatus(status);
    char text[200];
    // Positive numbers are taken as errno values, so 2 reads "No such file or directory" on Linux.
    // Negative ones have no errno text and get a fixed phrase; 0 has already returned above.
    std::snprintf(text, sizeof text, "status %ld (the line could not be opened: %s)", static_cast<long>(status),
                  status > 0 ? std::strerror(static_cast<int>(status)) : "refused by the channel layer");
    return text;
}

}  // namespace kaltry::tool
