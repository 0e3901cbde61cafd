// Rows of fields and the export text they stand for: rows joined into an
// export's lines, and converted text split back into rows.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "reference_layout.hpp"

namespace zemb::testing {

// Joins fields with tabs and ends every line with a tab, as the exports do.
inline std::string exportLines(const Rows& rows) {
    std::string text;
    for (const auto& row : rows) {
        for (const auto& field : row) {
            text += field;
            text += '\t';
        }
        text += '\n';
    }
    return text;
}

// The rows of converted text: lines at "\n", fields at "\t", every field kept.
inline Rows rowsOfConverted(std::string_view converted) {
    Rows rows;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = std::min(converted.find('\n', start), converted.size());
        auto& row = rows.emplace_back();
        const std::string_view line = converted.substr(start, end - start);
        std::size_t f = 0;
        for (;;) {
            const std::size_t tab = std::min(line.find('\t', f), line.size());
            row.emplace_back(line.substr(f, tab - f));
            if (tab == line.size()) {
                break;
            }
            f = tab + 1;
        }
        if (end == converted.size()) {
            return rows;
        }
        start = end + 1;
    }
}

}  // namespace zemb::testing
