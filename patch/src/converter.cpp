// The streaming conversion: blocks in, lines out, errors by precedence.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "chunk_writer.hpp"
#include "errors.hpp"
#include "input_hints.hpp"
#include "row.hpp"
#include "scan_buffer.hpp"
#include "screen_patch.hpp"
#include "utf8.hpp"
#include "zemb/byte_count.hpp"
#include "zemb/patch.hpp"

namespace zemb::patch {

namespace {

using detail::Row;

// Bytes asked of the source at a time: small enough that a block is still
// in the cache when its lines are split after the UTF-8 check.
constexpr std::size_t kReadBytes = kStreamBlockBytes;

class StreamConverter {
public:
    StreamConverter(ByteSink& output, std::string_view source, const StreamOptions& options)
        : source_(source),
          maxLine_(options.maxLineBytes),
          bufferBytes_(std::max<std::size_t>(options.bufferBytes, detail::kBlock)),
          writer_(output) {}

    ConversionResult run(ByteSource& input);

    // The source as a quoted path: shown paths that need quoting are quoted already.
    [[nodiscard]] std::string quotedSource() const { return source_.starts_with('\'') ? source_ : "'" + source_ + "'"; }

private:
    enum class Mode {
        convert,      // converting and writing
        lengthsOnly,  // a conversion error was found: only a too-long line or bad UTF-8 can still win
    };

    ConversionResult convert(ByteSource& input);
    void makeRoom();
    void splitLines(bool atEnd);
    void line(const char* p, std::size_t n);
    void beforeHeader(const Row& row, std::uint64_t number);
    void dataRow(const Row& row, std::uint64_t number);
    void writeRowStart() {
        if (wroteRow_) {
            writer_.put('\n');
        }
        wroteRow_ = true;
        rowStart_ = writer_.total();
    }
    // The row written since writeRowStart() was the input's line `number`.
    void wroteRow(std::uint64_t number) noexcept {
        const std::uint64_t length = writer_.total() - rowStart_;
        if (longestRowLine_ == 0 || length > longestRow_) {
            longestRow_ = length;
            longestRowLine_ = number;
        }
    }
    void keepHead(const char* p, std::size_t n) {
        const std::size_t take = std::min(n, detail::kHintHeadBytes - head_.size());
        head_.append(p, take);
    }
    [[noreturn]] void invalidUtf8(std::uint64_t offset) const;
    [[noreturn]] void tooLong(std::uint64_t number) const;
    [[nodiscard]] Error tooShort(std::uint64_t number, std::size_t count) const;

    std::string source_;
    std::size_t maxLine_;
    std::size_t bufferBytes_;
    detail::ChunkWriter writer_;
    detail::Utf8Stream utf8_;
    detail::ScanBuffer buffer_{bufferBytes_};

    std::uint64_t origin_ = 0;  // input offset of the buffer's first byte
    std::size_t begin_ = 0;     // the current line's first byte in the buffer
    std::size_t scan_ = 0;      // where the search for the next "\n" goes on
    std::size_t end_ = 0;       // one past the last byte read
    bool readAll_ = false;      // the source gave its last byte
    bool bomDecided_ = false;
    bool bom_ = false;

    std::uint64_t lines_ = 0;      // lines ended by "\n" so far
    std::uint64_t lineStart_ = 0;  // input offset of the current line's first byte

    Mode mode_ = Mode::convert;
    std::optional<Error> conversionError_;  // the first conversion error
    bool header_ = false;
    detail::ScreenColumns columns_;
    bool wroteRow_ = false;
    std::uint64_t rowStart_ = 0;        // where the row being written starts in the output
    std::uint64_t longestRow_ = 0;      // bytes of the longest row written
    std::uint64_t longestRowLine_ = 0;  // its line of the input
    RowCounts counts_;

    // What the hints of an error look at.
    std::string head_;           // the input's first bytes, up to kHintHeadBytes
    bool noTabsHeader_ = false;  // a line that begins with the header's first field had no tab
    char noTabsSeparator_ = 0;   // the separator that line seems to have
};

ConversionResult StreamConverter::run(ByteSource& input) {
    try {
        return convert(input);
    } catch (const std::bad_alloc&) {
        // The line being read; once the whole input is read and split, the
        // last one (the empty text after a final "\n" is no line).
        const bool pastLastLine = readAll_ && begin_ == end_ && lines_ != 0;
        throw detail::outOfMemory(quotedSource(), pastLastLine ? lines_ : lines_ + 1);
    }
}

ConversionResult StreamConverter::convert(ByteSource& input) {
    for (;;) {
        makeRoom();
        const std::size_t n = input.read(buffer_.data() + end_, std::min(buffer_.size() - end_, kReadBytes));
        if (n == 0) {
            readAll_ = true;
            break;
        }
        if (head_.size() < detail::kHintHeadBytes) {
            keepHead(buffer_.data() + end_, n);
        }
        if (const auto bad = utf8_.check(buffer_.data() + end_, n, origin_ + end_)) {
            invalidUtf8(*bad);
        }
        end_ += n;
        splitLines(false);
    }
    if (const auto bad = utf8_.finish()) {
        invalidUtf8(*bad);
    }
    splitLines(true);
    if (conversionError_) {
        throw Error(*conversionError_);
    }
    if (!header_) {
        std::string hint;
        if (detail::looksLikeUtf16(head_)) {
            hint = detail::utf16Hint();
        } else if (noTabsHeader_) {
            hint = detail::noTabsHint(noTabsSeparator_);
        }
        throw detail::located({source_}, "no header row: no line begins with the field \"" +
                                             std::string(kHeaderFirstField) + "\"" + hint);
    }
    writer_.flush();
    return {{writer_.written(), bom_, lines_ + 1, longestRowLine_}, counts_};
}

// Room to read into: the current line moves to the buffer's start; a line
// that fills the whole buffer grows it, up to what the longest line allowed
// needs, and the buffer shrinks back once that line is done.
void StreamConverter::makeRoom() {
    if (end_ < buffer_.size()) {
        return;
    }
    if (begin_ > 0) {
        origin_ += begin_;
        scan_ -= begin_;
        end_ = buffer_.keepFrom(begin_, end_, bufferBytes_);
        begin_ = 0;
        if (end_ < buffer_.size()) {
            return;
        }
    }
    if (end_ - 2 > maxLine_) {
        tooLong(lines_ + 1);
    }
    // The longest line allowed, its "\r" and closing tab and one byte more,
    // which tells whether it is longer.
    const std::size_t most = maxLine_ > SIZE_MAX - 3 ? SIZE_MAX : maxLine_ + 3;
    buffer_.resize(buffer_.size() > most / 2 ? std::max(most, buffer_.size() + 1) : buffer_.size() * 2, end_);
}

void StreamConverter::splitLines(bool atEnd) {
    char* const data = buffer_.data();
    if (!bomDecided_) {
        // The first bytes of the input are still in the buffer: nothing has moved yet.
        const std::size_t have = std::min<std::size_t>(end_, kByteOrderMark.size());
        if (std::memcmp(data, kByteOrderMark.data(), have) != 0 || atEnd) {
            bomDecided_ = true;
        } else if (have == kByteOrderMark.size()) {
            bomDecided_ = true;
            bom_ = true;
            begin_ = scan_ = kByteOrderMark.size();
            writer_.put(kByteOrderMark);
        } else {
            return;  // too few bytes to tell
        }
    }
    while (scan_ < end_) {
        const void* found = std::memchr(data + scan_, '\n', end_ - scan_);
        if (found == nullptr) {
            break;
        }
        const auto nl = static_cast<std::size_t>(static_cast<const char*>(found) - data);
        line(data + begin_, nl - begin_);
        ++lines_;
        lineStart_ = origin_ + nl + 1;
        begin_ = scan_ = nl + 1;
    }
    scan_ = end_;
    if (atEnd) {
        // The empty text after a final "\n" is no line (and would be a row
        // without fields, removed).
        if (end_ > begin_) {
            line(data + begin_, end_ - begin_);
        }
    } else if (end_ - begin_ >= 2 && end_ - begin_ - 2 > maxLine_) {
        // Longer than the limit however it ends: the run ends here, before
        // more of it is held (an endless line, as /dev/zero gives, included).
        tooLong(lines_ + 1);
    }
}

void StreamConverter::line(const char* p, std::size_t n) {
    const std::uint64_t number = lines_ + 1;
    const Row row = detail::rowOfLine(p, n);
    if (row.length > maxLine_) {
        tooLong(number);
        return;
    }
    if (mode_ == Mode::lengthsOnly) {
        return;
    }
    if (!header_) {
        beforeHeader(row, number);
    } else {
        dataRow(row, number);
    }
}

void StreamConverter::beforeHeader(const Row& row, std::uint64_t number) {
    if (!row.hasFields) {
        return;
    }
    const std::string_view first = detail::firstField(row, buffer_.limit());
    if (findFirstRow(std::span(&first, 1), number)) {
        // One walk over the header row's fields, each looked up on its own,
        // so that a row of many fields costs nothing per field.
        std::size_t* const targets[3] = {&columns_.customer, &columns_.employee, &columns_.type};
        const std::string_view names[3] = {kCustomerScreenHeader, kEmployeeScreenHeader, kScreenTypeHeader};
        std::optional<std::size_t> found[3];
        detail::walkFields(row.text, row.length, buffer_.limit(), [&](std::size_t c, const detail::Field& f) {
            bool all = true;
            for (int k = 0; k < 3; ++k) {
                if (!found[k] && findColumn(std::span(&f.text, 1), names[k])) {
                    found[k] = c;  // the leftmost, as findColumn() over the whole row gives
                }
                all = all && found[k].has_value();
            }
            return !all;
        });
        for (int k = 0; k < 3; ++k) {
            const auto column = found[k];
            if (!column) {
                conversionError_ = detail::located({source_, number},
                                                   "the header row has no column \"" + std::string(names[k]) + "\"");
                mode_ = Mode::lengthsOnly;
                return;
            }
            *targets[k] = *column;
        }
        header_ = true;
    } else if (!noTabsHeader_ && first.size() > kHeaderFirstField.size() && first.starts_with(kHeaderFirstField) &&
               first.size() == row.length) {
        // The header's first field, then no tab: the hint for a missing header row.
        noTabsHeader_ = true;
        noTabsSeparator_ = detail::separatorOf(first);
    }
    if (detail::hasTwoFields(row)) {
        writeRowStart();
        writer_.put(row.view());
        wroteRow(number);
    }
}

void StreamConverter::dataRow(const Row& row, std::uint64_t number) {
    ++counts_.dataRows;
    if (!row.hasFields) {
        ++counts_.removedAsShort;
        return;
    }
    const detail::ScreenFields fields = detail::locateScreenFields(row, columns_, buffer_.limit());
    if (!fields.complete) {
        if (fields.fieldCount >= 2) {
            conversionError_ = tooShort(number, fields.fieldCount);
            mode_ = Mode::lengthsOnly;
        } else {
            ++counts_.removedAsShort;
        }
        return;
    }
    if (const auto values = detail::fillOf(fields)) {
        ++counts_.filled;
        writeRowStart();
        detail::writeFilledRow(writer_, row, columns_, fields, *values);
        wroteRow(number);
    } else {
        ++counts_.removedAsFilled;
    }
}

void StreamConverter::invalidUtf8(std::uint64_t offset) const {
    // Lines ended so far are counted; the bytes from scan_ on are not split
    // yet. A bad sequence before scan_ was carried from the block before and
    // holds no "\n" up to scan_.
    std::uint64_t line = lines_ + 1;
    std::uint64_t lineStart = lineStart_;
    const std::uint64_t scanned = origin_ + scan_;
    if (offset > scanned) {
        const char* const data = buffer_.data();
        const char* p = data + scan_;
        const char* const stop = data + (offset - origin_);
        while (const void* found = std::memchr(p, '\n', static_cast<std::size_t>(stop - p))) {
            ++line;
            p = static_cast<const char*>(found) + 1;
            lineStart = origin_ + static_cast<std::uint64_t>(p - data);
        }
    }
    // The hint looks at the input's bytes up to the bad one only, which are
    // at hand however the blocks were cut.
    std::string hint;
    const std::string_view start(head_.data(),
                                 static_cast<std::size_t>(std::min<std::uint64_t>(offset + 1, head_.size())));
    if (detail::looksLikeUtf16(start)) {
        hint = detail::utf16Hint();
    } else if (!head_.starts_with(kByteOrderMark)) {  // a UTF-8 byte-order mark says the file is UTF-8
        constexpr std::uint64_t kBefore = 32;
        // The line's start may lie before the buffer's (a byte-order mark set aside).
        const std::uint64_t from = std::max({lineStart, origin_, offset - std::min(offset, kBefore)});
        if (detail::looksLikeLegacy8Bit(std::string_view(buffer_.data() + (from - origin_), offset + 1 - from))) {
            hint = detail::legacy8BitHint();
        }
    }
    throw detail::located({source_, line, offset - lineStart + 1},
                          "invalid UTF-8 (byte offset " + std::to_string(offset) + ")" + hint);
}

void StreamConverter::tooLong(std::uint64_t number) const {
    throw detail::located({quotedSource(), number}, "line longer than " + exactByteCount(maxLine_));
}

Error StreamConverter::tooShort(std::uint64_t number, std::size_t count) const {
    const std::pair<std::size_t, std::string_view> named[3] = {
        {columns_.customer, kCustomerScreenHeader},
        {columns_.employee, kEmployeeScreenHeader},
        {columns_.type, kScreenTypeHeader},
    };
    std::string_view missing;
    std::size_t missingColumn = 0;
    for (const auto& [column, name] : named) {
        if (column >= count) {
            missing = name;
            missingColumn = column;
            break;
        }
    }
    return detail::located({source_, number}, "row has " + std::to_string(count) + (count == 1 ? " field" : " fields") +
                                                  ", too few for column \"" + std::string(missing) + "\" (field " +
                                                  std::to_string(missingColumn + 1) + ")");
}

}  // namespace

ConversionResult convertExport(ByteSource& input, ByteSink& output, std::string_view source,
                               const StreamOptions& options) {
    return StreamConverter(output, source, options).run(input);
}

}  // namespace zemb::patch
