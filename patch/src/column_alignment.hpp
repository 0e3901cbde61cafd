// Which columns of the console table are right-aligned: the one place that
// decides it.
//
// Header-only: a rule of a few lines, called for every cell the width pass
// measures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "block_scan.hpp"
#include "zemb/numeric_text.hpp"

namespace zemb::patch::detail {

// The alignment guess of one column, a single flag that a column's measure
// holds (see MeasuredColumns): "numeric" while every cell seen below the
// table's first row is numeric text. A column is right-aligned when it has at
// least one cell below the first row and every one of them is numeric text;
// any other column is left-aligned. The first row never takes part, and a
// completed cell (a row shorter than the table) counts as the empty text,
// which is numeric.
struct ColumnAlignment {
    // The guess of a new column.
    static constexpr bool kFresh = true;
    // The guess once the column's cell `text` is seen; `firstRow` when it is
    // in the table's first row.
    [[nodiscard]] static bool see(bool numeric, bool firstRow, std::string_view text) noexcept {
        return numeric && (firstRow || isNumericText(text));
    }
    // Whether the cell `text`, which may be read up to `limit`, is plainly
    // numeric text, seen at a glance: empty, or up to 16 digits with a
    // decimal point among them or not. False for any other cell, numeric or
    // not, which see() decides; a cell this calls numeric leaves every guess
    // as it was, so see() need not be asked of it.
    [[nodiscard]] static bool plainlyNumeric(std::string_view text, const char* limit) noexcept {
        return limit - text.data() >= 16 ? plainDecimal16(text.data(), text.size()) : text.empty();
    }
    // The guess over the rows of two guesses of the same column.
    [[nodiscard]] static bool merge(bool numeric, bool other) noexcept { return numeric && other; }
    // In a table of `rows` rows, of which every row below the first has a
    // cell in this column.
    [[nodiscard]] static bool rightAligned(bool numeric, std::uint64_t rows) noexcept { return rows > 1 && numeric; }
};

}  // namespace zemb::patch::detail
