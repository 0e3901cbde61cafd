// Runs that overlap on the same output: two command-line processes, and runs
// through the core from several threads. The output always ends as one
// complete run's output, no temporary file stays, and each run's table is
// printed whole. Runs of one process (the window's) all succeed; of two
// processes, the later one may find the output replaced since it looked, and
// then stops.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <future>
#include <mutex>
#include <thread>

#include "command_line.hpp"
#include "file_state.hpp"
#include "generated_export.hpp"
#include "pipes.hpp"

namespace zemb::robustness {
namespace {

// Two exports whose conversions differ everywhere, large enough that the
// writes of two runs overlap in time.
struct Pair {
    GeneratedExport a = generateExport(40000, "A");
    GeneratedExport b = generateExport(30000, "B");
};
const Pair& pair() {
    static const Pair p;
    return p;
}

void expectOneCompleteOutput(const std::string& output, const std::string& where) {
    EXPECT_TRUE(output == pair().a.converted || output == pair().b.converted)
        << where << ": the output (" << output.size() << " bytes) is no run's complete output";
}

TEST(OverlappingCommandLines, SameOutputEndsAsOneCompleteRun) {
    TempDir dir;
    writeFile(dir / "a.tsv", pair().a.input);
    writeFile(dir / "b.tsv", pair().b.input);
    const std::string tableA = "\n" + consoleTableOf(pair().a.converted) + "\n";
    const std::string tableB = "\n" + consoleTableOf(pair().b.converted) + "\n";
    for (int round = 0; round < 6; ++round) {
        // Each process prints to its own pipe; they start together.
        auto first = std::async(std::launch::async, [&] {
            return runProgram(cli({dir / "a.tsv", "-o", dir / "out.tsv"}));
        });
        auto second = std::async(std::launch::async, [&] {
            return runProgram(cli({dir / "b.tsv", "-o", dir / "out.tsv"}));
        });
        const ProcessResult a = first.get();
        const ProcessResult b = second.get();
        // A run that finds the output replaced by another process since it
        // looked stops and says so, and the other run's output stays.
        const std::string changed = "zemb-patch-cli: cannot write '" + (dir / "out.tsv") +
                                    "': the file was changed by someone else during the run\n";
        for (const auto& [r, table] : {std::pair(&a, &tableA), std::pair(&b, &tableB)}) {
            if (r->exitedWith(0)) {
                EXPECT_TRUE(r->out == *table) << "round " << round << ": a table is not whole";
            } else {
                EXPECT_TRUE(r->exitedWith(1));
                EXPECT_EQ(r->err, changed);
                EXPECT_EQ(r->out, "");
            }
        }
        ASSERT_TRUE(a.exitedWith(0) || b.exitedWith(0)) << a.err << b.err;
        expectOneCompleteOutput(readFile(dir / "out.tsv"), "round " + std::to_string(round));
        EXPECT_EQ(dir.temporaries(), std::vector<std::string>{});
    }
}

// Two processes printing to one shared pipe: each table arrives in one piece
// with both its line breaks, so their lines never mix (the tables are smaller
// than the pipe's atomic size).
TEST(OverlappingCommandLines, SharedConsoleGetsWholeTables) {
    TempDir dir;
    const GeneratedExport a = generateExport(7, "a");
    const GeneratedExport b = generateExport(7, "b");
    writeFile(dir / "a.tsv", a.input);
    writeFile(dir / "b.tsv", b.input);
    const std::string tableA = consoleTableOf(a.converted);
    const std::string tableB = consoleTableOf(b.converted);
    ASSERT_LT(tableA.size() + 2, std::size_t{PIPE_BUF});
    const std::string aWhole = "\n" + tableA + "\n\n" + tableB + "\n";
    const std::string bWhole = "\n" + tableB + "\n\n" + tableA + "\n";
    for (int round = 0; round < 30; ++round) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        ChildProcess pa = startProgram(cli({dir / "a.tsv", "-o", dir / "out-a.tsv"}), fds[1], -1);
        ChildProcess pb = startProgram(cli({dir / "b.tsv", "-o", dir / "out-b.tsv"}), fds[1], -1);
        ::close(fds[1]);
        const std::string shared = testing::readAll(fds[0]);
        ::close(fds[0]);
        int status = 0;
        pa.wait(status);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        pb.wait(status);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_TRUE(shared == aWhole || shared == bWhole) << "round " << round << ": the tables mixed:\n" << shared;
        EXPECT_TRUE(readFile(dir / "out-a.tsv") == a.converted);
        EXPECT_TRUE(readFile(dir / "out-b.tsv") == b.converted);
    }
}

// A console that records each piece it is handed.
class PieceSink final : public patch::ByteSink {
public:
    void write(std::string_view bytes) override { pieces.emplace_back(bytes); }
    std::vector<std::string> pieces;
};

// What keeps printed tables apart: a run hands the console its leading line
// break, its table (up to the core's chunk) and its final line break in one
// piece, so a
// console shared by several runs or processes cannot put another run's text
// between them.
TEST(OverlappingRuns, TableReachesTheConsoleInOnePiece) {
    TempDir dir;
    writeFile(dir / "in.tsv", generateExport(20, "one").input);
    PieceSink console;
    patch::runConversion(platform::files(), {dir / "in.tsv", dir / "out.tsv", &console});
    const std::string table = consoleTableOf(readFile(dir / "out.tsv"));
    EXPECT_EQ(console.pieces, std::vector<std::string>{"\n" + table + "\n"});
}

// Runs through the core from several threads at once, on one output, while
// another thread keeps reading that output: every read and the final output
// are one run's complete output, and every run's console gets its whole table.
TEST(OverlappingRuns, ThreadsOnOneOutput) {
    TempDir dir;
    writeFile(dir / "a.tsv", pair().a.input);
    writeFile(dir / "b.tsv", pair().b.input);
    writeFile(dir / "out.tsv", pair().a.converted);
    const std::string tableA = "\n" + consoleTableOf(pair().a.converted) + "\n";
    const std::string tableB = "\n" + consoleTableOf(pair().b.converted) + "\n";

    constexpr int kThreads = 4;
    constexpr int kRunsEach = 5;
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::atomic<int> badReads{0};
    std::thread reader([&] {
        while (!done) {
            const std::string seen = readFile(dir / "out.tsv");
            if (seen != pair().a.converted && seen != pair().b.converted) {
                ++badReads;
            }
            ++reads;
        }
    });
    std::vector<std::thread> runners;
    runners.reserve(kThreads);
    std::atomic<int> badTables{0};
    std::atomic<int> failures{0};
    std::mutex messagesMutex;
    std::string messages;
    for (int t = 0; t < kThreads; ++t) {
        runners.emplace_back([&, t] {
            for (int r = 0; r < kRunsEach; ++r) {
                const bool useA = (t + r) % 2 == 0;
                patch::StringSink console;
                try {
                    patch::runConversion(platform::files(),
                                         {dir / (useA ? "a.tsv" : "b.tsv"), dir / "out.tsv", &console});
                } catch (const std::exception& e) {
                    ++failures;
                    const std::lock_guard lock(messagesMutex);
                    messages += e.what();
                    messages += '\n';
                }
                if (console.text != (useA ? tableA : tableB)) {
                    ++badTables;
                }
            }
        });
    }
    for (auto& runner : runners) {
        runner.join();
    }
    done = true;
    reader.join();

    EXPECT_EQ(failures.load(), 0) << messages;
    EXPECT_EQ(badTables.load(), 0);
    EXPECT_EQ(badReads.load(), 0) << "of " << reads.load() << " reads";
    EXPECT_GT(reads.load(), 0);
    expectOneCompleteOutput(readFile(dir / "out.tsv"), "after the runs");
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"a.tsv", "b.tsv", "out.tsv"}));
}

}  // namespace
}  // namespace zemb::robustness
