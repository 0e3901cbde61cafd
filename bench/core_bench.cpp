// Throughput of the steps of a run on a generated export, in bytes per second
// of input (or, for the console table, of the table written), all through the
// streaming engine with memory in place of files.
//
//   core_bench [--benchmark_filter=...]   ZEMB_BENCH_ROWS=20000 by default
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "console_table.hpp"
#include "export_generator.hpp"
#include "visible_controls.hpp"
#include "zemb/patch.hpp"

namespace {

using namespace zemb::patch;

std::uint64_t benchRows() {
    const char* rows = std::getenv("ZEMB_BENCH_ROWS");
    return rows == nullptr ? 20000 : std::strtoull(rows, nullptr, 10);
}

const std::string& exportText() {
    static const std::string text = zemb::bench::generateExport(benchRows());
    return text;
}

// Counts bytes and keeps the last one, so the writes cannot be left out.
class CountingSink final : public ByteSink {
public:
    void write(std::string_view bytes) override {
        count += bytes.size();
        if (!bytes.empty()) {
            last = bytes.back();
        }
    }
    std::size_t count = 0;
    char last = 0;
};

// An output kept in memory and read back from there.
class MemoryOutput final : public OutputFile {
public:
    void write(std::string_view bytes) override { text.append(bytes); }
    void finish() override {}
    std::size_t readBack(std::uint64_t offset, char* buffer, std::size_t size) override {
        if (offset >= text.size()) {
            return 0;
        }
        const std::size_t n = std::min<std::size_t>(size, text.size() - offset);
        std::memcpy(buffer, text.data() + offset, n);
        return n;
    }
    void commit() override {}
    std::string text;
};

// Memory-backed files for the whole run.
class MemoryFiles final : public FileAccess {
public:
    std::unique_ptr<ByteSource> open(const std::string&) override {
        return std::make_unique<MemorySource>(exportText());
    }
    std::unique_ptr<OutputFile> replace(const std::string&) override { return std::make_unique<MemoryOutput>(); }
};

void setBytes(benchmark::State& state, std::size_t bytesPerIteration) {
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytesPerIteration));
}

void BM_Utf8Check(benchmark::State& state) {
    const std::string& text = exportText();
    for (auto _ : state) {
        benchmark::DoNotOptimize(findInvalidUtf8(text));
    }
    setBytes(state, text.size());
}
BENCHMARK(BM_Utf8Check)->Unit(benchmark::kMillisecond);

void BM_Utf16Length(benchmark::State& state) {
    const std::string& text = exportText();
    for (auto _ : state) {
        benchmark::DoNotOptimize(utf16Length(text));
    }
    setBytes(state, text.size());
}
BENCHMARK(BM_Utf16Length)->Unit(benchmark::kMillisecond);

// The streaming conversion: UTF-8 check, split, patch and write, from a
// source in memory to a sink that only counts.
void BM_Convert(benchmark::State& state) {
    const std::string& text = exportText();
    for (auto _ : state) {
        MemorySource in(text);
        CountingSink out;
        benchmark::DoNotOptimize(convertExport(in, out, "bench.tsv").bytes);
    }
    setBytes(state, text.size());
}
BENCHMARK(BM_Convert)->Unit(benchmark::kMillisecond);

// The console table read back from a converted output; bytes are those of
// the table text.
void BM_ConsoleTable(benchmark::State& state) {
    MemoryOutput output;
    MemorySource in(exportText());
    const ConvertedExport what = convertExport(in, output, "bench.tsv");
    std::size_t written = 0;
    for (auto _ : state) {
        CountingSink sink;
        writeConsoleTable(output, what, sink);
        benchmark::DoNotOptimize(sink.last);
        written = sink.count;
    }
    setBytes(state, written);
}
BENCHMARK(BM_ConsoleTable)->Unit(benchmark::kMillisecond)->UseRealTime();

// The table's two passes on one thread each, apart: bytes are those of the
// converted output for the widths, those of the table text for the lines.
void BM_TableWidths(benchmark::State& state) {
    MemoryOutput output;
    MemorySource in(exportText());
    const ConvertedExport what = convertExport(in, output, "bench.tsv");
    for (auto _ : state) {
        detail::ThreadBudget alone(0);
        const detail::ConsoleTable table = detail::ConsoleTable::measure(output, what, alone);
        benchmark::DoNotOptimize(&table);
    }
    setBytes(state, output.text.size());
}
BENCHMARK(BM_TableWidths)->Unit(benchmark::kMillisecond);

void BM_TableLines(benchmark::State& state) {
    MemoryOutput output;
    MemorySource in(exportText());
    const ConvertedExport what = convertExport(in, output, "bench.tsv");
    detail::ThreadBudget alone(0);
    const detail::ConsoleTable table = detail::ConsoleTable::measure(output, what, alone);
    std::size_t written = 0;
    for (auto _ : state) {
        CountingSink sink;
        table.print(output, sink, alone);
        benchmark::DoNotOptimize(sink.last);
        written = sink.count;
    }
    setBytes(state, written);
}
BENCHMARK(BM_TableLines)->Unit(benchmark::kMillisecond);

// The controls of the table's text made visible, as on a terminal: the lines
// laid out once, then passed through in chunks of a batch's size; bytes are
// those of the table text.
void BM_TableOnATerminal(benchmark::State& state) {
    MemoryOutput output;
    MemorySource in(exportText());
    const ConvertedExport what = convertExport(in, output, "bench.tsv");
    detail::ThreadBudget alone(0);
    StringSink laidOut;
    detail::ConsoleTable::measure(output, what, alone).print(output, laidOut, alone);
    constexpr std::size_t kChunk = std::size_t{256} << 10;
    for (auto _ : state) {
        CountingSink sink;
        detail::VisibleControls shown(sink);
        for (std::size_t at = 0; at < laidOut.text.size(); at += kChunk) {
            shown.write(std::string_view(laidOut.text).substr(at, kChunk));
        }
        shown.finish();
        benchmark::DoNotOptimize(sink.last);
    }
    setBytes(state, laidOut.text.size());
}
BENCHMARK(BM_TableOnATerminal)->Unit(benchmark::kMillisecond);

// A whole run in memory: convert, write, and the table when range(0) is 1.
void BM_WholeRun(benchmark::State& state) {
    MemoryFiles files;
    const bool withTable = state.range(0) != 0;
    for (auto _ : state) {
        CountingSink console;
        runConversion(files, {"bench.tsv", "out.tsv", withTable ? &console : nullptr});
        benchmark::DoNotOptimize(console.count);
    }
    setBytes(state, exportText().size());
}
BENCHMARK(BM_WholeRun)->ArgName("table")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
