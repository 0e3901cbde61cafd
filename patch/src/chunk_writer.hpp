// Gathering small pieces of output into large writes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

#include "zemb/patch.hpp"

namespace zemb::patch::detail {

// Gathers small pieces into writes of up to kChunk bytes to a sink.
class ChunkWriter {
public:
    // Small enough to stay in the cache and cost few fresh pages; the file
    // layer gathers its own larger writes.
    static constexpr std::size_t kChunk = std::size_t{64} << 10;
    // Room a writer may scribble on past what it says it used (see room()).
    static constexpr std::size_t kSlack = 64;

    explicit ChunkWriter(ByteSink& sink, std::size_t chunk = kChunk)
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
        if (bytes.empty()) {
            return;  // its data() may be null, which memcpy must not be given
        }
        if (bytes.size() > chunk_ - used_) {
            flush();
            if (bytes.size() >= chunk_) {
                written_ += bytes.size();
                sink_.write(bytes);
                return;
            }
        }
        std::memcpy(buffer_.get() + used_, bytes.data(), bytes.size());
        used_ += bytes.size();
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
    // not fit in the buffer at all.
    char* room(std::size_t size) {
        if (size > chunk_ - kSlack) {
            return nullptr;
        }
        if (size + kSlack > chunk_ - used_) {
            flush();
        }
        return buffer_.get() + used_;
    }
    void advance(std::size_t size) noexcept { used_ += size; }
    // Bytes gathered and not yet written.
    [[nodiscard]] std::size_t pending() const noexcept { return used_; }
    void flush() {
        if (used_ != 0) {
            written_ += used_;
            const std::size_t n = std::exchange(used_, 0);
            sink_.write({buffer_.get(), n});
        }
    }
    // Bytes handed to the sink so far.
    [[nodiscard]] std::uint64_t written() const noexcept { return written_; }

private:
    ByteSink& sink_;
    std::size_t chunk_;
    std::unique_ptr<char[]> buffer_;
    std::size_t used_ = 0;
    std::uint64_t written_ = 0;
};

}  // namespace zemb::patch::detail
