// The process's standard streams as the run's input and output.
#pragma once

#include <memory>

#include "zemb/patch.hpp"

namespace zemb::platform {

// Standard input, read to its end (a pipe, a file or a terminal).
[[nodiscard]] std::unique_ptr<patch::ByteSource> standardInput();
// Standard output as an output: written in place once the content is complete.
[[nodiscard]] std::unique_ptr<patch::OutputFile> standardOutput();

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that
// no file the program opens later takes one of those numbers. The first
// thing a program does.
void openClosedStandardDescriptors() noexcept;

}  // namespace zemb::platform
