/*
 * minimal_host.c: the smallest complete host of the KALTRY driver, in C99.
 *
 *   minimal_host LIBRARY PORT [STATION]
 *
 * Loads the driver (libkaltry.so on Linux, KALTRY.dll on Windows), opens the
 * serial line PORT at 38400 baud 8N1, registers STATION (default 1), reads
 * the words D100 to D103, writes D100 and reads it back, and prints them.
 * Exit status: 0 done, 1 a request failed, 2 bad arguments, 3 the library or
 * the line could not be used.
 *
 * What a host supplies, and where it is in this file:
 * - the host service routine (timers and time stamps), handed over with
 *   request kind 0: HostService and its timer thread, on both systems;
 * - on Linux, the region routines and MessageBoxA, which libkaltry.so finds
 *   in the executable (link it with -rdynamic): request queues, a tty
 *   channel with a reader thread that calls the driver's receive routine,
 *   parameters and the serial-driver layer. On Windows they are those of
 *   QvRegion.dll, which KALTRY.dll imports, and user32's MessageBoxA.
 */
#if defined(_WIN32)
#define _WIN32_WINNT 0x0601
#include <windows.h>
#else
#define _DEFAULT_SOURCE /* POSIX and cfmakeraw */
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#endif

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kaltry/kaltry.h"

/* ---- A lock, a condition and a thread on either system ------------------ */

#if defined(_WIN32)
typedef CRITICAL_SECTION Lock;
typedef CONDITION_VARIABLE Condition;
static void LockInit(Lock* lock) { InitializeCriticalSection(lock); }
static void LockEnter(Lock* lock) { EnterCriticalSection(lock); }
static void LockLeave(Lock* lock) { LeaveCriticalSection(lock); }
static void ConditionInit(Condition* condition) { InitializeConditionVariable(condition); }
static void ConditionWake(Condition* condition) { WakeAllConditionVariable(condition); }
static void ConditionWait(Condition* condition, Lock* lock, uint32_t ms) {
    SleepConditionVariableCS(condition, lock, ms);
}
static uint64_t NowMs(void) { return GetTickCount64(); }
typedef HANDLE Thread;
static DWORD WINAPI TimerThreadMain(LPVOID unused);
static DWORD timerThreadId;
static void StartTimerThread(Thread* thread) {
    *thread = CreateThread(NULL, 0, TimerThreadMain, NULL, 0, &timerThreadId);
}
static int OnTimerThread(void) { return GetCurrentThreadId() == timerThreadId; }
static void JoinThread(Thread thread) { WaitForSingleObject(thread, INFINITE), CloseHandle(thread); }
#else
typedef pthread_mutex_t Lock;
typedef pthread_cond_t Condition;
static void LockInit(Lock* lock) { pthread_mutex_init(lock, NULL); }
static void LockEnter(Lock* lock) { pthread_mutex_lock(lock); }
static void LockLeave(Lock* lock) { pthread_mutex_unlock(lock); }
static void ConditionInit(Condition* condition) {
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    pthread_cond_init(condition, &attributes);
    pthread_condattr_destroy(&attributes);
}
static void ConditionWake(Condition* condition) { pthread_cond_broadcast(condition); }
static uint64_t NowMs(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (uint64_t)now.tv_sec * 1000u + (uint64_t)now.tv_nsec / 1000000u;
}
static void ConditionWait(Condition* condition, Lock* lock, uint32_t ms) {
    struct timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += ms / 1000u;
    until.tv_nsec += (long)(ms % 1000u) * 1000000L;
    if (until.tv_nsec >= 1000000000L) until.tv_sec += 1, until.tv_nsec -= 1000000000L;
    pthread_cond_timedwait(condition, lock, &until);
}
typedef pthread_t Thread;
static void* TimerThreadMain(void* unused);
static pthread_t timerThread;
static void StartTimerThread(Thread* thread) {
    pthread_create(thread, NULL, TimerThreadMain, NULL);
    timerThread = *thread;
}
static int OnTimerThread(void) { return pthread_equal(pthread_self(), timerThread); }
static void JoinThread(Thread thread) { pthread_join(thread, NULL); }
#endif

/* ---- Host service routine: one-shot timers on one thread ---------------- */

#define TIMER_LIMIT (3 * KALTRY_PORT_LIMIT) /* three a port */

typedef struct Timer {
    int inUse, armed;
    int16_t port;
    PortRoutine routine;
    uint64_t due;
} Timer;

static Timer timers[TIMER_LIMIT];
static Lock clockLock; /* guards timers, firing and stopping */
static Condition clockChanged;
static int firing = -1; /* the timer whose routine runs now */
static int stopping;

/* Runs each timer's routine once its period is over, without the clock's
   lock held: the routine takes the port's lock and may start timers. */
#if defined(_WIN32)
static DWORD WINAPI TimerThreadMain(LPVOID unused)
#else
static void* TimerThreadMain(void* unused)
#endif
{
    (void)unused;
    LockEnter(&clockLock);
    while (!stopping) {
        Timer* next = NULL;
        uint64_t now = NowMs();
        int i;
        for (i = 0; i < TIMER_LIMIT; ++i) {
            if (timers[i].inUse && timers[i].armed && (next == NULL || timers[i].due < next->due)) next = &timers[i];
        }
        if (next != NULL && next->due <= now) {
            PortRoutine routine = next->routine;
            int16_t port = next->port;
            next->armed = 0;
            firing = (int)(next - timers);
            LockLeave(&clockLock);
            routine(port);
            LockEnter(&clockLock);
            firing = -1;
            ConditionWake(&clockChanged);
        } else {
            ConditionWait(&clockChanged, &clockLock, next != NULL ? (uint32_t)(next->due - now) : 1000u);
        }
    }
    LockLeave(&clockLock);
    return 0;
}

static int32_t KALTRY_CALL HostService(int32_t code, ...) {
    va_list arguments;
    int32_t result = 0;
    int32_t id;
    va_start(arguments, code);
    LockEnter(&clockLock);
    switch (code) {
        case KALTRY_SERVICE_CREATE_TIMER: {
            int16_t port = (int16_t)va_arg(arguments, int32_t);
            PortRoutine routine = va_arg(arguments, PortRoutine);
            result = KALTRY_NO_TIMER;
            for (id = 0; id < TIMER_LIMIT && result == KALTRY_NO_TIMER; ++id) {
                if (timers[id].inUse) continue;
                timers[id].inUse = 1, timers[id].armed = 0, timers[id].port = port, timers[id].routine = routine;
                result = id;
            }
            break;
        }
        case KALTRY_SERVICE_START_TIMER:
            id = va_arg(arguments, int32_t);
            if (id >= 0 && id < TIMER_LIMIT && timers[id].inUse) {
                timers[id].due = NowMs() + (uint32_t)va_arg(arguments, int32_t);
                timers[id].armed = 1; /* a running timer starts its period again */
            }
            break;
        case KALTRY_SERVICE_STOP_TIMER:
        case KALTRY_SERVICE_DELETE_TIMER:
            id = va_arg(arguments, int32_t);
            if (id >= 0 && id < TIMER_LIMIT) {
                timers[id].armed = 0;
                if (code == KALTRY_SERVICE_DELETE_TIMER) timers[id].inUse = 0;
                /* Once deleted, the routine never runs again: one that runs
                   now finishes first (unless it is the caller). The host may
                   then free the port's memory. */
                while (code == KALTRY_SERVICE_DELETE_TIMER && firing == id && !OnTimerThread()) {
                    ConditionWait(&clockChanged, &clockLock, 100);
                }
            }
            break;
        case KALTRY_SERVICE_TIME_STAMP: result = (int32_t)(uint32_t)NowMs(); break;
        case KALTRY_SERVICE_ELAPSED_SINCE:
            (void)va_arg(arguments, int32_t);
            result = (int32_t)((uint32_t)NowMs() - va_arg(arguments, uint32_t));
            break;
        default: result = -1;
    }
    ConditionWake(&clockChanged);
    LockLeave(&clockLock);
    va_end(arguments);
    return result;
}

/* ---- The region routines and MessageBoxA (Linux) ------------------------ */

#if !defined(_WIN32)

/* Queues: head and tail in the queue's ten bytes, the link to the next
   request in the first four of the request's twelve host bytes. */
static Lock queueLock = PTHREAD_MUTEX_INITIALIZER;
static RequestBlock* Link(RequestBlock* r) {
    RequestBlock* p;
    memcpy(&p, r->hostOwned, sizeof p);
    return p;
}
static void SetLink(RequestBlock* r, RequestBlock* next) { memcpy(r->hostOwned, &next, sizeof next); }
static RequestBlock* End(RequestQueue* q, int i) {
    RequestBlock* p;
    memcpy(&p, q->opaque + 4 * i, sizeof p);
    return p;
}
static void SetEnd(RequestQueue* q, int i, RequestBlock* r) { memcpy(q->opaque + 4 * i, &r, sizeof r); }

void KALTRY_CALL QueueAppend(RequestQueue* queue, RequestBlock* request) {
    LockEnter(&queueLock);
    SetLink(request, NULL);
    if (End(queue, 1) != NULL)
        SetLink(End(queue, 1), request);
    else
        SetEnd(queue, 0, request);
    SetEnd(queue, 1, request);
    LockLeave(&queueLock);
}
int16_t KALTRY_CALL QueueRemove(RequestQueue* queue, RequestBlock* request) {
    RequestBlock *previous = NULL, *at;
    LockEnter(&queueLock);
    for (at = End(queue, 0); at != NULL && at != request; at = Link(at)) previous = at;
    if (at != NULL) {
        if (previous != NULL)
            SetLink(previous, Link(at));
        else
            SetEnd(queue, 0, Link(at));
        if (End(queue, 1) == at) SetEnd(queue, 1, previous);
    }
    LockLeave(&queueLock);
    return at != NULL;
}
RequestBlock* KALTRY_CALL QueueFirst(RequestQueue* queue) {
    RequestBlock* first;
    LockEnter(&queueLock);
    first = End(queue, 0);
    LockLeave(&queueLock);
    return first;
}
RequestBlock* KALTRY_CALL QueueTakeFirst(RequestQueue* queue) {
    RequestBlock* first = QueueFirst(queue);
    if (first != NULL && !QueueRemove(queue, first)) first = NULL;
    return first;
}
RequestBlock* KALTRY_CALL QueueNext(RequestBlock* request) {
    RequestBlock* next;
    LockEnter(&queueLock);
    next = Link(request);
    LockLeave(&queueLock);
    return next;
}
int16_t KALTRY_CALL QueueCount(RequestQueue* queue) {
    int16_t count = 0;
    RequestBlock* at;
    LockEnter(&queueLock);
    for (at = End(queue, 0); at != NULL; at = Link(at)) ++count;
    LockLeave(&queueLock);
    return count;
}

/* One tty channel (handle 0), read by its own thread: when characters wait,
   the thread calls the driver's receive routine, which reads them. */
static int lineFd = -1;
static Lock lineLock = PTHREAD_MUTEX_INITIALIZER; /* guards receiver, receiverPort, receiving, lineStopping */
static Condition lineIdle = PTHREAD_COND_INITIALIZER;
static int receiving; /* the reader is in the receive routine */
static ReceiveRoutinePtr receiver;
static int16_t receiverPort;
static pthread_t lineReader;
static int lineStopping; /* guarded by lineLock */

static void* LineReaderMain(void* unused) {
    (void)unused;
    for (;;) {
        int stop;
        LockEnter(&lineLock);
        stop = lineStopping;
        LockLeave(&lineLock);
        if (stop) break;
        struct pollfd wait = {0, POLLIN, 0};
        wait.fd = lineFd;
        if (poll(&wait, 1, 100) > 0) {
            ReceiveRoutinePtr routine;
            int16_t port;
            LockEnter(&lineLock);
            routine = receiver, port = receiverPort;
            receiving = routine != NULL;
            LockLeave(&lineLock);
            if (routine != NULL) {
                routine(port);
                LockEnter(&lineLock);
                receiving = 0;
                pthread_cond_broadcast(&lineIdle);
                LockLeave(&lineLock);
            } else {
                char discard[256]; /* no one listens: drop what came */
                if (read(lineFd, discard, sizeof discard) <= 0) poll(NULL, 0, 10);
            }
        }
    }
    return NULL;
}

int16_t KALTRY_CALL ChannelOpen(const char* portName, ChannelHandle* channel, void* channelSettings) {
    static const speed_t speeds[] = {B9600, B1200, B2400, B4800, B9600, B19200, B38400, B57600, B115200};
    uint16_t settings;
    struct termios line;
    memcpy(&settings, channelSettings, sizeof settings);
    if (lineFd >= 0 || (settings & 0xFFF0u) != 0 || (settings & 0xFu) > 8) return EINVAL; /* 8N1 only */
    lineFd = open(portName, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (lineFd < 0) return (int16_t)errno;
    tcgetattr(lineFd, &line);
    cfmakeraw(&line);
    line.c_cflag |= CLOCAL | CREAD;
    cfsetispeed(&line, speeds[settings & 0xFu]);
    cfsetospeed(&line, speeds[settings & 0xFu]);
    tcsetattr(lineFd, TCSANOW, &line);
    /* The handle lives in the packed PortRecord, at an odd address. */
    memcpy(channel, &(ChannelHandle){0}, sizeof(ChannelHandle));
    pthread_create(&lineReader, NULL, LineReaderMain, NULL);
    return 0;
}
int16_t KALTRY_CALL ChannelSetReceiver(ChannelHandle channel, ReceiveRoutinePtr routine, int16_t portIndex,
                                       int16_t mode) {
    (void)mode;
    if (channel != 0 || lineFd < 0) return 1;
    LockEnter(&lineLock);
    receiver = routine, receiverPort = portIndex;
    /* Once removed, the routine is not running either (unless the caller
       is the reader itself): the host may then free the port's memory. */
    while (routine == NULL && receiving && !pthread_equal(pthread_self(), lineReader)) {
        pthread_cond_wait(&lineIdle, &lineLock);
    }
    LockLeave(&lineLock);
    return 0;
}
int16_t KALTRY_CALL ChannelRead(ChannelHandle channel, char* destination, int16_t* count) {
    ssize_t got = channel == 0 && *count > 0 ? read(lineFd, destination, (size_t)*count) : 0;
    *count = got > 0 ? (int16_t)got : 0;
    return got < 0 && errno != EAGAIN ? 1 : 0;
}
int16_t KALTRY_CALL ChannelWrite(ChannelHandle channel, const char* frame, int16_t length) {
    int16_t done = 0;
    while (channel == 0 && done < length) {
        struct pollfd wait = {0, POLLOUT, 0};
        ssize_t put;
        wait.fd = lineFd;
        if (poll(&wait, 1, 1000) <= 0) break;
        put = write(lineFd, frame + done, (size_t)(length - done));
        if (put < 0 && errno != EAGAIN) break;
        if (put > 0) done = (int16_t)(done + put);
    }
    return done;
}
int16_t KALTRY_CALL ChannelCheck(ChannelHandle channel) { return channel == 0 ? 0 : 1; }
int32_t KALTRY_CALL ChannelRequest(ChannelHandle* channel, RequestBlock* request) {
    (void)channel, (void)request;
    return 0;
}
static void CloseLine(void) {
    if (lineFd < 0) return;
    LockEnter(&lineLock);
    lineStopping = 1;
    LockLeave(&lineLock);
    pthread_join(lineReader, NULL);
    close(lineFd);
}

int32_t KALTRY_CALL ParameterGetInt(const char* section, const char* key, int32_t defaultValue) {
    (void)section, (void)key;
    return defaultValue; /* no configuration: every parameter keeps its value */
}
int16_t KALTRY_CALL ReportRequestError(RequestBlock* request) {
    fprintf(stderr, "minimal_host: request of kind %d ended with status %ld\n", request->kind, (long)request->status);
    return 0;
}
int32_t KALTRY_CALL SerialDriversOpen(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e) {
    (void)a, (void)b, (void)c, (void)d, (void)e;
    return 1;
}
int16_t KALTRY_CALL SerialDriversClose(void) { return 0; }
int32_t MessageBoxA(void* owner, const char* text, const char* caption, uint32_t type) {
    (void)owner, (void)type;
    fprintf(stderr, "minimal_host: [%s] %s\n", caption, text);
    return 1; /* OK */
}
#endif

/* ---- Requests ----------------------------------------------------------- */

/* A request and its completion flag; onComplete finds the flag because the
   RequestBlock comes first. */
typedef struct Request {
    RequestBlock block;
    int done;
} Request;

static DriverRoutine driver;
static Lock requestLock; /* guards every Request.done */
static Condition requestDone;

static int32_t KALTRY_CALL Completed(RequestBlock* block) {
    LockEnter(&requestLock);
    ((Request*)block)->done = 1;
    ConditionWake(&requestDone);
    LockLeave(&requestLock);
    return 0;
}

/* Submits the request and waits at most 10 s for its completion; returns
   its status, or -1 when it did not complete in time. */
static int32_t Run(Request* request, int8_t kind, int16_t port, void* data) {
    uint64_t until = NowMs() + 10000u;
    int done;
    request->block.kind = kind, request->block.port = port, request->block.data = data;
    request->block.onComplete = Completed;
    request->done = 0;
    driver(&request->block);
    LockEnter(&requestLock);
    while (!request->done && NowMs() < until) ConditionWait(&requestDone, &requestLock, 100);
    done = request->done;
    LockLeave(&requestLock);
    return done ? request->block.status : -1;
}

/* A word read or write of count words from address at unit. */
static int32_t Words(int8_t kind, int16_t port, int16_t unit, int32_t address, int16_t count, uint16_t* words) {
    Request request;
    memset(&request, 0, sizeof request);
    request.block.unit = unit, request.block.dataType = KALTRY_DATA_WORDS, request.block.width = 16;
    request.block.regType = KALTRY_REGTYPE_WORDS, request.block.address = address, request.block.count = count;
    return Run(&request, kind, port, words);
}

static int Failed(const char* what, int32_t status) {
    if (status == 0) return 0;
    fprintf(stderr, "minimal_host: %s failed with status %ld%s\n", what, (long)status,
            status == -1 ? " (no completion within 10 s)" : "");
    return 1;
}

int main(int argc, char** argv) {
    const char* station = argc > 3 ? argv[3] : "1";
    Request request;
    struct {
        HostServiceRoutine routine;
        uint32_t unused;
    } service = {HostService, 0};
    DriverInfoBlock* info = NULL;
    union {
        PortOpenBlock block;
        char bytes[sizeof(PortOpenBlock) + 64];
    } opening; /* the fixed fields and the port name */
    UnitProbeBlock probe;
    PortRecord* record;
    UnitEntry* units;
    uint16_t words[4] = {0, 0, 0, 0}, written = 0x1234, back = 0;
    int16_t port = 0, unit;
    int outcome;
    Thread timerThread;
#if defined(_WIN32)
    HMODULE library;
#else
    void *library, *symbol;
    LibraryStartupRoutine startup;
#endif

    if (argc < 3 || strlen(argv[2]) > 63) {
        fprintf(stderr, "usage: minimal_host LIBRARY PORT [STATION]\n");
        return 2;
    }
    LockInit(&clockLock), ConditionInit(&clockChanged), LockInit(&requestLock), ConditionInit(&requestDone);
    StartTimerThread(&timerThread);

    /* Load the library; it attaches the serial-driver layer as it starts. */
#if defined(_WIN32)
    library = LoadLibraryA(argv[1]);
    driver = library != NULL
                 ? (DriverRoutine)(void (*)(void))GetProcAddress(library, MAKEINTRESOURCEA(KALTRY_ORDINAL_DRIVER))
                 : NULL;
#else
    library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) fprintf(stderr, "minimal_host: %s\n", dlerror());
    symbol = library != NULL ? dlsym(library, "Driver") : NULL;
    memcpy(&driver, &symbol, sizeof driver);
    symbol = library != NULL ? dlsym(library, "LibraryStartup") : NULL;
    memcpy(&startup, &symbol, sizeof startup);
    if (startup == NULL || startup() == 0) driver = NULL; /* 0: the load is refused */
#endif
    if (driver == NULL) {
        fprintf(stderr, "minimal_host: cannot load the driver from %s\n", argv[1]);
        return 3;
    }

    /* Kind 0 hands over the host service routine, kind 16 asks the sizes. */
    memset(&request, 0, sizeof request);
    Run(&request, KALTRY_KIND_INITIALISE, 0, &service);
    memset(&request, 0, sizeof request);
    if (Failed("asking the driver information", Run(&request, KALTRY_KIND_DRIVER_INFO, 0, &info))) return 3;
    printf("driver: %.32s, protocol %.32s\n", info->description, info->protocolName);

    /* Kind 1 opens the line in memory the host supplies, zeroed: the queues
       in it start empty. */
    record = calloc(1, info->portRecordSize);
    units = calloc(4, info->unitEntrySize);
    memset(&opening, 0, sizeof opening);
    opening.block.unitCount = 4, opening.block.portRecord = record, opening.block.unitTable = units;
    opening.block.channelSettings = 0x0006; /* 38400 baud, 8 data bits, no parity, 1 stop bit */
    strcpy(opening.block.portName, argv[2]);
    memset(&request, 0, sizeof request);
    if (Failed("opening the line", Run(&request, KALTRY_KIND_OPEN_PORT, 0, &opening.block))) {
        outcome = 3;
        goto release;
    }
    port = request.block.port;

    /* Kind 3 registers the station; the driver probes it on the line. */
    memset(&request, 0, sizeof request);
    memset(&probe, 0, sizeof probe);
    probe.addressText = station;
    outcome = 1;
    if (Failed("registering the station", Run(&request, KALTRY_KIND_UNIT_PROBE, port, &probe))) goto close;
    unit = request.block.unit;
    if (Failed("reading D100 to D103", Words(KALTRY_KIND_READ, port, unit, 100, 4, words))) goto close;
    printf("station %s D100..D103: %u %u %u %u\n", station, words[0], words[1], words[2], words[3]);
    if (Failed("writing D100", Words(KALTRY_KIND_WRITE, port, unit, 100, 1, &written))) goto close;
    if (Failed("reading D100 back", Words(KALTRY_KIND_READ, port, unit, 100, 1, &back))) goto close;
    printf("station %s D100: wrote %u, read back %u\n", station, written, back);
    outcome = 0;

close: /* kind 12 closes the port */
    memset(&request, 0, sizeof request);
    Run(&request, KALTRY_KIND_CLOSE_PORT, port, NULL);
release: /* kind 22 releases the serial-driver layer; it is not completed */
    memset(&request, 0, sizeof request);
    request.block.kind = KALTRY_KIND_RELEASE_SERIAL;
    driver(&request.block);

    LockEnter(&clockLock);
    stopping = 1;
    ConditionWake(&clockChanged);
    LockLeave(&clockLock);
    JoinThread(timerThread);
#if !defined(_WIN32)
    CloseLine();
    dlclose(library);
#endif
    /* On Windows the libraries stay loaded until the process ends: our
       QvRegion.dll keeps the COM port and its reader until then. */
    free(record), free(units);
    return outcome;
}
