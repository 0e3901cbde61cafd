// The command line of zemb-patch-cli, as a library: the program's main() hands
// it the arguments and the process's standard streams, tests hand it their own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "zemb/patch.hpp"

namespace zemb::cli {

inline constexpr std::string_view kProgram = "zemb-patch-cli";

// The standard streams of a run of the command line.
struct Streams {
    // Standard input, read to its end: INPUT "-".
    std::function<std::unique_ptr<patch::ByteSource>()> input;
    // Standard output as an output, written once the whole conversion has
    // succeeded: OUTPUT "-".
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
    // The size of standard input, where it is a regular file.
    std::optional<std::uint64_t> inputBytes;
};

// What run() returns when the reader of the table went away (a closed pipe):
// the output is in place, and nothing was reported. The program ends as a
// filter does then, by SIGPIPE.
inline constexpr int kReaderGone = -1;

// Whether OUTPUT names standard output ("-", "/dev/stdout", "/dev/fd/1",
// "/proc/self/fd/1", or any other path that arrives at descriptor 1): the
// converted export goes there, and no table.
[[nodiscard]] bool namesStandardOutput(std::string_view output) noexcept;

// Runs the command line on `args` (without the program's name): 0 when the
// output is in place and the table printed (or the help or version), 1 after
// an error, reported on `streams.err`, or kReaderGone. Paths other than "-"
// go to `files`. Never throws.
[[nodiscard]] int run(std::span<const std::string> args, patch::FileAccess& files, const Streams& streams) noexcept;

}  // namespace zemb::cli
