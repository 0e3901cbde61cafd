// zemb-patch-cli: converts a QOR export from the command line.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>
#include <string>

#include "zemb/patch.hpp"
#include "zemb/platform/files.hpp"
#include "zemb/platform/stdout_sink.hpp"

namespace {

constexpr const char* kProgram = "zemb-patch-cli";

int failWith(const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
    return 1;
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
            std::string(patch::kConvertedSuffix) + "\", in INPUT's folder.",
        kProgram};
    std::string input;
    std::string output;
    bool noTable = false;
    app.add_option("INPUT", input, "The export to convert (tab-separated, UTF-8)");
    app.add_option("OUTPUT", output, "Where the converted export goes; replaced in one step");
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
        output = patch::convertedPathFor(input);
    }

    try {
        zemb::platform::DescriptorSink out(STDOUT_FILENO, "standard output");
        patch::runConversion(zemb::platform::files(), input, output, noTable ? nullptr : &out);
        if (!noTable) {
            out.write("\n");
        }
    } catch (const std::exception& e) {
        return failWith(e.what());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        return failWith(e.what());
    }
}
