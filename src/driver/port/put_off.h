// Requests put off until their thread holds no port lock.
//
// The host's completion and trace routines run with a port lock held, and
// may submit requests. A request whose port lock another thread holds
// would have to wait for it while this thread holds its own: two threads
// doing that towards each other's ports would wait for ever. Such a request
// is put off instead: Driver returns 0, the request stays busy, and the
// same thread carries it out once it holds no port lock, before the routine
// that took the lock returns to the host. A thread's put-off requests run
// in the order they were submitted, and a later request for the same port
// (or an open after a close) is put off behind them, unless its thread
// holds that port's lock already.
//
// What the request's block held at the call is copied here: the host keeps
// the block only for the call.
#pragma once

#include <atomic>
#include <cstdint>

#include "host/records.h"
#include "platform/mutex.h"
#include "port/request_call.h"

namespace kaltry {

// A put-off open keeps a port name of fewer than this many characters:
// room for the longest a serial line is given (a /dev/serial/by-id/...
// name), so that an open put off takes every name an open made during its
// call takes.
constexpr int kPutOffNameBytes = 256;

struct PutOffEntry {
    RequestCall call;
    int8_t kind;  // at the call: a host rewrites the kind of a record it cancels
    uint16_t channelSettings;
    char portName[kPutOffNameBytes];
};

// Notes the request for the calling thread; false when the list is full
// (or the port name of an open is too long to keep).
bool PutOff(const RequestCall& call);

// Requests put off, all threads together: changed under the list's lock,
// read without it.
extern std::atomic<int> putOffCount;

inline bool AnythingPutOff() { return putOffCount.load(std::memory_order_relaxed) != 0; }
// Whether a request of the calling thread that this one must not overtake
// is in the list: one for the same port, or, for an open, a close.
bool PutOffAhead(const RequestCall& call);

// The oldest request the thread put off that is still noted: a copy (its
// call's block fields point into the copy, its call names its place in the
// list), left in the list.
bool OldestPutOff(uintptr_t thread, PutOffEntry* copy);
// Takes the request at that place out of the list; false when a cancel,
// flush or unit removal took it back meanwhile. Called once its port's lock
// is held (RequestGuard).
bool TakePutOff(int place, const RequestBlock* request);

// A cancel, under the port lock: takes a put-off read, write or probe back.
bool TakeBackPutOff(const RequestBlock* request);
// A flush or unit removal, under the port lock: releases (busy 0, hostError
// 8194) the reads, writes and probes put off for that port.
void ReleasePutOffFor(int16_t port, uint32_t generation);

}  // namespace kaltry
