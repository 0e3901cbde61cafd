// The one way to walk a row's fields: the reader, the patch, the writer and
// the console table all find fields through walkFields.
//
// Header-only: a template, called with each caller's own step.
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
// (fields split at tabs, text after the last tab being the last field) from
// column `from` on, until fn returns false; the fields before `from` are
// passed over a block of 64 bytes at a time. Returns one past the column of
// the last field reached: the row's field count when the walk reached its
// end. The block scan may read up to `limit` (the end of the readable
// memory around the text) but never uses what lies past the text.
template <class Fn>
std::size_t walkFields(const char* text, std::size_t length, const char* limit, Fn&& fn, std::size_t from = 0) {
    std::size_t column = 0;
    std::size_t start = 0;
    bool high = false;  // a byte above 0x7F in the field so far
    for (std::size_t base = 0; base < length; base += kBlock) {
        const BlockMasks m = scanBlock(text + base, std::min(kBlock, length - base), limit);
        std::uint64_t tabs = m.tabs;
        std::uint64_t highs = m.high;  // those of the bytes not yet in a field
        if (column < from) {
            const std::size_t here = countBits(tabs);
            if (column + here < from) {
                // Every tab here ends a field before `from`.
                column += here;
                if (tabs != 0) {
                    start = base + 64 - static_cast<std::size_t>(std::countl_zero(tabs));
                }
                continue;
            }
            while (column < from) {
                start = base + static_cast<std::size_t>(std::countr_zero(tabs)) + 1;
                highs &= ~((tabs & (0 - tabs)) * 2 - 1);  // up to and with the tab
                tabs &= tabs - 1;
                ++column;
            }
            high = false;
        }
        while (tabs != 0) {
            // The bytes before this tab that are in no field yet are this field's.
            const std::uint64_t before = (tabs & (0 - tabs)) - 1;
            const std::size_t end = base + static_cast<std::size_t>(std::countr_zero(tabs));
            const Field field{{text + start, end - start}, !high && (highs & before) == 0};
            if (!fn(column++, field)) {
                return column;
            }
            highs &= ~before;
            start = end + 1;
            high = false;
            tabs &= tabs - 1;
        }
        high = high || highs != 0;
    }
    if (column >= from) {
        fn(column, Field{{text + start, length - start}, !high});
    }
    return column + 1;
}

}  // namespace zemb::patch::detail
