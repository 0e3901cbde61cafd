#include "zemb/byte_count.hpp"

#include <cstdint>
#include <cstdio>
#include <iterator>

namespace zemb::patch {

namespace {

// The units, each 1024 of the one before.
constexpr const char* kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
constexpr std::size_t kMebi = 2;
constexpr std::size_t kGibi = 3;

// The bytes of one `unit`.
constexpr std::uint64_t bytesOf(std::size_t unit) noexcept {
    return std::uint64_t{1} << (10 * unit);
}

// `value` rounded half away from zero, as std::round rounds it, for
// 0 <= value < 2^53 (value - whole is then exact), without the maths
// library: the command line needs it for nothing else and so does not load
// it at start.
double rounded(double value) {
    const auto whole = static_cast<std::uint64_t>(value);
    return static_cast<double>(value - static_cast<double>(whole) >= 0.5 ? whole + 1 : whole);
}

}  // namespace

std::string byteCount(std::uint64_t bytes) {
    if (bytes < bytesOf(1)) {
        return std::to_string(bytes) + " " + kUnits[0];
    }
    auto value = static_cast<double>(bytes);
    std::size_t unit = 0;
    while (value >= 1024 && unit + 1 < std::size(kUnits)) {
        value /= 1024;
        ++unit;
    }
    // Rounded as shown: 1023.7 KiB is 1.0 MiB, not 1024 KiB.
    if (rounded(value * 10) / 10 >= 1024 && unit + 1 < std::size(kUnits)) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    if (rounded(value * 10) < 100) {
        std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
    } else {
        std::snprintf(text, sizeof text, "%.0f %s", value, kUnits[unit]);
    }
    return text;
}

std::string exactByteCount(std::uint64_t bytes) {
    for (const std::size_t unit : {kGibi, kMebi}) {
        if (bytes != 0 && bytes % bytesOf(unit) == 0) {
            return std::to_string(bytes / bytesOf(unit)) + " " + kUnits[unit];
        }
    }
    return std::to_string(bytes) + " bytes";
}

}  // namespace zemb::patch
