// The screen-column patch of one data row.
#pragma once

#include <optional>

#include "row.hpp"
#include "zemb/patch.hpp"

namespace zemb::patch::detail {

// What becomes of a data row with these screen fields: nothing when it is
// removed (its customer or employee screen field is filled, unless both say
// "n.v.t." for a screen type that does not), else the values it is filled
// with.
[[nodiscard]] std::optional<ScreenValues> fillOf(const ScreenFields& fields) noexcept;

}  // namespace zemb::patch::detail
