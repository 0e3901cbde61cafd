// The one definition of a run.
#include <algorithm>
#include <new>
#include <system_error>
#include <utility>

#include "console_table.hpp"
#include "errors.hpp"
#include "visible_controls.hpp"
#include "zemb/patch.hpp"

namespace zemb::patch {

namespace {

constexpr const char* kNoThread = "cannot start a thread: ";

// The table's line breaks around its lines: "\n" before the first and after
// the last. The leading one goes out together with the first bytes, and the
// last one with the last bytes when the table comes in one piece, so that a
// console shared with other runs or processes cannot get their text between
// them. A table of more than one piece goes out as it comes, after the first.
class FramedSink final : public ByteSink {
public:
    explicit FramedSink(ByteSink& out) : out_(out) {}
    void write(std::string_view bytes) override {
        if (!started_) {
            started_ = true;
            held_.reserve(1 + bytes.size() + 1);
            held_.push_back('\n');
            held_.append(bytes);
            return;
        }
        if (!held_.empty()) {
            out_.write(held_);
            held_ = std::string();
        }
        out_.write(bytes);
    }
    // Writes what is held and the final line break.
    void finish() {
        if (!started_) {
            held_.clear();
            held_.push_back('\n');
        }
        held_.push_back('\n');
        out_.write(held_);
        held_ = std::string();
    }

private:
    ByteSink& out_;
    std::string held_;
    bool started_ = false;
};

// The output of a run, started at its first bytes. A failure to write is
// held back until the whole input has been read, so that a problem of the
// input wins over one of the output, as when the input was read first.
class DeferredOutput final : public ByteSink {
public:
    DeferredOutput(FileAccess& files, const std::string& path) : files_(files), path_(path) {}
    void write(std::string_view bytes) override {
        if (error_) {
            return;
        }
        try {
            start();
            out_->write(bytes);
        } catch (...) {
            error_ = std::current_exception();
        }
    }
    // Starts the output now, so that a name or folder that cannot work is
    // found before the conversion; its error still waits for the input. A
    // new output gets the mode that `source` gives.
    void prepare(const ByteSource& source) noexcept {
        source_ = &source;
        try {
            start();
        } catch (...) {
            error_ = std::current_exception();
        }
    }
    // The output with every byte written, or the write's error.
    OutputFile& written() {
        if (error_) {
            std::rethrow_exception(error_);
        }
        source_ = nullptr;  // the input is gone by now
        start();
        return *out_;
    }

private:
    void start() {
        if (!out_) {
            out_ = source_ != nullptr ? files_.replaceFrom(path_, *source_) : files_.replace(path_);
        }
    }

    FileAccess& files_;
    const std::string& path_;
    const ByteSource* source_ = nullptr;  // set by prepare(), for as long as the input is read
    std::unique_ptr<OutputFile> out_;
    std::exception_ptr error_;
};

}  // namespace

namespace {

void convertAndPrint(FileAccess& files, std::unique_ptr<ByteSource> input, const RunOptions& run,
                     ConversionResult& converted);

}  // namespace

RowCounts runConversion(FileAccess& files, const RunOptions& run) {
    return runConversion(files, nullptr, run);
}

// Resource errors say what and where: memory by the input's line reached,
// threads by the system's reason.
RowCounts runConversion(FileAccess& files, std::unique_ptr<ByteSource> input, const RunOptions& run) {
    ConversionResult converted;
    try {
        convertAndPrint(files, std::move(input), run, converted);
    } catch (const std::bad_alloc&) {
        // Past the conversion (which names its own line), memory goes with
        // the longest row: the console table holds it whole, and its columns.
        throw detail::outOfMemory(quotedPath(run.input), std::max<std::uint64_t>(converted.longestRowLine, 1));
    } catch (const std::system_error& e) {
        throw cannot("convert", quotedPath(run.input), kNoThread + e.code().message(), e.code());
    }
    return converted.rows;
}

namespace {

// `input`: the input opened by the caller, or none to open it here.
void convertAndPrint(FileAccess& files, std::unique_ptr<ByteSource> input, const RunOptions& run,
                     ConversionResult& converted) {
    const std::string& inputPath = run.input;
    const std::string& outputPath = run.output;
    DeferredOutput deferred(files, outputPath);
    // Closed before the output is, on an error too.
    std::unique_ptr<ByteSource> source = input ? std::move(input) : files.open(inputPath);
    deferred.prepare(*source);
    converted = convertExport(*source, deferred, shownPath(inputPath));
    source.reset();
    OutputFile* const out = &deferred.written();
    out->finish();
    ByteSink* const console = run.console != nullptr && (!run.tableFor || run.tableFor(*out)) ? run.console : nullptr;
    if (console == nullptr) {
        out->commit();
        return;
    }
    // The first pass over the written bytes runs while the file layer makes
    // them durable; the lines go out only once the output is in place.
    detail::ThreadBudget& threads = detail::ThreadBudget::process();
    const detail::ConsoleTable table = detail::ConsoleTable::measure(*out, converted, threads);
    out->commit();
    table.requireRows();
    try {
        if (run.terminal) {
            detail::VisibleControls shown(*console);
            FramedSink printed(shown);
            table.print(*out, printed, threads);
            printed.finish();
            shown.finish();
        } else {
            FramedSink printed(*console);
            table.print(*out, printed, threads);
            printed.finish();
        }
    } catch (...) {
        throw TablePrintError(outputPath, std::current_exception());
    }
}

}  // namespace

std::string convertedPathFor(const std::string& inputPath) {
    constexpr std::string_view kExtension = ".tsv";
    std::string path = inputPath;
    const std::size_t slash = path.rfind('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    if (path.size() - nameStart > kExtension.size() && path.ends_with(kExtension)) {
        path.resize(path.size() - kExtension.size());
    }
    path += kConvertedSuffix;
    return path;
}

}  // namespace zemb::patch
