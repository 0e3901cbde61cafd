// The files a run reads and writes. They are constants of the program; the
// test build links its own values (see run_paths.cpp).
#pragma once

#include <string_view>

namespace zemb::app {

extern const std::string_view kRunInputPath;
extern const std::string_view kRunOutputPath;

}  // namespace zemb::app
