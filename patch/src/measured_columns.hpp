// The console table's columns as its first pass measures them, held so that
// a line of many fields costs no more than its own bytes.
//
// Header-only: its walk runs for every cell of the table's first pass, and
// inline.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "column_alignment.hpp"
#include "field_walk.hpp"
#include "zemb/patch.hpp"

namespace zemb::patch::detail {

// UTF-16 units of a field: a field without bytes above 0x7F is as wide as it is long.
inline std::size_t unitsOf(const Field& f) noexcept {
    return f.ascii ? f.text.size() : utf16Length(f.text);
}

// UTF-16 units of `text`, which may be read up to `limit`: a short text is
// counted in one look at 16 bytes.
inline std::size_t utf16UnitsWithin(std::string_view text, const char* limit) noexcept {
#if defined(ZEMB_SCAN_SSE2)
    if (text.size() <= 16 && limit - text.data() >= 16) {
        return utf16Units16(text.data(), text.size());
    }
#else
    static_cast<void>(limit);
#endif
    return utf16Length(text);
}

// Each column's width in UTF-16 units (at least 1) and its alignment guess,
// in one byte a column: every field of a line takes at least one byte of it
// (its tab), so the columns never cost more than the widest line. The byte
// holds the guess in its top bit and the width in the others while it is
// below kWide; the width of a wider column, which only a cell of kWide bytes
// or more makes, is held apart.
class MeasuredColumns {
public:
    [[nodiscard]] std::size_t size() const noexcept { return bytes_.size(); }

    // At least `count` columns, the new ones 1 unit wide with a fresh guess.
    // Grows to `count` at once, not by doubling.
    void extend(std::size_t count) {
        if (count > bytes_.size()) {
            bytes_.reserve(count);
            bytes_.resize(count, kFreshByte);
        }
    }

    // Takes in every cell of the row `line`, whose bytes may be read up to
    // `limit`; `firstRow` when it is the table's first row.
    void seeLine(std::string_view line, const char* limit, bool firstRow) {
        std::size_t from = 0;
        for (;;) {
            // The walk holds the columns' bytes by value: the stores of a
            // byte would make the compiler read the vector again.
            std::uint8_t* const bytes = bytes_.data();
            const std::size_t count = bytes_.size();
            std::size_t beyond = 0;  // the first column past the columns
            bool more = false;       // whether the line reaches it
            walkFields(
                line.data(), line.size(), limit,
                [this, bytes, count, limit, firstRow, &beyond, &more](std::size_t c, const Field& f) {
                    if (c >= count) [[unlikely]] {
                        beyond = c;
                        more = true;
                        return false;
                    }
                    if (f.text.size() > (bytes[c] & kWidthBits)) [[unlikely]] {
                        widen(c, unitsOf(f));  // never more units than bytes
                    }
                    const std::uint8_t b = bytes[c];
                    if ((b & kNumeric) != 0 && !ColumnAlignment::plainlyNumeric(f.text, limit) &&
                        !ColumnAlignment::see(true, firstRow, f.text)) {
                        bytes[c] = static_cast<std::uint8_t>(b & kWidthBits);
                    }
                    return true;
                },
                from);
            if (!more) {
                return;
            }
            // More fields than any line before: room for all of this line's at once.
            extend(1 + static_cast<std::size_t>(std::count(line.begin(), line.end(), '\t')));
            from = beyond;
        }
    }

    [[nodiscard]] std::size_t width(std::size_t c) const {
        const unsigned w = bytes_[c] & kWidthBits;
        return w == kWide ? wide_.find(c)->second : w;
    }
    [[nodiscard]] bool numeric(std::size_t c) const noexcept { return (bytes_[c] & kNumeric) != 0; }

    // Takes in the measure of other rows of the same table. The one with
    // more columns is kept and the other merged into it, so that the columns
    // of a line of many fields are never held twice.
    void merge(MeasuredColumns&& other) {
        if (other.size() > size()) {
            std::swap(*this, other);
        }
        for (std::size_t c = 0; c < other.size(); ++c) {
            set(c, std::max(width(c), other.width(c)), ColumnAlignment::merge(numeric(c), other.numeric(c)));
        }
        other = MeasuredColumns();
    }

private:
    static constexpr std::uint8_t kNumeric = 0x80;
    static constexpr std::uint8_t kWidthBits = 0x7F;
    static constexpr std::uint8_t kWide = 0x7F;  // the width is held in wide_
    static constexpr std::uint8_t kFreshByte = (ColumnAlignment::kFresh ? kNumeric : 0) | 1;

    // The cell of column `c` is `units` wide: the column is at least that wide.
    void widen(std::size_t c, std::size_t units) {
        if ((bytes_[c] & kWidthBits) == kWide) {
            std::size_t& held = wide_.find(c)->second;
            held = std::max(held, units);
        } else if (units > (bytes_[c] & kWidthBits)) {
            set(c, units, numeric(c));
        }
    }
    // Column `c` gets `width` (never less than it had) and the guess `numeric`.
    void set(std::size_t c, std::size_t width, bool numeric) {
        const std::uint8_t guess = numeric ? kNumeric : 0;
        if (width >= kWide) {
            bytes_[c] = static_cast<std::uint8_t>(guess | kWide);
            wide_[c] = width;
        } else {
            bytes_[c] = static_cast<std::uint8_t>(guess | width);
        }
    }

    std::vector<std::uint8_t> bytes_;
    std::unordered_map<std::size_t, std::size_t> wide_;
};

}  // namespace zemb::patch::detail
