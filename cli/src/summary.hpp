// The line that says what a run did, for --verbose.
#pragma once

#include <string>
#include <string_view>

#include "zemb/patch.hpp"
#include "zemb/run_summary.hpp"

namespace zemb::cli::detail {

// "1,204": digits in groups of three, whatever the locale.
using patch::groupedNumber;

// "zemb-patch-cli: 'in.tsv' -> 'out.tsv': 1,204 data rows, 1,170 filled,
// 31 removed as already filled, 3 removed as short" and a line break.
[[nodiscard]] std::string summaryLine(std::string_view input, std::string_view output, const patch::RowCounts& rows);

}  // namespace zemb::cli::detail
