// The console table, laid out in two passes over the written output.
#pragma once

#include <cstdint>
#include <vector>

#include "zemb/patch.hpp"

namespace zemb::patch::detail {

class ConsoleTable {
public:
    // The first pass: column widths (UTF-16 units, at least 1) and which
    // columns are numeric below the first row, over the rows of the
    // converted bytes read back from `written`. With two threads the rows
    // are measured in two halves side by side.
    static ConsoleTable measure(OutputFile& written, const ConvertedExport& what, unsigned threads);

    [[nodiscard]] std::uint64_t rowCount() const noexcept { return rows_; }

    // The second pass: the table's lines to `out`, joined by "\n", no line
    // break after the last. With two threads, batches of rows are formatted
    // in turn by both while `out` takes them in order. Throws
    // InvalidArgument("rows", "Must not be empty") when there are no rows.
    void print(OutputFile& written, ByteSink& out, unsigned threads) const;

    // Threads the layout uses on this machine: 2 where there are two cores.
    static unsigned defaultThreads() noexcept;

    struct Column {
        std::size_t width = 1;
        bool numeric = true;  // every cell below the first row is numeric text so far
    };

private:
    std::uint64_t start_ = 0;  // the first byte of the rows (after a byte-order mark)
    std::uint64_t end_ = 0;
    std::uint64_t rows_ = 0;
    std::vector<Column> columns_;
};

}  // namespace zemb::patch::detail
