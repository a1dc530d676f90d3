/*
 * Binds the command line to an Options record and parses it in one go. Fields that the command
 * line does not name keep the value they had on entry, so the defaults come from the struct,
 * except the library path, which is set here. `--safe` is applied after parsing, because its
 * effect depends on which other flags were given. Help and usage errors both end the program
 * through the exit code.
 */
#include "soak/options.h"

#include <CLI/CLI.hpp>

namespace kaltry::soak {

// On true, *exitCode is left untouched. On false it is set, and *options may be partly filled.
bool ParseOptions(int argc, char** argv, Options* options, int* exitCode) {
    CLI::App app{
        "A concurrency soak of the driver on the real-time host: ports on pseudo-terminals with the controller "
        "simulator, host threads that read, write, cancel, flush, remove units, close and reopen ports at random. "
        "Every request must come back once (completed or released), every read that succeeds must hold the "
        "controller's values, and no call may hang. Exit status: 0 no fault, 1 faults found, 2 usage, 3 set-up "
        "failed, 4 a call into the driver hung.",
        "kaltry-soak"};
    // Kept out of Options because the run never asks for it: its whole effect is on the flags in
    // the table at the end.
    bool safe = false;
    app.add_option("--seed", options->seed,
                   "seed of the host's choices and the simulator's faults (0: from the clock)");
    app.add_option("--duration", options->durationS, "seconds of traffic")->check(CLI::Range(0.5, 86400.0));
    // Ranges include both ends, and a value outside one makes the parse throw, which ends in exit
    // code 2. The 32 here matches kMaxLines in soak.cpp, the bound on the port indexes the driver
    // may hand out.
    app.add_option("--lines", options->lines, "pseudo-terminal lines, one port each")->check(CLI::Range(1, 32));
    app.add_option("--threads", options->threads, "host threads")->check(CLI::Range(1, 64));
    app.add_option("--outstanding", options->outstanding, "requests with the driver per line, at most")
        ->check(CLI::Range(1, 32));
    app.add_option("--timeout-ms", options->timeoutMs, "the driver's response time-out (raise it under valgrind)")
        ->check(CLI::Range(20, 30000));
    // Set before parsing, so that `--library` replaces it. A path the caller had put in the field
    // is lost.
    options->library = KALTRY_LIBRARY_PATH;
    app.add_option("--library", options->library, "the driver library (default: this build's)");
    // The name after `!` is the negation: `--no-flush` stores false in the same field that
    // `--flush` sets to true.
    app.add_flag("--flush,!--no-flush", options->flush, "flush ports (kind 11)");
    app.add_flag("--remove-units,!--no-remove-units", options->removeUnits, "remove and register units again");
    app.add_flag("--locked-cancel,!--no-locked-cancel", options->lockedCancel,
                 "cancel requests from completion routines of their port");
    // The option's handle is kept for the flags that `--safe` turns off: the bool alone cannot
    // tell true by default from true by request.
    CLI::Option* freeCancelFlag =
        app.add_flag("--free-cancel,!--no-free-cancel", options->freeCancel, "cancel requests from host threads");
    CLI::Option* statisticsFlag =
        app.add_flag("--statistics,!--no-statistics", options->statistics, "read and clear statistics");
    CLI::Option* traceHookFlag =
        app.add_flag("--trace-hook,!--no-trace-hook", options->traceHook, "set and change the trace routine");
    app.add_flag("--lifecycle,!--no-lifecycle", options->lifecycle, "close and reopen ports");
    CLI::Option* concurrentLifecycleFlag =
        app.add_flag("--concurrent-lifecycle,!--no-concurrent-lifecycle", options->concurrentLifecycle,
                     "open and close several ports at once (else one at a time)");
    CLI::Option* reuseRecordsFlag = app.add_flag("--reuse-records,!--no-reuse-records", options->reuseRecords,
                                                 "reopen a port with the record it had (else with fresh memory)");
    CLI::Option* lifecycleInCompletionFlag =
        app.add_flag("--lifecycle-in-completion,!--no-lifecycle-in-completion", options->lifecycleInCompletion,
                     "restart a line from the completion of a read that timed out");
    CLI::Option* crossPortFlag =
        app.add_flag("--cross-port,!--no-cross-port", options->crossPort, "completion routines submit to other ports");
    CLI::Option* strictFlag = app.add_flag(
        "--strict,!--no-strict", options->strict,
        "a flush must leave nothing with the driver, a cancel under the port's lock must find what is queued");
    app.add_flag("--safe", safe,
                 "only what a host that serialises port changes does: one open or close at a time with fresh "
                 "memory, no restart from a completion, no submission to other ports from a completion, no "
                 "statistics or trace changes during traffic, no cancel from outside the port's lock, not strict; "
                 "any of these given as well stays on");
    app.add_flag("--completion-driven", options->completionDriven,
                 "measure frames/s per port: one read per port, the next submitted from the completion of the last");
    app.add_option("--stall-ms", options->stallMs,
                   "a call into the driver that takes longer is a deadlock (0: derived)");
    app.add_flag("--stall-backtrace", options->stallBacktrace,
                 "on a deadlock, print the stack of every thread (needs gdb; not under valgrind)");
    // CLI11 throws for `--help` as well. Its exit() prints the text and gives 0 for help; its
    // other codes become 2, so that they cannot be taken for the soak's own 1, 3 and 4.
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        *exitCode = app.exit(error) == 0 ? 0 : 2;
        return false;
    }
    // --safe turns off what it names; one of them given as well stays as given.
    if (safe) {
        // Flush, unit removal, locked cancels and lifecycle are not in the table, so `--safe`
        // leaves them as they are.
        const std::pair<CLI::Option*, bool*> gated[] = {{concurrentLifecycleFlag, &options->concurrentLifecycle},
                                                        {reuseRecordsFlag, &options->reuseRecords},
                                                        {lifecycleInCompletionFlag, &options->lifecycleInCompletion},
                                                        {crossPortFlag, &options->crossPort},
                                                        {statisticsFlag, &options->statistics},
                                                        {traceHookFlag, &options->traceHook},
                                                        {freeCancelFlag, &options->freeCancel},
                                                        {strictFlag, &options->strict}};
        for (const auto& [flag, value] : gated) {
            // `--safe` alone gives count 0 for cross-port, which goes false; `--safe --cross-port`
            // gives count 1 and it stays true.
            if (flag->count() == 0) *value = false;
        }
    }
    return true;
}

}  // namespace kaltry::soak
