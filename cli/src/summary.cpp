#include "summary.hpp"

#include "zemb/cli.hpp"

namespace zemb::cli::detail {

std::string groupedNumber(std::uint64_t n) {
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

std::string summaryLine(std::string_view input, std::string_view output, const patch::RowCounts& rows) {
    return std::string(kProgram) + ": " + patch::quotedPath(input) + " -> " + patch::quotedPath(output) + ": " +
           groupedNumber(rows.dataRows) + (rows.dataRows == 1 ? " data row, " : " data rows, ") +
           groupedNumber(rows.filled) + " filled, " + groupedNumber(rows.removedAsFilled) +
           " removed as already filled, " + groupedNumber(rows.removedAsShort) + " removed as short\n";
}

}  // namespace zemb::cli::detail
