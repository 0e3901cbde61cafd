// Numeric text: the white space set aside at both ends, and the grammar of
// integers and real numbers.
#include "zemb/numeric_text.hpp"

#include <algorithm>
#include <cstddef>

namespace zemb::patch {

namespace {

// Length of the white-space character at the start of `t`, or 0.
std::size_t leadingSpace(std::string_view t) noexcept {
    const auto b = [&](std::size_t i) { return i < t.size() ? static_cast<unsigned char>(t[i]) : 0U; };
    const unsigned b0 = b(0);
    if (b0 == 0x20 || (b0 >= 0x09 && b0 <= 0x0D)) {
        return 1;
    }
    if (b0 == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) {
        return 2;  // U+0085, U+00A0
    }
    if (b0 == 0xE1 && b(1) == 0x9A && b(2) == 0x80) {
        return 3;  // U+1680
    }
    if (b0 == 0xE2 && b(1) == 0x80) {
        const unsigned b2 = b(2);
        // U+2000..U+200A, U+2028, U+2029, U+202F
        return (b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF ? 3 : 0;
    }
    if (b0 == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) {
        return 3;  // U+205F
    }
    if (b0 == 0xE3 && b(1) == 0x80 && b(2) == 0x80) {
        return 3;  // U+3000
    }
    if (b0 == 0xEF && b(1) == 0xBB && b(2) == 0xBF) {
        return 3;  // U+FEFF
    }
    return 0;
}

// Length of the white-space character at the end of `t`, or 0.
std::size_t trailingSpace(std::string_view t) noexcept {
    for (std::size_t n = 1; n <= 3 && n <= t.size(); ++n) {
        const std::string_view tail = t.substr(t.size() - n);
        if (leadingSpace(tail) == n) {
            return n;
        }
    }
    return 0;
}

bool isDigit(char c) noexcept {
    return c >= '0' && c <= '9';
}
bool isHexDigit(char c) noexcept {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::size_t skipDigits(std::string_view t, std::size_t i) noexcept {
    while (i < t.size() && isDigit(t[i])) {
        ++i;
    }
    return i;
}

}  // namespace

bool isNumericText(std::string_view text) noexcept {
    if (text.empty()) {
        return true;
    }
    // The common cases in one loop: a plain decimal integer, or decimal
    // digits with one decimal point among them.
    bool anyDigit = false;
    bool point = false;
    std::size_t at = 0;
    for (; at < text.size(); ++at) {
        if (isDigit(text[at])) {
            anyDigit = true;
        } else if (text[at] == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (at == text.size()) {
        return anyDigit;
    }
    while (const std::size_t n = leadingSpace(text)) {
        text.remove_prefix(n);
    }
    while (const std::size_t n = trailingSpace(text)) {
        text.remove_suffix(n);
    }
    if (text.empty()) {
        return false;  // white space alone
    }
    std::size_t i = text[0] == '+' || text[0] == '-' ? 1 : 0;
    const std::string_view body = text.substr(i);
    if (body == "NaN" || body == "Infinity") {
        return true;
    }
    // Hexadecimal integer. Only the form is checked, not the value: one too
    // large for 64 bits is numeric text too, just as a long decimal one is,
    // so a column of long hexadecimal ids aligns the same whatever its values.
    if (body.size() > 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X')) {
        return std::all_of(body.begin() + 2, body.end(), isHexDigit);
    }
    // Decimal integer or real number.
    const std::size_t intEnd = skipDigits(text, i);
    bool digits = intEnd > i;
    i = intEnd;
    if (i < text.size() && text[i] == '.') {
        const std::size_t fracEnd = skipDigits(text, i + 1);
        digits = digits || fracEnd > i + 1;
        i = fracEnd;
    }
    if (!digits) {
        return false;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) {
            ++j;
        }
        const std::size_t expEnd = skipDigits(text, j);
        if (expEnd == j) {
            return false;
        }
        i = expEnd;
    }
    return i == text.size();
}

}  // namespace zemb::patch
