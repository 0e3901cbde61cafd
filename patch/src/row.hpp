// Row access: a line read as a row, the screen fields of a data row, and
// the row written back with its screen fields filled.
//
// Header-only: called for every line of the export, and inline.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

#include "chunk_writer.hpp"
#include "field_walk.hpp"
#include "zemb/patch.hpp"

namespace zemb::patch::detail {

// A line read as a row: its text loses one closing "\r" and then one
// closing tab (the empty last field is dropped). An empty line has no
// fields; any other text has one more field than tabs.
struct Row {
    const char* text = nullptr;
    std::size_t length = 0;
    bool hasFields = false;

    [[nodiscard]] std::string_view view() const noexcept { return {text, length}; }
};

// The row of the `length` bytes at `line` (without its "\n").
inline Row rowOfLine(const char* line, std::size_t length) noexcept {
    if (length != 0 && line[length - 1] == '\r') {
        --length;
    }
    const bool hasFields = length != 0;
    if (length != 0 && line[length - 1] == '\t') {
        --length;
    }
    return {line, length, hasFields};
}

// Rows with fewer than two fields are removed wherever they stand.
inline bool hasTwoFields(const Row& row) noexcept {
    return row.hasFields && row.length != 0 && std::memchr(row.text, '\t', row.length) != nullptr;
}

// The first field of a row that has fields.
inline std::string_view firstField(const Row& row, const char* limit) {
    std::string_view first;
    walkFields(row.text, row.length, limit, [&](std::size_t, const Field& f) {
        first = f.text;
        return false;
    });
    return first;
}

// The header row's three screen columns.
struct ScreenColumns {
    std::size_t customer = 0;
    std::size_t employee = 0;
    std::size_t type = 0;

    // Fields a data row needs.
    [[nodiscard]] std::size_t needed() const noexcept { return std::max({customer, employee, type}) + 1; }
};

// The screen fields of a data row, found by one walk that stops at the last
// of them. When the row is too short, `complete` is false and `fieldCount`
// is the row's field count.
struct ScreenFields {
    std::string_view customer;
    std::string_view employee;
    std::string_view type;
    std::size_t fieldCount = 0;
    bool complete = false;
};

inline ScreenFields locateScreenFields(const Row& row, const ScreenColumns& columns, const char* limit) {
    ScreenFields out;
    const std::size_t last = columns.needed() - 1;
    const std::size_t first = std::min({columns.customer, columns.employee, columns.type});
    out.fieldCount = walkFields(
        row.text, row.length, limit,
        [&](std::size_t c, const Field& f) {
            if (c == columns.customer) {
                out.customer = f.text;
            }
            if (c == columns.employee) {
                out.employee = f.text;
            }
            if (c == columns.type) {
                out.type = f.text;
            }
            return c != last;
        },
        first);
    out.complete = out.fieldCount > last;
    return out;
}

// The coinciding-columns rule: the value a filled row's field at `column`
// takes, or null when it keeps its text. Where the customer and employee
// screen columns coincide, the employee value wins.
inline const std::string_view* patchedValue(std::size_t column, const ScreenColumns& columns,
                                            const ScreenValues& values) noexcept {
    if (column == columns.employee) {
        return &values.employee;
    }
    if (column == columns.customer) {
        return &values.customer;
    }
    return nullptr;
}

// Writes a filled row: its text, with the patched fields' new values put in
// place of the located customer and employee fields.
inline void writeFilledRow(ChunkWriter& out, const Row& row, const ScreenColumns& columns, const ScreenFields& fields,
                           const ScreenValues& values) {
    struct Slot {
        std::size_t column;
        std::string_view field;
    };
    Slot slots[2]{{columns.customer, fields.customer}, {columns.employee, fields.employee}};
    if (slots[1].column < slots[0].column) {
        std::swap(slots[0], slots[1]);
    }
    const std::size_t count = slots[0].column == slots[1].column ? 1 : 2;
    const char* at = row.text;
    for (std::size_t i = 0; i < count; ++i) {
        out.put(std::string_view(at, static_cast<std::size_t>(slots[i].field.data() - at)));
        out.put(*patchedValue(slots[i].column, columns, values));
        at = slots[i].field.data() + slots[i].field.size();
    }
    out.put(std::string_view(at, static_cast<std::size_t>(row.text + row.length - at)));
}

}  // namespace zemb::patch::detail
