// Row access of a written output: its lines, read back in blocks.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "block_scan.hpp"
#include "zemb/patch.hpp"

namespace zemb::patch::detail {

// Reads the bytes [from, to) of a written output back, a block at a time
// (a longer line grows the block for that line only), and hands out its
// lines. The bytes must start at a line start; a range ending at the end of
// the output (`last`) has a last line whether or not "\n" comes before it,
// any other range ends just after a "\n".
class LineReader {
public:
    static constexpr std::size_t kBlockBytes = std::size_t{256} << 10;

    LineReader(OutputFile& written, std::uint64_t from, std::uint64_t to, bool last,
               std::size_t blockBytes = kBlockBytes)
        : written_(written),
          next_(from),
          to_(to),
          last_(last),
          blockBytes_(blockBytes),
          size_(static_cast<std::size_t>(std::min<std::uint64_t>(blockBytes, to - from + 1))) {
        data_ = allocate(size_);
    }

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
                if (end == size_) {
                    makeRoom(begin, scan, end);
                }
                end += fill(end);
            }
            const bool done = next_ >= to_;
            while (const void* found = std::memchr(data_.get() + scan, '\n', end - scan)) {
                const auto nl = static_cast<std::size_t>(static_cast<const char*>(found) - data_.get());
                if (!fn(std::string_view(data_.get() + begin, nl - begin), limit())) {
                    return;
                }
                begin = scan = nl + 1;
            }
            scan = end;
            if (done) {
                if (last_) {
                    fn(std::string_view(data_.get() + begin, end - begin), limit());
                }
                return;
            }
        }
    }

private:
    [[nodiscard]] const char* limit() const noexcept { return data_.get() + size_ + kBlock; }

    // Room for `size` bytes and the zero-filled slack a block scan may read.
    static std::unique_ptr<char[]> allocate(std::size_t size) {
        std::unique_ptr<char[]> data(new char[size + kBlock]);
        std::memset(data.get() + size, 0, kBlock);
        return data;
    }

    std::size_t fill(std::size_t at) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size_ - at, to_ - next_));
        const std::size_t n = written_.readBack(next_, data_.get() + at, want);
        if (n == 0) {
            throw Error("the written output ended early");
        }
        next_ += n;
        return n;
    }

    void makeRoom(std::size_t& begin, std::size_t& scan, std::size_t& end) {
        const std::size_t keep = end - begin;
        scan -= begin;
        if (begin == 0) {
            grow(size_ * 2, keep);
            return;
        }
        if (size_ > blockBytes_ && keep < blockBytes_ / 2) {
            std::unique_ptr<char[]> smaller = allocate(blockBytes_);
            std::memcpy(smaller.get(), data_.get() + begin, keep);
            data_ = std::move(smaller);
            size_ = blockBytes_;
        } else {
            std::memmove(data_.get(), data_.get() + begin, keep);
        }
        begin = 0;
        end = keep;
    }

    void grow(std::size_t size, std::size_t keep) {
        std::unique_ptr<char[]> bigger = allocate(size);
        std::memcpy(bigger.get(), data_.get(), keep);
        data_ = std::move(bigger);
        size_ = size;
    }

    OutputFile& written_;
    std::uint64_t next_;
    std::uint64_t to_;
    bool last_;
    std::size_t blockBytes_;
    std::size_t size_;
    std::unique_ptr<char[]> data_;
};

}  // namespace zemb::patch::detail
