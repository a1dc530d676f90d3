// Groups of four hexadecimal digits to 16-bit values, the inner pass of the
// one-pass word decode, in two forms that store the same bytes and give the
// same result: the plain one, for any i686, and the wide one, 16 digits a
// round with SSE2 (wide_answer.cpp), which may run only when HasSse2() says
// so (codec/cpu_features.h).
#pragma once

#include <cstdint>

namespace kaltry {

// Groups from at to stop, a multiple of four characters apart, into out as
// 16-bit values, low byte first, the group's first digit the most
// significant; digits of either case. Each group is stored as soon as it has
// turned out to be four digits not followed by ETX (the character after the
// last group is stop[0], which is read); false at the first group that is
// not, with every group before it stored and nothing from it on. The wide
// form reads nothing before at or past stop[0].
bool StoreWordGroupsPlain(const uint8_t* at, const uint8_t* stop, uint8_t* out);
bool StoreWordGroupsWide(const uint8_t* at, const uint8_t* stop, uint8_t* out);

}  // namespace kaltry
