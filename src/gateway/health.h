// The health of each station, as the driver's trace shows its frames:
// frames sent, time-outs, bad answers (checksum or read error), "ER"
// answers and the latest code, the response time of the latest answer,
// whether the station is up and whether its line is open. Read as each
// unit's diagnostic input registers and by `kaltry gateway --status`.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "gateway/gateway_map.h"
#include "tool/host_session.h"

namespace kaltry::gateway {

// An answer's time and outcome: the "ER" code, or -1.
struct AnswerNote {
    uint32_t ms = 0;
    int erCode = -1;
};

struct StationHealth {
    uint32_t frames = 0;
    uint32_t timeouts = 0;
    uint32_t badAnswers = 0;
    uint32_t erAnswers = 0;
    int lastErCode = 0;
    int responseMs = 0;
    bool up = false;
    // The latest answers, oldest overwritten first: which one completed a
    // request is found by the time of its completion.
    std::array<AnswerNote, 8> answers{};
    size_t nextAnswer = 0;
};

struct LineHealth {
    int16_t port = -1;  // the driver's port while the line is open
    bool open = false;
    int sentStation = -1;  // of the frame in flight
    uint32_t sentMs = 0;
    std::map<int, StationHealth> stations;
};

// Every line's; the trace routine writes it on the driver's threads, so
// every access holds its mutex (which is held across no Driver call).
struct HealthBoard {
    std::mutex mutex;
    std::vector<LineHealth> lines;
};

void InitHealth(HealthBoard* board, const GatewayMap& map);
// One call of the driver's trace routine.
void RecordTrace(HealthBoard* board, const tool::TraceEvent& event);
// A request that completed with no response: the last time-out of its
// frame (the earlier ones are the retransmissions).
void RecordFinalTimeout(HealthBoard* board, int line, int station);
void SetLinePort(HealthBoard* board, int line, int16_t port, bool open);
void SetStationUp(HealthBoard* board, int line, int station, bool up);
StationHealth HealthOf(HealthBoard* board, int line, int station);
bool LineOpen(HealthBoard* board, int line);
// The "ER" code of the answer that completed a request of the station at
// completedMs (the latest answer traced before it), else -1 (an "OK"
// answer, a bad one, none).
int ErCodeOfAnswer(HealthBoard* board, int line, int station, uint32_t completedMs);

// The diagnostic block (kDiagCount registers).
void DiagnosticRegisters(const StationHealth& health, bool lineOpen, uint16_t* registers);

}  // namespace kaltry::gateway
