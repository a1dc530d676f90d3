// Fuzz target of the receive path: the check of the collected characters,
// the locate and decode steps, the group matching and the completion of the
// frame's requests, fed any characters in any pieces against a frame in
// flight. The frame is built from the input's requests by the frame builder
// and written by the transmit step to an in-memory channel; then each piece
// is pushed into the channel and the receive routine runs. Checks the
// receive-path invariants R1 to R7 of docs/receive-invariants.md against the
// references of fuzz/receive/expected.h.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/input.h"
#include "fuzz/receive/expected.h"
#include "fuzz/support/checks.h"
#include "fuzz/support/fail.h"
#include "fuzz/support/guarded.h"
#include "fuzz/support/line.h"
#include "host/region.h"
#include "hostemu/memory_channel.h"
#include "hostemu/reset.h"
#include "host/status.h"
#include "link/build_frame.h"
#include "link/receive.h"
#include "link/transmit.h"
#include "entry/routines.h"
#include "port/port_state.h"
#include "port/port_table.h"

// Plays one exchange per input against two sides at once: the real port record, and a model made
// of collection_, pending_ and members_ that is fed the same characters. Build must run first,
// because it fills the record, the frame and the member list; then come Early, Transmit, Event
// until it returns false, and Finish. For each piece, Deliver runs the real receive routine, then
// fuzz::Receive on the model, and CheckState compares the two. Completions reach the exchange
// through a file-level pointer, so one Exchange can be live at a time. Differences go to Fail
// under the name of the broken rule.
extern "C" int32_t KALTRY_CALL Driver(RequestBlock* request);

namespace {

using fuzz::Fail;
using fuzz::Guarded;

constexpr int kUnits = 3;
constexpr int kRequestsMax = 8;
// Tested before an event, not before each piece. An event has up to four pieces, so one that
// starts at 47 can take events_ to 51.
constexpr int kEventsMax = 48;
// Not zero, so that an area which was cleared can be told from one that was never written.
constexpr uint8_t kUntouched = 0xA5;

// The record and its data are separate guarded blocks. recordAfter and dataAfter mean something
// only once handedBack is true; until then member.dataBefore is what the data must equal.
struct Request {
    Guarded record;
    Guarded data;
    fuzz::Member member;
    bool handedBack = false;
    std::vector<uint8_t> recordAfter;  // as it was handed back
    std::vector<uint8_t> dataAfter;
    RequestBlock* get() const { return record.as<RequestBlock>(); }
};

// The sizes are compared first, so memcmp never reads past the shorter side.
bool Same(const Guarded& block, const std::vector<uint8_t>& bytes) {
    return block.size() == bytes.size() &&
           (bytes.empty() || std::memcmp(block.bytes(), bytes.data(), bytes.size()) == 0);
}

struct Completion {
    RequestBlock* request;
    int32_t status;
};

// The callback is given nothing but the request, so its list has to be reachable from here.
// OnComplete uses the pointer without a null test: requests may complete only while an Exchange
// lives.
std::vector<Completion>* completions = nullptr;
bool verbose = false;  // KALTRY_FUZZ_VERBOSE set: completions are printed

// Copies the status at the moment of completion and keeps the order of the calls, which CheckEnded
// later compares with the order of the frame's requests. busy must already be 0 when the callback
// runs.
int32_t KALTRY_CALL OnComplete(RequestBlock* request) {
    if (request->busy != 0) Fail("R3", "completed with busy %d", request->busy);
    completions->push_back(Completion{request, request->status});
    if (verbose) std::fprintf(stderr, "completed kind %d status %d\n", request->kind, request->status);
    return 0;
}

// Without the high bit the count lies between -1 and 22, so negative and zero counts come up
// often: byte 0 gives -1, byte 1 gives 0, byte 23 gives 22. With it, the count is any 16-bit
// value.
int16_t Count(fuzz::Input& in) {
    uint8_t b = in.Byte();
    if ((b & 0x80) != 0) return static_cast<int16_t>(in.U16());
    return static_cast<int16_t>(b % 24 - 1);
}

// The top two bits choose the range: 11 gives any 32-bit value, 10 gives address 0, which the
// model treats apart for bit reads, and the rest give 100 to 163. Byte 0x45 gives 105.
int32_t Address(fuzz::Input& in) {
    uint8_t b = in.Byte();
    if ((b & 0xC0) == 0xC0) return static_cast<int32_t>(in.U32());
    if ((b & 0xC0) == 0x80) return 0;
    return 100 + (b & 0x3F);  // near each other, so that items repeat and runs overlap
}

// One shape byte sets three fields: bits 0 to 2 pick the kind, bits 3 to 5 the data type, bits 6
// and 7 the unit. 0x4C gives kind 5, data type 1, unit 1.
void ReadRequest(fuzz::Input& in, Request* r) {
    // Repeated entries act as weights: half of the shapes become kind 4 and a quarter kind 5.
    static const int8_t kinds[8] = {4, 4, 4, 4, 5, 5, 3, 17};
    static const int8_t dataTypes[8] = {1, 1, 1, 0, 0, 7, 1, 2};
    uint8_t shape = in.Byte();
    RequestBlock* request = r->get();
    request->kind = kinds[shape & 7];
    request->dataType = dataTypes[shape >> 3 & 7];
    request->unit = static_cast<int16_t>(shape >> 6);  // 3 names no unit of the table
    request->width = request->dataType == 0 ? 1 : 16;
    request->address = Address(in);
    request->count = Count(in);
    request->onComplete = &OnComplete;
    request->busy = 1;
    size_t bytes = 0;
    bool write = request->kind == 5;
    if (request->dataType == 7) {
        // Independent of count. It must stay equal to kTextArea in expected.cpp, since the model
        // clears that many bytes of its copy.
        bytes = 40;
    } else if (request->count > 0 && request->dataType == 1) {
        bytes = 2 * static_cast<size_t>(request->count);
    } else if (request->count > 0 && request->dataType == 0) {
        // Bits to write are packed eight to a byte, while bits read come back in whole 16-bit
        // words. A count of 17 needs 3 bytes for a write and 4 for a read.
        bytes =
            write ? (static_cast<size_t>(request->count) + 7) / 8 : 2 * static_cast<size_t>((request->count + 15) / 16);
    }
    r->data = Guarded(bytes, kUntouched);
    if (write) {
        for (size_t i = 0; i < bytes; ++i) r->data.bytes()[i] = in.Byte();
    }
    request->data = r->data.bytes();
    // Taken after the data is filled, because dataBefore is the baseline for later comparisons.
    // firstItem stays 0 until Build knows the order in the frame.
    r->member = fuzz::Member{request->kind,
                             request->dataType,
                             request->address,
                             request->count,
                             bytes,
                             std::vector<uint8_t>(r->data.bytes(), r->data.bytes() + bytes),
                             0};
}

class Exchange {
public:
    Exchange() : record_(sizeof(PortRecord), 0), units_(kUnits * sizeof(UnitEntry), 0) { completions = &completed_; }
    ~Exchange() { completions = nullptr; }
    bool Build(fuzz::Input& in);
    void Transmit(fuzz::Input& in);
    bool Event(fuzz::Input& in);
    void Finish();
    void Early(fuzz::Input& in);

private:
    PortRecord* port() const { return record_.as<PortRecord>(); }
    void CheckEnded(const fuzz::Outcome& outcome);
    fuzz::Outcome Expected(const std::string& answer, int32_t status) const;
    void Deliver(const std::string& text, int pieces, fuzz::Input& in, int chunk, int16_t readError);
    void Cancel(uint8_t which);
    void Push(const std::string& bytes);
    void HandedBack(Request* request);
    void CheckState();

    Guarded record_;
    Guarded units_;
    std::vector<UnitEntry> unitsBefore_;
    hostemu::MemoryChannel* channel_ = nullptr;
    // Owns the requests. members_ and framed_ hold pointers into this vector, so it must not grow
    // or shrink after Build has filled them.
    std::vector<Request> requests_{static_cast<size_t>(kRequestsMax)};
    int requestCount_ = 0;
    std::vector<Request*> members_;  // the frame's requests still in it
    // A cancelled request leaves members_ but stays here, so CheckState goes on watching that
    // nobody touches it.
    std::vector<Request*> framed_;   // all that the frame was built for
    std::string frame_;
    bool inFlight_ = false;
    bool ended_ = false;
    fuzz::Collection collection_;
    // The model's copy of what waits in the channel: Push adds to it, the model's reads take from
    // it.
    std::string pending_;
    std::vector<Completion> completed_;
    int events_ = 0;
};

bool Exchange::Build(fuzz::Input& in) {
    PortRecord* p = port();
    channel_ = hostemu::AddMemoryChannel("RX");
    // The slot an open would take (the input's choice of one is read and
    // left unused, so that the corpus keeps its meaning).
    (void)in.Byte();
    int32_t claimed = 0;
    kaltry::PortTeardown stop;
    p->portIndex = static_cast<int16_t>(kaltry::ClaimSlot(p, &claimed, &stop));
    if (p->portIndex < 0) Fail("R6", "no slot could be claimed");
    p->unitCount = kUnits;
    p->unitTable = units_.as<UnitEntry>();
    for (int u = 0; u < kUnits; ++u) {
        p->unitTable[u].inUse = u < 2 ? 1 : 0;
        p->unitTable[u].address = static_cast<int16_t>(in.Byte() % 4);  // few stations: groups form
        p->unitTable[u].failures = static_cast<int16_t>(in.Byte() % 3);
    }
    // Baseline for CheckState, which lets only the failures field differ from it afterwards.
    unitsBefore_.assign(p->unitTable, p->unitTable + kUnits);
    uint16_t settings = 0;
    if (ChannelOpen("RX", &p->channel, &settings) != 0) Fail("R6", "the channel did not open");
    // As a port open does: the engine's state of the slot.
    kaltry::StateOf(p) = kaltry::PortState{};
    requestCount_ = 1 + in.Byte() % kRequestsMax;
    for (int i = 0; i < requestCount_; ++i) {
        Request& r = requests_[static_cast<size_t>(i)];
        r.record = Guarded(sizeof(RequestBlock), 0);
        ReadRequest(in, &r);
        r.get()->port = p->portIndex;
        QueueAppend(&p->pendingQueue, r.get());
    }
    if (kaltry::BuildFrame(p) != 1) Fail("R3", "nothing was built from %d waiting requests", requestCount_);
    // Walks the queue rather than requests_, so members_ gets the queue's order. CheckEnded
    // expects the completions in that order.
    for (RequestBlock* request = QueueFirst(&p->sentQueue); request != nullptr; request = QueueNext(request)) {
        for (int i = 0; i < requestCount_; ++i) {
            if (requests_[static_cast<size_t>(i)].get() == request)
                members_.push_back(&requests_[static_cast<size_t>(i)]);
        }
    }
    if (members_.empty()) Fail("R3", "a frame answers no request");
    framed_ = members_;
    int32_t item = 0;
    // Each request starts where the positive counts before it end: counts 3, 0 and 5 start at
    // items 0, 3 and 3.
    for (Request* member : members_) {
        member->member.firstItem = item;
        if (member->member.count > 0) item += member->member.count;
    }
    // A length of zero or less becomes an empty frame_, which Transmit takes as a frame that could
    // not be built.
    frame_.assign(p->txBuffer, static_cast<size_t>(p->txLength > 0 ? p->txLength : 0));
    collection_.frameQueued = true;
    collection_.status = p->status;
    // The transmit and receive routines are called with the index alone, so the record has to be
    // entered under it before Early runs the first of them.
    kaltry::EnterPort(p->portIndex, p);
    return true;
}

void Exchange::Transmit(fuzz::Input& in) {
    PortRecord* p = port();
    uint8_t b = in.Byte();
    hostemu::MemoryFaults faults;
    // The remainder keeps the write shorter than the frame: 0x5F with a frame of 20 characters
    // writes 5. The test for an empty frame also prevents a division by zero.
    if ((b & 0x0F) == 0x0F && !frame_.empty()) faults.shortWrite = static_cast<int16_t>((b >> 4) % frame_.size());
    hostemu::SetMemoryFaults(channel_, faults);
    p->readyToSend = 1;
    // Read before the routine runs, because the port's status may be a different one afterwards.
    int32_t built = p->status;
    kaltry::TransmitRoutine(p->portIndex);
    hostemu::SetMemoryFaults(channel_, hostemu::MemoryFaults());
    if (frame_.empty()) {
        // A frame that could not be built is never written: its requests
        // complete at once with the reason.
        CheckEnded(Expected(std::string(), built != 0 ? built : 15));
        collection_.status = p->status;
        collection_.frameQueued = false;
        ended_ = true;
        CheckState();
        return;
    }
    inFlight_ = true;
    // Characters collected or waiting from before the write cannot answer this frame, so the model
    // drops both kinds here.
    fuzz::DiscardWaiting(collection_, pending_, 0, 0);
    collection_.frameWritten = true;
    collection_.status = p->status;
    // Zero counts as a short write too; only a negative shortWrite means that no fault was set.
    int32_t expected = faults.shortWrite >= 0 ? 10 : 0;
    if (p->status != expected) Fail("R2", "status %d after the write, not %d", p->status, expected);
    CheckState();
}

// Keeps the bytes of record and data as the host gets them back. From then on CheckState requires
// both blocks to stay equal to these copies.
void Exchange::HandedBack(Request* member) {
    member->handedBack = true;
    member->recordAfter.assign(member->record.bytes(), member->record.bytes() + member->record.size());
    member->dataAfter.assign(member->data.bytes(), member->data.bytes() + member->data.size());
}

// A host cancels one of the frame's requests (kind 7 with the record itself).
void Exchange::Cancel(uint8_t which) {
    // Chosen from framed_, which is never empty after Build, so the pick can fall on a request
    // already handed back; that one is left alone.
    Request* request = framed_[which % framed_.size()];
    if (request->handedBack) return;
    request->get()->kind = kaltry::kKindCancel;
    int32_t removed = Driver(request->get());
    if ((removed & 0xFF) == 0 || request->get()->busy != 0) Fail("R3", "cancel of a request in flight failed");
    if (!completed_.empty()) Fail("R3", "a cancel completed a request");
    HandedBack(request);
    // The others keep their order and their firstItem. With counts 3 and 5, cancelling the first
    // still leaves the second reading from item 3, because the frame on the line has not changed.
    for (size_t i = 0; i < members_.size(); ++i) {
        if (members_[i] == request) members_.erase(members_.begin() + static_cast<long>(i));
    }
    // With nobody left to answer, a later sound answer is still counted but completes no request.
    if (members_.empty()) collection_.frameQueued = false;
}

// Builds the list from members_ as it is now, so data[i] of the outcome belongs to members_[i]. At
// least one member must be left, since the model looks at the first.
fuzz::Outcome Exchange::Expected(const std::string& answer, int32_t status) const {
    std::vector<fuzz::Member> members;
    for (Request* member : members_) members.push_back(member->member);
    return fuzz::ExpectedOutcome(frame_, members, answer, fuzz::Enabled(fuzz::Check::kWholeBitAnswers), status);
}

// Completions, members and expected data blocks are matched by index, so a missing, extra or
// swapped completion fails before any values are compared.
void Exchange::CheckEnded(const fuzz::Outcome& outcome) {
    if (completed_.size() != members_.size()) {
        Fail("R3", "%zu of the frame's %zu requests completed", completed_.size(), members_.size());
    }
    for (size_t i = 0; i < members_.size(); ++i) {
        Request* member = members_[i];
        if (completed_[i].request != member->get()) Fail("R3", "request %zu completed out of order", i);
        HandedBack(member);
        const fuzz::Member& m = member->member;
        if (completed_[i].status != outcome.status) {
            Fail("R4", "request %zu (kind %d, data type %d, count %d) completed with %d, not %d", i, m.kind, m.dataType,
                 m.count, completed_[i].status, outcome.status);
        }
        if (!outcome.data.empty() && !Same(member->data, outcome.data[i])) {
            bool grouped = frame_.size() >= 9 && frame_.compare(6, 3, "WRR") == 0;
            Fail(grouped ? "R7" : "R5", "request %zu (kind %d, data type %d, count %d, address %d) holds other values",
                 i, m.kind, m.dataType, m.count, m.address);
        }
    }
    // Emptied so that Deliver and Cancel can take any later entry as a completion that should not
    // have happened.
    completed_.clear();
}

// Into the channel, as far as it has room.
void Exchange::Push(const std::string& bytes) {
    // The growth of the channel tells how much was accepted: if 4 characters raise the waiting
    // number from 5 to 8, only the first 3 join pending_.
    int before = hostemu::MemoryPending(channel_);
    hostemu::MemoryPush(channel_, bytes);
    pending_.append(bytes, 0, static_cast<size_t>(hostemu::MemoryPending(channel_) - before));
}

// Characters pushed into the channel in pieces, a receive event after each.
void Exchange::Deliver(const std::string& text, int pieces, fuzz::Input& in, int chunk, int16_t readError) {
    size_t at = 0;
    for (int piece = 0; piece < pieces; ++piece) {
        // The last piece takes all that is left; an earlier one takes anything from nothing to the
        // whole rest. With 10 characters, at 4, byte 9 gives 9 % 7 = 2, so the piece ends at 6. An
        // empty piece still causes a receive event.
        size_t end = piece + 1 == pieces ? text.size() : at + in.Byte() % (text.size() - at + 1);
        std::string bytes = text.substr(at, end - at);
        at = end;
        Push(bytes);
        hostemu::MemoryFaults faults;
        faults.readChunk = static_cast<int16_t>(chunk);
        faults.readError = readError;
        hostemu::SetMemoryFaults(channel_, faults);
        ++events_;
        kaltry::ReceiveRoutine(port()->portIndex);
        hostemu::SetMemoryFaults(channel_, hostemu::MemoryFaults());
        std::string answer;
        // Remembered because frameQueued is cleared below when the frame ends, while the last test
        // needs its value from before the event.
        bool queued = collection_.frameQueued;
        fuzz::EventResult result = fuzz::Receive(collection_, pending_, chunk, readError, &answer);
        bool ends = queued && inFlight_ && result != fuzz::EventResult::kNothing;
        if (ends) {
            if (verbose) std::fprintf(stderr, "frame %s ends on \"%s\"\n", frame_.c_str() + 1, answer.c_str());
            fuzz::Outcome outcome =
                result == fuzz::EventResult::kEnded ? Expected(answer, 0) : Expected(std::string(), 10);
            // The model's status is 0 after a sound answer, but decoding can still turn it into an
            // error such as 263, and the port's status must then show that.
            collection_.status = outcome.status;
            CheckEnded(outcome);
            inFlight_ = false;
            ended_ = true;
            collection_.frameQueued = false;
        } else if (!completed_.empty()) {
            Fail("R3", "a receive event completed %zu requests without ending the frame", completed_.size());
        }
        if (result == fuzz::EventResult::kEnded && !queued) ended_ = true;  // nothing was left to answer
        CheckState();
    }
}

// Characters that arrive before the frame is written.
void Exchange::Early(fuzz::Input& in) {
    // The frame is queued but not yet written, so even a sound answer must be dropped here without
    // being counted or completing anything.
    int events = in.Byte() % 4;
    for (int e = 0; e < events; ++e) {
        size_t length = in.Byte();
        std::string text;
        for (size_t i = 0; i < length; ++i) text += static_cast<char>(in.Byte());
        Deliver(fuzz::Framed(text), 1, in, 0, 0);
    }
    // Some wait in the channel until the write.
    size_t length = in.Byte() % 32;
    std::string waiting;
    for (size_t i = 0; i < length; ++i) waiting += static_cast<char>(in.Byte());
    // No receive event follows, so these characters are still in the channel when Transmit runs
    // and must be discarded there.
    Push(waiting);
}

// The flag byte holds four choices: bits 0 and 1 the read limit, 2 and 3 a read error if both are
// set, 4 and 5 the source of the text, 6 and 7 the pieces less one. 0x7E is an answer to the frame
// in two pieces, read one character at a time, with a read error.
bool Exchange::Event(fuzz::Input& in) {
    if (in.at >= in.size || events_ >= kEventsMax) return false;
    static const int chunks[4] = {0, 0, 1, 3};
    uint8_t flags = in.Byte();
    std::string text;
    if ((flags & 0x30) == 0x30) {
        text = fuzz::AnswerTo(frame_, in);
    } else {
        // The cancel comes before the characters, so they meet a frame that has already lost the
        // request.
        if ((flags & 0x30) == 0x20) Cancel(in.Byte());
        size_t length = in.Byte();
        for (size_t i = 0; i < length; ++i) text += static_cast<char>(in.Byte());
        if ((flags & 0x10) != 0) text = fuzz::Framed(text);
    }
    int16_t readError = (flags & 0x0C) == 0x0C ? 1 : 0;
    Deliver(text, 1 + (flags >> 6), in, chunks[flags & 3], readError);
    return true;
}

// R2, R3, R6 after every event.
void Exchange::CheckState() {
    PortRecord* p = port();
    if (p->rxLength < 0 || p->rxLength > kFrameCapacity) Fail("R2", "rxLength %d", p->rxLength);
    // The lengths must agree before memcmp runs, as it uses the model's length on both buffers.
    if (static_cast<size_t>(p->rxLength) != collection_.collected.size() ||
        std::memcmp(p->rxBuffer, collection_.collected.data(), collection_.collected.size()) != 0) {
        Fail("R2", "%d characters collected, not %zu", p->rxLength, collection_.collected.size());
    }
    if (p->status != collection_.status) Fail("R2", "port status %d, not %d", p->status, collection_.status);
    if (static_cast<int>(p->framesReceived) != collection_.soundAnswers) {
        Fail("R1", "%u sound answers counted, not %d", p->framesReceived, collection_.soundAnswers);
    }
    if (static_cast<int>(p->receiveInterrupts) != events_) Fail("R2", "receive events counted wrong");
    if (hostemu::MemoryPending(channel_) != static_cast<int>(pending_.size())) {
        Fail("R2", "%d characters wait in the channel, not %zu", hostemu::MemoryPending(channel_), pending_.size());
    }
    if (QueueCount(&p->sentQueue) != static_cast<int16_t>(ended_ ? 0 : members_.size())) {
        Fail("R3", "%d requests in flight, not %zu", QueueCount(&p->sentQueue), ended_ ? 0 : members_.size());
    }
    if (ended_ && p->readyToSend != 1) Fail("R3", "after the end readyToSend is %u", p->readyToSend);
    if (frame_.compare(0, frame_.size(), p->txBuffer, frame_.size()) != 0) Fail("R6", "txBuffer changed");
    for (int u = 0; u < kUnits; ++u) {
        UnitEntry now = p->unitTable[u];
        // Sets the one field that may change back to its old value in a copy, so that a single
        // memcmp covers the rest of the entry.
        now.failures = unitsBefore_[static_cast<size_t>(u)].failures;
        if (std::memcmp(&now, &unitsBefore_[static_cast<size_t>(u)], sizeof now) != 0) Fail("R6", "unit %d changed", u);
    }
    // The frame's requests get nothing before its end and are not touched
    // after it; requests that did not join wait untouched.
    for (Request* m : framed_) {
        if (m->handedBack) {
            if (!Same(m->record, m->recordAfter) || !Same(m->data, m->dataAfter)) {
                Fail("R3", "a request was touched after it was completed");
            }
        } else if (!Same(m->data, m->member.dataBefore)) {
            Fail("R5", "values were written before the frame ended");
        }
    }
    for (int i = 0; i < requestCount_; ++i) {
        Request& r = requests_[static_cast<size_t>(i)];
        bool member = false;
        for (Request* m : framed_) member = member || m == &r;
        if (member) continue;
        // A request left out of the frame must still be busy, as ReadRequest set it, and hold its
        // original data.
        if (r.get()->busy != 1 || !Same(r.data, r.member.dataBefore)) {
            Fail("R3", "a request that is not in the frame was touched");
        }
    }
    if (!record_.Intact() || !units_.Intact()) Fail("R6", "a guard byte changed");
}

void Exchange::Finish() {
    // The port table was given a pointer into record_, so the port is withdrawn while the Exchange
    // still exists.
    kaltry::RunTeardown(kaltry::WithdrawPort(port()->portIndex, kaltry::PortTeardown{{-1, -1, -1}, 0, false}, 1));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::LoadChecks();
    // Only the presence of the variable counts, whatever its value.
    verbose = std::getenv("KALTRY_FUZZ_VERBOSE") != nullptr;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    // Clears what the previous input left in the emulated host, so that a result depends on this
    // input alone and can be reproduced.
    hostemu::ResetHostEmulation();
    fuzz::Input in{bytes, size};
    Exchange exchange;
    exchange.Build(in);
    exchange.Early(in);
    exchange.Transmit(in);
    while (exchange.Event(in)) {
    }
    exchange.Finish();
    return 0;
}
