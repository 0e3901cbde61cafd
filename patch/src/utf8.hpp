// The UTF-8 check over a stream of blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace zemb::patch::detail {

// How Utf8Stream checks its blocks: with the AVX2 path where the build and
// the processor have it, or byte by byte only (the tests compare the two).
enum class Utf8Path { fastest, byteByByte };

// Checks UTF-8 block by block. A sequence cut at the end of a block is
// carried into the next, so the blocks may be cut anywhere.
class Utf8Stream {
public:
    Utf8Stream() noexcept : Utf8Stream(Utf8Path::fastest) {}
    explicit Utf8Stream(Utf8Path path) noexcept;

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
    bool vector_ = false;
};

// Whether the AVX2 path is built in and this processor runs it.
[[nodiscard]] bool utf8VectorPathRuns() noexcept;

// The AVX2 path on its own: a length m <= n such that the bytes [p, p + m)
// are whole well-formed sequences. It goes in steps of 256 bytes while that
// many are left, then of 64, up to the step that holds the first bad
// sequence or to the end of the last whole step, and stops there or at most
// three bytes before, at the start of a sequence that runs into that step.
// 0 where the path does not run.
[[nodiscard]] std::size_t utf8VectorPrefix(const char* p, std::size_t n) noexcept;

}  // namespace zemb::patch::detail
