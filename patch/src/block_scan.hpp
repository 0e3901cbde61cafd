// Scanning bytes many at a time: the tab and non-ASCII masks of 64-byte
// blocks, and the skip over ASCII text that the UTF-8 check uses.
//
// Header-only: each look is a few vector instructions, inlined into the loops
// that use it.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) && !defined(ZEMB_PORTABLE_SCAN)
#define ZEMB_SCAN_SSE2 1
#include <emmintrin.h>
#endif

namespace zemb::patch::detail {

inline constexpr std::size_t kBlock = 64;

// Bit i of `tabs` is set when byte i of a block is a tab, bit i of `high`
// when byte i is not ASCII.
struct BlockMasks {
    std::uint64_t tabs = 0;
    std::uint64_t high = 0;
};

#if !defined(ZEMB_SCAN_SSE2)
// Word-at-a-time fallback: bit i of the result stands for byte i of the
// eight bytes of w, in memory order.
inline std::uint32_t gatherTopBits(std::uint64_t topBits) noexcept {
    // One 0x80 per byte at most; the multiply moves the bit of byte k to
    // bit 56 + k without carries.
    return static_cast<std::uint32_t>(((topBits >> 7) * 0x0102040810204080ULL) >> 56);
}
inline std::uint64_t inMemoryOrder(std::uint64_t w) noexcept {
    if constexpr (std::endian::native == std::endian::big) {
        w = __builtin_bswap64(w);
    }
    return w;
}
// Bytes of w equal to c.
inline std::uint32_t byteMask8(std::uint64_t w, char c) noexcept {
    constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
    const std::uint64_t x = inMemoryOrder(w) ^ (0x0101010101010101ULL * static_cast<unsigned char>(c));
    return gatherTopBits(~(((x & kLow7) + kLow7) | x | kLow7));  // exact: 0x80 in each zero byte of x
}
// Bytes of w above 0x7F.
inline std::uint32_t highMask8(std::uint64_t w) noexcept {
    return gatherTopBits(inMemoryOrder(w) & 0x8080808080808080ULL);
}
#endif

// The masks of the 64 bytes at p, all of which must be readable.
inline BlockMasks scanFullBlock(const char* p) noexcept {
    BlockMasks m;
#if defined(ZEMB_SCAN_SSE2)
    const __m128i tab = _mm_set1_epi8('\t');
    for (std::size_t i = 0; i < 4; ++i) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
        const auto t = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, tab)));
        const auto h = static_cast<std::uint32_t>(_mm_movemask_epi8(v));
        m.tabs |= std::uint64_t{t} << (16 * i);
        m.high |= std::uint64_t{h} << (16 * i);
    }
#else
    for (int i = 0; i < 8; ++i) {
        std::uint64_t w;
        std::memcpy(&w, p + 8 * i, 8);
        m.tabs |= std::uint64_t{byteMask8(w, '\t')} << (8 * i);
        m.high |= std::uint64_t{highMask8(w)} << (8 * i);
    }
#endif
    return m;
}

// The masks of the bytes [p, p + n) for n <= 64; the bits from n on are 0.
// Reads past p + n only while that stays below `limit`, and scans a copy
// otherwise.
inline BlockMasks scanBlock(const char* p, std::size_t n, const char* limit) noexcept {
    if (limit - p >= static_cast<std::ptrdiff_t>(kBlock)) {
        BlockMasks m = scanFullBlock(p);
        if (n < kBlock) {
            const std::uint64_t keep = (std::uint64_t{1} << n) - 1;
            m.tabs &= keep;
            m.high &= keep;
        }
        return m;
    }
    alignas(16) char copy[kBlock] = {};
    if (n != 0) {
        std::memcpy(copy, p, n);
    }
    return scanFullBlock(copy);
}

// Set bits of x. std::popcount is a library call where the build does not
// assume the popcnt instruction; this is a handful of plain operations.
inline std::size_t countBits(std::uint64_t x) noexcept {
#if defined(__POPCNT__)
    return static_cast<std::size_t>(std::popcount(x));
#else
    x = x - ((x >> 1) & 0x5555555555555555ULL);
    x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
    return static_cast<std::size_t>((x * 0x0101010101010101ULL) >> 56);
#endif
}

// Bits [from, 64) set; from <= 64.
inline std::uint64_t bitsFrom(std::size_t from) noexcept {
    return from >= 64 ? 0 : ~std::uint64_t{0} << from;
}

// Whether the n bytes at p, with 16 bytes readable from p, are at most 16
// decimal digits with at most one '.' among them and at least one digit, or
// none at all: one look at the 16 bytes, whatever they are.
inline bool plainDecimal16(const char* p, std::size_t n) noexcept {
    const std::uint32_t keep = n >= 16 ? 0xFFFFU : (std::uint32_t{1} << n) - 1;
#if defined(ZEMB_SCAN_SSE2)
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i digit =
        _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('0' - 1)), _mm_cmplt_epi8(v, _mm_set1_epi8('9' + 1)));
    const std::uint32_t digits = static_cast<std::uint32_t>(_mm_movemask_epi8(digit)) & keep;
    const std::uint32_t points =
        static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('.')))) & keep;
#else
    std::uint32_t digits = 0;
    std::uint32_t points = 0;
    for (std::size_t i = 0; i < 16; ++i) {
        digits |= static_cast<std::uint32_t>(p[i] >= '0' && p[i] <= '9') << i;
        points |= static_cast<std::uint32_t>(p[i] == '.') << i;
    }
    digits &= keep;
    points &= keep;
#endif
    return static_cast<bool>(static_cast<unsigned>(n <= 16) & static_cast<unsigned>((digits | points) == keep) &
                             static_cast<unsigned>(digits != 0 || n == 0) &
                             static_cast<unsigned>((points & (points - 1)) == 0));
}

#if defined(ZEMB_SCAN_SSE2)
// UTF-16 units of the n bytes at p (n <= 16, with 16 bytes readable from p),
// counted as utf16Length counts them: one per byte that is not 10xxxxxx, one
// more per 1111xxxx; in one look at the 16 bytes.
inline std::size_t utf16Units16(const char* p, std::size_t n) noexcept {
    alignas(16) static constexpr unsigned char kKeep[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                            0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i zero = _mm_setzero_si128();
    const __m128i continuation = _mm_cmplt_epi8(v, _mm_set1_epi8(-64));  // 0x80-0xBF
    const __m128i fourByteLead =
        _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(-17)), _mm_cmplt_epi8(v, zero));  // 0xF0-0xFF
    // 1 a byte, 0 for a continuation byte, 2 for a four-byte lead; none past n.
    const __m128i units = _mm_and_si128(_mm_sub_epi8(_mm_add_epi8(_mm_set1_epi8(1), continuation), fourByteLead),
                                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(kKeep + 16 - n)));
    const __m128i sums = _mm_sad_epu8(units, zero);
    return static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) + static_cast<std::size_t>(_mm_extract_epi16(sums, 4));
}
#endif

// The first byte at or after p that is above 0x7F, or end.
inline const unsigned char* skipAscii(const unsigned char* p, const unsigned char* const end) noexcept {
#if defined(ZEMB_SCAN_SSE2)
    while (end - p >= 16) {
        const auto mask =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
        if (mask != 0) {
            return p + std::countr_zero(mask);
        }
        p += 16;
    }
#else
    constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
    while (end - p >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        const std::uint64_t high = w & kHigh;
        if (high != 0) {
            return p +
                   (std::endian::native == std::endian::little ? std::countr_zero(high) : std::countl_zero(high)) / 8;
        }
        p += 8;
    }
#endif
    while (p < end && *p < 0x80) {
        ++p;
    }
    return p;
}

}  // namespace zemb::patch::detail
