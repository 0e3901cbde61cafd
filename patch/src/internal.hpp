// Pieces shared by the core's source files; not part of the API.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "zemb/patch.hpp"

namespace zemb::patch::detail {

// The screen value table line with the given index (see screen_patch.cpp).
const ScreenValues& screenValueLine(std::uint8_t index) noexcept;

// Gathers small pieces into large writes to a sink.
class ChunkWriter {
public:
    static constexpr std::size_t kChunk = std::size_t{1} << 20;

    explicit ChunkWriter(ByteSink& sink) : sink_(sink), buffer_(new char[kChunk]) {}
    ChunkWriter(const ChunkWriter&) = delete;
    ChunkWriter& operator=(const ChunkWriter&) = delete;
    ~ChunkWriter() = default;

    void put(char c) {
        if (used_ == kChunk) {
            flush();
        }
        buffer_[used_++] = c;
    }
    void put(std::string_view bytes) {
        if (bytes.size() > kChunk - used_) {
            flush();
            if (bytes.size() >= kChunk) {
                sink_.write(bytes);
                return;
            }
        }
        std::memcpy(buffer_.get() + used_, bytes.data(), bytes.size());
        used_ += bytes.size();
    }
    void fill(char c, std::size_t count) {
        while (count > 0) {
            if (used_ == kChunk) {
                flush();
            }
            const std::size_t n = std::min(count, kChunk - used_);
            std::memset(buffer_.get() + used_, c, n);
            used_ += n;
            count -= n;
        }
    }
    void flush() {
        if (used_ != 0) {
            sink_.write({buffer_.get(), used_});
            used_ = 0;
        }
    }

private:
    ByteSink& sink_;
    std::unique_ptr<char[]> buffer_;
    std::size_t used_ = 0;
};

}  // namespace zemb::patch::detail
