#include "visible_controls.hpp"

#include <algorithm>

#include "zemb/control_characters.hpp"

namespace zemb::patch::detail {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
constexpr std::string_view kDelete = "\xE2\x90\xA1";       // U+2421

bool needsShowing(unsigned char c) noexcept {
    return (isC0OrDelete(c) && c != '\n') || c == kC1Lead;
}

void showControl(std::string& out, unsigned char c) {
    if (c == 0x7F) {
        out.append(kDelete);
        return;
    }
    // U+2400 plus the code: E2 90 80 to E2 90 9F.
    out.push_back('\xE2');
    out.push_back('\x90');
    out.push_back(static_cast<char>(0x80 + c));
}

}  // namespace

void VisibleControls::write(std::string_view bytes) {
    if (!heldLead_ &&
        std::none_of(bytes.begin(), bytes.end(), [](char c) { return needsShowing(static_cast<unsigned char>(c)); })) {
        out_.write(bytes);
        return;
    }
    shown_.clear();
    for (const char byte : bytes) {
        const auto c = static_cast<unsigned char>(byte);
        if (heldLead_) {
            heldLead_ = false;
            if (isC1Trail(c)) {
                shown_.append(kReplacement);
                continue;
            }
            shown_.push_back(static_cast<char>(kC1Lead));
        }
        if (c == kC1Lead) {
            heldLead_ = true;
        } else if (needsShowing(c)) {
            showControl(shown_, c);
        } else {
            shown_.push_back(byte);
        }
    }
    if (!shown_.empty()) {
        out_.write(shown_);
    }
}

void VisibleControls::finish() {
    if (heldLead_) {
        heldLead_ = false;
        out_.write(std::string_view("\xC2", 1));
    }
}

}  // namespace zemb::patch::detail
