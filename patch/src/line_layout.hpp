// The console table's lines, once its columns are measured.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "chunk_writer.hpp"
#include "field_walk.hpp"
#include "measured_columns.hpp"
#include "zemb/patch.hpp"

namespace zemb::patch::detail {

// Lays out the rows of the table. A row whose line fits in a chunk starts as
// a copy of the blank line (spaces, and the bars between the columns) and
// each cell's text is then put in its place: the text is copied 16 bytes at
// a time and the blank bytes after it put back the same way, so a cell
// costs a few stores whatever its padding, and a cell with bytes beyond its
// UTF-16 units moves the rest of the line that many bytes on. A wider line
// is written cell by cell in pieces, so it is never held whole, and its
// cells' places are not held either: it takes the widths from the measured
// columns, which must outlive the layout.
class LineLayout {
public:
    LineLayout(const MeasuredColumns& columns, std::uint64_t rows);

    // The width of every line, in UTF-16 units.
    [[nodiscard]] std::size_t lineUnits() const noexcept { return lineUnits_; }
    // The text handed on at a time: small for a small table, whose every
    // page of it is fresh memory, larger for a large one, where fewer
    // hand-overs between threads count for more.
    [[nodiscard]] std::size_t chunkBytes() const noexcept { return chunkBytes_; }

    // A row's line, after "\n" unless it is the table's first row; the
    // first row's line is followed by "\n" and the divider when more rows
    // come. `limit` is the end of the memory that may be read around `line`.
    void formatRow(ChunkWriter& out, bool firstRow, std::string_view line, const char* limit) const;

private:
    struct Cell {
        std::size_t start;      // in units from the line's start
        std::size_t width;      // in units
        std::size_t rightMask;  // all ones for a right-aligned column, else 0
    };

    // Writes the line cell by cell, where it does not fit in a chunk.
    void streamRow(ChunkWriter& out, bool firstRow, std::string_view line, const char* limit) const;
    void putCell(ChunkWriter& out, std::size_t column, std::string_view text, std::size_t units) const;
    // "\n" and the dashed line under the first row.
    void putDivider(ChunkWriter& out) const;

    const MeasuredColumns& columns_;
    std::uint64_t rows_;
    std::vector<Cell> cells_;  // empty when no line fits in a chunk
    std::size_t lineUnits_ = 0;
    std::size_t chunkBytes_ = 0;
    std::string blank_;  // empty when no line fits in a chunk
};

}  // namespace zemb::patch::detail
