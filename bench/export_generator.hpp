// A deterministic, realistic QOR export for benchmarks.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace zemb::bench {

inline constexpr std::uint64_t kDefaultSeed = 20210729;

// The header row and `rows` data lines (about 1 in 2000 of them short), in
// blocks of about 1 MiB handed to `sink`. The same rows and seed always give
// the same bytes.
void generateExport(std::uint64_t rows, std::uint64_t seed, const std::function<void(std::string_view)>& sink);
[[nodiscard]] std::string generateExport(std::uint64_t rows, std::uint64_t seed = kDefaultSeed);

}  // namespace zemb::bench
