// UTF-8: the streaming check, the whole-text check and the UTF-16 count.
#include "utf8.hpp"

#include <cstring>

#include "block_scan.hpp"
#include "zemb/patch.hpp"

#if defined(__x86_64__) && !defined(ZEMB_PORTABLE_SCAN)
#define ZEMB_UTF8_AVX2 1
#include <immintrin.h>
#endif

namespace zemb::patch {

namespace detail {

namespace {

constexpr int kTruncated = -1;

// The sequence at p (p < end, *p >= 0x80): its length when it is well-formed,
// kTruncated when the bytes up to `end` are a well-formed start of one, 0
// when it is bad.
int sequenceAt(const unsigned char* p, const unsigned char* end) noexcept {
    const unsigned char b0 = p[0];
    int length = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        lo = b0 == 0xE0 ? 0xA0 : 0x80;  // no overlong forms
        hi = b0 == 0xED ? 0x9F : 0xBF;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        lo = b0 == 0xF0 ? 0x90 : 0x80;  // no overlong forms
        hi = b0 == 0xF4 ? 0x8F : 0xBF;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    const auto left = end - p;
    for (int i = 1; i < length; ++i) {
        if (i >= left) {
            return kTruncated;
        }
        if (p[i] < lo || p[i] > hi) {
            return 0;
        }
        lo = 0x80;
        hi = 0xBF;
    }
    return length;
}

#if defined(ZEMB_UTF8_AVX2)
// The AVX2 path looks at every byte together with the three before it, 32
// at a time. Three tables, by the high and the low nibble of the byte before
// and by the high nibble of the byte itself, each give the kinds of error the
// pair could be; a pair is bad when one kind is in all three. Whether a
// continuation is the third or fourth byte of a sequence comes from the bytes
// two and three back.
constexpr unsigned char kTooShort = 1U << 0;      // a lead, then ASCII or a lead
constexpr unsigned char kTooLong = 1U << 1;       // ASCII, then a continuation
constexpr unsigned char kOverlong3 = 1U << 2;     // E0 80..9F
constexpr unsigned char kTooLarge = 1U << 3;      // F4 90..BF, F5..FF 90..BF
constexpr unsigned char kSurrogate = 1U << 4;     // ED A0..BF
constexpr unsigned char kOverlong2 = 1U << 5;     // C0 or C1, then a continuation
constexpr unsigned char kTooLarge1000 = 1U << 6;  // F5..FF 80..8F
constexpr unsigned char kOverlong4 = 1U << 6;     // F0 80..8F
constexpr unsigned char kTwoConts = 1U << 7;      // a continuation after a continuation
constexpr unsigned char kCarry = kTooShort | kTooLong | kTwoConts;

// clang-format off
// By the high nibble of the byte before.
alignas(16) constexpr unsigned char kBeforeHigh[16] = {
    kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong,  // 0..7: ASCII
    kTwoConts, kTwoConts, kTwoConts, kTwoConts,                                      // 8..B: continuations
    kTooShort | kOverlong2,                                                          // C
    kTooShort,                                                                       // D
    kTooShort | kOverlong3 | kSurrogate,                                             // E
    kTooShort | kTooLarge | kTooLarge1000 | kOverlong4};                             // F
// By the low nibble of the byte before.
alignas(16) constexpr unsigned char kBeforeLow[16] = {
    kCarry | kOverlong3 | kOverlong2 | kOverlong4,     // 0: C0, E0, F0
    kCarry | kOverlong2,                               // 1: C1
    kCarry,                                            // 2
    kCarry,                                            // 3
    kCarry | kTooLarge,                                // 4: F4
    kCarry | kTooLarge | kTooLarge1000,                // 5: F5
    kCarry | kTooLarge | kTooLarge1000,                // 6
    kCarry | kTooLarge | kTooLarge1000,                // 7
    kCarry | kTooLarge | kTooLarge1000,                // 8
    kCarry | kTooLarge | kTooLarge1000,                // 9
    kCarry | kTooLarge | kTooLarge1000,                // A
    kCarry | kTooLarge | kTooLarge1000,                // B
    kCarry | kTooLarge | kTooLarge1000,                // C
    kCarry | kTooLarge | kTooLarge1000 | kSurrogate,   // D: ED
    kCarry | kTooLarge | kTooLarge1000,                // E
    kCarry | kTooLarge | kTooLarge1000};               // F
// By the high nibble of the byte itself.
alignas(16) constexpr unsigned char kHigh[16] = {
    kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,  // 0..7: ASCII
    kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge1000 | kOverlong4,             // 8
    kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge,                              // 9
    kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,                              // A
    kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,                              // B
    kTooShort, kTooShort, kTooShort, kTooShort};                                             // C..F: leads
// clang-format on

// The 16 bytes of a table in both halves of a register.
__attribute__((target("avx2"))) inline __m256i tableOf(const unsigned char (&table)[16]) noexcept {
    return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(table)));
}

// b in every byte.
__attribute__((target("avx2"))) inline __m256i bytes(unsigned char b) noexcept {
    return _mm256_set1_epi8(static_cast<char>(b));
}

// The bytes `shift` (1 to 3) places back of each byte of `now`, the 32 bytes
// before them being `before`.
template <int shift>
__attribute__((target("avx2"))) inline __m256i back(__m256i now, __m256i before) noexcept {
    // Upper half of `before` and lower half of `now`, then per half a shift
    // across the pair.
    return _mm256_alignr_epi8(now, _mm256_permute2x128_si256(before, now, 0x21), 16 - shift);
}

// Non-zero bytes where the 32 bytes `now` and the bytes before them (the
// last three of `before`) are not well-formed; a sequence running past the
// end of `now` is not counted.
__attribute__((target("avx2"))) inline __m256i errorsOf(__m256i now, __m256i before) noexcept {
    const __m256i low4 = bytes(0x0F);
    const __m256i back1 = back<1>(now, before);
    const __m256i byBack1 =
        _mm256_and_si256(_mm256_shuffle_epi8(tableOf(kBeforeHigh), _mm256_and_si256(_mm256_srli_epi16(back1, 4), low4)),
                         _mm256_shuffle_epi8(tableOf(kBeforeLow), _mm256_and_si256(back1, low4)));
    const __m256i pairs = _mm256_and_si256(
        byBack1, _mm256_shuffle_epi8(tableOf(kHigh), _mm256_and_si256(_mm256_srli_epi16(now, 4), low4)));
    // 0x80 where the byte must continue a sequence as its third or fourth
    // byte: two back is E0 or above, or three back is F0 or above.
    const __m256i third = _mm256_subs_epu8(back<2>(now, before), bytes(0xE0 - 0x80));
    const __m256i fourth = _mm256_subs_epu8(back<3>(now, before), bytes(0xF0 - 0x80));
    const __m256i mustContinue = _mm256_and_si256(_mm256_or_si256(third, fourth), bytes(0x80));
    // A continuation after a continuation is right exactly there.
    return _mm256_xor_si256(mustContinue, pairs);
}

// Taken with saturation from the last 32 bytes of a step: non-zero when they
// leave a sequence open: a lead last, a lead of three or four bytes second to
// last, or one of four third to last.
// clang-format off
alignas(32) constexpr unsigned char kOpenAtEnd[32] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0 - 1, 0xE0 - 1, 0xC0 - 1};
// clang-format on

// One step of kChunks times 32 bytes at `at`: true when they are
// well-formed after the bytes before them (the last 32 in `before`, `open`
// when those leave a sequence open) but for a sequence running past their
// end, and then the state moves on to them; false when they may hold a bad
// sequence. All ASCII goes at once.
template <std::size_t kChunks>
__attribute__((target("avx2"))) inline bool stepIsGood(const unsigned char* at, __m256i& before,
                                                       __m256i& open) noexcept {
    __m256i chunk[kChunks];
    __m256i high = _mm256_setzero_si256();
    for (std::size_t k = 0; k < kChunks; ++k) {
        chunk[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 32 * k));
        high = _mm256_or_si256(high, chunk[k]);
    }
    if (_mm256_movemask_epi8(high) == 0) {
        // All ASCII: good unless the bytes before left a sequence open.
        if (_mm256_testz_si256(open, open) == 0) {
            return false;
        }
        before = chunk[kChunks - 1];
        return true;
    }
    __m256i errors = errorsOf(chunk[0], before);
    for (std::size_t k = 1; k < kChunks; ++k) {
        errors = _mm256_or_si256(errors, errorsOf(chunk[k], chunk[k - 1]));
    }
    if (_mm256_testz_si256(errors, errors) == 0) {
        return false;
    }
    open = _mm256_subs_epu8(chunk[kChunks - 1], _mm256_load_si256(reinterpret_cast<const __m256i*>(kOpenAtEnd)));
    before = chunk[kChunks - 1];
    return true;
}

// Steps of 256 bytes while that many are left, then of 64, up to the first
// step that may hold a bad sequence. The ASCII test is per step: the long
// steps keep its branch steady where ASCII and accented text alternate (on
// names with an accent every 80 bytes or so, a test per 64 bytes is taken
// about half the time at random and costs more than it saves).
__attribute__((target("avx2"))) std::size_t validPrefixAvx2(const unsigned char* p, std::size_t n) noexcept {
    __m256i before = _mm256_setzero_si256();  // p is the start of a sequence: as if ASCII came before
    __m256i open = _mm256_setzero_si256();
    std::size_t i = 0;
    while (n - i >= 256 && stepIsGood<8>(p + i, before, open)) {
        i += 256;
    }
    if (n - i < 256) {  // not stopped by a bad step
        while (n - i >= 64 && stepIsGood<2>(p + i, before, open)) {
            i += 64;
        }
    }
    // Everything before i is well-formed but for a sequence that may run
    // into the step at i; its lead is one of the three bytes before i.
    if (i == 0) {
        return 0;
    }
    if (p[i - 3] >= 0xF0) {
        return i - 3;
    }
    if (p[i - 2] >= 0xE0) {
        return i - 2;
    }
    if (p[i - 1] >= 0xC0) {
        return i - 1;
    }
    return i;
}

bool hasAvx2() noexcept {
    static const bool has = __builtin_cpu_supports("avx2") != 0;
    return has;
}
#endif

}  // namespace

bool utf8VectorPathRuns() noexcept {
#if defined(ZEMB_UTF8_AVX2)
    return hasAvx2();
#else
    return false;
#endif
}

std::size_t utf8VectorPrefix(const char* p, std::size_t n) noexcept {
#if defined(ZEMB_UTF8_AVX2)
    if (hasAvx2()) {
        return validPrefixAvx2(reinterpret_cast<const unsigned char*>(p), n);
    }
#else
    static_cast<void>(p);
    static_cast<void>(n);
#endif
    return 0;
}

Utf8Stream::Utf8Stream(Utf8Path path) noexcept : vector_(path == Utf8Path::fastest && utf8VectorPathRuns()) {}

std::optional<std::uint64_t> Utf8Stream::check(const char* data, std::size_t n, std::uint64_t offset) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    const auto* const end = p + n;
    if (carried_ != 0) {
        // Complete the carried sequence from this block's first bytes.
        const std::size_t take = std::min<std::size_t>(4 - carried_, n);
        std::memcpy(carry_ + carried_, p, take);
        const int status = sequenceAt(carry_, carry_ + carried_ + take);
        if (status == 0) {
            return carryOffset_;
        }
        if (status == kTruncated) {
            carried_ += take;  // still open: the whole block was taken
            return std::nullopt;
        }
        p += static_cast<std::size_t>(status) - carried_;
        carried_ = 0;
    }
    if (vector_) {
        // The AVX2 path passes the well-formed stretch at the start; the
        // bytes from the first it is not sure of on are checked one by one.
        p += utf8VectorPrefix(reinterpret_cast<const char*>(p), static_cast<std::size_t>(end - p));
    }
    while (p < end) {
        if (*p < 0x80) {
            p = skipAscii(p + 1, end);
            continue;
        }
        const int status = sequenceAt(p, end);
        if (status == 0) {
            return offset + static_cast<std::uint64_t>(p - reinterpret_cast<const unsigned char*>(data));
        }
        if (status == kTruncated) {
            carried_ = static_cast<std::size_t>(end - p);
            std::memcpy(carry_, p, carried_);
            carryOffset_ = offset + static_cast<std::uint64_t>(p - reinterpret_cast<const unsigned char*>(data));
            return std::nullopt;
        }
        p += status;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> Utf8Stream::finish() const noexcept {
    if (carried_ != 0) {
        return carryOffset_;
    }
    return std::nullopt;
}

}  // namespace detail

std::optional<Utf8Problem> findInvalidUtf8(std::string_view text) noexcept {
    detail::Utf8Stream stream;
    std::optional<std::uint64_t> bad = stream.check(text.data(), text.size(), 0);
    if (!bad) {
        bad = stream.finish();
    }
    if (!bad) {
        return std::nullopt;
    }
    Utf8Problem problem;
    problem.offset = static_cast<std::size_t>(*bad);
    const std::string_view before = text.substr(0, problem.offset);
    problem.line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    const std::size_t lineStart = before.rfind('\n');
    problem.column = lineStart == std::string_view::npos ? problem.offset + 1 : problem.offset - lineStart;
    return problem;
}

std::size_t utf16Length(std::string_view text) noexcept {
    // One unit per byte that starts a character, one more per four-byte lead;
    // eight bytes at a time.
    constexpr std::uint64_t kTop = 0x8080808080808080ULL;
    const char* const p = text.data();
    const std::size_t n = text.size();
    std::size_t units = n;
    auto count = [&](std::uint64_t w) {
        const std::uint64_t continuation = w & ~(w << 1) & kTop;                       // 10xxxxxx
        const std::uint64_t fourByteLead = w & (w << 1) & (w << 2) & (w << 3) & kTop;  // 1111xxxx
        units = units - detail::countBits(continuation) + detail::countBits(fourByteLead);
    };
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, p + i, 8);
        count(w);
    }
    if (i < n) {
        std::uint64_t w = 0;  // zero bytes count as neither
        std::memcpy(&w, p + i, n - i);
        count(w);
    }
    return units;
}

}  // namespace zemb::patch
