/*
 * Lays the table out in two passes over the rows. The first finds each column's width and whether
 * it is numeric; the second pads the cells to those widths, with a rule of dashes after the first
 * row.
 */
#include "reference_layout.hpp"

#include <algorithm>
#include <string_view>

#include "zemb/patch.hpp"

namespace zemb::testing {

std::string formatConsoleTable(const Rows& rows) {
    if (rows.empty()) {
        throw patch::InvalidArgument("rows", "Must not be empty");
    }
    struct Column {
        // A column whose cells are all empty still takes one place.
        std::size_t width = 1;
        bool numeric = true;  // every cell below the first row is numeric text
    };
    std::vector<Column> columns;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        // Rows may differ in length; the max lets a longer row add columns and keeps a shorter one
        // from removing them.
        columns.resize(std::max(columns.size(), rows[r].size()));
        for (std::size_t c = 0; c < rows[r].size(); ++c) {
            columns[c].width = std::max(columns[c].width, patch::utf16Length(rows[r][c]));
            if (r != 0) {
                columns[c].numeric = columns[c].numeric && patch::isNumericText(rows[r][c]);
            }
        }
    }
    const bool rightAligned = rows.size() > 1;  // a single row has only left-aligned columns
    std::string out;
    auto rowLine = [&](const std::vector<std::string>& row) {
        for (std::size_t c = 0; c < columns.size(); ++c) {
            if (c != 0) {
                out += " | ";
            }
            // A cell missing from a short row is laid out as empty text, so the bars stay aligned.
            const std::string_view text = c < row.size() ? std::string_view(row[c]) : std::string_view();
            const std::string pad(columns[c].width - patch::utf16Length(text), ' ');
            if (rightAligned && columns[c].numeric) {
                out.append(pad).append(text);
            } else {
                out.append(text).append(pad);
            }
        }
    };
    rowLine(rows[0]);
    if (rows.size() > 1) {
        out += '\n';
        for (std::size_t c = 0; c < columns.size(); ++c) {
            if (c != 0) {
                out += '|';
            }
            const std::size_t last = columns.size() - 1;
            // The " | " between cells puts a space on each side of the bar, so the dashes cover
            // one more place in an outer column and two more in an inner one. Widths 3, 2 and 4
            // give runs of 4, 4 and 5, which with two bars make 15, the length of a row
            // (3+3+2+3+4).
            const std::size_t extra = last == 0 ? 0 : (c == 0 || c == last ? 1 : 2);
            out.append(columns[c].width + extra, '-');
        }
    }
    for (std::size_t r = 1; r < rows.size(); ++r) {
        out += '\n';
        rowLine(rows[r]);
    }
    return out;
}

}  // namespace zemb::testing
