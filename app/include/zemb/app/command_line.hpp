// The window program's command line: --help and --version, answered before
// any window or display is touched, and Qt's own options (-platform NAME,
// ...), which the application takes. The window has no option for its
// paths.
#pragma once

#include <optional>

namespace zemb::app {

// Answers --help or --version on standard output, or a usage error on
// standard error, and returns the exit status (0, or 2 for a usage error);
// nothing when the window is to start.
[[nodiscard]] std::optional<int> answerCommandLine(int argc, char** argv);

}  // namespace zemb::app
