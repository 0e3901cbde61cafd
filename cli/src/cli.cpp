#include "zemb/cli.hpp"

#include <CLI/CLI.hpp>
#include <exception>
#include <sstream>
#include <system_error>
#include <vector>

#include "zemb/platform/error_report.hpp"

namespace zemb::cli {

namespace {

constexpr std::string_view kStandardStream = "-";

// The file layer with "-" standing for standard input or standard output.
class CommandLineFiles final : public patch::FileAccess {
public:
    CommandLineFiles(patch::FileAccess& files, const Streams& streams) : files_(files), streams_(streams) {}
    std::unique_ptr<patch::ByteSource> open(const std::string& path) override {
        return path == kStandardStream ? streams_.input() : files_.open(path);
    }
    std::unique_ptr<patch::OutputFile> replace(const std::string& path) override {
        return path == kStandardStream ? streams_.output() : files_.replace(path);
    }

private:
    patch::FileAccess& files_;
    const Streams& streams_;
};

bool isClosedPipe(const std::exception_ptr& cause) {
    try {
        if (cause) {
            std::rethrow_exception(cause);
        }
    } catch (const patch::Error& e) {
        return e.code() == std::errc::broken_pipe;
    } catch (...) {
    }
    return false;
}

std::string description() {
    return "Removes the rows of a QOR export whose covid-screen columns are already filled, fills the\n"
           "customer-screen and employee-screen columns of the rest from the screen-type column, writes\n"
           "the converted export and prints it as an aligned table.\n\n"
           "INPUT defaults to " +
           std::string(patch::kInputPath) +
           ";\n"
           "OUTPUT defaults to INPUT's name without \".tsv\" plus \"" +
           std::string(patch::kConvertedSuffix) +
           "\", in INPUT's folder.\n"
           "INPUT \"-\" reads standard input; OUTPUT \"-\" (or /dev/stdout) writes the converted export to\n"
           "standard output and prints no table; INPUT \"-\" alone means OUTPUT \"-\" too (a filter).";
}

int fail(const Streams& streams, std::string_view message) {
    platform::reportError(streams.err, kProgram, message);
    return 1;
}

int runCommand(std::span<const std::string> args, patch::FileAccess& files, const Streams& streams) {
    CLI::App app{description(), std::string(kProgram)};
    std::string input;
    std::string output;
    bool noTable = false;
    CLI::Option* inputOption =
        app.add_option("INPUT", input, "The export to convert (tab-separated, UTF-8); - for standard input");
    CLI::Option* outputOption = app.add_option(
        "OUTPUT", output, "Where the converted export goes; replaced in one step; - for standard output");
    app.add_flag("--no-table", noTable, "Do not print the converted table");
    app.set_version_flag("--version", std::string(kProgram) + " " + ZEMB_VERSION);

    try {
        // CLI11 takes the arguments last first.
        app.parse(std::vector<std::string>(args.rbegin(), args.rend()));
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
            // --help, --version
            std::ostringstream text;
            std::ostringstream errors;
            const int status = app.exit(e, text, errors);
            streams.out.write(text.str());
            return status;
        }
        return fail(streams, std::string(e.what()) + " (see --help)");
    }

    if ((inputOption->count() != 0 && input.empty()) || (outputOption->count() != 0 && output.empty())) {
        // A slip (an unset variable in a script), never a file.
        return fail(streams, "empty file name");
    }
    if (inputOption->count() == 0) {
        // With no arguments, the window's fixed paths.
        input = std::string(patch::kInputPath);
        output = std::string(patch::kOutputPath);
    } else if (outputOption->count() == 0) {
        output = input == kStandardStream ? std::string(kStandardStream) : patch::convertedPathFor(input);
    }
    // The export itself goes to standard output then; a table would mix with it.
    const bool table = !noTable && !namesStandardOutput(output);

    CommandLineFiles commandLineFiles(files, streams);
    try {
        patch::runConversion(commandLineFiles, {input, output, table ? &streams.out : nullptr});
    } catch (const patch::TablePrintError& e) {
        if (isClosedPipe(e.cause())) {
            return kReaderGone;
        }
        throw;
    }
    return 0;
}

}  // namespace

bool namesStandardOutput(std::string_view output) noexcept {
    return output == kStandardStream || output == "/dev/stdout" || output == "/dev/fd/1" || output == "/proc/self/fd/1";
}

int run(std::span<const std::string> args, patch::FileAccess& files, const Streams& streams) noexcept {
    try {
        return runCommand(args, files, streams);
    } catch (...) {
        return fail(streams, patch::errorMessage(std::current_exception()));
    }
}

}  // namespace zemb::cli
