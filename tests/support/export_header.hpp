// The header row the tests build their exports from.
#pragma once

#include <string>

#include "zemb/patch.hpp"

namespace zemb::testing {

// A branch, a place and the three screen columns, as a converted export
// writes them (no tab at the end).
inline const std::string kHeaderRow = "Filiaalnaam\tPlaats\t" + std::string(patch::kCustomerScreenHeader) + "\t" +
                                      std::string(patch::kEmployeeScreenHeader) + "\t" +
                                      std::string(patch::kScreenTypeHeader);

}  // namespace zemb::testing
