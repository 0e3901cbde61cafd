#include "visible_controls.hpp"

#include <bit>

#include "block_scan.hpp"
#include "zemb/control_characters.hpp"

namespace zemb::patch::detail {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
constexpr std::string_view kDelete = "\xE2\x90\xA1";       // U+2421

bool needsShowing(unsigned char c) noexcept {
    return (isC0OrDelete(c) && c != '\n') || c == kC1Lead;
}

// The first byte in [p, end) that needsShowing(), or end: 16 bytes a step
// over the runs of text with none.
const char* nextToShow(const char* p, const char* const end) noexcept {
#if defined(ZEMB_SCAN_SSE2)
    const __m128i lastC0 = _mm_set1_epi8(0x1F);
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i c0 = _mm_andnot_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')),
                                            _mm_cmpeq_epi8(_mm_min_epu8(v, lastC0), v));  // below 0x20
        const __m128i other = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(0x7F)),
                                           _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(kC1Lead))));
        const auto found = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(c0, other)));
        if (found != 0) {
            return p + std::countr_zero(found);
        }
        p += 16;
    }
#endif
    while (p != end && !needsShowing(static_cast<unsigned char>(*p))) {
        ++p;
    }
    return p;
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
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    if (!heldLead_ && nextToShow(p, end) == end) {
        out_.write(bytes);
        return;
    }
    shown_.clear();
    if (heldLead_ && p != end) {
        heldLead_ = false;
        if (isC1Trail(static_cast<unsigned char>(*p))) {
            shown_.append(kReplacement);
            ++p;
        } else {
            shown_.push_back(static_cast<char>(kC1Lead));
        }
    }
    // Runs of text passed on whole, each byte to show in its own way.
    while (p != end) {
        const char* const at = nextToShow(p, end);
        shown_.append(p, at);
        if (at == end) {
            break;
        }
        const auto c = static_cast<unsigned char>(*at);
        p = at + 1;
        if (c != kC1Lead) {
            showControl(shown_, c);
        } else if (p == end) {
            heldLead_ = true;  // its trail byte, if any, comes with the next write
        } else if (isC1Trail(static_cast<unsigned char>(*p))) {
            shown_.append(kReplacement);
            ++p;
        } else {
            shown_.push_back(static_cast<char>(kC1Lead));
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
