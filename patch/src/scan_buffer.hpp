// The one growable buffer that lines are scanned in: the input of the
// conversion and the written output read back by the console table.
//
// Header-only: its few members are called for every block scanned, and inline.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <utility>

#include "block_scan.hpp"

namespace zemb::patch::detail {

// `size()` bytes and kBlock zero bytes past them that a block scan may read
// (and never uses). It is made at its size at once and not filled, so its
// pages are touched only as bytes are read into them: a small input costs
// little of it.
class ScanBuffer {
public:
    explicit ScanBuffer(std::size_t size) : size_(size), data_(new char[size + kBlock]) {
        std::memset(data_.get() + size, 0, kBlock);
    }

    [[nodiscard]] char* data() noexcept { return data_.get(); }
    [[nodiscard]] const char* data() const noexcept { return data_.get(); }
    [[nodiscard]] std::size_t size() const noexcept { return size_; }
    // The end of the memory a block scan may read.
    [[nodiscard]] const char* limit() const noexcept { return data_.get() + size_ + kBlock; }

    // Moves the bytes [begin, end) to the start and returns their count. A
    // buffer grown past `base` bytes goes back to `base` once they take less
    // than half of that, so a long line costs its memory only while it lasts.
    std::size_t keepFrom(std::size_t begin, std::size_t end, std::size_t base) {
        const std::size_t keep = end - begin;
        if (size_ > base && keep < base / 2) {
            ScanBuffer smaller(base);
            std::memcpy(smaller.data(), data() + begin, keep);
            *this = std::move(smaller);
        } else if (keep != 0) {
            std::memmove(data(), data() + begin, keep);
        }
        return keep;
    }

    // Makes it `size` bytes, holding the first `keep` bytes it held.
    void resize(std::size_t size, std::size_t keep) {
        ScanBuffer other(size);
        if (keep != 0) {
            std::memcpy(other.data(), data(), keep);
        }
        *this = std::move(other);
    }

    // Makes it `size` bytes, holding nothing: the old bytes are let go of
    // before the new ones are made, so the two are never held together.
    void remake(std::size_t size) {
        data_.reset();
        size_ = 0;
        *this = ScanBuffer(size);
    }

private:
    std::size_t size_;
    std::unique_ptr<char[]> data_;
};

}  // namespace zemb::patch::detail
