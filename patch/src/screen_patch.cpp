// The run's lookups and the screen-column patch.
#include "screen_patch.hpp"

#include <algorithm>
#include <array>

#include "zemb/patch.hpp"

namespace zemb::patch {

namespace {

constexpr std::string_view kNotApplicable = "n.v.t.";

struct ValueLine {
    std::string_view screenType;
    ScreenValues values;
};

// Tested top to bottom; the first equal screen type wins. "Pan Ostem" is the
// text tested and "Pan Oston" the text written: they differ on purpose.
constexpr std::array<ValueLine, 5> kValueLines{{
    {"", {kNotApplicable, kNotApplicable}},
    {kNotApplicable, {kNotApplicable, kNotApplicable}},
    {"Koopmans (hangend)", {"Koopmans (hangend)", kNotApplicable}},
    {"Nidrac", {"Nidrac (staand)", kNotApplicable}},
    {"Pan Ostem", {kNotApplicable, "Pan Oston"}},
}};
constexpr ScreenValues kOtherValues{"#####", "#####"};

}  // namespace

ScreenValues screenValuesFor(std::string_view screenType) noexcept {
    for (const ValueLine& line : kValueLines) {
        if (line.screenType == screenType) {
            return line.values;
        }
    }
    return kOtherValues;
}

std::optional<std::uint64_t> findFirstRow(std::span<const std::string_view> fields, std::uint64_t row) {
    if (!fields.empty() && fields[0] == kHeaderFirstField) {
        return row + 1;
    }
    return std::nullopt;
}

std::optional<std::size_t> findColumn(std::span<const std::string_view> headerFields, std::string_view name) {
    const auto at = std::find(headerFields.begin(), headerFields.end(), name);
    if (at == headerFields.end()) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(at - headerFields.begin());
}

namespace detail {

std::optional<ScreenValues> fillOf(const ScreenFields& fields) noexcept {
    const bool filled = !fields.customer.empty() || !fields.employee.empty();
    const bool notApplicablePair =
        fields.customer == kNotApplicable && fields.employee == kNotApplicable && fields.type != kNotApplicable;
    if (filled && !notApplicablePair) {
        return std::nullopt;
    }
    return screenValuesFor(fields.type);
}

}  // namespace detail

}  // namespace zemb::patch
