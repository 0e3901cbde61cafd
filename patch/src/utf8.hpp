// The UTF-8 check over a stream of blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace zemb::patch::detail {

// Checks UTF-8 block by block. A sequence cut at the end of a block is
// carried into the next, so the blocks may be cut anywhere.
class Utf8Stream {
public:
    // Checks the next `n` bytes at p, which stand at byte `offset` of the
    // input. Returns the input offset of the first byte of the first bad
    // sequence (possibly one carried from an earlier block), or nothing.
    [[nodiscard]] std::optional<std::uint64_t> check(const char* p, std::size_t n, std::uint64_t offset) noexcept;
    // The end of the input: a sequence still open is bad.
    [[nodiscard]] std::optional<std::uint64_t> finish() const noexcept;

private:
    unsigned char carry_[4] = {};
    std::size_t carried_ = 0;
    std::uint64_t carryOffset_ = 0;
};

}  // namespace zemb::patch::detail
