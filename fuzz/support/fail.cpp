/*
 * Writes the rule, the formatted detail and the stack trace to stderr in that order before
 * aborting, since nothing placed after abort would run.
 */
#include "fuzz/support/fail.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include <sanitizer/common_interface_defs.h>

namespace fuzz {

void Fail(const char* rule, const char* format, ...) {
    std::fprintf(stderr, "rule \"%s\" broken: ", rule);
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
    std::fprintf(stderr, "\n");
    __sanitizer_print_stack_trace();
    std::abort();
}

}  // namespace fuzz
