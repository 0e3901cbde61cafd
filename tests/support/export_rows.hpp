// Rows of fields and the export text they stand for: rows joined into an
// export's lines or into converted text, and converted text split back into
// rows. Header only: the fuzz targets use it too.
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

// Rows as a converted output holds them: fields joined by tabs, rows by line
// feeds, with none after the last. Any table of rows of strings or views.
template <class Table>
std::string joinRows(const Table& rows) {
    std::string text;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        if (r != 0) {
            text += '\n';
        }
        for (std::size_t c = 0; c < rows[r].size(); ++c) {
            if (c != 0) {
                text += '\t';
            }
            text.append(rows[r][c]);
        }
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
