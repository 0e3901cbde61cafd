// The console table: the measuring pass over the written output, on one
// thread or two, and the printing pass it sets up.
#include "console_table.hpp"

#include <algorithm>
#include <stop_token>
#include <utility>

#include "field_walk.hpp"
#include "ordered_print.hpp"
#include "read_back.hpp"
#include "zemb/sizes.hpp"

namespace zemb::patch {

namespace detail {

namespace {

// Written bytes from which the rows are measured in two halves: below it a
// thread costs more than it saves.
constexpr std::uint64_t kSplitBytes = std::uint64_t{1} << 20;

// Read-back blocks of the measuring pass take this part of the bytes, within
// [kSmallBlockBytes, kStreamBlockBytes]: a small output is not worth the
// fresh memory of a large block.
constexpr std::uint64_t kBlocksPerRange = 16;

// Lines measured between two looks at a stop request: often enough to stop
// soon, seldom enough to cost nothing in the loop over the cells.
constexpr std::uint64_t kLinesPerStopCheck = 256;

struct Measured {
    MeasuredColumns columns;
    std::uint64_t rows = 0;

    // Takes in the measure of the rows that follow.
    void merge(Measured&& later) {
        columns.merge(std::move(later.columns));
        rows += later.rows;
    }
};

// Measures the rows of [from, to); `first` tells whether its first row is
// the table's first row. Stops within kLinesPerStopCheck lines when asked
// through `stop`.
void measureRange(OutputFile& written, std::uint64_t from, std::uint64_t to, bool last, bool first, Measured& m,
                  const std::stop_token& stop) {
    const auto block = static_cast<std::size_t>(
        std::clamp<std::uint64_t>((to - from) / kBlocksPerRange, kSmallBlockBytes, kStreamBlockBytes));
    LineReader reader(written, from, to, last, block);
    reader.forEachLine([&](std::string_view line, const char* limit) {
        m.columns.seeLine(line, limit, first && m.rows == 0);
        ++m.rows;
        return m.rows % kLinesPerStopCheck != 0 || !stop.stop_requested();
    });
}

}  // namespace

ConsoleTable ConsoleTable::measure(OutputFile& written, const ConvertedExport& what, ThreadBudget& budget) {
    ConsoleTable table;
    table.start_ = what.byteOrderMark ? kByteOrderMark.size() : 0;
    table.end_ = what.bytes;
    if (table.start_ >= table.end_) {
        return table;  // no rows
    }
    const std::uint64_t size = table.end_ - table.start_;
    ThreadLease lease = size >= kSplitBytes ? budget.tryTake() : ThreadLease{};
    // Halves split at a line start.
    const std::uint64_t mid = lease ? nextLineStart(written, table.start_ + size / 2, table.end_) : table.end_;
    Measured first;
    if (mid == table.end_) {
        measureRange(written, table.start_, table.end_, true, true, first, {});
    } else {
        Measured second;
        HelperThread helper(std::move(lease), [&](const std::stop_token& stop) {
            measureRange(written, mid, table.end_, true, false, second, stop);
        });
        measureRange(written, table.start_, mid, false, true, first, {});
        helper.join();
        first.merge(std::move(second));
    }
    table.rows_ = first.rows;
    table.columns_ = std::move(first.columns);
    return table;
}

void ConsoleTable::requireRows() const {
    if (rows_ == 0) {
        throw InvalidArgument("rows", "Must not be empty");
    }
}

void ConsoleTable::print(OutputFile& written, ByteSink& out, ThreadBudget& budget) const {
    requireRows();
    printInOrder(written, {start_, end_, rows_}, LineLayout(columns_, rows_), out, budget);
}

}  // namespace detail

void writeConsoleTable(OutputFile& written, const ConvertedExport& what, ByteSink& out) {
    detail::ThreadBudget& budget = detail::ThreadBudget::process();
    detail::ConsoleTable::measure(written, what, budget).print(written, out, budget);
}

}  // namespace zemb::patch
