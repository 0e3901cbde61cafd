/*
 * Hands out the program path that the build defines as a macro.
 */
#include "program_paths.hpp"

namespace zemb::testing {

const char* cliPath() noexcept {
    return ZEMB_CLI_PROGRAM;
}

}  // namespace zemb::testing
