// Where this build keeps what the window tests read and write. Compiled into
// one small file, so that the test sources compile the same in every build
// folder and a compiler cache serves them all.
#pragma once

#include <QString>

#include "zemb/app/home_screen.hpp"

namespace zemb::test {

// The files the window's runs read and write, in the build's own folder.
extern const app::RunPaths kTestRunPaths;

// The folder that screenshots go to.
[[nodiscard]] QString shotFolder();
// The folder of the reference screenshots, in the sources.
[[nodiscard]] QString referenceFolder();
// The AT-SPI client that acts as a screen reader, in the sources.
[[nodiscard]] QString accessibilityHelper();
// The configuration of the tests' notification service (dunst), in the sources.
[[nodiscard]] QString noticeServiceConfig();

}  // namespace zemb::test
