/*
 * Puts an error on a single line and writes it to a sink. errorLine() joins program and message
 * and passes both through oneLine(), and reportError() drops any exception on the way, a failed
 * write included.
 */
#include "zemb/platform/error_report.hpp"

#include "zemb/control_characters.hpp"

namespace zemb::platform {

std::string oneLine(std::string_view text) {
    std::string line;
    line.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const auto next = [&](std::size_t n) {
            // Gives 0 past the end, so a separator cut short there is copied as it is.
            return i + n < text.size() ? static_cast<unsigned char>(text[i + n]) : 0U;
        };
        if (const std::size_t control = patch::controlLength(text, i); control != 0) {
            // C0, DEL and C1 (U+0085 is a line break).
            line.push_back(' ');
            // The loop adds the last 1: a control of 2 bytes moves `i` by 1 here.
            i += control - 1;
        } else if (byte == 0xE2 && next(1) == 0x80 && (next(2) == 0xA8 || next(2) == 0xA9)) {
            // U+2028 LINE SEPARATOR, U+2029 PARAGRAPH SEPARATOR.
            line.push_back(' ');
            i += 2;
        } else {
            line.push_back(static_cast<char>(byte));
        }
    }
    return line;
}

std::string errorLine(std::string_view program, std::string_view message) {
    std::string line;
    line.reserve(program.size() + 2 + message.size() + 1);
    line.append(program).append(": ").append(message);
    // Done before the newline is added, which would otherwise become a space too.
    line = oneLine(line);
    line.push_back('\n');
    return line;
}

void reportError(patch::ByteSink& errors, std::string_view program, std::string_view message) noexcept {
    try {
        errors.write(errorLine(program, message));
    } catch (...) {
        // Nowhere left to say it.
    }
}

}  // namespace zemb::platform
