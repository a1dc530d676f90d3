// The answer's character passes 16 characters a round with SSE2. The
// library is built for i686, which has no SSE2: only these routines are
// compiled for it (the target attribute), and they run only when the
// processor has it. Every 16-byte load lies inside the characters the
// routine may read, and what is left at the end of a text is read by a load
// that ends where the text ends, overlapping characters already read.
#include "codec/word_groups.h"

#include <cstring>

#include "codec/cpu_features.h"
#include "codec/frame_end.h"
#include "codec/parse.h"
#include "codec/wire.h"

#if defined(__i386__) || defined(__x86_64__)

#include <emmintrin.h>

namespace kaltry {
namespace {

constexpr int32_t kChunk = 16;

KALTRY_SSE2_INLINE __m128i Load(const uint8_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); }

// Thirty-two 0xFF then thirty-two 0: the 16 bytes from kFirstBytes + 32 - n
// keep the first n bytes of a chunk, none for n from -16 to 0, all for n
// from 16 to 32.
alignas(16) constexpr uint8_t kFirstBytes[4 * kChunk] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
};

KALTRY_SSE2_INLINE __m128i FirstBytes(int32_t n) { return Load(kFirstBytes + 2 * kChunk - n); }

// The byte sum of the characters from to to (not included) of a chunk, in
// the two 64-bit lanes.
KALTRY_SSE2_INLINE __m128i SumOf(__m128i chunk, int32_t from, int32_t to) {
    __m128i keep = _mm_andnot_si128(FirstBytes(from), FirstBytes(to));
    return _mm_sad_epu8(_mm_and_si128(chunk, keep), _mm_setzero_si128());
}

KALTRY_SSE2_INLINE uint32_t Folded(__m128i sums) {
    return static_cast<uint32_t>(_mm_cvtsi128_si32(sums)) +
           static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
}

KALTRY_SSE2_INLINE __m128i EtxBytes(__m128i chunk) { return _mm_cmpeq_epi8(chunk, _mm_set1_epi8(wire::kEtx)); }

KALTRY_SSE2_INLINE uint32_t Bits(__m128i bytes) { return static_cast<uint32_t>(_mm_movemask_epi8(bytes)); }

// The first ETX CR among the characters of a chunk from from up to stop
// (stop not included: the index in the chunk of the text's last character,
// which no CR follows yet), the chunk holding the text's characters from
// base on. The characters passed are added to sums; i becomes the index of
// that ETX, or base + stop without one (-1 then).
KALTRY_SSE2_INLINE int32_t EndAmong(__m128i chunk, const uint8_t* bytes, int32_t base, int32_t from, int32_t stop,
                                    __m128i& sums, int32_t& i) {
    uint32_t etx = Bits(EtxBytes(chunk)) & (0xFFFFu << from) & ((1u << stop) - 1u);
    for (; etx != 0; etx &= etx - 1) {
        int32_t at = __builtin_ctz(etx);
        if (bytes[base + at + 1] == static_cast<uint8_t>(wire::kCr)) {
            sums = _mm_add_epi64(sums, SumOf(chunk, from, at));
            i = base + at;
            return i;
        }
    }
    sums = _mm_add_epi64(sums, SumOf(chunk, from, stop));
    i = base + stop;
    return -1;
}

// The ETX CR of a text of 16 to 31 characters searched from its start, in
// the chunk of its first 16 characters and the one of its last 16, which
// overlap: an ETX with a CR after it in either, the places of the second
// moved up to where its characters stand in the text. The characters up to
// the end, or up to the last one without an end, are added up from the
// first chunk and, past its 16, from the second.
KALTRY_SSE2_INLINE int32_t ShortTextEnd(const uint8_t* bytes, int32_t length, uint32_t sum, FrameScan& scan) {
    const int32_t base = length - kChunk;
    const __m128i first = Load(bytes);
    const __m128i last = Load(bytes + base);
    const __m128i cr = _mm_set1_epi8(wire::kCr);
    const __m128i firstEnds = _mm_and_si128(EtxBytes(first), _mm_srli_si128(_mm_cmpeq_epi8(first, cr), 1));
    const __m128i lastEnds = _mm_and_si128(EtxBytes(last), _mm_srli_si128(_mm_cmpeq_epi8(last, cr), 1));
    const uint32_t ends = Bits(firstEnds) | Bits(lastEnds) << base;
    const int32_t to = ends != 0 ? __builtin_ctz(ends) : length - 1;
    const __m128i lastKeep = _mm_andnot_si128(FirstBytes(kChunk - base), FirstBytes(to - base));
    const __m128i sums = _mm_add_epi64(_mm_sad_epu8(_mm_and_si128(first, FirstBytes(to)), _mm_setzero_si128()),
                                       _mm_sad_epu8(_mm_and_si128(last, lastKeep), _mm_setzero_si128()));
    scan = FrameScan{to, sum + Folded(sums)};
    return ends != 0 ? to : -1;
}

// The search goes on from i. A chunk whose every character has the next one
// inside the text (it starts at least 17 before the end) is taken whole:
// with no ETX in it, or none followed by CR, it is added up and passed; at
// an ETX CR it is added up to that ETX. The last characters are read in the
// chunk that ends with the text, of which those before i were read already
// and are left out, and a text of 8 to 15 characters in one chunk padded
// with NUL characters. A text of 16 to 31 searched from its start, a whole
// answer of a few words, is read in two chunks at once (ShortTextEnd). The
// text's last character, which no CR follows yet, is where a search with no
// end stops, as in the plain form.
//
// A search from the start (fromStart) reads nothing of scan on entry and
// goes on as from FrameScan{0, 0}.
template <bool fromStart>
KALTRY_SSE2_INLINE int32_t ScanEnd(const char* text, int32_t length, FrameScan& scan) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text);
    if ((fromStart || scan.next == 0) && static_cast<uint32_t>(length) - kChunk < kChunk) {
        return ShortTextEnd(bytes, length, fromStart ? 0 : scan.sum, scan);
    }
    int32_t i = fromStart || scan.next <= 0 ? 0 : scan.next;
    uint32_t sum = fromStart ? 0 : scan.sum;
    if (i + 1 >= length || length < kChunk / 2) {
        int32_t end = ScanCharacters(bytes, i, length - 1, sum, scan);
        if (end < 0) scan = FrameScan{i, sum};
        return end;
    }
    __m128i sums = _mm_setzero_si128();
    int32_t end;
    if (length < kChunk) {
        // The first 8 characters, then the rest of the last 8 moved down
        // over the ones they share with the first.
        __m128i head = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes));
        __m128i rest = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes + length - kChunk / 2));
        rest = _mm_srl_epi64(rest, _mm_cvtsi32_si128(8 * (kChunk - length)));
        end = EndAmong(_mm_unpacklo_epi64(head, rest), bytes, 0, i, length - 1, sums, i);
    } else {
        for (;;) {
            // Two chunks a round while neither holds ETX.
            while (i <= length - 2 * kChunk - 1) {
                __m128i first = Load(bytes + i);
                __m128i second = Load(bytes + i + kChunk);
                if (Bits(_mm_or_si128(EtxBytes(first), EtxBytes(second))) != 0) break;
                sums = _mm_add_epi64(sums, _mm_add_epi64(_mm_sad_epu8(first, _mm_setzero_si128()),
                                                         _mm_sad_epu8(second, _mm_setzero_si128())));
                i += 2 * kChunk;
            }
            if (i > length - kChunk - 1) break;
            __m128i chunk = Load(bytes + i);
            if (Bits(EtxBytes(chunk)) == 0) {
                sums = _mm_add_epi64(sums, _mm_sad_epu8(chunk, _mm_setzero_si128()));
                i += kChunk;
                continue;
            }
            const int32_t from = i;
            if (EndAmong(chunk, bytes, from, 0, kChunk, sums, i) >= 0) {
                scan = FrameScan{i, sum + Folded(sums)};
                return i;
            }
        }
        const int32_t base = length - kChunk;
        end = EndAmong(Load(bytes + base), bytes, base, i - base, kChunk - 1, sums, i);
    }
    scan = FrameScan{i, sum + Folded(sums)};
    return end;
}

}  // namespace

KALTRY_SSE2_ROUTINE int32_t ScanFrameEndWide(const char* text, int32_t length, FrameScan& scan) {
    return ScanEnd<false>(text, length, scan);
}

KALTRY_SSE2_ROUTINE int32_t ScanFrameEndFromStartWide(const char* text, int32_t length, FrameScan& scan) {
    return ScanEnd<true>(text, length, scan);
}

namespace {

// Which of 16 characters are hexadecimal digits (a bit each, as
// _mm_movemask_epi8 gives them), and in *pairs the bytes of their values,
// each in a 16-bit lane, in the order in which they are stored: four digits
// make a 16-bit value, most significant digit first, stored low byte first.
//
// "0" to "9" plus 0x46 are the only bytes from 0x76 to 0x7F, above 117 as
// signed bytes; "A" to "F" and "a" to "f" with bit 0x20 set, plus 0x19, the
// only ones from 0x7A to 0x7F, above 121. A digit's value is its low nibble
// once 9 is added to a letter. Two digits make a byte: in a 16-bit lane the
// shifts keep the low nibble of each and put the first digit's in bits 4 to
// 7, the second's in bits 0 to 3. A value's first byte is its high one: the
// lanes are swapped two by two (0 and 1, 2 and 3, ...).
KALTRY_SSE2_INLINE uint32_t HexPairs(__m128i chars, __m128i* pairs) {
    __m128i digit = _mm_cmpgt_epi8(_mm_add_epi8(chars, _mm_set1_epi8(0x46)), _mm_set1_epi8(117));
    __m128i letter =
        _mm_cmpgt_epi8(_mm_add_epi8(_mm_or_si128(chars, _mm_set1_epi8(0x20)), _mm_set1_epi8(0x19)), _mm_set1_epi8(121));
    uint32_t good = static_cast<uint32_t>(_mm_movemask_epi8(_mm_or_si128(digit, letter)));
    __m128i adjusted = _mm_add_epi8(chars, _mm_and_si128(letter, _mm_set1_epi8(9)));
    __m128i bytes =
        _mm_or_si128(_mm_srli_epi16(_mm_slli_epi16(adjusted, 12), 8), _mm_srli_epi16(_mm_slli_epi16(adjusted, 4), 12));
    *pairs = _mm_shufflehi_epi16(_mm_shufflelo_epi16(bytes, 0xB1), 0xB1);
    return good;
}

constexpr uint32_t kAllGood = 0xFFFF;

// Four groups from at into out (8 bytes) when all 16 characters are digits.
KALTRY_SSE2_INLINE bool StoreFour(const uint8_t* at, uint8_t* out) {
    __m128i pairs;
    if (HexPairs(Load(at), &pairs) != kAllGood) return false;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(pairs, pairs));
    return true;
}

// Two groups from at into out (4 bytes) when all 8 characters are digits.
KALTRY_SSE2_INLINE bool StoreTwo(const uint8_t* at, uint8_t* out) {
    __m128i pairs;
    if ((HexPairs(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at)), &pairs) & 0xFFu) != 0xFFu) return false;
    uint32_t bytes = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(pairs, pairs)));
    std::memcpy(out, &bytes, sizeof bytes);
    return true;
}

}  // namespace

// Once the characters of a load are digits, the only group in it that an
// ETX may follow is its last, followed by the character after the load
// (stop[0] after the last group). Groups are taken eight at a time, then
// four (two when there are fewer than four), the last ones in a load that
// ends at stop, which stores again the same values of groups stored
// already. At a load that holds a character that is not a digit, or that
// an ETX follows, the plain form goes on from the first group not yet
// stored, and so stores exactly what it would have stored alone.
KALTRY_SSE2_INLINE bool StoreGroups(const uint8_t* at, const uint8_t* stop, uint8_t* out) {
    constexpr uint8_t kEtx = static_cast<uint8_t>(wire::kEtx);
    const int32_t length = static_cast<int32_t>(stop - at);
    if (length < 2 * wire::kWordDigits || stop[0] == kEtx) return StoreWordGroupsPlain(at, stop, out);
    if (length < kChunk) {
        // Two groups, which stop[0] follows, or three.
        if (length == 2 * wire::kWordDigits) return StoreTwo(at, out) || StoreWordGroupsPlain(at, stop, out);
        if (at[8] == kEtx || !StoreTwo(at, out)) return StoreWordGroupsPlain(at, stop, out);
        if (!StoreTwo(stop - 8, out + (length - 8) / 2)) return StoreWordGroupsPlain(at + 8, stop, out + 4);
        return true;
    }
    int32_t k = 0;
    for (; k <= length - 2 * kChunk; k += 2 * kChunk) {
        __m128i first;
        __m128i second;
        uint32_t good = HexPairs(Load(at + k), &first) & HexPairs(Load(at + k + kChunk), &second);
        if (good != kAllGood || at[k + 2 * kChunk] == kEtx) break;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k / 2), _mm_packus_epi16(first, second));
    }
    for (; k <= length - kChunk; k += kChunk) {
        if (at[k + kChunk] == kEtx || !StoreFour(at + k, out + k / 2)) {
            return StoreWordGroupsPlain(at + k, stop, out + k / 2);
        }
    }
    if (k != length && !StoreFour(stop - kChunk, out + (length - kChunk) / 2)) {
        return StoreWordGroupsPlain(at + k, stop, out + k / 2);
    }
    return true;
}

KALTRY_SSE2_ROUTINE bool StoreWordGroupsWide(const uint8_t* at, const uint8_t* stop, uint8_t* out) {
    return StoreGroups(at, stop, out);
}

namespace {

// The plain marker search stops at the first NUL, or at the first "OK" or
// "ER": every place where it may stop among the first 16 characters holds
// NUL, "O" or "E", and those places are tried in order (the character after
// the 16th is the text's or its NUL). Past them the plain search goes on.
KALTRY_SSE2_INLINE char* MarkerAmongFirst(char* text, int32_t textLength, AnswerMark* mark) {
    if (textLength < kChunk) return AfterMarker(text, mark);
    __m128i chunk = Load(reinterpret_cast<const uint8_t*>(text));
    __m128i starts = _mm_or_si128(_mm_cmpeq_epi8(chunk, _mm_set1_epi8(wire::kOkMarker[0])),
                                  _mm_cmpeq_epi8(chunk, _mm_set1_epi8(wire::kErrorMarker[0])));
    uint32_t places = Bits(_mm_or_si128(starts, _mm_cmpeq_epi8(chunk, _mm_setzero_si128())));
    for (; places != 0; places &= places - 1) {
        char* at = text + __builtin_ctz(places);
        if (at[0] == '\0') {
            *mark = AnswerMark::kNone;
            return at;
        }
        if (at[0] == wire::kOkMarker[0] && at[1] == wire::kOkMarker[1]) {
            *mark = AnswerMark::kOk;
            return at + 2;
        }
        if (at[0] == wire::kErrorMarker[0] && at[1] == wire::kErrorMarker[1]) {
            *mark = AnswerMark::kError;
            return at + 2;
        }
    }
    return AfterMarker(text + kChunk, mark);
}

}  // namespace

KALTRY_SSE2_ROUTINE char* AfterMarkerWide(char* text, int32_t textLength, AnswerMark* mark) {
    return MarkerAmongFirst(text, textLength, mark);
}

// As StoreCommonWordsPlain, with the wide marker search and groups.
KALTRY_SSE2_ROUTINE int32_t StoreCommonWordsWide(char* text, int32_t textLength, int32_t end, uint8_t* out) {
    AnswerMark mark;
    char* data = MarkerAmongFirst(text, textLength, &mark);
    const int32_t length = CommonGroupsLength(text, end, data, mark);
    if (length < 0) return -1;
    const uint8_t* at = reinterpret_cast<const uint8_t*>(data);
    return StoreGroups(at, at + length, out) ? length / wire::kWordDigits : -1;
}

}  // namespace kaltry

#else

namespace kaltry {

// No SSE2 off x86: HasSse2() is false there, and these are the plain forms.
int32_t ScanFrameEndWide(const char* text, int32_t length, FrameScan& scan) {
    return ScanFrameEndPlain(text, length, scan);
}

int32_t ScanFrameEndFromStartWide(const char* text, int32_t length, FrameScan& scan) {
    scan = FrameScan{0, 0};
    return ScanFrameEndPlain(text, length, scan);
}

bool StoreWordGroupsWide(const uint8_t* at, const uint8_t* stop, uint8_t* out) {
    return StoreWordGroupsPlain(at, stop, out);
}

char* AfterMarkerWide(char* text, int32_t, AnswerMark* mark) { return AfterMarker(text, mark); }

int32_t StoreCommonWordsWide(char* text, int32_t, int32_t end, uint8_t* out) {
    return StoreCommonWordsPlain(text, end, out);
}

}  // namespace kaltry

#endif
