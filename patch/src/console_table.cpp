// The aligned console table.
#include <algorithm>

#include "internal.hpp"
#include "zemb/patch.hpp"

namespace zemb::patch {

namespace {

// Length of the white-space character at the start of `t`, or 0.
std::size_t leadingSpace(std::string_view t) noexcept {
    const auto b = [&](std::size_t i) { return i < t.size() ? static_cast<unsigned char>(t[i]) : 0U; };
    const unsigned b0 = b(0);
    if (b0 == 0x20 || (b0 >= 0x09 && b0 <= 0x0D)) {
        return 1;
    }
    if (b0 == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) {
        return 2;  // U+0085, U+00A0
    }
    if (b0 == 0xE1 && b(1) == 0x9A && b(2) == 0x80) {
        return 3;  // U+1680
    }
    if (b0 == 0xE2 && b(1) == 0x80) {
        const unsigned b2 = b(2);
        // U+2000..U+200A, U+2028, U+2029, U+202F
        return (b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF ? 3 : 0;
    }
    if (b0 == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) {
        return 3;  // U+205F
    }
    if (b0 == 0xE3 && b(1) == 0x80 && b(2) == 0x80) {
        return 3;  // U+3000
    }
    if (b0 == 0xEF && b(1) == 0xBB && b(2) == 0xBF) {
        return 3;  // U+FEFF
    }
    return 0;
}

// Length of the white-space character at the end of `t`, or 0.
std::size_t trailingSpace(std::string_view t) noexcept {
    for (std::size_t n = 1; n <= 3 && n <= t.size(); ++n) {
        const std::string_view tail = t.substr(t.size() - n);
        if (leadingSpace(tail) == n) {
            return n;
        }
    }
    return 0;
}

bool isDigit(char c) noexcept {
    return c >= '0' && c <= '9';
}
bool isHexDigit(char c) noexcept {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::size_t skipDigits(std::string_view t, std::size_t i) noexcept {
    while (i < t.size() && isDigit(t[i])) {
        ++i;
    }
    return i;
}

}  // namespace

bool isNumericText(std::string_view text) noexcept {
    if (text.empty()) {
        return true;
    }
    if (std::all_of(text.begin(), text.end(), isDigit)) {
        return true;  // the common case: a plain decimal integer
    }
    while (const std::size_t n = leadingSpace(text)) {
        text.remove_prefix(n);
    }
    while (const std::size_t n = trailingSpace(text)) {
        text.remove_suffix(n);
    }
    if (text.empty()) {
        return false;  // white space alone
    }
    std::size_t i = text[0] == '+' || text[0] == '-' ? 1 : 0;
    const std::string_view body = text.substr(i);
    if (body == "NaN" || body == "Infinity") {
        return true;
    }
    // Hexadecimal integer. Only the form is checked, not the value: one too
    // large for 64 bits is numeric text too, just as a long decimal one is,
    // so a column of long hexadecimal ids aligns the same whatever its values.
    if (body.size() > 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X')) {
        return std::all_of(body.begin() + 2, body.end(), isHexDigit);
    }
    // Decimal integer or real number.
    const std::size_t intEnd = skipDigits(text, i);
    bool digits = intEnd > i;
    i = intEnd;
    if (i < text.size() && text[i] == '.') {
        const std::size_t fracEnd = skipDigits(text, i + 1);
        digits = digits || fracEnd > i + 1;
        i = fracEnd;
    }
    if (!digits) {
        return false;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) {
            ++j;
        }
        const std::size_t expEnd = skipDigits(text, j);
        if (expEnd == j) {
            return false;
        }
        i = expEnd;
    }
    return i == text.size();
}

namespace {

// Gives the formatter rows of fields held in vectors.
struct VectorRows {
    const std::vector<std::vector<std::string>>& rows;
    [[nodiscard]] std::size_t rowCount() const noexcept { return rows.size(); }
    [[nodiscard]] std::size_t fieldCount(std::size_t row) const { return rows[row].size(); }
    template <class Fn>
    void forEachField(std::size_t row, Fn&& fn) const {
        for (std::size_t c = 0; c < rows[row].size(); ++c) {
            fn(c, std::string_view(rows[row][c]));
        }
    }
};

struct Column {
    std::size_t width = 1;
    bool numeric = true;  // every cell below the first row is numeric text so far

    void measure(std::string_view text, std::size_t units, bool belowFirstRow) {
        width = std::max(width, units);
        if (belowFirstRow && numeric) {
            numeric = isNumericText(text);
        }
    }
};

// One cell filled with spaces to its column's width, piece by piece.
void putCell(detail::ChunkWriter& writer, std::size_t column, std::string_view text, std::size_t units,
             std::size_t width, bool right) {
    if (column != 0) {
        writer.put(" | ");
    }
    const std::size_t pad = width - units;
    if (right) {
        writer.fill(' ', pad);
        writer.put(text);
    } else {
        writer.put(text);
        writer.fill(' ', pad);
    }
}

// The dashed line under the first row; its bars stand under the row lines' bars.
void putDivider(detail::ChunkWriter& writer, const std::vector<Column>& columns) {
    if (columns.empty()) {
        return;
    }
    const std::size_t last = columns.size() - 1;
    for (std::size_t c = 0; c < columns.size(); ++c) {
        if (c != 0) {
            writer.put('|');
        }
        const std::size_t extra = last == 0 ? 0 : (c == 0 || c == last ? 1 : 2);
        writer.fill('-', columns[c].width + extra);
    }
}

template <class Rows>
void layOut(const Rows& rows, ByteSink& out) {
    const std::size_t rowCount = rows.rowCount();
    if (rowCount == 0) {
        throw InvalidArgument("rows", "Must not be empty");
    }
    std::vector<Column> columns;
    for (std::size_t r = 0; r < rowCount; ++r) {
        const std::size_t count = rows.fieldCount(r);
        if (count > columns.size()) {
            columns.resize(count);
        }
        rows.forEachField(
            r, [&](std::size_t c, std::string_view text) { columns[c].measure(text, utf16Length(text), r != 0); });
    }
    const bool rightAligned = rowCount > 1;  // a single row has only left-aligned columns
    detail::ChunkWriter writer(out);
    auto rowLine = [&](std::size_t r) {
        std::size_t next = 0;
        auto cell = [&](std::size_t c, std::string_view text) {
            putCell(writer, c, text, utf16Length(text), columns[c].width, rightAligned && columns[c].numeric);
        };
        rows.forEachField(r, [&](std::size_t c, std::string_view text) {
            cell(c, text);
            next = c + 1;
        });
        for (; next < columns.size(); ++next) {
            cell(next, {});
        }
    };
    rowLine(0);
    if (rowCount > 1) {
        writer.put('\n');
        putDivider(writer, columns);
    }
    for (std::size_t r = 1; r < rowCount; ++r) {
        writer.put('\n');
        rowLine(r);
    }
    writer.flush();
}

// The same layout for an export table, tuned for large ones: fields are
// found 64 bytes at a time, a field without bytes above 0x7F is as wide as
// it is long, and each row line is put straight into the writer's buffer.
class ExportLayout {
public:
    ExportLayout(const ExportTable& table, ByteSink& out)
        : table_(table),
          limit_(TablePatcher::limit(table)),
          customer_(TablePatcher::customerColumn(table)),
          employee_(TablePatcher::employeeColumn(table)),
          writer_(out) {}

    void run() {
        const std::size_t rowCount = table_.rowCount();
        if (rowCount == 0) {
            throw InvalidArgument("rows", "Must not be empty");
        }
        measure();
        const bool rightAligned = rowCount > 1;  // a single row has only left-aligned columns
        cells_.resize(columns_.size());
        lineUnits_ = 0;
        for (std::size_t c = 0; c < columns_.size(); ++c) {
            cells_[c] = {columns_[c].width, rightAligned && columns_[c].numeric};
            lineUnits_ += columns_[c].width + (c == 0 ? 0 : 3);
        }
        rowLine(0);
        if (rowCount > 1) {
            writer_.put('\n');
            putDivider(writer_, columns_);
        }
        for (std::size_t r = 1; r < rowCount; ++r) {
            writer_.put('\n');
            rowLine(r);
        }
        writer_.flush();
    }

private:
    // Calls fn(column, text, units, limit) for each field of row r, patched
    // values in place; `units` is the text's UTF-16 length and `limit` the
    // end of the memory that may be read around the text.
    template <class Fn>
    void forEachCell(std::size_t r, Fn&& fn) const {
        const TablePatcher::RowView row = TablePatcher::row(table_, r);
        std::size_t c = 0;
        detail::forEachFieldSpan(
            row.text, row.length, row.fieldCount, limit_, [&](const char* p, std::size_t n, bool ascii) {
                if (row.values != nullptr && (c == employee_ || c == customer_)) {
                    // The employee value is written last, so it wins if both coincide.
                    const std::string_view v = c == employee_ ? row.values->employee : row.values->customer;
                    fn(c, v, detail::utf16Units(v.data(), v.size()), v.data() + v.size());
                } else {
                    const std::string_view v(p, n);
                    fn(c, v, ascii ? n : detail::utf16Units(p, n), limit_);
                }
                ++c;
            });
    }

    void measure() {
        for (std::size_t r = 0; r < table_.rowCount(); ++r) {
            const std::size_t count = table_.fieldCount(r);
            if (count > columns_.size()) {
                columns_.resize(count);
            }
            forEachCell(r, [&](std::size_t c, std::string_view text, std::size_t units, const char*) {
                columns_[c].measure(text, units, r != 0);
            });
        }
    }

    static char* putSpaces(char* o, std::size_t n) noexcept {
        static constexpr char kSpaces[16] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                             ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
        for (std::size_t i = 0; i < n; i += 16) {
            std::memcpy(o + i, kSpaces, 16);
        }
        return o + n;
    }

    // Copies 16 bytes at a time where the source allows, so up to 15 bytes
    // past o + n may be scribbled on; later writes cover them.
    static char* putText(char* o, std::string_view text, const char* limit) noexcept {
        const std::size_t n = text.size();
        if (static_cast<std::size_t>(limit - text.data()) >= ((n + 15) & ~std::size_t{15})) {
            for (std::size_t i = 0; i < n; i += 16) {
                std::memcpy(o + i, text.data() + i, 16);
            }
        } else if (n != 0) {
            std::memcpy(o, text.data(), n);
        }
        return o + n;
    }

    void rowLine(std::size_t r) {
        // The most bytes the line can take: every cell's bytes beyond its
        // units come from the row's text or a patched value.
        const std::size_t most = lineUnits_ + table_.rowText(r).size() + 2 * kLongestValue;
        char* const start = writer_.room(most);
        if (start == nullptr) {
            slowRowLine(r);
            return;
        }
        char* o = start;
        std::size_t next = 0;
        forEachCell(r, [&](std::size_t c, std::string_view text, std::size_t units, const char* limit) {
            if (c != 0) {
                std::memcpy(o, " | ", 3);
                o += 3;
            }
            const CellLayout& cell = cells_[c];
            const std::size_t pad = cell.width - units;
            if (cell.right) {
                o = putText(putSpaces(o, pad), text, limit);
            } else {
                o = putSpaces(putText(o, text, limit), pad);
            }
            next = c + 1;
        });
        for (; next < columns_.size(); ++next) {
            if (next != 0) {
                std::memcpy(o, " | ", 3);
                o += 3;
            }
            o = putSpaces(o, columns_[next].width);
        }
        writer_.advance(static_cast<std::size_t>(o - start));
    }

    // A row line too long for the writer's buffer, piece by piece.
    void slowRowLine(std::size_t r) {
        std::size_t next = 0;
        forEachCell(r, [&](std::size_t c, std::string_view text, std::size_t units, const char*) {
            putCell(writer_, c, text, units, cells_[c].width, cells_[c].right);
            next = c + 1;
        });
        for (; next < columns_.size(); ++next) {
            putCell(writer_, next, {}, 0, cells_[next].width, cells_[next].right);
        }
    }

    // Longer than any value of the screen value table.
    static constexpr std::size_t kLongestValue = 32;

    const ExportTable& table_;
    const char* limit_;
    std::size_t customer_;
    std::size_t employee_;
    detail::ChunkWriter writer_;
    std::vector<Column> columns_;
    struct CellLayout {
        std::size_t width;
        bool right;
    };
    std::vector<CellLayout> cells_;
    std::size_t lineUnits_ = 0;
};

}  // namespace

void writeConsoleTable(const ExportTable& table, ByteSink& out) {
    ExportLayout(table, out).run();
}

std::string formatConsoleTable(const ExportTable& table) {
    StringSink sink;
    writeConsoleTable(table, sink);
    return std::move(sink.text);
}

std::string formatConsoleTable(const std::vector<std::vector<std::string>>& rows) {
    StringSink sink;
    layOut(VectorRows{rows}, sink);
    return std::move(sink.text);
}

}  // namespace zemb::patch
