/*
 * Frames the text that patch::runSummary builds with the program's name and a closing line break.
 */
#include "summary.hpp"

#include "zemb/cli.hpp"

namespace zemb::cli::detail {

std::string summaryLine(std::string_view input, std::string_view output, const patch::RowCounts& rows) {
    return std::string(kProgram) + ": " + patch::runSummary(input, output, rows) + "\n";
}

}  // namespace zemb::cli::detail
