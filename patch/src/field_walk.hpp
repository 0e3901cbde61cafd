// The one way to walk a row's fields: the reader, the patch, the writer and
// the console table all find fields through walkFields.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <string_view>

#include "block_scan.hpp"

namespace zemb::patch::detail {

// One field of a row.
struct Field {
    std::string_view text;
    bool ascii;  // no byte above 0x7F
};

// Calls fn(column, field) for each field of the `length` bytes at `text`
// (fields split at tabs, text after the last tab being the last field)
// until fn returns false. Returns the number of fields fn was given. The
// block scan may read up to `limit` (the end of the readable memory around
// the text) but never uses what lies past the text.
template <class Fn>
std::size_t walkFields(const char* text, std::size_t length, const char* limit, Fn&& fn) {
    std::size_t column = 0;
    std::size_t start = 0;
    bool high = false;  // a byte above 0x7F in the field so far
    for (std::size_t base = 0; base < length; base += kBlock) {
        const BlockMasks m = scanBlock(text + base, std::min(kBlock, length - base), limit);
        std::uint64_t tabs = m.tabs;
        while (tabs != 0) {
            const auto bit = static_cast<std::size_t>(std::countr_zero(tabs));
            const std::uint64_t inField = bitsFrom(start > base ? start - base : 0) & ~bitsFrom(bit);
            const Field field{{text + start, base + bit - start}, !(high || (m.high & inField) != 0)};
            if (!fn(column++, field)) {
                return column;
            }
            start = base + bit + 1;
            high = false;
            tabs &= tabs - 1;
        }
        high = high || (m.high & bitsFrom(start > base ? start - base : 0)) != 0;
    }
    fn(column++, Field{{text + start, length - start}, !high});
    return column;
}

}  // namespace zemb::patch::detail
