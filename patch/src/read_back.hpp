// Row access of a written output: its lines, read back in blocks, and the
// line starts near a given offset.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "scan_buffer.hpp"
#include "zemb/patch.hpp"

namespace zemb::patch::detail {

// The offset of the first "\n" in [at, end) of a written output, or `end`.
[[nodiscard]] std::uint64_t lineBreakIn(OutputFile& written, std::uint64_t at, std::uint64_t end);

// The offset just past the first "\n" at or after `at`, or `end`.
[[nodiscard]] std::uint64_t nextLineStart(OutputFile& written, std::uint64_t at, std::uint64_t end);

// The first line start in [from, to) for 0 < from < to, a line start being
// just past a "\n" (the end of the output included); `to` when there is none.
[[nodiscard]] std::uint64_t lineStartIn(OutputFile& written, std::uint64_t from, std::uint64_t to);

// Reads the bytes [from, to) of a written output back, a block at a time,
// and hands out its lines. The bytes must start at a line start; a range
// ending at the end of the output (`last`) has a last line whether or not
// "\n" comes before it, any other range ends just after a "\n".
//
// A line longer than the block is held whole, once: the block is made as
// large as the line at once (its end is looked up first), never doubled, so
// a long line costs its own length and no more, and only while it lasts.
class LineReader {
public:
    LineReader(OutputFile& written, std::uint64_t from, std::uint64_t to, bool last,
               std::size_t blockBytes = kStreamBlockBytes)
        : written_(written),
          next_(from),
          to_(to),
          last_(last),
          blockBytes_(blockBytes),
          buffer_(static_cast<std::size_t>(std::min<std::uint64_t>(blockBytes, to - from + 1))) {}

    // Calls fn(line, limit) for each line in order, where `limit` is the end
    // of the memory a block scan may read around the line. fn returns false
    // to stop.
    template <class Fn>
    void forEachLine(Fn&& fn) {
        std::size_t begin = 0;
        std::size_t scan = 0;
        std::size_t end = 0;
        for (;;) {
            if (next_ < to_) {
                if (end == buffer_.size()) {
                    makeRoom(begin, scan, end);
                }
                end += fill(end);
            }
            const bool done = next_ >= to_;
            while (const void* found = std::memchr(buffer_.data() + scan, '\n', end - scan)) {
                const auto nl = static_cast<std::size_t>(static_cast<const char*>(found) - buffer_.data());
                if (!fn(std::string_view(buffer_.data() + begin, nl - begin), buffer_.limit())) {
                    return;
                }
                begin = scan = nl + 1;
            }
            scan = end;
            if (done) {
                if (last_) {
                    fn(std::string_view(buffer_.data() + begin, end - begin), buffer_.limit());
                }
                return;
            }
        }
    }

private:
    std::size_t fill(std::size_t at);
    void makeRoom(std::size_t& begin, std::size_t& scan, std::size_t& end);

    OutputFile& written_;
    std::uint64_t next_;
    std::uint64_t to_;
    bool last_;
    std::size_t blockBytes_;
    ScanBuffer buffer_;
};

}  // namespace zemb::patch::detail
