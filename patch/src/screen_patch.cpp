// Header and column lookups and the screen-column patch.
#include <algorithm>
#include <array>

#include "internal.hpp"
#include "zemb/patch.hpp"

namespace zemb::patch {

namespace {

constexpr std::string_view kNotApplicable = "n.v.t.";

struct ValueLine {
    std::string_view screenType;
    ScreenValues values;
};

// Tested top to bottom; the first equal screen type wins. "Pan Ostem" is the
// text tested and "Pan Oston" the text written: they differ on purpose.
constexpr std::array<ValueLine, 5> kValueLines{{
    {"", {kNotApplicable, kNotApplicable}},
    {kNotApplicable, {kNotApplicable, kNotApplicable}},
    {"Koopmans (hangend)", {"Koopmans (hangend)", kNotApplicable}},
    {"Nidrac", {"Nidrac (staand)", kNotApplicable}},
    {"Pan Ostem", {kNotApplicable, "Pan Oston"}},
}};
constexpr ScreenValues kOtherValues{"#####", "#####"};

std::uint8_t valueLineIndex(std::string_view screenType) noexcept {
    for (std::size_t i = 0; i < kValueLines.size(); ++i) {
        if (kValueLines[i].screenType == screenType) {
            return static_cast<std::uint8_t>(i);
        }
    }
    return static_cast<std::uint8_t>(kValueLines.size());
}

}  // namespace

namespace detail {
const ScreenValues& screenValueLine(std::uint8_t index) noexcept {
    return index < kValueLines.size() ? kValueLines[index].values : kOtherValues;
}
}  // namespace detail

ScreenValues screenValuesFor(std::string_view screenType) noexcept {
    return detail::screenValueLine(valueLineIndex(screenType));
}

std::size_t findFirstRow(const ExportTable& table) {
    for (std::size_t i = 0; i < table.rowCount(); ++i) {
        if (table.fieldCount(i) != 0 && table.field(i, 0) == kHeaderFirstField) {
            return i + 1;
        }
    }
    return 0;
}

std::optional<std::size_t> findColumn(const ExportTable& table, std::string_view name, std::size_t headerRow) {
    std::optional<std::size_t> found;
    table.forEachField(headerRow, [&](std::size_t column, std::string_view text) {
        if (!found && text == name) {
            found = column;
        }
    });
    return found;
}

// Works on the table's rows directly: one scan of each data row finds its
// three screen fields, and a filled row only records which value line it got.
void TablePatcher::apply(ExportTable& table, std::size_t headerRow, const ScreenColumns& columns,
                         std::string_view source) {
    const std::array<std::size_t, 3> wanted{columns.customer, columns.employee, columns.type};
    const std::size_t needed = std::max({columns.customer, columns.employee, columns.type}) + 1;
    auto& rows = table.rows_;

    // Decide every row first; the table changes only when all is well.
    std::vector<std::uint8_t> decision(rows.size(), ExportTable::kNotFilled);
    constexpr std::uint8_t kRemove = 0xFE;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const ExportTable::Row& row = rows[i];
        if (row.fieldCount < 2) {
            decision[i] = kRemove;
            continue;
        }
        if (i <= headerRow) {
            continue;
        }
        if (row.fieldCount < needed) {
            throw tooShort(table, i, columns, source);
        }
        std::array<std::string_view, 3> f;
        locate(table, i, wanted, f);
        const std::string_view customer = f[0];
        const std::string_view employee = f[1];
        const std::string_view type = f[2];
        // A filled row goes, unless both fields say "n.v.t." for a screen type that does not.
        const bool filled = !customer.empty() || !employee.empty();
        const bool notApplicablePair =
            customer == kNotApplicable && employee == kNotApplicable && type != kNotApplicable;
        decision[i] = filled && !notApplicablePair ? kRemove : valueLineIndex(type);
    }

    std::size_t kept = 0;
    std::vector<std::uint8_t> fill;
    fill.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (decision[i] != kRemove) {
            rows[kept++] = rows[i];
            fill.push_back(decision[i]);
        }
    }
    rows.resize(kept);
    fill.shrink_to_fit();
    table.fill_ = std::move(fill);
    table.customerColumn_ = columns.customer;
    table.employeeColumn_ = columns.employee;
}

// Finds the fields at the wanted columns of a row, which has all of them.
void TablePatcher::locate(const ExportTable& table, std::size_t row, const std::array<std::size_t, 3>& wanted,
                          std::array<std::string_view, 3>& out) {
    const ExportTable::Row& r = table.rows_[row];
    const char* const text = table.text_.data() + r.begin;
    const char* const limit = TablePatcher::limit(table);
    // Left to right, each search going on from the field found before.
    std::array<std::size_t, 3> order{0, 1, 2};
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return wanted[a] < wanted[b]; });
    std::size_t column = 0;  // a column whose field starts at `start`
    std::size_t start = 0;
    for (const std::size_t k : order) {
        if (wanted[k] != column) {
            start += detail::fieldStart(text + start, r.length - start, wanted[k] - column, limit);
            column = wanted[k];
        }
        out[k] = std::string_view(text + start, detail::fieldEnd(text, r.length, start) - start);
    }
}

Error TablePatcher::tooShort(const ExportTable& table, std::size_t row, const ScreenColumns& columns,
                             std::string_view source) {
    const std::array<std::pair<std::size_t, std::string_view>, 3> named{{
        {columns.customer, kCustomerScreenHeader},
        {columns.employee, kEmployeeScreenHeader},
        {columns.type, kScreenTypeHeader},
    }};
    const std::size_t count = table.fieldCount(row);
    std::string_view missing;
    std::size_t missingColumn = 0;
    for (const auto& [column, name] : named) {
        if (column >= count) {
            missing = name;
            missingColumn = column;
            break;
        }
    }
    return Error(std::string(source) + ":" + std::to_string(table.inputLine(row)) + ": row has " +
                 std::to_string(count) + (count == 1 ? " field" : " fields") + ", too few for column \"" +
                 std::string(missing) + "\" (field " + std::to_string(missingColumn + 1) + ")");
}

void applyScreenPatch(ExportTable& table, std::size_t headerRow, const ScreenColumns& columns,
                      std::string_view source) {
    TablePatcher::apply(table, headerRow, columns, source);
}

void convertExport(ExportTable& table, std::string_view source) {
    const std::size_t firstDataRow = findFirstRow(table);
    if (firstDataRow == 0) {
        throw Error(std::string(source) + ": no header row: no line begins with the field \"" +
                    std::string(kHeaderFirstField) + "\"");
    }
    const std::size_t headerRow = firstDataRow - 1;
    auto column = [&](std::string_view name) {
        const auto found = findColumn(table, name, headerRow);
        if (!found) {
            throw Error(std::string(source) + ":" + std::to_string(table.inputLine(headerRow)) +
                        ": the header row has no column \"" + std::string(name) + "\"");
        }
        return *found;
    };
    ScreenColumns columns;
    columns.customer = column(kCustomerScreenHeader);
    columns.employee = column(kEmployeeScreenHeader);
    columns.type = column(kScreenTypeHeader);
    applyScreenPatch(table, headerRow, columns, source);
}

}  // namespace zemb::patch
