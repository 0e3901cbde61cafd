// Pieces shared by the core's source files; not part of the API.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#if defined(__SSE2__) && !defined(ZEMB_PORTABLE_SCAN)
#define ZEMB_SCAN_SSE2 1
#include <emmintrin.h>
#endif

#include "zemb/patch.hpp"

namespace zemb::patch::detail {

// The screen value table line with the given index (see screen_patch.cpp).
const ScreenValues& screenValueLine(std::uint8_t index) noexcept;

// ---------------------------------------------------------------------------
// Scanning 64 bytes at a time
// ---------------------------------------------------------------------------

// Bit i of `tabs` is set when byte i of a block is a tab, bit i of `high`
// when byte i is not ASCII.
struct BlockMasks {
    std::uint64_t tabs = 0;
    std::uint64_t high = 0;
    void keep(std::uint64_t bits) noexcept {
        tabs &= bits;
        high &= bits;
    }
};

inline constexpr std::size_t kBlock = 64;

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

// The masks of the bytes [p, p + n) for n <= 64, found by `full`, which
// reads 64 bytes; the bits from n on are 0. Reads past p + n only while that
// stays below `limit`, and scans a copy otherwise.
template <class Masks>
inline Masks scanPart(const char* p, std::size_t n, const char* limit, Masks (*full)(const char*) noexcept) noexcept {
    if (limit - p >= static_cast<std::ptrdiff_t>(kBlock)) {
        Masks m = full(p);
        if (n < kBlock) {
            m.keep((std::uint64_t{1} << n) - 1);
        }
        return m;
    }
    alignas(16) char copy[kBlock] = {};
    std::memcpy(copy, p, n);
    return full(copy);
}

inline BlockMasks scanBlock(const char* p, std::size_t n, const char* limit) noexcept {
    return scanPart(p, n, limit, &scanFullBlock);
}

// Bit i of `tabs` is set when byte i of a block is a tab, bit i of
// `newlines` when it is a line feed.
struct LineMasks {
    std::uint64_t tabs = 0;
    std::uint64_t newlines = 0;
    void keep(std::uint64_t bits) noexcept {
        tabs &= bits;
        newlines &= bits;
    }
};

// The masks of the 64 bytes at p, all of which must be readable.
inline LineMasks scanFullLineBlock(const char* p) noexcept {
    LineMasks m;
#if defined(ZEMB_SCAN_SSE2)
    const __m128i tab = _mm_set1_epi8('\t');
    const __m128i newline = _mm_set1_epi8('\n');
    for (std::size_t i = 0; i < 4; ++i) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
        const auto t = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, tab)));
        const auto n = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, newline)));
        m.tabs |= std::uint64_t{t} << (16 * i);
        m.newlines |= std::uint64_t{n} << (16 * i);
    }
#else
    for (int i = 0; i < 8; ++i) {
        std::uint64_t w;
        std::memcpy(&w, p + 8 * i, 8);
        m.tabs |= std::uint64_t{byteMask8(w, '\t')} << (8 * i);
        m.newlines |= std::uint64_t{byteMask8(w, '\n')} << (8 * i);
    }
#endif
    return m;
}

inline LineMasks scanLineBlock(const char* p, std::size_t n, const char* limit) noexcept {
    return scanPart(p, n, limit, &scanFullLineBlock);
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

// UTF-16 length of valid UTF-8 text, eight bytes at a time: one unit per
// byte that is not a continuation byte, one more per four-byte lead.
inline std::size_t utf16Units(const char* p, std::size_t n) noexcept {
    constexpr std::uint64_t kTop = 0x8080808080808080ULL;
    std::size_t units = n;
    auto count = [&](std::uint64_t w) {
        const std::uint64_t continuation = w & ~(w << 1) & kTop;                       // 10xxxxxx
        const std::uint64_t fourByteLead = w & (w << 1) & (w << 2) & (w << 3) & kTop;  // 1111xxxx
        units = units - countBits(continuation) + countBits(fourByteLead);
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

// Bits [from, 64) set; from <= 64.
inline std::uint64_t bitsFrom(std::size_t from) noexcept {
    return from >= 64 ? 0 : ~std::uint64_t{0} << from;
}

// Calls fn(begin, length, ascii) for each of the `count` fields of a row
// whose text is the `length` bytes at `text` (fields split by tabs, none
// after the last); `ascii` tells the field holds no byte above 0x7F.
// `limit` is the end of the readable memory around the text.
template <class Fn>
void forEachFieldSpan(const char* text, std::size_t length, std::size_t count, const char* limit, Fn&& fn) {
    if (count == 0) {
        return;
    }
    std::size_t start = 0;
    bool high = false;  // a byte above 0x7F in the field so far
    for (std::size_t base = 0; base < length; base += kBlock) {
        const BlockMasks m = scanBlock(text + base, std::min(kBlock, length - base), limit);
        std::uint64_t tabs = m.tabs;
        while (tabs != 0) {
            const auto bit = static_cast<std::size_t>(std::countr_zero(tabs));
            const std::uint64_t inField = bitsFrom(start > base ? start - base : 0) & ~bitsFrom(bit);
            fn(text + start, base + bit - start, !(high || (m.high & inField) != 0));
            start = base + bit + 1;
            high = false;
            tabs &= tabs - 1;
        }
        high = high || (m.high & bitsFrom(start > base ? start - base : 0)) != 0;
    }
    fn(text + start, length - start, !high);
}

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

// Offset of the first byte of field `column` (0-based) of a row text; the
// row must have more than `column` fields.
inline std::size_t fieldStart(const char* text, std::size_t length, std::size_t column, const char* limit) noexcept {
    if (column == 0) {
        return 0;
    }
    std::size_t left = column;  // tabs still to pass
    for (std::size_t base = 0; base < length; base += kBlock) {
        std::uint64_t tabs = scanBlock(text + base, std::min(kBlock, length - base), limit).tabs;
        const std::size_t here = countBits(tabs);
        if (here < left) {
            left -= here;
            continue;
        }
        while (--left != 0) {
            tabs &= tabs - 1;
        }
        return base + static_cast<std::size_t>(std::countr_zero(tabs)) + 1;
    }
    return length;
}

// Offset one past the last byte of the field that starts at `start`.
inline std::size_t fieldEnd(const char* text, std::size_t length, std::size_t start) noexcept {
    const void* tab = start >= length ? nullptr : std::memchr(text + start, '\t', length - start);
    return tab == nullptr ? length : static_cast<std::size_t>(static_cast<const char*>(tab) - text);
}

// Gathers small pieces into large writes to a sink.
class ChunkWriter {
public:
    static constexpr std::size_t kChunk = std::size_t{1} << 20;

    explicit ChunkWriter(ByteSink& sink) : sink_(sink), buffer_(new char[kChunk]) {}
    ChunkWriter(const ChunkWriter&) = delete;
    ChunkWriter& operator=(const ChunkWriter&) = delete;
    ~ChunkWriter() = default;

    void put(char c) {
        if (used_ == kChunk) {
            flush();
        }
        buffer_[used_++] = c;
    }
    void put(std::string_view bytes) {
        if (bytes.empty()) {
            return;  // its data() may be null, which memcpy must not be given
        }
        if (bytes.size() > kChunk - used_) {
            flush();
            if (bytes.size() >= kChunk) {
                sink_.write(bytes);
                return;
            }
        }
        std::memcpy(buffer_.get() + used_, bytes.data(), bytes.size());
        used_ += bytes.size();
    }
    void fill(char c, std::size_t count) {
        while (count > 0) {
            if (used_ == kChunk) {
                flush();
            }
            const std::size_t n = std::min(count, kChunk - used_);
            std::memset(buffer_.get() + used_, c, n);
            used_ += n;
            count -= n;
        }
    }
    // Room for `size` bytes and kSlack more that a writer may scribble on
    // before it says with advance() how many it used; null when that does
    // not fit in the buffer at all.
    static constexpr std::size_t kSlack = 64;
    char* room(std::size_t size) {
        if (size > kChunk - kSlack) {
            return nullptr;
        }
        if (size + kSlack > kChunk - used_) {
            flush();
        }
        return buffer_.get() + used_;
    }
    void advance(std::size_t size) noexcept { used_ += size; }
    void flush() {
        if (used_ != 0) {
            sink_.write({buffer_.get(), used_});
            used_ = 0;
        }
    }

private:
    ByteSink& sink_;
    std::unique_ptr<char[]> buffer_;
    std::size_t used_ = 0;
};

}  // namespace zemb::patch::detail

namespace zemb::patch {

// The screen-column patch, and the one way into a table's rows for the
// writer and the console table (a friend of ExportTable).
class TablePatcher {
public:
    static void apply(ExportTable& table, std::size_t headerRow, const ScreenColumns& columns, std::string_view source);

    // A row as stored: its unpatched text and, when filled, its value line.
    struct RowView {
        const char* text;
        std::size_t length;
        std::size_t fieldCount;
        const ScreenValues* values;  // null when the row is not filled
    };

    static RowView row(const ExportTable& table, std::size_t i) noexcept {
        const ExportTable::Row& r = table.rows_[i];
        const bool filled = !table.fill_.empty() && table.fill_[i] != ExportTable::kNotFilled;
        return {table.text_.data() + r.begin, r.length, r.fieldCount,
                filled ? &detail::screenValueLine(table.fill_[i]) : nullptr};
    }
    // The end of the table's text: scans may read up to it.
    static const char* limit(const ExportTable& table) noexcept { return table.text_.data() + table.text_.size(); }
    static std::size_t customerColumn(const ExportTable& table) noexcept { return table.customerColumn_; }
    static std::size_t employeeColumn(const ExportTable& table) noexcept { return table.employeeColumn_; }

private:
    static void locate(const ExportTable& table, std::size_t row, const std::array<std::size_t, 3>& wanted,
                       std::array<std::string_view, 3>& out);
    static Error tooShort(const ExportTable& table, std::size_t row, const ScreenColumns& columns,
                          std::string_view source);
};

}  // namespace zemb::patch
