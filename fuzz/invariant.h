// Reporting a broken codec invariant (docs/codec-invariants.md) from a fuzz
// target: the label names the invariant, and the process aborts so that
// libFuzzer keeps the input.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace fuzz {

[[noreturn]] inline void Broken(const char* label, const char* condition, int line) {
    std::fprintf(stderr, "codec invariant %s broken (line %d): %s\n", label, line, condition);
    std::abort();
}

}  // namespace fuzz

#define REQUIRE(label, condition) \
    ((condition) ? static_cast<void>(0) : ::fuzz::Broken(label, #condition, __LINE__))
