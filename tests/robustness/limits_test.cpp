// Runs under resource limits: a file size limit (`ulimit -f`) is a clear
// error that leaves nothing behind, in a plain folder and with named
// temporary files; a low limit on open files cannot make the program skip
// the folder's flush and still report success.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <optional>

#include "attacks.hpp"
#include "named_case.hpp"

namespace zemb::robustness {
namespace {

const GeneratedExport& limitExport() {
    static const GeneratedExport e = generateExport(2000, "Z");  // about 100 KB
    return e;
}

// Some MB: many of the core's 64 KiB writes.
const GeneratedExport& largeExport() {
    static const GeneratedExport e = generateExport(120000, "L");
    return e;
}

const std::string kOldOutput = "old output\tkept\n";

// Where the output's folder is.
struct LimitPlace : testing::NamedCase<LimitPlace> {
    bool fuse;  // on a FUSE mount without unnamed files, where the temporary file has a name
};

class FileSizeLimit : public ::testing::TestWithParam<LimitPlace> {};

// A write that the kernel refuses part way for the file size limit (EFBIG):
// the run fails with that reason, prints no table, and leaves the folder as
// it was: an existing output untouched (same file, content and time), no new
// one, no temporary file. Whether SIGXFSZ keeps its default action or was
// ignored by whoever started the program.
TEST_P(FileSizeLimit, IsAClearErrorAndLeavesNothing) {
    TempDir dir;
    std::optional<attacks::FuseMount> mount;
    std::string folder = dir / "out";
    if (GetParam().fuse) {
        mount.emplace(dir.path());
        NEED_FUSE(*mount);
        folder = mount->path();
    } else {
        fs::create_directory(folder);
    }
    const std::string input = dir / "in.tsv";
    const std::string output = folder + "/out.tsv";
    struct Run {
        const char* what;
        const GeneratedExport& source;
        rlim_t limit;
        bool signalIgnored;  // SIGXFSZ
        bool table;
        const char* old;  // the existing output's content; nullptr: no output yet
    };
    for (const Run& run : {
             Run{"a limit inside the first write", limitExport(), 16384, false, false, "old\n"},
             Run{"a limit inside the first write, new output", limitExport(), 16384, false, false, nullptr},
             Run{"a limit after several writes, SIGXFSZ ignored, with the table", largeExport(), rlim_t{3} << 19, true,
                 true, kOldOutput.c_str()},
         }) {
        SCOPED_TRACE(run.what);
        writeFile(input, run.source.input);
        if (run.old != nullptr) {
            writeFile(output, run.old);
        } else {
            fs::remove(output);
        }
        const FileState before = fileState(output);
        ProcessOptions options;
        const rlim_t limit = run.limit;
        const bool ignore = run.signalIgnored;
        options.beforeExec = [limit, ignore] {
            if (ignore) {
                ::signal(SIGXFSZ, SIG_IGN);
            }
            const rlimit fileSize{limit, limit};
            ::setrlimit(RLIMIT_FSIZE, &fileSize);
        };
        std::vector<std::string> args{input, "-o", output};
        if (!run.table) {
            args.insert(args.begin(), "--no-table");
        }
        const ProcessResult r = runProgram(cli(args), options);
        EXPECT_TRUE(r.exitedWith(1)) << r.status << " (signal " << r.signal << ") " << r.err;
        EXPECT_EQ(r.err, "zemb-patch-cli: cannot write '" + output + "': File too large\n");
        EXPECT_EQ(r.out, "");
        if (run.old != nullptr) {
            EXPECT_EQ(readFile(output), run.old);
            EXPECT_TRUE(fileState(output) == before) << "the output was touched";
            EXPECT_EQ(attacks::allNames(folder), std::vector<std::string>{"out.tsv"});
        } else {
            EXPECT_EQ(attacks::allNames(folder), std::vector<std::string>{});
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Places, FileSizeLimit,
                         ::testing::Values(LimitPlace{"InAPlainFolder", false},
                                           LimitPlace{"WithNamedTemporaries", true}),
                         testing::caseName);

// Under every low limit on open files: either the run fails before the
// output changes, or it fails saying that the output was written but not
// made durable, or it succeeds with the folder flushed after the rename. The
// output replaced is large, which the program lets go of after the rename:
// one more descriptor open at the end of the run.
TEST(OpenFileLimit, FolderFlushIsNeverSkipped) {
    NEED_STRACE();
    TempDir dir;
    fs::create_directory(dir / "out");
    writeFile(dir / "in.tsv", limitExport().input);
    const std::string folder = fs::canonical(dir / "out").string();
    const std::string output = folder + "/out.tsv";
    const std::string old(std::size_t{17} << 20, 'o');
    int succeeded = 0;
    for (int limit = 4; limit <= 16; ++limit) {
        writeFile(output, old);
        const std::string log = dir / "trace.log";
        const ProcessResult r = runProgram(
            attacks::traced({"-f", "-y", "-qq", "-o", log, "-e", "trace=renameat,renameat2,rename,fsync,fdatasync"},
                            {"/bin/sh", "-c",
                             "ulimit -n " + std::to_string(limit) + " && exec " + ZEMB_CLI_PATH + " --no-table '" +
                                 (dir / "in.tsv") + "' -o '" + output + "'"}));
        const std::vector<std::string> lines = attacks::linesOf(log);
        SCOPED_TRACE("open files limited to " + std::to_string(limit));
        if (r.exitedWith(127) && r.err.find("error while loading shared libraries") != std::string::npos) {
            // Too few for the system's loader to start the program at all.
            EXPECT_TRUE(readFile(output) == old);
            continue;
        }
        if (r.exitedWith(0)) {
            ++succeeded;
            EXPECT_EQ(readFile(output), limitExport().converted);
            bool renamed = false;
            bool flushed = false;
            for (const std::string& line : lines) {
                renamed = renamed ||
                          (line.find(" rename") != std::string::npos && line.find("\"out.tsv\"") != std::string::npos);
                flushed = flushed ||
                          (renamed &&
                           (line.find("fsync(") != std::string::npos || line.find("fdatasync(") != std::string::npos) &&
                           line.find("<" + folder + ">") != std::string::npos && line.find("= 0") != std::string::npos);
            }
            EXPECT_TRUE(renamed);
            EXPECT_TRUE(flushed) << "success reported without the folder's flush";
        } else {
            EXPECT_TRUE(r.exitedWith(1)) << r.status << " " << r.err;
            if (r.err.find("could not be made durable") != std::string::npos) {
                EXPECT_EQ(r.err, "zemb-patch-cli: '" + output +
                                     "' was written but could not be made durable: Too many open files\n");
                EXPECT_EQ(readFile(output), limitExport().converted);
            } else {
                EXPECT_TRUE(readFile(output) == old) << r.err;
            }
        }
        EXPECT_EQ(attacks::allNames(folder), std::vector<std::string>{"out.tsv"}) << r.err;
    }
    EXPECT_GT(succeeded, 0) << "no limit tried let a run through";
}

}  // namespace
}  // namespace zemb::robustness
