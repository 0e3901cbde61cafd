// The hints for the wrong files people get most.
#include "input_hints.hpp"

#include <algorithm>
#include <array>

#include "zemb/patch.hpp"

namespace zemb::patch::detail {

// Guesses from a few bytes what kind of wrong file was given, and words the hint for it. The two
// looksLike functions and separatorOf() only decide; the hint functions only build text.
// separatorOf()'s result goes to noTabsHint(), where 0 means that no separator was found.
bool looksLikeUtf16(std::string_view start) noexcept {
    if (start.starts_with('\xFF') || start.starts_with('\xFE')) {
        return true;
    }
    const std::string_view line = start.substr(0, start.find('\n'));
    std::size_t nuls[2] = {0, 0};  // at even and at odd offsets
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\0') {
            ++nuls[i % 2];
        }
    }
    const std::size_t all = nuls[0] + nuls[1];
    // "ab" as 61 00 62 00 has two NULs, both at odd offsets, and 4 * 2 >= 4, so it passes; one
    // stray NUL in a long line does not.
    return all != 0 && (nuls[0] == 0 || nuls[1] == 0) && 4 * all >= line.size();
}

bool looksLikeLegacy8Bit(std::string_view before) noexcept {
    if (before.empty() || static_cast<unsigned char>(before.back()) < 0x80) {
        return false;
    }
    // The bad byte itself is dropped, so only the text before it must be plain ASCII.
    before.remove_suffix(1);
    return std::none_of(before.begin(), before.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return (b < 0x20 && c != '\t' && c != '\r') || b >= 0x7F;
    });
}

char separatorOf(std::string_view line) noexcept {
    constexpr std::array<char, 3> kSeparators{';', ',', '|'};
    // The caller must know that the line begins with the field; only its length is checked here.
    if (line.size() > kHeaderFirstField.size()) {
        const char next = line[kHeaderFirstField.size()];
        if (std::find(kSeparators.begin(), kSeparators.end(), next) != kSeparators.end()) {
            return next;
        }
    }
    char most = 0;
    std::ptrdiff_t mostCount = 0;
    for (const char s : kSeparators) {
        const std::ptrdiff_t n = std::count(line.begin(), line.end(), s);
        // Strictly greater, so a tie keeps the earlier one: one ';' and one ',' give ';'.
        if (n > mostCount) {
            most = s;
            mostCount = n;
        }
    }
    return most;
}

std::string utf16Hint() {
    return ": the file looks like UTF-16; save it as UTF-8";
}

std::string legacy8BitHint() {
    return ": the file looks like Windows-1252 or Latin-1; save it as UTF-8";
}

std::string noTabsHint(char separator) {
    std::string hint = ": the line that begins with " + std::string(kHeaderFirstField) + " has no tabs";
    if (separator != 0) {
        hint.append("; is the file separated by '").append(1, separator).append("'?");
    }
    return hint;
}

}  // namespace zemb::patch::detail
