#include "zemb/cli.hpp"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <exception>
#include <filesystem>
#include <sstream>
#include <system_error>
#include <vector>

#include "progress.hpp"
#include "summary.hpp"
#include "zemb/platform/error_report.hpp"
#include "zemb/platform/files.hpp"
#include "zemb/platform/stdout_sink.hpp"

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
    std::unique_ptr<patch::OutputFile> replaceFrom(const std::string& path, const patch::ByteSource& source) override {
        return path == kStandardStream ? streams_.output() : files_.replaceFrom(path, source);
    }

private:
    patch::FileAccess& files_;
    const Streams& streams_;
};

// The files of a run with a progress line: their bytes counted as they go.
// Standard output gets the converted export only at commit; the line is
// gone before that.
class CountedFiles final : public patch::FileAccess {
public:
    CountedFiles(patch::FileAccess& files, detail::ProgressCounts& counts, detail::ProgressLine& line)
        : files_(files), counts_(counts), line_(line) {}
    std::unique_ptr<patch::ByteSource> open(const std::string& path) override {
        return detail::countedSource(files_.open(path), counts_);
    }
    std::unique_ptr<patch::OutputFile> replace(const std::string& path) override {
        return detail::countedOutput(files_.replace(path), counts_, beforeCommitFor(path));
    }
    std::unique_ptr<patch::OutputFile> replaceFrom(const std::string& path, const patch::ByteSource& source) override {
        return detail::countedOutput(files_.replaceFrom(path, source), counts_, beforeCommitFor(path));
    }

private:
    // Standard output as the export: the progress line goes before it does.
    std::function<void()> beforeCommitFor(const std::string& path) {
        if (namesStandardOutput(path)) {
            return [this] { line_.stop(); };
        }
        return {};
    }

    patch::FileAccess& files_;
    detail::ProgressCounts& counts_;
    detail::ProgressLine& line_;
};

// Standard output's text, with the progress line gone before its first byte.
class AfterProgress final : public patch::ByteSink {
public:
    AfterProgress(patch::ByteSink& out, detail::ProgressLine& line) : out_(out), line_(line) {}
    void write(std::string_view bytes) override {
        line_.stop();
        out_.write(bytes);
    }

private:
    patch::ByteSink& out_;
    detail::ProgressLine& line_;
};

// The input's size, where it is a regular file.
std::optional<std::uint64_t> inputBytes(const std::string& input, const Streams& streams) {
    if (input == kStandardStream) {
        return streams.inputBytes;
    }
    std::error_code error;
    if (!std::filesystem::is_regular_file(input, error)) {
        return std::nullopt;
    }
    const std::uintmax_t size = std::filesystem::file_size(input, error);
    if (error) {
        return std::nullopt;
    }
    return size;
}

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
           "standard output and prints no table; INPUT \"-\" alone means OUTPUT \"-\" too (a filter).\n"
           "When standard error is a terminal, it shows how far a run is.";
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
    bool progress = false;
    bool noProgress = false;
    bool verbose = false;
    CLI::Option* inputOption =
        app.add_option("INPUT", input, "The export to convert (tab-separated, UTF-8); - for standard input");
    CLI::Option* outputOption = app.add_option(
        "OUTPUT", output, "Where the converted export goes; replaced in one step; - for standard output");
    app.add_flag("--no-table", noTable, "Do not print the converted table");
    app.add_flag("--progress", progress,
                 "Show progress on standard error even when it is not a terminal, then as a line a second");
    app.add_flag("--no-progress", noProgress, "Show no progress, not even on a terminal");
    app.add_flag("-v,--verbose", verbose,
                 "After a successful run, say on standard error how many data rows were filled and removed");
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

    if (progress && noProgress) {
        return fail(streams, "--progress excludes --no-progress (see --help)");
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
    patch::RowCounts rows;
    try {
        const patch::RunOptions options{input, output, table ? &streams.out : nullptr, streams.terminal};
        if (noProgress || (!progress && !streams.errIsTerminal)) {
            rows = patch::runConversion(commandLineFiles, options);
        } else {
            detail::ProgressCounts counts;
            detail::ProgressLine line(
                streams.err,
                streams.errIsTerminal ? detail::ProgressLine::Form::terminal : detail::ProgressLine::Form::lines,
                counts, inputBytes(input, streams));
            CountedFiles countedFiles(commandLineFiles, counts, line);
            AfterProgress out(streams.out, line);
            line.start();
            rows = patch::runConversion(countedFiles, {input, output, table ? &out : nullptr, streams.terminal});
        }
    } catch (const patch::TablePrintError& e) {
        if (isClosedPipe(e.cause())) {
            return kReaderGone;
        }
        throw;
    }
    if (verbose) {
        for (const std::string& note : platform::takeFileNotes()) {
            platform::reportError(streams.err, kProgram, note);
        }
        streams.err.write(detail::summaryLine(input, output, rows));
    }
    return 0;
}

}  // namespace

bool namesStandardOutput(std::string_view output) noexcept {
    if (output == kStandardStream) {
        return true;
    }
    try {
        return platform::descriptorNamedBy(std::string(output)) == STDOUT_FILENO;
    } catch (...) {
        return false;  // no memory for the name
    }
}

int run(std::span<const std::string> args, patch::FileAccess& files, const Streams& streams) noexcept {
    try {
        return runCommand(args, files, streams);
    } catch (...) {
        return fail(streams, patch::errorMessage(std::current_exception()));
    }
}

}  // namespace zemb::cli
