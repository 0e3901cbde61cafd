// Numeric text, the test behind the console table's right-aligned columns.
#pragma once

#include <string_view>

namespace zemb::patch {

// Whether `text` is numeric text: empty, or with white space at both ends
// set aside an integer (an optional sign, then decimal digits or 0x and
// hexadecimal digits in either case) or a real number (an optional sign,
// then NaN, Infinity, or decimal digits with an optional point and fraction
// and an optional exponent). White space alone is not numeric text. A
// hexadecimal integer of any length is.
[[nodiscard]] bool isNumericText(std::string_view text) noexcept;

}  // namespace zemb::patch
