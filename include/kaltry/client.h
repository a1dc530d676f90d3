/*
 * kaltry/client.h: reading and writing the registers of Kaltry controllers
 * from a program that is not a SCADA host (Linux, C99 or C++).
 *
 * The client library (libkaltry_hostemu.so; pkg-config kaltry, or CMake
 * find_package(kaltry) and the target kaltry::client) loads the driver
 * library (libkaltry.so) as a SCADA host does and runs its timers and
 * serial lines itself. Each call below blocks until the driver has
 * finished the request, and returns a status:
 *
 *   0                   success;
 *   1 to 32767          a status of the driver (KALTRY_STATUS_* in
 *                       kaltry/kaltry.h: 21 no response, 320 a bad
 *                       checksum, 256 + code an "ER" answer to a write), or
 *                       the system's errno when the line cannot be opened
 *                       (2 no such device, 13 permission denied, 16 busy);
 *   KALTRY_CLIENT_*     the client's own, below (negative).
 *
 * kaltry_status_text() names any of them. A read of 2 words from D100 of
 * station 1:
 *
 *     kaltry_line* line = NULL;
 *     uint16_t values[2];
 *     int status = kaltry_open("/dev/ttyUSB0", 9600, 1000, &line);
 *     if (status == 0) status = kaltry_read_words(line, 1, 100, 2, values);
 *     printf("%s: %u %u\n", kaltry_status_text(status), values[0], values[1]);
 *     kaltry_close(line);
 *
 * One line is open at a time in a process (the driver's state is the
 * process's); the calls on it may come from any one thread at a time.
 * Reads and writes longer than the driver's block (16 words or 256 bits
 * with its shipped parameters) go out as several requests. Values are
 * written to `values` only when the read succeeded.
 *
 * The driver library is the one named by $KALTRY_LIBRARY, else libkaltry.so
 * in the folder of the client library itself (where the install puts both).
 */
#ifndef KALTRY_CLIENT_H
#define KALTRY_CLIENT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kaltry_line kaltry_line;

/* The client's own statuses. */
enum {
    KALTRY_CLIENT_BAD_ARGUMENT = -1, /* a null pointer, a count below 1, an address or station out of range */
    KALTRY_CLIENT_NO_LIBRARY = -2,   /* the driver library cannot be found or loaded */
    KALTRY_CLIENT_LINE_OPEN = -3,    /* another line is open in this process */
    KALTRY_CLIENT_TIMED_OUT = -4,    /* the driver did not finish the request in time */
    KALTRY_CLIENT_LINE_LOST = -5     /* the device hung up or failed: close the line, open it again */
};

/* Opens the serial line `device` at `baud` (1200, 2400, 4800, 9600, 19200,
   38400, 57600 or 115200), 8 data bits, no parity, 1 stop bit, with a
   response time-out of `timeout_ms` (1 to 32767; 0 keeps the driver's 1000)
   and the driver's 2 retries. On success *line is the line; else it is NULL. */
int kaltry_open(const char* device, long baud, int timeout_ms, kaltry_line** line);

/* `count` 16-bit words from D`address` (0 to 9999) of the station (0 to 255). */
int kaltry_read_words(kaltry_line* line, int station, int address, int count, uint16_t* values);
int kaltry_write_words(kaltry_line* line, int station, int address, int count, const uint16_t* values);

/* `count` bits from I`address`, one a byte: 0 or 1. */
int kaltry_read_bits(kaltry_line* line, int station, int address, int count, uint8_t* values);
int kaltry_write_bits(kaltry_line* line, int station, int address, int count, const uint8_t* values);

/* Closes the line (requests still with the driver are taken back) and
   unloads the driver; NULL is allowed. */
void kaltry_close(kaltry_line* line);

/* "ok", "no-response (the controller did not answer, retries used up)", ...
   The text stays valid until the next call of it on the same thread. */
const char* kaltry_status_text(int status);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* KALTRY_CLIENT_H */
