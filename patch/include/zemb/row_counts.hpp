// What a conversion did to the data rows, the rows below the header row:
// counted by the conversion as it decides each row, for a front end to
// report.
//
// Header-only: a plain struct of counts.
#pragma once

#include <cstdint>

namespace zemb::patch {

struct RowCounts {
    // Lines below the header row. The empty text after a final "\n" is no
    // line.
    std::uint64_t dataRows = 0;
    // Written with both screen fields filled from the screen type.
    std::uint64_t filled = 0;
    // Removed: a screen field was already filled.
    std::uint64_t removedAsFilled = 0;
    // Removed: fewer than two fields.
    std::uint64_t removedAsShort = 0;

    friend bool operator==(const RowCounts&, const RowCounts&) = default;
};

}  // namespace zemb::patch
