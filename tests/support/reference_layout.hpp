// The console table laid out from rows held in vectors: a reference for the
// tests and the fuzz targets, written apart from the core's streaming layout
// (it shares only the rules: the UTF-16 count and the numeric guess).
#pragma once

#include <string>
#include <vector>

namespace zemb::testing {

using Rows = std::vector<std::vector<std::string>>;

// The aligned console table of `rows`, lines joined by "\n" with no line
// break after the last. Throws patch::InvalidArgument("rows", "Must not be
// empty") for no rows.
[[nodiscard]] std::string formatConsoleTable(const Rows& rows);

}  // namespace zemb::testing
