// The console table's lines: laid out in one piece on a blank line, or cell
// by cell when a line is wider than a chunk.
#include "line_layout.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "zemb/sizes.hpp"

namespace zemb::patch::detail {

namespace {

// A table's text goes out in chunks of about this part of it, within
// [kSmallBlockBytes, kStreamBlockBytes] (bench/README.md, change 8).
constexpr std::uint64_t kChunksPerTable = 64;

// Blank bytes past the line's end, so that 16 of them can be put back after
// any cell's text; within what a chunk lets a writer scribble on.
constexpr std::size_t kBlankSlack = 16;
static_assert(kBlankSlack <= ChunkWriter::kSlack);

char* putSpaces(char* o, std::size_t n) noexcept {
    static constexpr char kSpaces[16] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                         ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    for (std::size_t i = 0; i < n; i += 16) {
        std::memcpy(o + i, kSpaces, 16);
    }
    return o + n;
}

// Copies 16 bytes at a time where the source allows, so up to 15 bytes
// past o + n may be scribbled on; later writes cover them.
char* putText(char* o, std::string_view text, const char* limit) noexcept {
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

}  // namespace

LineLayout::LineLayout(const MeasuredColumns& columns, std::uint64_t rows) : columns_(columns), rows_(rows) {
    for (std::size_t c = 0; c < columns.size(); ++c) {
        lineUnits_ += (c != 0 ? 3 : 0) + columns.width(c);
    }
    const std::uint64_t lineBytes = std::uint64_t{lineUnits_} + 1;
    const std::uint64_t tableBytes = rows > std::numeric_limits<std::uint64_t>::max() / lineBytes
                                         ? std::numeric_limits<std::uint64_t>::max()
                                         : rows * lineBytes;
    chunkBytes_ = static_cast<std::size_t>(
        std::clamp<std::uint64_t>(tableBytes / kChunksPerTable, kSmallBlockBytes, kStreamBlockBytes));
    // The cells' places and the blank line only where a line can be laid
    // out in one piece.
    if (1 + lineUnits_ + ChunkWriter::kSlack <= chunkBytes_) {
        std::size_t start = 0;
        cells_.reserve(columns.size());
        for (std::size_t c = 0; c < columns.size(); ++c) {
            if (c != 0) {
                start += 3;
            }
            const bool right = ColumnAlignment::rightAligned(columns.numeric(c), rows);
            cells_.push_back({start, columns.width(c), right ? ~std::size_t{0} : 0});
            start += columns.width(c);
        }
        blank_.assign(lineUnits_ + kBlankSlack, ' ');
        for (std::size_t c = 1; c < cells_.size(); ++c) {
            blank_[cells_[c].start - 2] = '|';
        }
    }
}

void LineLayout::formatRow(ChunkWriter& out, bool firstRow, std::string_view line, const char* limit) const {
    // The most bytes the line can take: every cell's bytes beyond its units
    // come from the line's text; the blank line's slack past it stays within
    // the chunk's slack.
    char* const start = blank_.empty() ? nullptr : out.room(1 + lineUnits_ + line.size());
    // Whether every field's text may be read 16 bytes at a time; a reader
    // of blocks always leaves room enough.
    const bool roomy = limit - (line.data() + line.size()) >= 16;
    if (start == nullptr || !roomy) [[unlikely]] {
        streamRow(out, firstRow, line, limit);
    } else {
        char* const o = firstRow ? start : start + 1;
        *start = '\n';
        std::memcpy(o, blank_.data(), blank_.size());
        // Where the blank line lies now: o, moved on by the bytes of the
        // cells so far beyond their units.
        char* at = o;
        // What the walk reads is held by value: the stores into the line
        // would make the compiler read the members again at every cell.
        const char* const blank = blank_.data();
        const std::size_t blankBytes = blank_.size();
        const Cell* const cells = cells_.data();
        walkFields(line.data(), line.size(), limit,
                   [&at, blank, blankBytes, cells, limit](std::size_t c, const Field& f) {
                       const Cell& cell = cells[c];
                       const std::size_t n = f.text.size();
                       if (f.ascii) [[likely]] {
                           const std::size_t place = cell.start + ((cell.width - n) & cell.rightMask);
                           char* const text = at + place;
                           std::memcpy(text, f.text.data(), 16);
                           for (std::size_t i = 16; i < n; i += 16) {
                               std::memcpy(text + i, f.text.data() + i, 16);
                           }
                           std::memcpy(text + n, blank + place + n, 16);
                           return true;
                       }
                       const std::size_t pad = cell.width - utf16UnitsWithin(f.text, limit);
                       if (cell.rightMask != 0) {
                           putText(putSpaces(at + cell.start, pad), f.text, limit);
                       } else {
                           putSpaces(putText(at + cell.start, f.text, limit), pad);
                       }
                       // Past the cell's own bytes lie scribbles or the blank line at
                       // the old place, so nothing is in place there any more.
                       at += n - (cell.width - pad);
                       const std::size_t rest = cell.start + cell.width;
                       std::memcpy(at + rest, blank + rest, blankBytes - rest);
                       return true;
                   });
        out.advance(static_cast<std::size_t>(at - start) + lineUnits_);
    }
    if (firstRow && rows_ > 1) {
        putDivider(out);
    }
}

void LineLayout::streamRow(ChunkWriter& out, bool firstRow, std::string_view line, const char* limit) const {
    if (!firstRow) {
        out.put('\n');
    }
    std::size_t next = 0;  // the first column not written yet
    walkFields(line.data(), line.size(), limit, [&](std::size_t c, const Field& f) {
        putCell(out, c, f.text, unitsOf(f));
        next = c + 1;
        return true;
    });
    for (; next < columns_.size(); ++next) {
        putCell(out, next, {}, 0);  // a completed cell
    }
}

void LineLayout::putCell(ChunkWriter& out, std::size_t column, std::string_view text, std::size_t units) const {
    if (column != 0) {
        out.put(" | ");
    }
    const std::size_t pad = columns_.width(column) - units;
    if (ColumnAlignment::rightAligned(columns_.numeric(column), rows_)) {
        out.fill(' ', pad);
        out.put(text);
    } else {
        out.put(text);
        out.fill(' ', pad);
    }
}

void LineLayout::putDivider(ChunkWriter& out) const {
    // Its bars stand under the row lines' bars.
    out.put('\n');
    const std::size_t last = columns_.size() - 1;
    for (std::size_t c = 0; c < columns_.size(); ++c) {
        if (c != 0) {
            out.put('|');
        }
        const std::size_t extra = last == 0 ? 0 : (c == 0 || c == last ? 1 : 2);
        out.fill('-', columns_.width(c) + extra);
    }
}

}  // namespace zemb::patch::detail
