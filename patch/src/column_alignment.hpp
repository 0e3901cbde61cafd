// Which columns of the console table are right-aligned: the one place that
// decides it.
#pragma once

#include <cstdint>
#include <string_view>

#include "zemb/numeric_text.hpp"

namespace zemb::patch::detail {

// The alignment guess of one column. A column is right-aligned when it has
// at least one cell below the table's first row and every one of them is
// numeric text; any other column is left-aligned. The first row never takes
// part, and a completed cell (a row shorter than the table) counts as the
// empty text, which is numeric.
class ColumnAlignment {
public:
    // Takes in one cell of the column; `firstRow` when it is in the
    // table's first row.
    void see(bool firstRow, std::string_view text) noexcept {
        if (!firstRow && numeric_) {
            numeric_ = isNumericText(text);
        }
    }
    // Takes in the guess over other rows of the same column.
    void merge(const ColumnAlignment& other) noexcept { numeric_ = numeric_ && other.numeric_; }
    // In a table of `rows` rows, of which every row below the first has a
    // cell in this column.
    [[nodiscard]] bool rightAligned(std::uint64_t rows) const noexcept { return rows > 1 && numeric_; }

private:
    bool numeric_ = true;  // every cell below the first row seen so far is numeric text
};

}  // namespace zemb::patch::detail
