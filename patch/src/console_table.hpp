// The console table, laid out in two passes over the written output: the
// columns measured, then the lines printed.
#pragma once

#include <cstdint>

#include "formatter_threads.hpp"
#include "line_layout.hpp"
#include "measured_columns.hpp"
#include "zemb/patch.hpp"

namespace zemb::patch::detail {

class ConsoleTable {
public:
    // The first pass: column widths (UTF-16 units, at least 1) and their
    // alignment, over the rows of the converted bytes read back from
    // `written`. With a thread from `budget`, and enough bytes to be worth
    // it, the rows are measured in two halves side by side.
    static ConsoleTable measure(OutputFile& written, const ConvertedExport& what, ThreadBudget& budget);

    // Throws InvalidArgument("rows", "Must not be empty") when there are no rows.
    void requireRows() const;

    // The second pass: the table's lines to `out`, joined by "\n", no line
    // break after the last (see printInOrder). Throws as requireRows().
    void print(OutputFile& written, ByteSink& out, ThreadBudget& budget) const;

private:
    std::uint64_t start_ = 0;  // the first byte of the rows (after a byte-order mark)
    std::uint64_t end_ = 0;
    std::uint64_t rows_ = 0;
    MeasuredColumns columns_;
};

}  // namespace zemb::patch::detail
