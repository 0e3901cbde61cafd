// The aligned console table: numeric text, and the two passes of the layout
// over the written output.
#include "console_table.hpp"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "field_walk.hpp"
#include "read_back.hpp"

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
    // The common cases in one loop: a plain decimal integer, or decimal
    // digits with one decimal point among them.
    bool anyDigit = false;
    bool point = false;
    std::size_t at = 0;
    for (; at < text.size(); ++at) {
        if (isDigit(text[at])) {
            anyDigit = true;
        } else if (text[at] == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (at == text.size()) {
        return anyDigit;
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

namespace detail {

namespace {

using Column = ConsoleTable::Column;

// UTF-16 units of a field: a field without bytes above 0x7F is as wide as it is long.
std::size_t unitsOf(const Field& f) noexcept {
    return f.ascii ? f.text.size() : utf16Length(f.text);
}

struct Measured {
    std::vector<Column> columns;
    std::uint64_t rows = 0;
};

// Measures the rows of [from, to); `first` tells whether its first row is
// the table's first row, whose cells do not count for the numeric guess.
void measureRange(OutputFile& written, std::uint64_t from, std::uint64_t to, bool last, bool first, Measured& m) {
    // Blocks in proportion to the bytes, as a small output is not worth
    // the fresh memory of a large block.
    const auto block = static_cast<std::size_t>(
        std::clamp<std::uint64_t>((to - from) / 16, std::uint64_t{64} << 10, LineReader::kBlockBytes));
    LineReader reader(written, from, to, last, block);
    reader.forEachLine([&](std::string_view line, const char* limit) {
        const bool below = !(first && m.rows == 0);
        walkFields(line.data(), line.size(), limit, [&](std::size_t c, const Field& f) {
            if (c >= m.columns.size()) {
                m.columns.resize(c + 1);
            }
            Column& column = m.columns[c];
            if (f.text.size() > column.width) {
                column.width = std::max(column.width, unitsOf(f));  // never more units than bytes
            }
            if (below && column.numeric) {
                column.numeric = isNumericText(f.text);
            }
            return true;
        });
        ++m.rows;
        return true;
    });
}

// The offset of the first "\n" in [at, end), or `end`.
std::uint64_t findLineEnd(OutputFile& written, std::uint64_t at, std::uint64_t end) {
    char block[1 << 12];
    std::size_t want = sizeof block;  // most lines end within the first block
    std::unique_ptr<char[]> big;
    char* buffer = block;
    while (at < end) {
        const std::size_t n =
            written.readBack(at, buffer, static_cast<std::size_t>(std::min<std::uint64_t>(want, end - at)));
        if (n == 0) {
            throw Error("the written output ended early");
        }
        if (const void* nl = std::memchr(buffer, '\n', n)) {
            return at + static_cast<std::uint64_t>(static_cast<const char*>(nl) - buffer);
        }
        at += n;
        if (!big) {
            want = std::size_t{1} << 16;
            big.reset(new char[want]);
            buffer = big.get();
        }
    }
    return end;
}

// The offset just past the first "\n" at or after `at`, or `end`.
std::uint64_t nextLineStart(OutputFile& written, std::uint64_t at, std::uint64_t end) {
    const std::uint64_t nl = findLineEnd(written, at, end);
    return nl < end ? nl + 1 : end;
}

// The first line start in [from, to) for 0 < from < to, a line start being
// just past a "\n" (the end of the output included); `to` when there is none.
std::uint64_t lineStartIn(OutputFile& written, std::uint64_t from, std::uint64_t to) {
    const std::uint64_t nl = findLineEnd(written, from - 1, to - 1);
    return nl < to - 1 ? nl + 1 : to;
}

// Formatted text handed on at a time: small for a small table, whose every
// page of it is fresh memory, larger for a large one, where fewer hand-overs
// between the threads count for more.
constexpr std::size_t kMinChunkBytes = std::size_t{64} << 10;
constexpr std::size_t kMaxChunkBytes = std::size_t{256} << 10;

// Formatted text, handed on once it holds its chunk size: it is made that
// large at once, and grows only for a line that does not fit.
class TextChunk {
public:
    explicit TextChunk(std::size_t chunkBytes = kMinChunkBytes) noexcept : chunkBytes_(chunkBytes) {}
    // Room for `size` bytes and kOverrun more that may be scribbled on.
    static constexpr std::size_t kOverrun = 64;
    char* room(std::size_t size) {
        if (used_ + size + kOverrun > capacity_) {
            const std::size_t capacity =
                std::max({capacity_ * 2, used_ + size + kOverrun, chunkBytes_ + size + kOverrun});
            std::unique_ptr<char[]> bigger(new char[capacity]);
            if (used_ != 0) {
                std::memcpy(bigger.get(), data_.get(), used_);
            }
            data_ = std::move(bigger);
            capacity_ = capacity;
        }
        return data_.get() + used_;
    }
    void advance(std::size_t n) noexcept { used_ += n; }
    void append(std::string_view text) {
        if (!text.empty()) {
            std::memcpy(room(text.size()), text.data(), text.size());
            used_ += text.size();
        }
    }
    [[nodiscard]] std::string_view view() const noexcept { return {data_.get(), used_}; }
    [[nodiscard]] std::size_t size() const noexcept { return used_; }
    [[nodiscard]] bool full() const noexcept { return used_ >= chunkBytes_; }
    void clear() noexcept { used_ = 0; }

private:
    std::size_t chunkBytes_;
    std::unique_ptr<char[]> data_;
    std::size_t capacity_ = 0;
    std::size_t used_ = 0;
};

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

// The layout of the lines once the columns are measured. A row's line
// starts as a copy of the blank line (spaces, and the bars between the
// columns), and each cell's text is then put in its place. Text is copied 16
// bytes at a time and the blank bytes after it put back the same way, so a
// cell costs a few stores whatever its padding. A cell with bytes beyond its
// UTF-16 units moves the rest of the line that many bytes on: the blank line
// is copied again from there.
class LineLayout {
public:
    LineLayout(const std::vector<Column>& columns, std::uint64_t rows) : rows_(rows) {
        const bool rightAligned = rows > 1;  // a single row has only left-aligned columns
        for (std::size_t c = 0; c < columns.size(); ++c) {
            if (c != 0) {
                lineUnits_ += 3;
            }
            const bool right = rightAligned && columns[c].numeric;
            cells_.push_back({lineUnits_, columns[c].width, right ? ~std::size_t{0} : 0});
            lineUnits_ += columns[c].width;
        }
        blank_.assign(lineUnits_ + kSlack, ' ');
        for (std::size_t c = 1; c < cells_.size(); ++c) {
            blank_[cells_[c].start - 2] = '|';
        }
        // The dashed line under the first row; its bars stand under the row lines' bars.
        const std::size_t last = columns.size() - 1;
        for (std::size_t c = 0; c < columns.size(); ++c) {
            if (c != 0) {
                divider_ += '|';
            }
            const std::size_t extra = last == 0 ? 0 : (c == 0 || c == last ? 1 : 2);
            divider_.append(columns[c].width + extra, '-');
        }
    }

    [[nodiscard]] std::size_t lineUnits() const noexcept { return lineUnits_; }

    // Row `row`'s line, after "\n" unless it is the first; the first is
    // followed by "\n" and the divider when more rows come.
    void formatRow(TextChunk& out, std::uint64_t row, std::string_view line, const char* limit) const {
        // The most bytes the line can take: every cell's bytes beyond its
        // units come from the line's text; the blank line's slack past it
        // stays within the chunk's overrun.
        static_assert(kSlack <= TextChunk::kOverrun);
        char* const start = out.room(1 + lineUnits_ + line.size());
        char* const o = row != 0 ? start + 1 : start;
        *start = '\n';
        std::memcpy(o, blank_.data(), blank_.size());
        std::size_t shift = 0;
        // Whether every field's text may be read 16 bytes at a time.
        const bool roomy = limit - (line.data() + line.size()) >= 16;
        walkFields(line.data(), line.size(), limit, [&](std::size_t c, const Field& f) {
            const Cell& cell = cells_[c];
            const std::size_t n = f.text.size();
            char* const at = o + shift + cell.start;
            if (f.ascii) {
                char* const text = at + ((cell.width - n) & cell.rightMask);
                if (roomy) {
                    std::memcpy(text, f.text.data(), 16);
                    for (std::size_t i = 16; i < n; i += 16) {
                        std::memcpy(text + i, f.text.data() + i, 16);
                    }
                } else if (n != 0) {
                    std::memcpy(text, f.text.data(), n);
                }
                std::memcpy(text + n, blank_.data() + (text + n - o - shift), 16);
                return true;
            }
            const std::size_t pad = cell.width - utf16Length(f.text);
            if (cell.rightMask != 0) {
                putText(putSpaces(at, pad), f.text, limit);
            } else {
                putSpaces(putText(at, f.text, limit), pad);
            }
            // Past the cell's own bytes lie scribbles or the blank line at
            // the old shift, so nothing is in place there any more.
            shift += n - (cell.width - pad);
            const std::size_t rest = cell.start + cell.width;
            std::memcpy(o + shift + rest, blank_.data() + rest, blank_.size() - rest);
            return true;
        });
        out.advance(static_cast<std::size_t>(o - start) + lineUnits_ + shift);
        if (row == 0 && rows_ > 1) {
            out.append("\n");
            out.append(divider_);
        }
    }

private:
    // Blank bytes past the line's end, so that 16 of them can be put back
    // after any cell's text.
    static constexpr std::size_t kSlack = 16;
    struct Cell {
        std::size_t start;  // in units from the line's start
        std::size_t width;
        std::size_t rightMask;  // all ones for a right-aligned column, else 0
    };
    std::uint64_t rows_;
    std::vector<Cell> cells_;
    std::size_t lineUnits_ = 0;
    std::string blank_;
    std::string divider_;
};

// The fewest written bytes in a batch: a narrow table still gets batches
// worth handing to a thread.
constexpr std::uint64_t kMinBatchBytes = std::uint64_t{64} << 10;

// The right to write, passed from batch to batch in order between the
// formatting threads.
class Turns {
public:
    // Waits until batch `batch` may write: false when the printing stopped.
    bool wait(std::uint64_t batch) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stopped_ || next_ == batch; });
        return !stopped_;
    }
    // Batch `batch` wrote all it had.
    void pass(std::uint64_t batch) {
        const std::lock_guard lock(mutex_);
        next_ = batch + 1;
        changed_.notify_all();
    }
    // Stops the printing with `error`; the first error is kept.
    void stop(std::exception_ptr error) {
        const std::lock_guard lock(mutex_);
        if (!error_) {
            error_ = std::move(error);
        }
        stopped_ = true;
        changed_.notify_all();
    }
    [[nodiscard]] std::exception_ptr error() {
        const std::lock_guard lock(mutex_);
        return error_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t next_ = 0;
    bool stopped_ = false;
    std::exception_ptr error_;
};

}  // namespace

unsigned ConsoleTable::defaultThreads() noexcept {
    return std::thread::hardware_concurrency() >= 2 ? 2 : 1;
}

ConsoleTable ConsoleTable::measure(OutputFile& written, const ConvertedExport& what, unsigned threads) {
    ConsoleTable table;
    table.start_ = what.byteOrderMark ? kByteOrderMark.size() : 0;
    table.end_ = what.bytes;
    if (table.start_ >= table.end_) {
        return table;  // no rows
    }
    // Halves large enough to be worth a thread, split at a line start.
    constexpr std::uint64_t kSplitBytes = std::uint64_t{1} << 20;
    const std::uint64_t size = table.end_ - table.start_;
    const std::uint64_t mid =
        threads >= 2 && size >= kSplitBytes ? nextLineStart(written, table.start_ + size / 2, table.end_) : table.end_;
    Measured first;
    if (mid == table.end_) {
        measureRange(written, table.start_, table.end_, true, true, first);
    } else {
        Measured second;
        std::exception_ptr error;
        std::thread helper([&] {
            try {
                measureRange(written, mid, table.end_, true, false, second);
            } catch (...) {
                error = std::current_exception();
            }
        });
        try {
            measureRange(written, table.start_, mid, false, true, first);
        } catch (...) {
            helper.join();
            throw;
        }
        helper.join();
        if (error) {
            std::rethrow_exception(error);
        }
        if (second.columns.size() > first.columns.size()) {
            first.columns.resize(second.columns.size());
        }
        for (std::size_t c = 0; c < second.columns.size(); ++c) {
            first.columns[c].width = std::max(first.columns[c].width, second.columns[c].width);
            first.columns[c].numeric = first.columns[c].numeric && second.columns[c].numeric;
        }
        first.rows += second.rows;
    }
    table.rows_ = first.rows;
    table.columns_ = std::move(first.columns);
    return table;
}

void ConsoleTable::print(OutputFile& written, ByteSink& out, unsigned threads) const {
    if (rows_ == 0) {
        throw InvalidArgument("rows", "Must not be empty");
    }
    const LineLayout layout(columns_, rows_);
    const std::uint64_t tableBytes = rows_ * (layout.lineUnits() + 1);
    const auto chunkBytes =
        static_cast<std::size_t>(std::clamp<std::uint64_t>(tableBytes / 64, kMinChunkBytes, kMaxChunkBytes));
    // Batches of the written bytes: a batch formats the lines that start in
    // it, which come to about a chunk of text on the average.
    const std::uint64_t size = end_ - start_;
    const std::uint64_t batchBytes =
        std::max<std::uint64_t>(kMinBatchBytes, size / rows_ * chunkBytes / (layout.lineUnits() + 1));
    const std::uint64_t batches = size / batchBytes + 1;  // the end of the output is in the last

    if (threads < 2 || batches < 2) {
        TextChunk chunk(chunkBytes);
        std::uint64_t row = 0;
        LineReader(written, start_, end_, true).forEachLine([&](std::string_view line, const char* limit) {
            layout.formatRow(chunk, row++, line, limit);
            if (chunk.full()) {
                out.write(chunk.view());
                chunk.clear();
            }
            return true;
        });
        if (chunk.size() != 0) {
            out.write(chunk.view());
        }
        return;
    }

    // Two formatters, this thread and one more, take the batches in turn,
    // each reading only its own, and write them in order: while one writes
    // a batch, the other formats the next. A batch waiting for its turn
    // holds at most a chunk of text.
    Turns turns;
    auto formatBatch = [&](TextChunk& chunk, std::uint64_t batch) {
        const std::uint64_t begin = start_ + batch * batchBytes;
        const std::uint64_t next = begin + batchBytes;  // where the next batch begins
        // Its first line, and where the line after its last starts.
        const std::uint64_t from = batch == 0 ? start_ : lineStartIn(written, begin, std::min(next, end_ + 1));
        bool mine = false;  // holding the turn
        auto flush = [&] {
            if (!mine && !turns.wait(batch)) {
                return false;
            }
            mine = true;
            if (chunk.size() != 0) {
                out.write(chunk.view());
                chunk.clear();
            }
            return true;
        };
        if (from < std::min(next, end_ + 1)) {
            const std::uint64_t to = next > end_ ? end_ + 1 : lineStartIn(written, next, end_ + 1);
            const bool last = to > end_;
            bool stopped = false;
            bool first = batch == 0;
            LineReader(written, from, last ? end_ : to, last)
                .forEachLine([&](std::string_view line, const char* limit) {
                    layout.formatRow(chunk, first ? 0 : 1, line, limit);
                    first = false;
                    stopped = chunk.full() && !flush();
                    return !stopped;
                });
            if (stopped) {
                return false;
            }
        }
        if (!flush()) {
            return false;
        }
        turns.pass(batch);
        return true;
    };
    auto formatter = [&](unsigned self) {
        try {
            TextChunk chunk(chunkBytes);
            for (std::uint64_t batch = self; batch < batches; batch += 2) {
                if (!formatBatch(chunk, batch)) {
                    return;
                }
            }
        } catch (...) {
            turns.stop(std::current_exception());
        }
    };
    std::thread other(formatter, 1U);
    formatter(0U);
    other.join();
    if (const std::exception_ptr error = turns.error()) {
        std::rethrow_exception(error);
    }
}

}  // namespace detail

void writeConsoleTable(OutputFile& written, const ConvertedExport& what, ByteSink& out) {
    const unsigned threads = detail::ConsoleTable::defaultThreads();
    detail::ConsoleTable::measure(written, what, threads).print(written, out, threads);
}

}  // namespace zemb::patch
