// Where a fuzz target cuts its input into the blocks the engine reads: piece
// sizes drawn from the input itself, so a failing input cuts the same way
// when it is replayed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace zemb::fuzz {

struct Splits {
    std::vector<std::size_t> pieces;  // handed out in turn; 0 means "all asked for"
    std::size_t bufferBytes = 0;      // 0: the engine's own
};

inline Splits splitsFor(std::string_view input) {
    std::uint64_t h = 1469598103934665603ULL;  // FNV-1a of the input
    for (const char c : input) {
        h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    }
    auto next = [&] {
        h ^= h >> 33;
        h *= 0xff51afd7ed558ccdULL;
        h ^= h >> 33;
        return h;
    };
    Splits s;
    switch (next() % 4) {
        case 0:
            s.pieces = {0};  // one block
            break;
        case 1:
            s.pieces = {1 + next() % 3};  // tiny pieces, every cut
            break;
        default:
            for (int i = 0; i < 16; ++i) {
                s.pieces.push_back(1 + next() % 97);
            }
            break;
    }
    if (next() % 3 == 0) {
        s.bufferBytes = 64 + next() % 64;  // lines longer than the buffer
    }
    return s;
}

}  // namespace zemb::fuzz
