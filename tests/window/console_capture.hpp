// Standard output and standard error of the test process, caught in files so
// that tests can read what the program printed. The test log goes to the
// original standard output instead.
#pragma once

#include <string>

namespace zemb::test {

// Redirects descriptors 1 and 2 to files; returns a descriptor of the
// original standard output.
int startConsoleCapture();

// What arrived on standard output / standard error since the last call.
std::string newOutput();
std::string newErrors();

// Everything caught so far, for a failing run's log.
std::string allOutput();
std::string allErrors();

}  // namespace zemb::test
