// gen-export: writes a deterministic, realistic QOR export of a given number
// of data rows to standard output (or to the file named by -o).
//
//   gen-export ROWS [-o FILE] [--seed N] [--long-cell BYTES]
//
// --long-cell adds one data line, after the first half of the rows, with a
// cell of BYTES bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "export_generator.hpp"

namespace {

int usage() {
    std::fputs("usage: gen-export ROWS [-o FILE] [--seed N] [--long-cell BYTES]\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    long long rows = -1;
    const char* path = nullptr;
    std::uint64_t seed = zemb::bench::kDefaultSeed;
    std::uint64_t longCell = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "-o" && i + 1 < argc) {
            path = argv[++i];
        } else if (arg == "--seed" && i + 1 < argc) {
            seed = std::strtoull(argv[++i], nullptr, 10);
        } else if (arg == "--long-cell" && i + 1 < argc) {
            longCell = std::strtoull(argv[++i], nullptr, 10);
        } else if (rows < 0 && !arg.empty() && arg[0] != '-') {
            char* end = nullptr;
            rows = std::strtoll(argv[i], &end, 10);
            if (*end != '\0' || rows < 0) {
                return usage();
            }
        } else {
            return usage();
        }
    }
    if (rows < 0) {
        return usage();
    }
    std::FILE* out = path == nullptr ? stdout : std::fopen(path, "wb");
    if (out == nullptr) {
        std::perror(path);
        return 1;
    }
    zemb::bench::generateExport(
        static_cast<std::uint64_t>(rows), seed,
        [&](std::string_view block) {
            if (std::fwrite(block.data(), 1, block.size(), out) != block.size()) {
                std::perror("gen-export: write");
                std::exit(1);
            }
        },
        longCell);
    if (std::fflush(out) != 0 || (out != stdout && std::fclose(out) != 0)) {
        std::perror(path == nullptr ? "gen-export: write" : path);
        return 1;
    }
    return 0;
}
