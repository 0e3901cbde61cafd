// UTF-8: the streaming check, the whole-text check and the UTF-16 count.
#include "utf8.hpp"

#include <cstring>

#include "block_scan.hpp"
#include "zemb/patch.hpp"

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

}  // namespace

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
