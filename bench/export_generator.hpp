// A deterministic, realistic QOR export for benchmarks.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace zemb::bench {

inline constexpr std::uint64_t kDefaultSeed = 20210729;

// The header row and `rows` data lines (about 1 in 2000 of them short), in
// blocks of about 1 MiB handed to `sink`. With `longCellBytes`, one more data
// line after the first half of them holds a cell of that many bytes (ASCII
// words and spaces), a row the conversion keeps. The same arguments always
// give the same bytes.
void generateExport(std::uint64_t rows, std::uint64_t seed, const std::function<void(std::string_view)>& sink,
                    std::uint64_t longCellBytes = 0);
[[nodiscard]] std::string generateExport(std::uint64_t rows, std::uint64_t seed = kDefaultSeed);

}  // namespace zemb::bench
