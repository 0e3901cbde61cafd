// Runs under resource limits: a file size limit (`ulimit -f`) is a clear
// error that leaves nothing behind; a low limit on open files cannot make the
// program skip the folder's flush and still report success.
#include <gtest/gtest.h>

#include "attacks.hpp"

namespace zemb::robustness {
namespace {

const GeneratedExport& limitExport() {
    static const GeneratedExport e = generateExport(2000, "Z");  // about 100 KB
    return e;
}

void checkFileSizeLimit(const std::string& inputFolder, const std::string& folder) {
    writeFile(inputFolder + "/in.tsv", limitExport().input);
    for (const bool existing : {true, false}) {
        if (existing) {
            writeFile(folder + "/out.tsv", "old\n");
        } else {
            fs::remove(folder + "/out.tsv");
        }
        ProcessOptions options;
        options.beforeExec = [] {
            const rlimit limit{16384, 16384};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        };
        const ProcessResult r = runProgram(cli({"--no-table", inputFolder + "/in.tsv", folder + "/out.tsv"}), options);
        EXPECT_TRUE(r.exitedWith(1)) << r.status << " (signal " << r.signal << ") " << r.err;
        EXPECT_EQ(r.err, "zemb-patch-cli: cannot write '" + folder + "/out.tsv': File too large\n");
        if (existing) {
            EXPECT_EQ(readFile(folder + "/out.tsv"), "old\n");
            EXPECT_EQ(attacks::allNames(folder), std::vector<std::string>{"out.tsv"});
        } else {
            EXPECT_EQ(attacks::allNames(folder), std::vector<std::string>{});
        }
    }
}

TEST(FileSizeLimit, IsAClearErrorAndLeavesNothing) {
    TempDir dir;
    fs::create_directory(dir / "out");
    checkFileSizeLimit(dir.path(), dir / "out");
}

TEST(FileSizeLimit, IsAClearErrorAndLeavesNothingWithNamedTemporaries) {
    TempDir dir;
    attacks::FuseMount mount(dir.path());
    NEED_FUSE(mount);
    checkFileSizeLimit(dir.path(), mount.path());
}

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
                                 (dir / "in.tsv") + "' '" + output + "'"}));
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
