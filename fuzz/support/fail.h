// Reporting a broken rule of a driver fuzz target: the rule's name and
// what was seen; the process aborts so that libFuzzer keeps the input.
#pragma once

namespace fuzz {

[[noreturn]] void Fail(const char* rule, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace fuzz
