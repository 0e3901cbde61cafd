// A run killed while it writes: the output is the old one or the complete new
// one, never a mix; what a killed run leaves behind is a hidden temporary file
// that is told apart by its name and that later runs neither read nor take for
// output.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <thread>

#include "command_line.hpp"
#include "file_state.hpp"
#include "generated_export.hpp"
#include "named_case.hpp"

namespace zemb::robustness {
namespace {

const std::string kOldOutput = "old output\tkept\n";

const GeneratedExport& killExport() {
    static const GeneratedExport e = generateExport(80000, "K");  // many of the core's 64 KiB writes
    return e;
}

// The name a replacement's temporary file has, for an output named out.tsv.
bool isTemporaryOfOutput(const std::string& name) {
    static const std::regex pattern(R"(\.out\.tsv\.zemb-tmp-[a-z0-9]{6})");
    return std::regex_match(name, pattern);
}

enum class StopPoint { duringTheWrite, beforeTheRename, afterTheRename };

// The real file layer, stopping the process (SIGSTOP) at one point of the write.
class StoppingFiles final : public patch::FileAccess {
public:
    explicit StoppingFiles(StopPoint point) : point_(point) {}
    std::unique_ptr<patch::ByteSource> open(const std::string& path) override { return platform::files().open(path); }
    std::unique_ptr<patch::OutputFile> replace(const std::string& path) override {
        return std::make_unique<Output>(point_, platform::files().replace(path));
    }

private:
    class Output final : public patch::OutputFile {
    public:
        Output(StopPoint point, std::unique_ptr<patch::OutputFile> inner) : point_(point), inner_(std::move(inner)) {}
        void write(std::string_view bytes) override {
            inner_->write(bytes);
            if (point_ == StopPoint::duringTheWrite && ++writes_ == 2) {
                ::raise(SIGSTOP);
            }
        }
        void finish() override { inner_->finish(); }
        std::size_t readBack(std::uint64_t offset, char* buffer, std::size_t size) override {
            return inner_->readBack(offset, buffer, size);
        }
        void commit() override {
            if (point_ == StopPoint::beforeTheRename) {
                ::raise(SIGSTOP);
            }
            inner_->commit();
            if (point_ == StopPoint::afterTheRename) {
                ::raise(SIGSTOP);
            }
        }

    private:
        StopPoint point_;
        std::unique_ptr<patch::OutputFile> inner_;
        int writes_ = 0;
    };
    StopPoint point_;
};

struct StopCase : testing::NamedCase<StopCase> {
    StopPoint point;
};

class KilledRun : public ::testing::TestWithParam<StopCase> {};

TEST_P(KilledRun, LeavesOldOrCompleteNewOutput) {
    const StopPoint point = GetParam().point;
    const std::string& converted = killExport().converted;
    TempDir dir;
    writeFile(dir / "in.tsv", killExport().input);
    writeFile(dir / "out.tsv", kOldOutput);

    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        StoppingFiles files(point);
        try {
            patch::runConversion(files, {dir / "in.tsv", dir / "out.tsv", nullptr});
        } catch (...) {
            ::_exit(2);
        }
        ::_exit(0);
    }
    // Killed and reaped on every way out, a failed assertion included.
    ChildProcess child(pid);
    int status = 0;
    ASSERT_EQ(child.wait(status, WUNTRACED), pid);
    ASSERT_TRUE(WIFSTOPPED(status)) << "the run ended before its stop point: " << status;

    // Stopped at the point: what a kill now would leave. The new content
    // is in an unnamed file until just before the rename, so there is no
    // file of it to see, and none to leave behind. Where there are no
    // unnamed files, it is one hidden file, told apart by its name.
    EXPECT_EQ(readFile(dir / "out.tsv"), point == StopPoint::afterTheRename ? converted : kOldOutput);
    const std::vector<std::string> left = dir.temporaries();
    if (kUnnamedTemporaries || point == StopPoint::afterTheRename) {
        EXPECT_EQ(left, std::vector<std::string>{});
    } else {
        ASSERT_EQ(left.size(), 1U);
        EXPECT_TRUE(isTemporaryOfOutput(left.front())) << left.front();
    }
    std::vector<std::string> expected = left;
    expected.insert(expected.end(), {"in.tsv", "out.tsv"});
    std::sort(expected.begin(), expected.end());

    child.kill(SIGKILL);
    ASSERT_EQ(child.wait(status), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    const std::string afterKill = readFile(dir / "out.tsv");
    EXPECT_EQ(afterKill, point == StopPoint::afterTheRename ? converted : kOldOutput);

    EXPECT_EQ(dir.entries(), expected) << "a killed run left a file";

    // The next run replaces the output completely, and takes no leftover
    // for its own.
    const ProcessResult again = runProgram(cli({"--no-table", dir / "in.tsv", "-o", dir / "out.tsv"}));
    EXPECT_TRUE(again.exitedWith(0)) << again.err;
    EXPECT_EQ(readFile(dir / "out.tsv"), converted);
    EXPECT_EQ(dir.entries(), expected);
}

INSTANTIATE_TEST_SUITE_P(Points, KilledRun,
                         ::testing::Values(StopCase{"DuringTheWrite", StopPoint::duringTheWrite},
                                           StopCase{"BeforeTheRename", StopPoint::beforeTheRename},
                                           StopCase{"AfterTheRename", StopPoint::afterTheRename}),
                         testing::caseName);

// The command line killed at moments spread over its whole run: every time,
// the output is exactly the old one or exactly the new one.
TEST(KilledCommandLine, NeverLeavesAMix) {
    const GeneratedExport e = generateExport(100000, "R");
    TempDir dir;
    writeFile(dir / "in.tsv", e.input);
    const std::vector<std::string> args = cli({"--no-table", dir / "in.tsv", "-o", dir / "out.tsv"});

    // How long a whole run takes here, to spread the kills over it.
    writeFile(dir / "out.tsv", kOldOutput);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(runProgram(args).exitedWith(0));
    const auto whole = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(readFile(dir / "out.tsv"), e.converted);

    constexpr int kKills = 16;
    int old = 0;
    int complete = 0;
    int strays = 0;
    for (int k = 0; k < kKills; ++k) {
        writeFile(dir / "out.tsv", kOldOutput);
        ChildProcess run = startProgram(args, -1, -1);
        std::this_thread::sleep_for(whole * k / (kKills - 4));
        run.kill(SIGKILL);
        int status = 0;
        run.wait(status);
        const std::string output = readFile(dir / "out.tsv");
        ASSERT_TRUE(output == kOldOutput || output == e.converted)
            << "kill " << k << " left a mix of " << output.size() << " bytes";
        (output == kOldOutput ? old : complete) += 1;
        // The new content has a name only between the moment it is linked
        // into the folder and the rename: a kill just there leaves it, hidden
        // and named after the output.
        for (const auto& name : dir.temporaries()) {
            EXPECT_TRUE(isTemporaryOfOutput(name)) << name;
            fs::remove(dir / name);
            ++strays;
        }
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.tsv", "out.tsv"}));
    }
    std::cout << "kills: " << kKills << ", output old: " << old << ", complete new: " << complete
              << ", stray temporary files: " << strays << "\n";
}

}  // namespace
}  // namespace zemb::robustness
