// zemb-patch-cli: converts a QOR export from the command line.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include "zemb/patch.hpp"
#include "zemb/platform/files.hpp"
#include "zemb/platform/stdout_sink.hpp"

namespace {

constexpr const char* kProgram = "zemb-patch-cli";
constexpr const char* kStandardStream = "-";

int failWith(const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
    return 1;
}

// The file layer with "-" standing for standard input or standard output.
class CommandLineFiles final : public zemb::patch::FileAccess {
public:
    std::unique_ptr<zemb::patch::ByteSource> open(const std::string& path) override {
        return path == kStandardStream ? zemb::platform::standardInput() : zemb::platform::files().open(path);
    }
    std::unique_ptr<zemb::patch::OutputFile> replace(const std::string& path) override {
        return path == kStandardStream ? zemb::platform::standardOutput() : zemb::platform::files().replace(path);
    }
};

// A reader that stopped early (`| head`): end as a filter does, quietly.
[[noreturn]] void endForClosedPipe() {
    std::signal(SIGPIPE, SIG_DFL);
    std::raise(SIGPIPE);
    std::_Exit(1);
}

bool isClosedPipe(const std::exception_ptr& cause) {
    try {
        if (cause) {
            std::rethrow_exception(cause);
        }
    } catch (const zemb::platform::StreamError& e) {
        return e.error() == EPIPE;
    } catch (...) {
    }
    return false;
}

int run(int argc, char** argv) {
    namespace patch = zemb::patch;

    CLI::App app{
        "Removes the rows of a QOR export whose covid-screen columns are already filled, fills the\n"
        "customer-screen and employee-screen columns of the rest from the screen-type column, writes\n"
        "the converted export and prints it as an aligned table.\n\n"
        "INPUT defaults to " +
            std::string(patch::kInputPath) +
            ";\n"
            "OUTPUT defaults to INPUT's name without \".tsv\" plus \"" +
            std::string(patch::kConvertedSuffix) +
            "\", in INPUT's folder.\n"
            "INPUT \"-\" reads standard input; OUTPUT \"-\" writes the converted export to standard\n"
            "output and prints no table; INPUT \"-\" alone means OUTPUT \"-\" too (a filter).",
        kProgram};
    std::string input;
    std::string output;
    bool noTable = false;
    app.add_option("INPUT", input, "The export to convert (tab-separated, UTF-8); - for standard input");
    app.add_option("OUTPUT", output, "Where the converted export goes; replaced in one step; - for standard output");
    app.add_flag("--no-table", noTable, "Do not print the converted table");
    app.set_version_flag("--version", std::string(kProgram) + " " + ZEMB_VERSION);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
            return app.exit(e);  // --help, --version
        }
        return failWith(std::string(e.what()) + " (see --help)");
    }

    if (input.empty() && output.empty()) {
        // With no arguments, the window's fixed paths.
        input = std::string(patch::kInputPath);
        output = std::string(patch::kOutputPath);
    } else if (output.empty()) {
        output = input == kStandardStream ? kStandardStream : patch::convertedPathFor(input);
    }
    // The export itself goes to standard output then; a table would mix with it.
    const bool table = !noTable && output != kStandardStream;

    try {
        CommandLineFiles files;
        zemb::platform::DescriptorSink out(STDOUT_FILENO, "standard output");
        try {
            patch::runConversion(files, {input, output, table ? &out : nullptr});
            if (table) {
                out.write("\n");
            }
        } catch (const zemb::platform::StreamError&) {
            // The table's last line break: the output is in place all the same.
            throw patch::TablePrintError(output, std::current_exception());
        }
    } catch (const patch::TablePrintError& e) {
        if (isClosedPipe(e.cause())) {
            endForClosedPipe();
        }
        return failWith(e.what());
    } catch (const std::exception& e) {
        return failWith(e.what());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    zemb::platform::openClosedStandardDescriptors();
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        return failWith(e.what());
    }
}
