// Paths as messages show them.
#include <string>
#include <string_view>

#include "zemb/control_characters.hpp"
#include "zemb/patch.hpp"

namespace zemb::patch {

namespace {

bool needsEscapes(std::string_view path) noexcept {
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (controlLength(path, i) != 0) {
            return true;
        }
    }
    return findInvalidUtf8(path).has_value();
}

void appendEscape(std::string& out, unsigned char byte) {
    switch (byte) {
        case '\a':
            out += "\\a";
            return;
        case '\b':
            out += "\\b";
            return;
        case '\t':
            out += "\\t";
            return;
        case '\n':
            out += "\\n";
            return;
        case '\v':
            out += "\\v";
            return;
        case '\f':
            out += "\\f";
            return;
        case '\r':
            out += "\\r";
            return;
        default:
            break;
    }
    out += '\\';
    out += static_cast<char>('0' + ((byte >> 6) & 7));
    out += static_cast<char>('0' + ((byte >> 3) & 7));
    out += static_cast<char>('0' + (byte & 7));
}

// Shell quoting: plain text in '...', every byte that must not reach a
// terminal as it is in $'...' as an escape, so the result is one line of
// printable text that a shell reads back as the same bytes.
std::string shellEscaped(std::string_view path) {
    // Which bytes go escaped: controls, and every byte of a sequence that is
    // not UTF-8.
    std::string escaped(path.size(), '\0');
    for (std::size_t i = 0; i < path.size(); ++i) {
        for (std::size_t n = controlLength(path, i); n != 0; --n) {
            escaped[i++] = 1;
        }
    }
    for (std::size_t from = 0; from < path.size();) {
        const auto problem = findInvalidUtf8(path.substr(from));
        if (!problem) {
            break;
        }
        escaped[from + problem->offset] = 1;
        from += problem->offset + 1;
    }

    std::string out;
    bool inPlain = false;
    bool inEscapes = false;
    for (std::size_t i = 0; i < path.size(); ++i) {
        const char c = path[i];
        if (escaped[i] != 0) {
            if (inPlain) {
                out += '\'';
                inPlain = false;
            }
            if (!inEscapes) {
                out += "$'";
                inEscapes = true;
            }
            appendEscape(out, static_cast<unsigned char>(c));
            continue;
        }
        if (inEscapes) {
            out += '\'';
            inEscapes = false;
        }
        if (c == '\'') {
            if (inPlain) {
                out += '\'';
                inPlain = false;
            }
            out += "\\'";
            continue;
        }
        if (!inPlain) {
            out += '\'';
            inPlain = true;
        }
        out += c;
    }
    if (inPlain || inEscapes) {
        out += '\'';
    }
    return out;
}

}  // namespace

std::string shownPath(std::string_view path) {
    return needsEscapes(path) ? shellEscaped(path) : std::string(path);
}

std::string quotedPath(std::string_view path) {
    if (needsEscapes(path)) {
        return shellEscaped(path);
    }
    std::string quoted;
    quoted.reserve(path.size() + 2);
    quoted.push_back('\'');
    quoted.append(path);
    quoted.push_back('\'');
    return quoted;
}

}  // namespace zemb::patch
