// The words that say what a run did: the command line's --verbose line and
// the window's notice after a conversion say the same.
//
// Header-only: two small text functions, called once a run by each front end.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "zemb/patch.hpp"
#include "zemb/row_counts.hpp"

namespace zemb::patch {

// "1,204": digits in groups of three, whatever the locale.
[[nodiscard]] inline std::string groupedNumber(std::uint64_t n) {
    const std::string digits = std::to_string(n);
    std::string grouped;
    grouped.reserve(digits.size() + digits.size() / 3);
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i != 0 && (digits.size() - i) % 3 == 0) {
            grouped.push_back(',');
        }
        grouped.push_back(digits[i]);
    }
    return grouped;
}

// "'in.tsv' -> 'out.tsv': 1,204 data rows, 1,170 filled, 31 removed as
// already filled, 3 removed as short", on one line.
[[nodiscard]] inline std::string runSummary(std::string_view input, std::string_view output, const RowCounts& rows) {
    return quotedPath(input) + " -> " + quotedPath(output) + ": " + groupedNumber(rows.dataRows) +
           (rows.dataRows == 1 ? " data row, " : " data rows, ") + groupedNumber(rows.filled) + " filled, " +
           groupedNumber(rows.removedAsFilled) + " removed as already filled, " + groupedNumber(rows.removedAsShort) +
           " removed as short";
}

}  // namespace zemb::patch
