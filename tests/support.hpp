// Small helpers shared by the core's tests.
#pragma once

#include <string>
#include <vector>

#include "zemb/patch.hpp"

namespace zemb::testing {

using Rows = std::vector<std::vector<std::string>>;

inline Rows rowsOf(const patch::ExportTable& table) {
    Rows rows;
    for (std::size_t r = 0; r < table.rowCount(); ++r) {
        auto& row = rows.emplace_back();
        table.forEachField(r, [&](std::size_t, std::string_view text) { row.emplace_back(text); });
    }
    return rows;
}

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

}  // namespace zemb::testing
