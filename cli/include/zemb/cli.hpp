// The command line of zemb-patch-cli, as a library: the program's main() hands
// it the arguments and the process's standard streams, tests hand it their own.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "zemb/patch.hpp"

namespace zemb::cli {

inline constexpr std::string_view kProgram = "zemb-patch-cli";

// The standard streams of a run of the command line.
struct Streams {
    // Standard input, read to its end: INPUT "-", or no INPUT at all when
    // standard input is not a terminal. Its size(), where it has one, is
    // what the progress line counts against.
    std::function<std::unique_ptr<patch::ByteSource>()> input;
    // Standard output as an output, written once the whole conversion has
    // succeeded: "-o -", and the output of INPUT "-". Its writesTo() says
    // standard output (descriptor 1), so no table goes with it.
    std::function<std::unique_ptr<patch::OutputFile>()> output;
    // Standard output as text: the table, the help and the version.
    patch::ByteSink& out;
    // Standard error: the one line that reports an error, the progress line
    // and the summary.
    patch::ByteSink& err;
    // Standard output is a terminal: the table shows control characters of
    // the cells as visible ones.
    bool terminal = false;
    // Standard error is a terminal: the progress line is shown there.
    bool errIsTerminal = false;
    // Standard input is a terminal: with no INPUT, the window's fixed paths
    // are converted rather than standard input.
    bool inIsTerminal = false;
};

// What run() returns when the reader of the table went away (a closed pipe):
// the output is in place, and nothing was reported. The program ends as a
// filter does then, by SIGPIPE.
inline constexpr int kReaderGone = -1;

// Runs the command line on `args` (without the program's name), each INPUT
// converted in turn: 0 when every output is in place and its table printed
// (or an INPUT skipped, or the help or version printed), 1 after an error of
// any INPUT, reported on `streams.err` (the other INPUTs are converted all the
// same), 2 for a usage error, or kReaderGone. Paths other than "-" go to
// `files`. Never throws.
[[nodiscard]] int run(std::span<const std::string> args, patch::FileAccess& files, const Streams& streams) noexcept;

}  // namespace zemb::cli
