#include "codec/wide_frame.h"

#include "codec/cpu_features.h"
#include "codec/hex_digits.h"

#if defined(__i386__) || defined(__x86_64__)
#include <emmintrin.h>
#define KALTRY_WIDE_FRAME 1
#endif

namespace kaltry {

uint32_t WriteWordDigitsPlain(char* at, const uint8_t* words, int32_t count) {
    uint32_t sum = 0;
    for (int32_t j = 0; j < count; ++j, at += 4, words += 2) {
        // The high byte's digits go first.
        uint32_t high = kUpperHexPairs.pairs[words[1]];
        uint32_t low = kUpperHexPairs.pairs[words[0]];
        at[0] = static_cast<char>(high & 0xFF);
        at[1] = static_cast<char>((high >> 8) & 0xFF);
        at[2] = static_cast<char>(low & 0xFF);
        at[3] = static_cast<char>((low >> 8) & 0xFF);
        sum += (high >> 16) + (low >> 16);
    }
    return sum;
}

#if KALTRY_WIDE_FRAME

namespace {

// Sixteen 0x00 bytes, then sixteen 0xFF: the sixteen bytes from kTailMask + n
// keep the last n bytes of a vector (n from 0 to 16).
alignas(16) constexpr uint8_t kTailMask[32] = {0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
                                               0,    0,    0,    0,    0,    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                               0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

KALTRY_SSE2_INLINE __m128i KeepLast(int32_t n) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(kTailMask + n));
}

// Nibbles 0 to 15 as "0" to "9", "A" to "F": "0" + n, and 7 more above 9.
KALTRY_SSE2_INLINE __m128i HexDigitsOf(__m128i nibbles) {
    __m128i above9 = _mm_and_si128(_mm_cmpgt_epi8(nibbles, _mm_set1_epi8(9)), _mm_set1_epi8(7));
    return _mm_add_epi8(_mm_add_epi8(nibbles, _mm_set1_epi8('0')), above9);
}

// The nibbles of 8 words in 16-bit lanes (low byte first), each byte's high
// nibble and its low one, the high byte of each word first: in *first
// those of words 0 to 3, in *second those of words 4 to 7.
KALTRY_SSE2_INLINE void SplitWords(__m128i words, __m128i* first, __m128i* second) {
    __m128i swapped = _mm_or_si128(_mm_slli_epi16(words, 8), _mm_srli_epi16(words, 8));
    __m128i nibble = _mm_set1_epi8(0x0F);
    __m128i high = _mm_and_si128(_mm_srli_epi16(swapped, 4), nibble);
    __m128i low = _mm_and_si128(swapped, nibble);
    *first = _mm_unpacklo_epi8(high, low);
    *second = _mm_unpackhi_epi8(high, low);
}

// The 32 digits of 8 words at `at`; returns them added byte by byte in
// pairs (a digit is at most "F", 70, so a pair fits a byte).
KALTRY_SSE2_INLINE __m128i EightWords(char* at, const uint8_t* words) {
    __m128i first, second;
    SplitWords(_mm_loadu_si128(reinterpret_cast<const __m128i*>(words)), &first, &second);
    __m128i a = HexDigitsOf(first);
    __m128i b = HexDigitsOf(second);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at), a);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 16), b);
    return _mm_add_epi8(a, b);
}

// The 16 digits of 4 words at `at`.
KALTRY_SSE2_INLINE __m128i FourWords(char* at, const uint8_t* words) {
    __m128i first, second;
    SplitWords(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(words)), &first, &second);
    __m128i a = HexDigitsOf(first);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at), a);
    return a;
}

KALTRY_SSE2_INLINE uint32_t SumOf(__m128i sums) {
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_add_epi32(sums, _mm_unpackhi_epi64(sums, sums))));
}

// count is at least 4. Eight words a round, then four, then the last one to
// three as the last four words again: their digits are written once more,
// the same, and only the new ones are summed.
KALTRY_SSE2_ROUTINE uint32_t WriteWordDigitsSse2(char* at, const uint8_t* words, int32_t count) {
    const __m128i zero = _mm_setzero_si128();
    __m128i sums = zero;
    int32_t j = 0;
    for (; count - j >= 8; j += 8)
        sums = _mm_add_epi64(sums, _mm_sad_epu8(EightWords(at + 4 * j, words + 2 * j), zero));
    if (count - j >= 4) {
        sums = _mm_add_epi64(sums, _mm_sad_epu8(FourWords(at + 4 * j, words + 2 * j), zero));
        j += 4;
    }
    if (int32_t left = count - j) {
        __m128i last = FourWords(at + 4 * (count - 4), words + 2 * (count - 4));
        sums = _mm_add_epi64(sums, _mm_sad_epu8(_mm_and_si128(last, KeepLast(4 * left)), zero));
    }
    return SumOf(sums);
}

}  // namespace

uint32_t WriteWordDigits(char* at, const uint8_t* words, int32_t count) {
    if (count >= 4 && HasSse2()) return WriteWordDigitsSse2(at, words, count);
    return WriteWordDigitsPlain(at, words, count);
}

KALTRY_SSE2_INLINE __m128i Load16(const uint8_t* bytes) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
}

// Sixty-four bytes a round, then thirty-two, then sixteen; the last, short round takes the
// last sixteen bytes again and keeps only those not yet summed.
KALTRY_SSE2_ROUTINE uint32_t WideByteSum(const uint8_t* bytes, int32_t length) {
    const __m128i zero = _mm_setzero_si128();
    __m128i sums = zero;
    const uint8_t* end = bytes + length;
    for (; end - bytes >= 64; bytes += 64) {
        __m128i a = _mm_add_epi64(_mm_sad_epu8(Load16(bytes), zero), _mm_sad_epu8(Load16(bytes + 16), zero));
        __m128i b = _mm_add_epi64(_mm_sad_epu8(Load16(bytes + 32), zero), _mm_sad_epu8(Load16(bytes + 48), zero));
        sums = _mm_add_epi64(sums, _mm_add_epi64(a, b));
    }
    if (end - bytes >= 32) {
        sums = _mm_add_epi64(sums,
                             _mm_add_epi64(_mm_sad_epu8(Load16(bytes), zero), _mm_sad_epu8(Load16(bytes + 16), zero)));
        bytes += 32;
    }
    if (end - bytes >= 16) {
        sums = _mm_add_epi64(sums, _mm_sad_epu8(Load16(bytes), zero));
        bytes += 16;
    }
    if (int32_t left = static_cast<int32_t>(end - bytes)) {
        sums = _mm_add_epi64(sums, _mm_sad_epu8(_mm_and_si128(Load16(end - 16), KeepLast(left)), zero));
    }
    return SumOf(sums);
}

#else

uint32_t WriteWordDigits(char* at, const uint8_t* words, int32_t count) {
    return WriteWordDigitsPlain(at, words, count);
}

uint32_t WideByteSum(const uint8_t* bytes, int32_t length) {
    uint32_t sum = 0;
    for (int32_t i = 0; i < length; ++i) sum += bytes[i];
    return sum;
}

#endif

}  // namespace kaltry
