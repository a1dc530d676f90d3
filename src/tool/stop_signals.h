// Ctrl-C and its kin for a command: while a StopSignals lives, SIGINT and
// SIGTERM (on Windows: the console's Ctrl-C) call `onStop` once, on a
// thread of its own, so that the command can take its requests back and
// close the line. One StopSignals at a time.
#pragma once

#include <functional>
#include <memory>

namespace kaltry::tool {

class StopSignals {
public:
    explicit StopSignals(std::function<void()> onStop);
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Whether a stop was asked for.
    bool Stopped() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The exit code of a command that was stopped: 128 + SIGINT, as shells report.
constexpr int kExitInterrupted = 130;

}  // namespace kaltry::tool
