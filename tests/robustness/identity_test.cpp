// The file found at the start is the one written: a name that another
// program deleted and made again during the run is a different file, even
// where the system gave the new one the old number (ext4 does, for the next
// file made in a folder). The run holds the file it found until the commit,
// so no other file can have its number then, and writes a FIFO or device
// through what it holds, never a regular file in place.
#include <gtest/gtest.h>

#include "attacks.hpp"

namespace zemb::robustness {
namespace {

constexpr const char* kChanged = "': the file was changed by someone else during the run\n";

// Several MB, so a run that reads it from a pipe is still reading while the
// test changes things under it.
const GeneratedExport& slowExport() {
    static const GeneratedExport e = generateExport(120000, "W");
    return e;
}

ino_t inodeOf(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// Whether the filesystem of `folder` gives a file made there the number of
// the `made` one just removed, when nothing holds it: what makes the
// swaps below look, by number, like no change.
bool reusesNumbers(const std::string& folder, const std::function<void(const std::string&)>& made) {
    const std::string probe = folder + "/number-probe";
    made(probe);
    const ino_t before = inodeOf(probe);
    fs::remove(probe);
    writeFile(probe, "again\n");
    const bool reused = inodeOf(probe) == before;
    fs::remove(probe);
    return reused;
}

void makeFile(const std::string& path) {
    writeFile(path, "old\n");
}

void makeFifo(const std::string& path) {
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
}

// Another program deletes the output and makes its own file under the name
// while the run converts: the run ends with the "changed" error, and their
// file stays as they made it, the only file there.
void checkOutputMadeAgain(const std::string& folder, const std::function<void(const std::string&)>& made) {
    if (!reusesNumbers(folder, made)) {
        GTEST_SKIP() << "skipped: this filesystem gives a new file another number, so a swap shows by number alone";
    }
    const std::string output = folder + "/out.tsv";
    made(output);
    const std::string theirs = "their own file, made during the run under the output's name\n";
    const ProcessResult r = attacks::runFedInTwoHalves(slowExport().input, output, [&] {
        fs::remove(output);
        writeFile(output, theirs);
    });
    EXPECT_TRUE(r.exitedWith(1)) << r.status << " " << r.err;
    EXPECT_EQ(r.err, "zemb-patch-cli: cannot write '" + output + kChanged);
    const std::string now = readFile(output);
    EXPECT_TRUE(now == theirs) << "their file now holds " << now.size() << " other bytes";
    EXPECT_EQ(attacks::allNames(folder), std::vector<std::string>{"out.tsv"});
}

TEST(HeldIdentity, OutputDeletedAndMadeAgainMidRunIsLeftAlone) {
    TempDir dir;
    fs::create_directory(dir / "out");
    checkOutputMadeAgain(dir / "out", makeFile);
}

TEST(HeldIdentity, OutputDeletedAndMadeAgainMidRunIsLeftAloneWithNamedTemporaries) {
    TempDir dir;
    attacks::FuseMount mount(dir.path());
    NEED_FUSE(mount);
    checkOutputMadeAgain(mount.path(), makeFile);
}

// A FIFO output that a regular file replaced: never written in place.
TEST(HeldIdentity, FifoReplacedByARegularFileMidRunIsLeftAlone) {
    TempDir dir;
    fs::create_directory(dir / "out");
    checkOutputMadeAgain(dir / "out", makeFifo);
}

}  // namespace
}  // namespace zemb::robustness
