#include "gateway/exchange_gate.h"

namespace kaltry::gateway {

void EnterBatch(ExchangeGate* gate) {
    std::unique_lock<std::mutex> hold(gate->mutex);
    gate->changed.wait(hold, [gate] { return !gate->opening; });
    ++gate->batches;
}

bool TryEnterBatch(ExchangeGate* gate) {
    std::lock_guard<std::mutex> hold(gate->mutex);
    if (gate->opening) return false;
    ++gate->batches;
    return true;
}

void LeaveBatch(ExchangeGate* gate) {
    std::lock_guard<std::mutex> hold(gate->mutex);
    --gate->batches;
    gate->changed.notify_all();
}

void EnterOpen(ExchangeGate* gate) {
    std::unique_lock<std::mutex> hold(gate->mutex);
    gate->changed.wait(hold, [gate] { return !gate->opening; });
    gate->opening = true;
    gate->changed.wait(hold, [gate] { return gate->batches == 0; });
}

void LeaveOpen(ExchangeGate* gate) {
    std::lock_guard<std::mutex> hold(gate->mutex);
    gate->opening = false;
    gate->changed.notify_all();
}

}  // namespace kaltry::gateway
