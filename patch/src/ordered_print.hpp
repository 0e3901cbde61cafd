// The console table's second pass: its lines written in order, by one
// formatter or by two taking batches of rows in turn.
#pragma once

#include <cstdint>

#include "formatter_threads.hpp"
#include "line_layout.hpp"
#include "zemb/patch.hpp"

namespace zemb::patch::detail {

// The rows held in the written bytes [start, end).
struct RowBytes {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::uint64_t rows = 0;  // at least 1
};

// Writes the lines of `rows` to `out` as `layout` lays them out, joined by
// "\n", with no line break after the last. With a thread from `budget`, two
// formatters, this thread and that one, take batches of the rows in turn,
// each reading back only its own, and write them in order: while one writes
// a batch, the other formats the next. The first error of either stops both
// and is thrown here once the helper thread has ended.
void printInOrder(OutputFile& written, const RowBytes& rows, const LineLayout& layout, ByteSink& out,
                  ThreadBudget& budget);

}  // namespace zemb::patch::detail
