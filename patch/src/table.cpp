// Bytes, UTF-8 checking, and the export table's reader and writer.
#include <algorithm>
#include <bit>
#include <cstring>

#include "internal.hpp"
#include "zemb/patch.hpp"

namespace zemb::patch {

InvalidArgument::InvalidArgument(std::string name, std::string message)
    : std::invalid_argument("Invalid argument (" + name + "): " + message),
      name_(std::move(name)),
      message_(std::move(message)) {}

TextBuffer::TextBuffer(std::size_t size)
    // Deliberately not value-initialised: the buffer is filled by a read.
    : data_(size == 0 ? nullptr : new char[size]), size_(size) {}

TextBuffer TextBuffer::copyOf(std::string_view text) {
    TextBuffer buffer(text.size());
    if (!text.empty()) {
        std::memcpy(buffer.data(), text.data(), text.size());
    }
    return buffer;
}

void TextBuffer::shrink(std::size_t size) noexcept {
    size_ = std::min(size, size_);
}

// ---------------------------------------------------------------------------
// UTF-8
// ---------------------------------------------------------------------------

namespace {

// Length of the well-formed sequence at p (p < end, *p >= 0x80), or 0.
std::size_t sequenceLength(const unsigned char* p, const unsigned char* end) noexcept {
    const unsigned char b0 = p[0];
    const auto left = static_cast<std::size_t>(end - p);
    auto cont = [&](std::size_t i, unsigned char lo, unsigned char hi) { return i < left && p[i] >= lo && p[i] <= hi; };
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        return cont(1, 0x80, 0xBF) ? 2 : 0;
    }
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        const unsigned char lo = b0 == 0xE0 ? 0xA0 : 0x80;  // no overlong forms
        const unsigned char hi = b0 == 0xED ? 0x9F : 0xBF;  // no surrogates
        return cont(1, lo, hi) && cont(2, 0x80, 0xBF) ? 3 : 0;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        const unsigned char lo = b0 == 0xF0 ? 0x90 : 0x80;  // no overlong forms
        const unsigned char hi = b0 == 0xF4 ? 0x8F : 0xBF;  // nothing above U+10FFFF
        return cont(1, lo, hi) && cont(2, 0x80, 0xBF) && cont(3, 0x80, 0xBF) ? 4 : 0;
    }
    return 0;
}

}  // namespace

std::optional<Utf8Problem> findInvalidUtf8(std::string_view text) noexcept {
    const auto* const begin = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = begin + text.size();
    const auto* p = begin;
    while (p < end) {
        if (*p < 0x80) {
            // Straight to the next byte above 0x7F, many bytes at a time.
            p = detail::skipAscii(p + 1, end);
            continue;
        }
        const std::size_t n = sequenceLength(p, end);
        if (n == 0) {
            Utf8Problem problem;
            problem.offset = static_cast<std::size_t>(p - begin);
            const std::string_view before(text.data(), problem.offset);
            problem.line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
            const std::size_t lineStart = before.rfind('\n');
            problem.column = lineStart == std::string_view::npos ? problem.offset + 1 : problem.offset - lineStart;
            return problem;
        }
        p += n;
    }
    return std::nullopt;
}

std::size_t utf16Length(std::string_view text) noexcept {
    // One unit per character, two for characters above U+FFFF: count the
    // bytes that start a character, plus one more for each 4-byte lead.
    std::size_t units = 0;
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        units += static_cast<std::size_t>((b & 0xC0U) != 0x80U) + static_cast<std::size_t>(b >= 0xF0U);
    }
    return units;
}

// ---------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------

ExportTable::ExportTable(TextBuffer text, std::size_t maxLineBytes) : text_(std::move(text)) {
    maxLineBytes = std::min(maxLineBytes, kMaxLineBytes);
    const char* const base = text_.data();
    const std::size_t size = text_.size();
    std::size_t begin = 0;  // the current line's first byte
    std::size_t tabs = 0;   // tabs of the current line before the current block
    auto endLine = [&](std::size_t lineEnd, std::size_t lineTabs) {
        std::size_t end = lineEnd;
        if (end > begin && base[end - 1] == '\r') {
            --end;
        }
        std::size_t fields = lineTabs + 1;
        if (end == begin || base[end - 1] == '\t') {
            // The last field is empty: drop it, and the tab before it.
            --fields;
            if (end > begin) {
                --end;
            }
        }
        if (end - begin > maxLineBytes) {
            throw Error("line " + std::to_string(rows_.size() + 1) + " is longer than " + std::to_string(maxLineBytes) +
                        " bytes");
        }
        rows_.push_back(Row{begin, static_cast<std::uint32_t>(end - begin), static_cast<std::uint32_t>(fields)});
    };
    // Room for the rows of a typical export at once (a row of 60 fields
    // takes some hundreds of bytes), so the list seldom has to move while it
    // grows; pages of it that are never used cost nothing.
    rows_.reserve(size / 128 + 1);
    // Line feeds and tabs, 64 bytes at a time.
    for (std::size_t block = 0; block < size; block += detail::kBlock) {
        const detail::LineMasks m =
            detail::scanLineBlock(base + block, std::min(detail::kBlock, size - block), base + size);
        std::uint64_t newlines = m.newlines;
        std::uint64_t blockTabs = m.tabs;
        while (newlines != 0) {
            const auto bit = static_cast<std::size_t>(std::countr_zero(newlines));
            const std::uint64_t before = ~detail::bitsFrom(bit);
            endLine(block + bit, tabs + detail::countBits(blockTabs & before));
            blockTabs &= ~before;
            begin = block + bit + 1;
            tabs = 0;
            newlines &= newlines - 1;
        }
        tabs += detail::countBits(blockTabs);
    }
    endLine(size, tabs);
}

std::string_view ExportTable::rowText(std::size_t row) const {
    const Row& r = rows_.at(row);
    return {text_.data() + r.begin, r.length};
}

std::string_view ExportTable::field(std::size_t row, std::size_t column) const {
    const Row& r = rows_.at(row);
    if (column >= r.fieldCount) {
        throw std::out_of_range("field " + std::to_string(column) + " of a row of " + std::to_string(r.fieldCount) +
                                " fields");
    }
    const std::string_view text = rowText(row);
    std::size_t start = 0;
    for (std::size_t c = 0; c < column; ++c) {
        start = text.find('\t', start) + 1;
    }
    const std::size_t stop = std::min(text.find('\t', start), text.size());
    const std::string_view original = text.substr(start, stop - start);
    return fill_.empty() ? original : patchedField(row, column, original);
}

std::vector<std::string_view> ExportTable::fields(std::size_t row) const {
    std::vector<std::string_view> out;
    out.reserve(fieldCount(row));
    forEachField(row, [&](std::size_t, std::string_view text) { out.push_back(text); });
    return out;
}

std::size_t ExportTable::inputLine(std::size_t row) const {
    const std::string_view before(text_.data(), rows_.at(row).begin);
    return 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
}

std::string_view ExportTable::patchedField(std::size_t row, std::size_t column,
                                           std::string_view original) const noexcept {
    const std::uint8_t code = fill_[row];
    if (code == kNotFilled) {
        return original;
    }
    const ScreenValues& values = detail::screenValueLine(code);
    // The employee value is written last, so it wins if both columns coincide.
    if (column == employeeColumn_) {
        return values.employee;
    }
    if (column == customerColumn_) {
        return values.customer;
    }
    return original;
}

ExportTable readExport(TextBuffer text, std::string_view source) {
    if (const auto problem = findInvalidUtf8(text.view())) {
        throw Error(std::string(source) + ":" + std::to_string(problem->line) + ":" + std::to_string(problem->column) +
                    ": invalid UTF-8 (byte offset " + std::to_string(problem->offset) + ")");
    }
    try {
        return ExportTable(std::move(text));
    } catch (const Error& e) {
        throw Error(std::string(source) + ": " + e.what());
    }
}

// ---------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------

void writeExport(const ExportTable& table, ByteSink& out) {
    detail::ChunkWriter writer(out);
    const char* const limit = TablePatcher::limit(table);
    // The two patched columns in the order they stand; when they coincide
    // only the employee value shows, as it is written last.
    const std::size_t customer = table.customerColumn_;
    const std::size_t employee = table.employeeColumn_;
    const std::size_t first = std::min(customer, employee);
    const std::size_t second = std::max(customer, employee);
    for (std::size_t i = 0; i < table.rows_.size(); ++i) {
        if (i != 0) {
            writer.put('\n');
        }
        const TablePatcher::RowView row = TablePatcher::row(table, i);
        const std::string_view text(row.text, row.length);
        if (row.values == nullptr) {
            writer.put(text);
            continue;
        }
        if (row.fieldCount <= second) {
            // Not a row the patch fills; written field by field all the same.
            table.forEachField(i, [&](std::size_t column, std::string_view field) {
                if (column != 0) {
                    writer.put('\t');
                }
                writer.put(field);
            });
            continue;
        }
        // The text around the patched fields goes out in whole pieces.
        const std::size_t firstStart = detail::fieldStart(row.text, row.length, first, limit);
        const std::size_t firstEnd = detail::fieldEnd(row.text, row.length, firstStart);
        writer.put(text.substr(0, firstStart));
        if (first == second) {
            writer.put(row.values->employee);
            writer.put(text.substr(firstEnd));
            continue;
        }
        const std::size_t secondStart =
            firstEnd + 1 +
            detail::fieldStart(row.text + firstEnd + 1, row.length - firstEnd - 1, second - first - 1, limit);
        const std::size_t secondEnd = detail::fieldEnd(row.text, row.length, secondStart);
        writer.put(first == customer ? row.values->customer : row.values->employee);
        writer.put(text.substr(firstEnd, secondStart - firstEnd));
        writer.put(second == employee ? row.values->employee : row.values->customer);
        writer.put(text.substr(secondEnd));
    }
    writer.flush();
}

std::string exportText(const ExportTable& table) {
    StringSink sink;
    writeExport(table, sink);
    return std::move(sink.text);
}

}  // namespace zemb::patch
