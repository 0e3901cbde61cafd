// Throughput of the steps of a run on a generated export, in bytes per second
// of input (or, for the console table, of the table written).
//
//   core_bench [--benchmark_filter=...]   ZEMB_BENCH_ROWS=20000 by default
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "export_generator.hpp"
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

ExportTable convertedTable() {
    ExportTable table = readExport(TextBuffer::copyOf(exportText()), "bench.tsv");
    convertExport(table, "bench.tsv");
    return table;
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

// Memory-backed files for the whole run.
class MemoryFiles final : public FileAccess {
public:
    TextBuffer readAll(const std::string&) override { return TextBuffer::copyOf(exportText()); }
    std::unique_ptr<OutputFile> replace(const std::string&) override { return std::make_unique<Output>(); }

private:
    class Output final : public OutputFile {
    public:
        void write(std::string_view bytes) override { sink.write(bytes); }
        void commit() override { benchmark::DoNotOptimize(sink.count); }
        CountingSink sink;
    };
};

void setBytes(benchmark::State& state, std::size_t bytesPerIteration) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytesPerIteration));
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

// The reader: UTF-8 check and split into rows, from a fresh buffer each time.
void BM_ReadExport(benchmark::State& state) {
    const std::string& text = exportText();
    for (auto _ : state) {
        state.PauseTiming();
        TextBuffer buffer = TextBuffer::copyOf(text);
        state.ResumeTiming();
        ExportTable table = readExport(std::move(buffer), "bench.tsv");
        benchmark::DoNotOptimize(table.rowCount());
        state.PauseTiming();
        table = ExportTable();  // freeing is not part of reading
        state.ResumeTiming();
    }
    setBytes(state, text.size());
}
BENCHMARK(BM_ReadExport)->Unit(benchmark::kMillisecond);

// The patch: header and column lookups, both filters and the fill.
void BM_ScreenPatch(benchmark::State& state) {
    const std::string& text = exportText();
    for (auto _ : state) {
        state.PauseTiming();
        ExportTable table = readExport(TextBuffer::copyOf(text), "bench.tsv");
        state.ResumeTiming();
        convertExport(table, "bench.tsv");
        benchmark::DoNotOptimize(table.rowCount());
        state.PauseTiming();
        table = ExportTable();
        state.ResumeTiming();
    }
    setBytes(state, text.size());
}
BENCHMARK(BM_ScreenPatch)->Unit(benchmark::kMillisecond);

// The writer on a patched table.
void BM_WriteExport(benchmark::State& state) {
    const ExportTable table = convertedTable();
    std::size_t written = 0;
    for (auto _ : state) {
        CountingSink sink;
        writeExport(table, sink);
        benchmark::DoNotOptimize(sink.last);
        written = sink.count;
    }
    setBytes(state, written);
    state.counters["input_bytes"] = static_cast<double>(exportText().size());
}
BENCHMARK(BM_WriteExport)->Unit(benchmark::kMillisecond);

// The console table of a patched table; bytes are those of the table text.
void BM_ConsoleTable(benchmark::State& state) {
    const ExportTable table = convertedTable();
    std::size_t written = 0;
    for (auto _ : state) {
        CountingSink sink;
        writeConsoleTable(table, sink);
        benchmark::DoNotOptimize(sink.last);
        written = sink.count;
    }
    setBytes(state, written);
}
BENCHMARK(BM_ConsoleTable)->Unit(benchmark::kMillisecond);

// A whole run in memory: read, convert, write, and the table when range(0) is 1.
void BM_WholeRun(benchmark::State& state) {
    MemoryFiles files;
    const bool withTable = state.range(0) != 0;
    for (auto _ : state) {
        CountingSink console;
        runConversion(files, "bench.tsv", "out.tsv", withTable ? &console : nullptr);
        benchmark::DoNotOptimize(console.count);
    }
    setBytes(state, exportText().size());
}
BENCHMARK(BM_WholeRun)->ArgName("table")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
