// The command line as a child process: its arguments, or a shell command
// line that runs it. Child processes come from the test support library.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "program_paths.hpp"
#include "run_program.hpp"
#include "temp_dir.hpp"

namespace zemb::robustness {

using testing::ChildProcess;
using testing::ProcessOptions;
using testing::ProcessResult;
using testing::runProgram;
using testing::startProgram;
using testing::TempDir;

// The program's path and then `args`.
inline std::vector<std::string> cli(std::vector<std::string> args) {
    args.insert(args.begin(), ZEMB_CLI_PATH);
    return args;
}

// A shell command line, run in the folder; "@cli" stands for the program.
inline ProcessResult shell(const TempDir& dir, std::string command, const ProcessOptions& given = {}) {
    for (std::size_t at = command.find("@cli"); at != std::string::npos; at = command.find("@cli")) {
        command.replace(at, 4, ZEMB_CLI_PATH);
    }
    ProcessOptions options = given;
    options.workingDirectory = dir.path();
    return runProgram({"/bin/sh", "-c", command}, options);
}

}  // namespace zemb::robustness
