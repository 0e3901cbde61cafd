#include "zemb/cli.hpp"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <system_error>
#include <vector>

#include "pager.hpp"
#include "progress.hpp"
#include "summary.hpp"
#include "zemb/platform/error_report.hpp"
#include "zemb/platform/files.hpp"
#include "zemb/platform/stdout_sink.hpp"
#include "zemb/shared_threads.hpp"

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
        return counted(files_.replace(path));
    }
    std::unique_ptr<patch::OutputFile> replaceFrom(const std::string& path, const patch::ByteSource& source) override {
        return counted(files_.replaceFrom(path, source));
    }

private:
    // Standard output or standard error's file as the export: the progress
    // line goes before it does.
    std::function<void()> beforeCommitFor(const patch::OutputFile& output) {
        const patch::Destination to = output.writesTo();
        if (to.descriptor == STDOUT_FILENO || to.standardErrorsFile) {
            return [this] { line_.stop(); };
        }
        return {};
    }

    std::unique_ptr<patch::OutputFile> counted(std::unique_ptr<patch::OutputFile> output) {
        std::function<void()> beforeCommit = beforeCommitFor(*output);
        return detail::countedOutput(std::move(output), counts_, std::move(beforeCommit));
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

// The help, as GNU tools lay it out: the usage line first, then what the
// program does, then the options; no line wider than 80 columns.
class HelpFormatter final : public CLI::Formatter {
public:
    HelpFormatter() { column_width(24); }
    std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override {
        if (mode == CLI::AppFormatMode::Sub) {
            return make_expanded(app);
        }
        return make_usage(app, std::move(name)) + make_description(app) + make_positionals(app) +
               make_groups(app, mode) + make_footer(app);
    }
    std::string make_usage(const CLI::App* /*app*/, std::string /*name*/) const override {
        return "Usage: " + std::string(kProgram) + " [OPTION]... [INPUT]...\n";
    }
};

std::string description() {
    const std::string suffix(patch::kConvertedSuffix);
    return "Converts each INPUT, a QOR export, as if it were alone: removes the rows whose\n"
           "covid-screen columns are already filled, fills the customer-screen and\n"
           "employee-screen columns of the rest from the screen-type column, writes the\n"
           "converted export beside INPUT, named as INPUT without \".tsv\" plus\n"
           "\"" +
           suffix +
           "\", and prints it as an aligned table.\n\n"
           "An INPUT whose name already ends in \"" +
           suffix +
           "\" is skipped.\n"
           "INPUT \"-\" is standard input, and so is no INPUT when standard input is not a\n"
           "terminal; standard input, and an INPUT that names a descriptor (/dev/stdin,\n"
           "/dev/fd/N), is converted to standard output, with no table: a filter.\n"
           "No INPUT on a terminal converts\n  " +
           std::string(patch::kInputPath) + " into\n  " + std::string(patch::kOutputPath) +
           ".\n"
           "When standard error is a terminal, it shows how far a run is.\n"
           "Exit status: 0 when every INPUT was converted or skipped, 1 when one failed,\n"
           "2 for a usage error.";
}

int fail(const Streams& streams, std::string_view message) {
    platform::reportError(streams.err, kProgram, message);
    return 1;
}

constexpr int kUsageError = 2;

// A usage error, worded as GNU tools word theirs.
int usageError(const Streams& streams, std::string_view message) {
    try {
        streams.err.write(platform::errorLine(kProgram, message) + "Try '" + std::string(kProgram) +
                          " --help' for more information.\n");
    } catch (...) {
        // Nowhere left to say it.
    }
    return kUsageError;
}

// What the command line asks for.
struct Request {
    std::vector<std::string> inputs;
    std::optional<std::string> output;  // -o FILE, or "-" for -c
    bool table = true;
    bool force = false;
    bool verbose = false;
    bool pager = true;             // a table too big for the terminal goes through $PAGER
    std::optional<bool> progress;  // the last of --progress and --no-progress
};

// One input of a run and where it goes.
struct Conversion {
    std::string input{};
    // Empty: decided once the input is open (see outputOf()).
    std::string output{};
    // More than one input: its table is headed by its name, as head(1) does.
    bool headed = false;
    // Its name is that of a converted export: not converted.
    bool skipped = false;
};

// Where the converted export of `conversion`, whose input `source` is open,
// goes: standard input, or a name of a descriptor (/dev/stdin, /dev/fd/3,
// however the path reached it), is converted to standard output, a filter:
// nothing is ever made beside it, in /dev or /proc. Any other input's goes
// beside it.
std::string outputOf(const Conversion& conversion, const patch::ByteSource& source) {
    if (!conversion.output.empty()) {
        return conversion.output;
    }
    if (conversion.input == kStandardStream || source.readsFrom() >= 0) {
        return std::string(kStandardStream);
    }
    return patch::convertedPathFor(conversion.input);
}

// Whether the table of an output is printed: not when the export itself
// goes to standard output, where it would mix with it.
bool tableBeside(const patch::OutputFile& output) {
    return output.writesTo().descriptor != STDOUT_FILENO;
}

// Standard output's text for one of many inputs: "==> NAME <==" before its
// first byte, after an empty line when a table came before.
class HeadedTable final : public patch::ByteSink {
public:
    HeadedTable(patch::ByteSink& out, std::string_view name, bool& anyBefore)
        : out_(out), name_(name), anyBefore_(anyBefore) {}
    void write(std::string_view bytes) override {
        if (!headed_) {
            headed_ = true;
            out_.write((anyBefore_ ? "\n==> " : "==> ") + patch::shownPath(name_) + " <==\n");
            anyBefore_ = true;
        }
        out_.write(bytes);
    }

private:
    patch::ByteSink& out_;
    std::string_view name_;
    bool& anyBefore_;
    bool headed_ = false;
};

// The outputs a run made so far, by their lexically normal path: two inputs
// that would make one output (`a` and `a.tsv`, or one input given twice in
// two spellings) are refused from the second on, so that no conversion of
// the run replaces another's.
class MadeOutputs {
public:
    void claim(const std::string& output, const std::string& input) {
        const auto [at, added] = made_.try_emplace(std::filesystem::path(output).lexically_normal().string(), input);
        if (!added) {
            throw patch::cannot("write", patch::quotedPath(output),
                                "it is the output of " + patch::quotedPath(at->second) + " as well");
        }
    }

private:
    std::map<std::string, std::string> made_;
};

// Whether the progress line is shown for this run.
bool showsProgress(const Request& request, const Streams& streams) {
    return request.progress.value_or(streams.errIsTerminal);
}

// Converts one input: 0 when its output is in place (and its table printed),
// 1 after an error, reported on standard error naming the file, or
// kReaderGone. `output` is set to where it went, once that is known.
// `console` takes its table; `label` places it among the inputs.
int convertOne(const Conversion& conversion, const Request& request, patch::FileAccess& files, const Streams& streams,
               patch::ByteSink& console, const detail::ProgressLabel& label, bool& tableBefore, MadeOutputs& made,
               std::string& output) {
    try {
        CommandLineFiles commandLineFiles(files, streams);
        std::optional<HeadedTable> headed;
        patch::ByteSink* out = &console;
        if (request.table && conversion.headed) {
            out = &headed.emplace(console, conversion.input, tableBefore);
        }
        // The input is opened first: what it reads decides the output.
        const auto convert = [&](patch::FileAccess& through, patch::ByteSink& table) {
            std::unique_ptr<patch::ByteSource> input = through.open(conversion.input);
            output = outputOf(conversion, *input);
            if (output != kStandardStream) {
                made.claim(output, conversion.input);
            }
            return patch::runConversion(
                through, std::move(input),
                {conversion.input, output, request.table ? &table : nullptr, streams.terminal, tableBeside});
        };
        patch::RowCounts rows;
        if (!showsProgress(request, streams)) {
            rows = convert(commandLineFiles, *out);
        } else {
            // The progress line of this input, one for each input of a run.
            detail::ProgressCounts counts;
            detail::ProgressLine line(
                streams.err,
                streams.errIsTerminal ? detail::ProgressLine::Form::terminal : detail::ProgressLine::Form::lines,
                counts, label);
            CountedFiles countedFiles(commandLineFiles, counts, line);
            AfterProgress afterProgress(*out, line);
            line.start();
            rows = convert(countedFiles, afterProgress);
        }
        if (request.verbose) {
            for (const std::string& note : platform::takeFileNotes()) {
                platform::reportError(streams.err, kProgram, note);
            }
            streams.err.write(detail::summaryLine(conversion.input, output, rows));
        }
        return 0;
    } catch (const patch::TablePrintError& e) {
        if (isClosedPipe(e.cause())) {
            return kReaderGone;
        }
        return fail(streams, patch::errorMessage(std::current_exception()));
    } catch (...) {
        return fail(streams, patch::errorMessage(std::current_exception()));
    }
}

// Reads the arguments into `request`; a usage error is reported, and its
// status returned.
std::optional<int> parse(std::span<const std::string> args, const Streams& streams, Request& request) {
    CLI::App app{description(), std::string(kProgram)};
    app.formatter(std::make_shared<HelpFormatter>());
    // Unknown options are kept, to be reported as GNU tools report them.
    app.allow_extras();
    bool noTable = false;
    bool toStandardOutput = false;
    std::string output;
    app.add_option("INPUT", request.inputs, "Exports to convert; - is standard input")->type_name("");
    CLI::Option* outputOption = app.add_option("-o,--output", output,
                                               "Write the converted export of the one INPUT to FILE,\n"
                                               "replaced in one step; FILE - is standard output")
                                    ->type_name("FILE");
    app.add_flag("-c,--stdout", toStandardOutput,
                 "Write the converted export of the one INPUT to standard\n"
                 "output (as -o -): no table");
    app.add_flag("-f,--force", request.force,
                 "Convert an INPUT too whose name ends in the suffix of\n"
                 "a converted export");
    app.add_flag("--no-table", noTable, "Print no table");
    bool noPager = false;
    app.add_flag("--no-pager", noPager,
                 "Print a table too big for the terminal as it is, not\n"
                 "through $PAGER");
    CLI::Option* progressOption = app.add_flag("--progress")
                                      ->description(
                                          "Show progress on standard error even when it is not\n"
                                          "a terminal, then as a line a second");
    CLI::Option* noProgressOption =
        app.add_flag("--no-progress")->description("Show no progress, not even on a terminal");
    app.add_flag("-v,--verbose", request.verbose,
                 "After each converted INPUT, say on standard error how\n"
                 "many data rows were filled and removed");
    app.set_version_flag("--version", std::string(kProgram) + " " + ZEMB_VERSION);

    try {
        // CLI11 takes the arguments in a vector last first.
        std::vector<std::string> reversed(args.rbegin(), args.rend());
        app.parse(reversed);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
            // --help, --version
            std::ostringstream text;
            std::ostringstream errors;
            const int status = app.exit(e, text, errors);
            streams.out.write(text.str());
            return status;
        }
        if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr && outputOption->count() == 0) {
            const bool shortForm = std::find(args.begin(), args.end(), "-o") != args.end();
            return usageError(
                streams, shortForm ? "option requires an argument -- 'o'" : "option '--output' requires an argument");
        }
        return usageError(streams, e.what());
    }
    // CLI11 keeps the "--" that ends the options among them too.
    for (const std::string& option : app.remaining()) {
        if (option == "--") {
            continue;
        }
        if (option.starts_with("--")) {
            return usageError(streams, "unrecognized option '" + option + "'");
        }
        return usageError(streams, "invalid option -- '" + option.substr(1, 1) + "'");
    }

    request.table = !noTable;
    request.pager = !noPager;
    for (const CLI::Option* given : app.parse_order()) {
        if (given == progressOption) {
            request.progress = true;
        } else if (given == noProgressOption) {
            request.progress = false;
        }
    }
    if (outputOption->count() != 0) {
        if (toStandardOutput && output != kStandardStream) {
            return usageError(streams, "--stdout (-c) and --output (-o) name two outputs");
        }
        request.output = output;
    } else if (toStandardOutput) {
        request.output = std::string(kStandardStream);
    }
    if (request.output && request.inputs.size() > 1) {
        return usageError(streams, std::string(outputOption->count() != 0 ? "--output (-o)" : "--stdout (-c)") +
                                       " names the output of a single INPUT; " + std::to_string(request.inputs.size()) +
                                       " were given");
    }
    return std::nullopt;
}

// What becomes of one INPUT of many (`headed`) or of one alone. An INPUT
// that arrives at the program's standard output or standard error is
// refused by the file layer when it is opened.
Conversion conversionOf(const std::string& input, const Request& request, bool headed) {
    if (request.output) {
        return {.input = input, .output = *request.output};
    }
    if (!request.force && input.ends_with(patch::kConvertedSuffix)) {
        // A converted file, or a name that says so: converting it again is
        // a slip of a glob, never what is meant. Never opened, as a FIFO of
        // that name would wait.
        return {.input = input, .headed = headed, .skipped = true};
    }
    return {.input = input, .headed = headed};
}

int runCommand(std::span<const std::string> args, patch::FileAccess& files, const Streams& streams) {
    Request request;
    if (const std::optional<int> status = parse(args, streams, request)) {
        return *status;
    }
    if (std::ranges::any_of(request.inputs, [](const std::string& input) { return input.empty(); }) ||
        (request.output && request.output->empty())) {
        // A slip (an unset variable in a script), never a file.
        return fail(streams, "empty file name");
    }

    std::vector<Conversion> conversions;
    if (request.inputs.empty()) {
        if (streams.inIsTerminal) {
            // On a terminal, with no INPUT, the window's fixed paths.
            conversions.push_back({.input = std::string(patch::kInputPath),
                                   .output = request.output.value_or(std::string(patch::kOutputPath))});
        } else {
            // As "-": a filter.
            conversions.push_back({.input = std::string(kStandardStream),
                                   .output = request.output.value_or(std::string(kStandardStream))});
        }
    }
    for (const std::string& input : request.inputs) {
        conversions.push_back(conversionOf(input, request, request.inputs.size() > 1));
    }
    if (conversions.size() > 1 && std::ranges::any_of(conversions, [](const Conversion& conversion) {
            return !conversion.skipped && (conversion.input == kStandardStream || conversion.output == kStandardStream);
        })) {
        // One input's export goes to standard output: the others' tables
        // would mix with it.
        request.table = false;
    }
    // The tables of the whole run, one after the other, go through one pager
    // when they are taller or wider than the terminal.
    std::optional<detail::PagedTable> paged;
    patch::ByteSink* console = &streams.out;
    if (request.table && streams.terminal && request.pager) {
        const auto size = detail::terminalSize(STDOUT_FILENO);
        auto command = detail::pagerCommand(std::getenv("PAGER"), std::getenv("TERM"));
        if (size && command) {
            console = &paged.emplace(streams.out, *size, std::move(*command));
        }
    }
    // The helper threads an input needs (the table's formatters, an output's
    // writer) are kept for the next input, not started again for each; no
    // thread starts before an input needs one. This thread's signal mask is
    // the same whenever one starts, as they require.
    const patch::SharedThreads threads;
    int status = 0;
    // The inputs in the order given, each converted as if alone.
    bool tableBefore = false;
    MadeOutputs made;
    std::size_t index = 0;
    std::string lastOutput;
    for (const Conversion& conversion : conversions) {
        ++index;
        if (conversion.skipped) {
            platform::reportError(streams.err, kProgram,
                                  "skipped " + patch::quotedPath(conversion.input) +
                                      ": its name is that of a converted export (--force converts it)");
            continue;
        }
        const detail::ProgressLabel label{patch::shownPath(conversion.input), index, conversions.size()};
        std::string output;
        const int converted =
            convertOne(conversion, request, files, streams, *console, label, tableBefore, made, output);
        if (converted == kReaderGone) {
            return kReaderGone;
        }
        status = std::max(status, converted);
        if (!output.empty()) {
            lastOutput = std::move(output);
        }
    }
    if (paged) {
        try {
            paged->finish();
        } catch (...) {
            const patch::TablePrintError error(lastOutput, std::current_exception());
            if (isClosedPipe(error.cause())) {
                return kReaderGone;
            }
            return fail(streams, error.what());
        }
    }
    return status;
}

}  // namespace

int run(std::span<const std::string> args, patch::FileAccess& files, const Streams& streams) noexcept {
    try {
        return runCommand(args, files, streams);
    } catch (...) {
        return fail(streams, patch::errorMessage(std::current_exception()));
    }
}

}  // namespace zemb::cli
