// zemb-patch-cli: converts a QOR export from the command line. The command
// line itself is the library zemb_cli; this hands it the process's arguments
// and standard streams.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "zemb/cli.hpp"
#include "zemb/platform/files.hpp"
#include "zemb/platform/signals.hpp"
#include "zemb/platform/standard_streams.hpp"
#include "zemb/platform/stdout_sink.hpp"

namespace {

// Standard output that was closed at start: the /dev/null put there keeps
// other files off its number, but the table and the help fail as a write to
// the closed descriptor would have (as `cat` says then).
class ClosedOutput final : public zemb::patch::ByteSink {
public:
    void write(std::string_view /*bytes*/) override {
        throw zemb::patch::cannot("write to", "standard output", zemb::patch::systemError(EBADF));
    }
};

}  // namespace

int main(int argc, char** argv) {
    const bool outClosed = ::fcntl(STDOUT_FILENO, F_GETFD) < 0 && errno == EBADF;
    zemb::platform::openClosedStandardDescriptors();
    zemb::platform::installProcessSignals();
    const std::vector<std::string> args(argc > 1 ? argv + 1 : argv, argc > 1 ? argv + argc : argv);
    zemb::platform::DescriptorSink openOutput(STDOUT_FILENO, "standard output");
    ClosedOutput closedOutput;
    zemb::patch::ByteSink& out = outClosed ? static_cast<zemb::patch::ByteSink&>(closedOutput) : openOutput;
    zemb::platform::DescriptorSink err(STDERR_FILENO, "standard error");
    const zemb::cli::Streams streams{
        &zemb::platform::standardInput, &zemb::platform::standardOutput, out, err, ::isatty(STDOUT_FILENO) == 1,
        ::isatty(STDERR_FILENO) == 1,   ::isatty(STDIN_FILENO) == 1};
    const int status = zemb::cli::run(args, zemb::platform::files(), streams);
    if (status == zemb::cli::kReaderGone) {
        // A reader that stopped early (`| head`): end as a filter does, quietly.
        zemb::platform::endByClosedPipe();
    }
    return status;
}
