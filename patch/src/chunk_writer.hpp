// The one way the core gathers small pieces of output into large writes: the
// converted export on its way to the file layer, and the console table's
// lines on their way to the console.
//
// Header-only: put() is called for every field written, and inline.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

#include "zemb/patch.hpp"
#include "zemb/sizes.hpp"

namespace zemb::patch::detail {

// Gathers pieces into writes of up to a chunk to a sink. The sink never gets
// more than a chunk in one write, however long a piece is, so a sink that
// queues copies of what it is given (a console written by a thread of its
// own) holds no more than that for one writer.
class ChunkWriter {
public:
    // Room a writer may scribble on past what it says it used (see room()):
    // the console table's lines are laid out with 16-byte copies.
    static constexpr std::size_t kSlack = 64;

    explicit ChunkWriter(ByteSink& sink, std::size_t chunk = kSmallBlockBytes)
        : sink_(sink), chunk_(std::max(chunk, 4 * kSlack)), buffer_(new char[chunk_]) {}
    ChunkWriter(const ChunkWriter&) = delete;
    ChunkWriter& operator=(const ChunkWriter&) = delete;
    ~ChunkWriter() = default;

    void put(char c) {
        if (used_ == chunk_) {
            flush();
        }
        buffer_[used_++] = c;
    }
    void put(std::string_view bytes) {
        while (!bytes.empty()) {  // an empty view's data() may be null, which memcpy must not be given
            if (used_ == chunk_) {
                flush();
            }
            const std::size_t n = std::min(bytes.size(), chunk_ - used_);
            std::memcpy(buffer_.get() + used_, bytes.data(), n);
            used_ += n;
            bytes.remove_prefix(n);
        }
    }
    void fill(char c, std::size_t count) {
        while (count > 0) {
            if (used_ == chunk_) {
                flush();
            }
            const std::size_t n = std::min(count, chunk_ - used_);
            std::memset(buffer_.get() + used_, c, n);
            used_ += n;
            count -= n;
        }
    }
    // Room for `size` bytes and kSlack more that a writer may scribble on
    // before it says with advance() how many it used; null when that does
    // not fit in a chunk at all.
    [[nodiscard]] char* room(std::size_t size) {
        if (size > chunk_ - kSlack) {
            return nullptr;
        }
        if (size + kSlack > chunk_ - used_) {
            flush();
        }
        return buffer_.get() + used_;
    }
    void advance(std::size_t size) noexcept { used_ += size; }
    void flush() {
        if (used_ != 0) {
            written_ += used_;
            const std::size_t n = std::exchange(used_, 0);
            sink_.write({buffer_.get(), n});
        }
    }
    // Bytes handed to the sink so far.
    [[nodiscard]] std::uint64_t written() const noexcept { return written_; }
    // Bytes put so far: those handed to the sink and those gathered.
    [[nodiscard]] std::uint64_t total() const noexcept { return written_ + used_; }

private:
    ByteSink& sink_;
    std::size_t chunk_;
    std::unique_ptr<char[]> buffer_;
    std::size_t used_ = 0;
    std::uint64_t written_ = 0;
};

}  // namespace zemb::patch::detail
