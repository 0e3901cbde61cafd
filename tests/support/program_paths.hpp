// Where this build put the programs that the tests run. Compiled into one
// small file of the support library, so that the test sources compile the same
// in every build folder and a compiler cache serves them all.
#pragma once

namespace zemb::testing {

// The command line, zemb-patch-cli.
[[nodiscard]] const char* cliPath() noexcept;

}  // namespace zemb::testing

// The tests name it ZEMB_CLI_PATH (a target may still define it itself).
#ifndef ZEMB_CLI_PATH
#define ZEMB_CLI_PATH (::zemb::testing::cliPath())
#endif
